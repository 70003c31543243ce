// Writes the page's event union (to the file given, or to standard output).

#include "core/event_types.h"
#include "zentil/common/generated_file.h"

int main(int argc, char** argv) { return zentil::emit_generated(argc, argv, agentry::render_event_union()); }
