/*
 * Compares type references by structure and keeps named types unique by name.
 */
#include "type_description.h"

namespace zentil::commands {

// definition is not compared: for Named, the name decides.
bool TypeRef::operator==(const TypeRef& other) const {
  if (kind != other.kind || name != other.name) return false;
  if (!inner || !other.inner) return !inner && !other.inner;
  return *inner == *other.inner;
}

bool TypeCollection::add(NamedType type) {
  if (find(type.name) != nullptr) return false;
  types_.push_back(std::move(type));
  return true;
}

// The pointer lasts until the next add, which may reallocate types_.
const NamedType* TypeCollection::find(const std::string& name) const {
  for (const auto& t : types_)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace zentil::commands
