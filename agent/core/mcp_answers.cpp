/*
 * Checks the JSON a tool server sends back and turns it into plain values, or into one sentence
 * saying which field was wrong. The public readers share the helpers above them: `text_field` and
 * `listed` check presence, type and size, and `read_content_item` reads the content items of both
 * tool answers and prompts. A reader stops at the first problem and returns only the error, so
 * callers never get half a list. Apart from that, content that is well formed but cannot be shown
 * or is too big becomes a bracketed note in the text. No state is kept between calls.
 */
#include "core/mcp_answers.h"

#include <cctype>
#include <optional>
#include <set>

namespace agentry {
namespace {

using namespace mcp_limits;

// Words a value's type so that it fits after "is" in an error, as in "tools/list: tools is text,
// not a list". The three number types of the JSON library all fall to the default.
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "an object";
    case json::value_t::array: return "a list";
    case json::value_t::string: return "text";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

std::string not_a(const std::string& field, const std::string& wanted, const json& value) {
  return field + " is " + kind_of(value) + ", not " + wanted;
}

// The member `key` of `object` as text: missing is allowed only when not `required`.
std::expected<std::string, std::string> text_field(const json& object, const std::string& key, const std::string& path,
                                                   bool required, std::size_t limit) {
  // A key that is present with a null value counts as found, so it is refused as "null, not text"
  // even when the field is optional. Only a key that is absent gives the empty string.
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) return std::unexpected(path + key + " is missing");
    return std::string();
  }
  if (!it->is_string()) return std::unexpected(not_a(path + key, "text", *it));
  // Taken by reference so that an oversized text is refused before it is copied. The limit is in
  // bytes, not characters, and a text of exactly `limit` bytes passes.
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > limit)
    return std::unexpected(path + key + " has " + std::to_string(text.size()) + " bytes, over the limit of " +
                           std::to_string(limit));
  return text;
}

// Accepts `image/` plus at least one letter, digit, `.`, `+` or `-`, 100 bytes at most. So
// `image/svg+xml` passes, while `image/` alone (size 6) and `image/png; q=1` (the `;`) do not.
bool is_image_mime(const std::string& mime) {
  if (!mime.starts_with("image/") || mime.size() == 6 || mime.size() > 100) return false;
  for (size_t i = 6; i < mime.size(); ++i) {
    // `std::isalnum` is undefined for negative values, which a plain `char` above 127 can be;
    // hence the cast.
    const unsigned char c = static_cast<unsigned char>(mime[i]);
    if (!std::isalnum(c) && c != '.' && c != '+' && c != '-') return false;
  }
  return true;
}

// Base64 without whitespace, or nothing when it is not base64; `decoded` gets the byte count.
std::optional<std::string> clean_base64(const std::string& data, std::size_t& decoded) {
  std::string out;
  out.reserve(data.size());
  size_t padding = 0;
  for (const char c : data) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    // Once a `=` was seen, only further `=` or whitespace may follow: `QQ=A` is refused at the
    // `A`.
    if (c == '=') ++padding;
    else if (!letter || padding > 0) return std::nullopt;
    out.push_back(c);
  }
  // Whitespace is already gone, so the length test sees only real characters. Empty data is
  // refused too, and `A===` fails on its three `=`.
  if (out.empty() || out.size() % 4 != 0 || padding > 2) return std::nullopt;
  // Four characters carry three bytes, less one for each `=`: `QUJD` gives 4 / 4 * 3 - 0 = 3,
  // `QQ==` gives 3 - 2 = 1. Nothing is actually decoded; the count serves the size limits.
  decoded = out.size() / 4 * 3 - padding;
  return out;
}

// Puts a line break between the two only when both have text, so empty items leave no blank lines.
std::string join(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "\n" + b; }

// The list `key` of a `method` result ("tools/list": "tools"), at most `limit` long.
std::expected<const json*, std::string> listed(const json& result, const std::string& method, const std::string& key,
                                               std::size_t limit) {
  // Has to come first: the lookups below expect an object, and `[]` on a const value is undefined
  // for a missing key, which is why `contains` always goes before it in these readers.
  if (!result.is_object()) return std::unexpected(not_a("The " + method + " result", "an object", result));
  if (!result.contains(key)) return std::unexpected(method + ": " + key + " is missing");
  const json& list = result[key];
  if (!list.is_array()) return std::unexpected(not_a(method + ": " + key, "a list", list));
  if (list.size() > limit)
    return std::unexpected(method + ": " + std::to_string(list.size()) + " " + key + ", over the limit of " +
                           std::to_string(limit));
  // Points into `result` rather than copying, so it may be used only while the caller's `result`
  // lives.
  return &list;
}

struct Named {
  std::string name;
  std::string description;
};

// An entry of a listed result: an object with a non-empty name and maybe a description.
std::expected<Named, std::string> named_entry(const json& entry, const std::string& path) {
  // `path` ends in a dot so that field names can be appended; the dot is cut off when the entry
  // itself is at fault: "tools/list: tools[3]." becomes "tools/list: tools[3] is text, not an
  // object".
  if (!entry.is_object()) return std::unexpected(not_a(path.substr(0, path.size() - 1), "an object", entry));
  auto name = text_field(entry, "name", path, true, kMaxToolName);
  if (!name) return std::unexpected(name.error());
  if (name->empty()) return std::unexpected(path + "name is empty");
  auto description = text_field(entry, "description", path, false, kMaxDescription);
  if (!description) return std::unexpected(description.error());
  return Named{std::move(*name), std::move(*description)};
}

// One content item of an answer into `out`; `path` names the item in errors.
std::expected<void, std::string> read_content_item(const json& item, const std::string& path, McpCallResult& out,
                                                   std::size_t& kept_bytes) {
  // `kept_bytes` is the running size of the images kept so far and belongs to the caller, who
  // passes the same variable for each item of one answer. On an error `out` may already hold
  // earlier items, so the caller must drop it.
  if (!item.is_object()) return std::unexpected(not_a(path.substr(0, path.size() - 1), "an object", item));
  auto type = text_field(item, "type", path, true, 64);
  if (!type) return std::unexpected(type.error());
  const auto no_limit = static_cast<std::size_t>(-1);
  if (*type == "text") {
    auto text = text_field(item, "text", path, true, no_limit);
    if (!text) return std::unexpected(text.error());
    out.text = join(out.text, *text);
  } else if (*type == "image" || *type == "audio") {
    auto data = text_field(item, "data", path, true, no_limit);
    if (!data) return std::unexpected(data.error());
    auto mime = text_field(item, "mimeType", path, true, 255);
    if (!mime) return std::unexpected(mime.error());
    std::size_t bytes = 0;
    // Checked before audio and images part ways: audio is never kept, yet broken audio data still
    // fails the answer.
    auto clean = clean_base64(*data, bytes);
    if (!clean) return std::unexpected(path + "data is not base64");
    if (*type == "audio") {
      out.text = join(out.text, "[audio (" + *mime + ") not shown]");
    } else if (!is_image_mime(*mime)) {
      // The type is cut to 64 bytes because it comes from the server and may be up to 255 long.
      return std::unexpected(path + "mimeType \"" + mime->substr(0, 64) + "\" is not an image type");
    } else if (bytes > kMaxImageBytes) {
      out.text = join(out.text, "[An image (" + *mime + ", " + std::to_string(bytes) +
                                    " bytes) was left out: images over 5 MB are not kept]");
    } else if (kept_bytes + bytes > kMaxImagesBytes) {
      out.text = join(out.text, "[An image (" + *mime + ", " + std::to_string(bytes) +
                                    " bytes) was left out: one answer keeps at most 20 MB of images]");
    } else {
      kept_bytes += bytes;
      out.images.push_back({*mime, std::move(*clean)});
    }
  } else if (*type == "resource") {
    if (!item.contains("resource")) return std::unexpected(path + "resource is missing");
    const json& resource = item["resource"];
    if (!resource.is_object()) return std::unexpected(not_a(path + "resource", "an object", resource));
    auto uri = text_field(resource, "uri", path + "resource.", true, 64 * 1024);
    if (!uri) return std::unexpected(uri.error());
    auto text = text_field(resource, "text", path + "resource.", false, no_limit);
    if (!text) return std::unexpected(text.error());
    // Asks for the key again because `text_field` gives an empty string both for missing and for
    // empty text. An empty text resource adds nothing; only one without `text` gets the note about
    // binary content.
    if (resource.contains("text")) out.text = join(out.text, *text);
    else out.text = join(out.text, "[resource " + *uri + " (binary content not shown)]");
  } else if (*type == "resource_link") {
    auto uri = text_field(item, "uri", path, true, 64 * 1024);
    if (!uri) return std::unexpected(uri.error());
    out.text = join(out.text, "[resource " + *uri + "]");
  } else {
    // An unknown type is named rather than refused, so one new kind of content does not lose the
    // rest of the answer. The 64-byte limit on `type` keeps the note short.
    out.text = join(out.text, "[" + *type + " content]");
  }
  return {};
}

}  // namespace

// Checks only the shape of the handshake answer. The protocol version must be text but is not
// compared with anything, and what the capabilities contain is not looked at.
std::expected<void, std::string> check_initialize(const json& result) {
  if (!result.is_object()) return std::unexpected(not_a("The initialize result", "an object", result));
  auto version = text_field(result, "protocolVersion", "initialize: ", true, 64);
  if (!version) return std::unexpected(version.error());
  if (!result.contains("capabilities")) return std::unexpected(std::string("initialize: capabilities is missing"));
  if (!result["capabilities"].is_object())
    return std::unexpected(not_a("initialize: capabilities", "an object", result["capabilities"]));
  if (!result.contains("serverInfo")) return std::unexpected(std::string("initialize: serverInfo is missing"));
  const json& info = result["serverInfo"];
  if (!info.is_object()) return std::unexpected(not_a("initialize: serverInfo", "an object", info));
  if (auto name = text_field(info, "name", "initialize: serverInfo.", true, 1024); !name)
    return std::unexpected(name.error());
  if (auto v = text_field(info, "version", "initialize: serverInfo.", false, 1024); !v) return std::unexpected(v.error());
  return {};
}

// One bad tool fails the whole list, with its index in the error.
std::expected<std::vector<McpTool>, std::string> read_tools(const std::string& server, const json& result) {
  auto list = listed(result, "tools/list", "tools", kMaxTools);
  if (!list) return std::unexpected(list.error());
  std::vector<McpTool> tools;
  std::set<std::string> names;
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const json& tool = (**list)[i];
    const std::string path = "tools/list: tools[" + std::to_string(i) + "].";
    auto named = named_entry(tool, path);
    if (!named) return std::unexpected(named.error());
    // The set holds a copy of the name, so moving `named->name` into the tool below does not
    // disturb it. It lives for this one result: a name repeated in a different result is not
    // noticed here.
    if (!names.insert(named->name).second) return std::unexpected(path + "name \"" + named->name + "\" is given twice");
    if (!tool.contains("inputSchema")) return std::unexpected(path + "inputSchema is missing");
    const json& schema = tool["inputSchema"];
    if (!schema.is_object()) return std::unexpected(not_a(path + "inputSchema", "an object", schema));
    // A schema without `type` passes. The comparison is with the JSON text "object", so a list
    // such as `["object"]` is refused.
    if (schema.contains("type") && schema["type"] != "object")
      return std::unexpected(path + "inputSchema.type is not \"object\"");
    // Measured on the compact form written back out, so the spacing the server used does not
    // count.
    if (const auto size = schema.dump().size(); size > kMaxSchema)
      return std::unexpected(path + "inputSchema has " + std::to_string(size) + " bytes, over the limit of " +
                             std::to_string(kMaxSchema));
    tools.push_back({server, std::move(named->name), std::move(named->description), schema});
  }
  return tools;
}

// A missing, null or empty cursor all give a successful "nothing", meaning no further page; only a
// cursor of another type or over the limit is an error.
std::expected<std::optional<std::string>, std::string> read_next_cursor(const std::string& method, const json& result) {
  const auto it = result.find("nextCursor");
  // Null is caught here because `text_field` would refuse it. On a result that is not an object
  // `find` returns the end, which also reads as no cursor.
  if (it == result.end() || it->is_null()) return std::nullopt;
  auto cursor = text_field(result, "nextCursor", method + ": ", false, kMaxCursor);
  if (!cursor) return std::unexpected(cursor.error());
  if (cursor->empty()) return std::nullopt;
  return *cursor;
}

// Reads like `read_tools`, except that repeated names are let through: `with_mcp_prompts` leaves
// out a prompt whose command name is already taken.
std::expected<std::vector<McpPrompt>, std::string> read_prompts(const std::string& server, const json& result) {
  auto list = listed(result, "prompts/list", "prompts", kMaxPrompts);
  if (!list) return std::unexpected(list.error());
  std::vector<McpPrompt> prompts;
  for (size_t i = 0; i < (*list)->size(); ++i) {
    const json& item = (**list)[i];
    const std::string path = "prompts/list: prompts[" + std::to_string(i) + "].";
    auto named = named_entry(item, path);
    if (!named) return std::unexpected(named.error());
    McpPrompt prompt{server, std::move(named->name), std::move(named->description), {}};
    if (item.contains("arguments")) {
      const json& args = item["arguments"];
      if (!args.is_array()) return std::unexpected(not_a(path + "arguments", "a list", args));
      if (args.size() > kMaxPromptArguments)
        return std::unexpected(path + "arguments has " + std::to_string(args.size()) + " entries, over the limit of " +
                               std::to_string(kMaxPromptArguments));
      for (size_t j = 0; j < args.size(); ++j) {
        const std::string at = path + "arguments[" + std::to_string(j) + "].";
        if (!args[j].is_object()) return std::unexpected(not_a(at.substr(0, at.size() - 1), "an object", args[j]));
        auto arg = text_field(args[j], "name", at, true, kMaxToolName);
        if (!arg) return std::unexpected(arg.error());
        auto about = text_field(args[j], "description", at, false, kMaxDescription);
        if (!about) return std::unexpected(about.error());
        // An argument that does not say whether it is required counts as optional.
        bool required = false;
        if (args[j].contains("required")) {
          if (!args[j]["required"].is_boolean()) return std::unexpected(not_a(at + "required", "a boolean", args[j]["required"]));
          required = args[j]["required"].get<bool>();
        }
        prompt.arguments.push_back({*arg, *about, required});
      }
    }
    prompts.push_back(std::move(prompt));
  }
  return prompts;
}

// Flattens the messages into one text in their order, a line break between them; a message's role
// is not read.
std::expected<std::string, std::string> read_prompt_text(const json& result) {
  if (!result.is_object()) return std::unexpected(not_a("The prompts/get result", "an object", result));
  if (!result.contains("messages")) return std::unexpected(std::string("prompts/get: messages is missing"));
  const json& messages = result["messages"];
  if (!messages.is_array()) return std::unexpected(not_a("prompts/get: messages", "a list", messages));
  std::string text;
  for (size_t i = 0; i < messages.size(); ++i) {
    const json& message = messages[i];
    const std::string path = "prompts/get: messages[" + std::to_string(i) + "].";
    if (!message.is_object()) return std::unexpected(not_a(path.substr(0, path.size() - 1), "an object", message));
    if (!message.contains("content")) return std::unexpected(path + "content is missing");
    // One content item, as the protocol has it; a list of them is read the same way.
    const json& content = message["content"];
    // Started afresh for each message, so the limit on total image size applies per message here,
    // not to the whole prompt.
    McpCallResult read;
    std::size_t kept_bytes = 0;
    if (content.is_array()) {
      for (size_t j = 0; j < content.size(); ++j)
        if (auto r = read_content_item(content[j], path + "content[" + std::to_string(j) + "].", read, kept_bytes); !r)
          return std::unexpected(r.error());
    } else if (auto r = read_content_item(content, path + "content.", read, kept_bytes); !r) {
      return std::unexpected(r.error());
    }
    text = join(text, read.text);
    // Images become notes after all the text of their message, whatever their place in it: an
    // image followed by "hi" comes out as "hi", then "[image (image/png) not shown]".
    for (const auto& image : read.images) text = join(text, "[image (" + image.mime + ") not shown]");
    // Tested after each message, so an oversized prompt is refused without reading the messages
    // that follow.
    if (text.size() > kMaxPromptText)
      return std::unexpected("prompts/get: the prompt's text is over the limit of " + std::to_string(kMaxPromptText) +
                             " bytes");
  }
  return text;
}

// Reads the content the same way whether or not `isError` is set, so a tool's own failure arrives
// as a normal result with the flag and its text. An unexpected value means the answer itself could
// not be read. An empty content list is accepted.
std::expected<McpCallResult, std::string> read_call_result(const json& result) {
  if (!result.is_object()) return std::unexpected(not_a("The tools/call result", "an object", result));
  McpCallResult out;
  std::size_t kept_bytes = 0;
  if (result.contains("isError")) {
    if (!result["isError"].is_boolean()) return std::unexpected(not_a("tools/call: isError", "a boolean", result["isError"]));
    out.is_error = result["isError"].get<bool>();
  }
  if (!result.contains("content")) return std::unexpected(std::string("tools/call: content is missing"));
  const json& content = result["content"];
  if (!content.is_array()) return std::unexpected(not_a("tools/call: content", "a list", content));
  for (size_t i = 0; i < content.size(); ++i)
    if (auto r = read_content_item(content[i], "tools/call: content[" + std::to_string(i) + "].", out, kept_bytes); !r)
      return std::unexpected(r.error());
  return out;
}

// Always yields a sentence to show, since it is already reporting a failure. An object without a
// message gives "The tool server answered with an unreadable error: error.message is missing"; an
// empty message gets a general sentence instead of blank text.
std::string read_error(const json& error) {
  if (!error.is_object()) return "The tool server answered with an error that is " + kind_of(error) + ", not an object";
  auto message = text_field(error, "message", "error.", true, 64 * 1024);
  if (!message) return "The tool server answered with an unreadable error: " + message.error();
  return message->empty() ? std::string("The tool server answered with an error") : *message;
}

}  // namespace agentry
