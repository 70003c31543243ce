// Writes the page's command bindings. With a file argument the file is rewritten only when its
// content changes, so an unchanged list does not rebuild the page; without one the bindings go
// to standard output.

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "command_metadata.h"
#include "ts_bindings.h"

int main(int argc, char** argv) {
  zentil::commands::TypeCollection types;
  const auto descriptions = zentil::commands::collect_command_metadata(types);
  const std::string text = zentil::commands::render_ts_bindings(descriptions, types);
  if (argc < 2) {
    std::cout << text;
    return 0;
  }
  std::ifstream current(argv[1], std::ios::binary);
  if (current) {
    std::string existing((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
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
