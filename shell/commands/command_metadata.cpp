/*
 * Copies each entry of the run-time command list into a description for the page, registering the
 * records its arguments and result reach as it goes.
 */
#include "command_metadata.h"

#include "command_list.h"

namespace zentil::commands {
namespace {

void register_type(const TypeRef& type, TypeCollection& types) {
  if (type.inner) register_type(*type.inner, types);
  if (type.kind != TypeRef::Kind::Named || !type.definition || types.find(type.name) != nullptr) return;
  NamedType definition = type.definition();
  const auto fields = definition.fields;
  // Added before its fields are visited, so a record that refers back to itself is already found
  // and the recursion ends; the fields were copied because the definition is moved from here.
  types.add(std::move(definition));
  for (const auto& f : fields) register_type(f.type, types);
}

}  // namespace

std::vector<CommandDescription> collect_command_metadata(TypeCollection& types) {
  std::vector<CommandDescription> out;
  for (const auto& entry : command_list()) {
    CommandDescription d;
    d.name = entry.name;
    d.asynchronous = entry.async;
    d.doc = entry.doc;
    for (const auto& a : entry.arguments) {
      register_type(a.type, types);
      d.arguments.emplace_back(a.name, a.type);
    }
    register_type(entry.result, types);
    d.success = entry.result;
    if (entry.fallible) d.error = TypeRef::text();
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace zentil::commands
