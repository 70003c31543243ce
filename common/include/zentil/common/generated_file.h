#pragma once

// The end of a build tool that generates a source file: with a file argument the file is rewritten
// only when its content changes (an unchanged file does not trigger a rebuild of what reads it);
// without one the text goes to standard output. Returns the tool's exit code.

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace zentil {

inline int emit_generated(int argc, char** argv, const std::string& text) {
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ifstream current(argv[1], std::ios::binary);
  if (current) {
    const std::string existing((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    if (existing == text) return 0;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace zentil
