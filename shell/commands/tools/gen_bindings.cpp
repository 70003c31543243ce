// Writes the page's command bindings (to the file given, or to standard output).

#include "command_metadata.h"
#include "ts_bindings.h"
#include "zentil/common/generated_file.h"

int main(int argc, char** argv) {
  zentil::commands::TypeCollection types;
  const auto descriptions = zentil::commands::collect_command_metadata(types);
  return zentil::emit_generated(argc, argv, zentil::commands::render_ts_bindings(descriptions, types));
}
