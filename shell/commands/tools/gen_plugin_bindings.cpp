// Writes the page's plugin command types (to the file given, or to standard output).

#include "plugin_bindings.h"
#include "zentil/common/generated_file.h"

int main(int argc, char** argv) { return zentil::emit_generated(argc, argv, zentil::commands::render_plugin_bindings()); }
