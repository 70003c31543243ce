#pragma once

// Types as the command descriptions name them, and the collection of named record types.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zentil::commands {

struct NamedType;

struct TypeRef {
  enum class Kind { Text, Boolean, U32, Unit, Nullable, List, Named };
  Kind kind = Kind::Unit;
  std::shared_ptr<const TypeRef> inner;  // Nullable and List
  std::string name;                      // Named
  NamedType (*definition)() = nullptr;   // Named: its description; none for a choice of names

  static TypeRef text() { return {Kind::Text, nullptr, {}, nullptr}; }
  static TypeRef boolean() { return {Kind::Boolean, nullptr, {}, nullptr}; }
  static TypeRef u32() { return {Kind::U32, nullptr, {}, nullptr}; }
  static TypeRef unit() { return {Kind::Unit, nullptr, {}, nullptr}; }
  static TypeRef nullable(TypeRef t) { return {Kind::Nullable, std::make_shared<TypeRef>(std::move(t)), {}, nullptr}; }
  static TypeRef list(TypeRef t) { return {Kind::List, std::make_shared<TypeRef>(std::move(t)), {}, nullptr}; }
  static TypeRef named(std::string n, NamedType (*definition)()) {
    return {Kind::Named, nullptr, std::move(n), definition};
  }

  bool operator==(const TypeRef& other) const;
};

struct FieldDescription {
  std::string name;
  TypeRef type;
  bool may_omit = false;  // a nullable field the page may leave out of what it sends
};

struct NamedType {
  std::string name;
  std::string doc;
  std::vector<FieldDescription> fields;  // in declaration order; none optional or flattened
};

// Named types in the order they were first registered; each is registered once.
class TypeCollection {
 public:
  // Adds the definition unless one of that name is present; true when it was added.
  bool add(NamedType type);
  const NamedType* find(const std::string& name) const;
  const std::vector<NamedType>& all() const { return types_; }

 private:
  std::vector<NamedType> types_;
};

}  // namespace zentil::commands
