#include "ts_bindings.h"

#include "command_list.h"

namespace zentil::commands {

std::string ts_type(const TypeRef& t) {
  switch (t.kind) {
    case TypeRef::Kind::Text: return "string";
    case TypeRef::Kind::Boolean: return "boolean";
    case TypeRef::Kind::U32: return "number";
    case TypeRef::Kind::Unit: return "null";
    case TypeRef::Kind::Nullable: return ts_type(*t.inner) + " | null";
    case TypeRef::Kind::List: {
      const auto inner = ts_type(*t.inner);
      return t.inner->kind == TypeRef::Kind::Nullable ? "(" + inner + ")[]" : inner + "[]";
    }
    case TypeRef::Kind::Named: return t.name;
  }
  return "unknown";
}

std::string ts_record_body(const NamedType& record) {
  std::string out;
  for (const auto& f : record.fields) {
    out += out.empty() ? "{ " : "; ";
    out += f.may_omit ? f.name + "?: " + ts_type(*f.type.inner) : f.name + ": " + ts_type(f.type);
  }
  return out.empty() ? "{}" : out + " }";
}

namespace {

// A doc comment's lines each begin with one blank, as written in the source.
std::string js_doc(const std::string& doc, const std::string& indent) {
  if (doc.empty()) return {};
  std::string out = indent + "/**\n";
  std::size_t start = 0;
  while (start <= doc.size()) {
    auto end = doc.find('\n', start);
    if (end == std::string::npos) end = doc.size();
    out += indent + " *" + doc.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out + indent + " */\n";
}

}  // namespace

std::string render_ts_bindings(const std::vector<CommandDescription>& commands, const TypeCollection& types) {
  std::string out =
      "// Generated from the native command list by zentil_gen_bindings. Do not edit by hand;\n"
      "// refresh it with the build target web_refresh_generated.\n\n"
      "import { invoke } from \"./ipc\"\n\n";
  for (const auto& t : types.all()) {
    out += js_doc(t.doc, "");
    out += "export type " + t.name + " = {\n";
    for (const auto& f : t.fields) out += "  " + f.name + ": " + ts_type(f.type) + "\n";
    out += "}\n\n";
  }
  out += "export const commands = {\n";
  for (const auto& c : commands) {
    out += js_doc(c.doc, "  ");
    std::string params;
    std::string keys;
    for (const auto& [name, type] : c.arguments) {
      const auto key = to_camel_case(name);
      if (!params.empty()) {
        params += ", ";
        keys += ", ";
      }
      params += key + ": " + ts_type(type);
      keys += key;
    }
    out += "  " + to_camel_case(c.name) + ": (" + params + "): Promise<" + ts_type(c.success) + "> =>\n";
    out += "    invoke<" + ts_type(c.success) + ">(\"" + c.name + "\"" +
           (keys.empty() ? std::string() : ", { " + keys + " }") + "),\n";
  }
  out += "}\n\nexport type Commands = typeof commands\n";
  out += "\n/** The native commands by name: their arguments as sent (undefined: none) and results. */\n";
  out += "export interface NativeCommands {\n";
  for (const auto& c : commands) {
    std::string args;
    for (const auto& [name, type] : c.arguments) args += (args.empty() ? "" : "; ") + to_camel_case(name) + ": " + ts_type(type);
    out += "  " + c.name + ": { args: " + (args.empty() ? std::string("undefined") : "{ " + args + " }") +
           "; result: " + ts_type(c.success) + " }\n";
  }
  out += "}\n";
  return out;
}

}  // namespace zentil::commands
