// Writes the page's event union. With a file argument the file is rewritten only when its content
// changes, so an unchanged list does not rebuild the page; without one the union goes to
// standard output.

#include <fstream>
#include <iostream>
#include <iterator>

#include "core/event_types.h"

int main(int argc, char** argv) {
  const std::string text = agentry::render_event_union();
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
