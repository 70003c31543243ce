/*
 * Checks the JSON body of a prompt request and turns its parts into records tied to a session and
 * a message. parse_prompt_request has to come first: it rejects wrong types, IDs and URLs, so that
 * intake_parts can read the same fields without testing them again. intake_parts then fills in IDs
 * and follows file and agent parts with synthetic text for the model. Both use parse_file_url,
 * once to validate and once to locate the file. A malformed request comes back as a bad_request
 * failure, while a missing file only becomes a sentence in that text.
 */
#include "agentry/llm/prompt_input.h"

#include <charconv>

#include "agentry/llm/records.h"
#include "agentry/tools/file_text.h"

namespace agentry::llm {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A missing key and an explicit null both give an empty optional, so a client may send either;
// only a present value of another type is an error.
Outcome<std::optional<std::string>> optional_string(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(bad_request(std::string("'") + key + "' must be a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

// Returns nullopt when the ID is acceptable, so callers treat a value as the failure to pass on.
std::optional<Failure> check_id(const json& value, const char* prefix) {
  if (!value.is_string()) return bad_request("IDs must be strings");
  auto id = value.get<std::string>();
  if (!IdGenerator::has_prefix(id, prefix)) return bad_request("ID " + id + " does not start with " + prefix);
  return std::nullopt;
}

// Walks the query one '&'-separated item at a time. For "start=10&end=20" and key "end", the first
// item spans 0 to 8 and does not match, pos moves to 9, and the second item yields 20. The first
// item with the key decides; later duplicates are not looked at.
std::optional<size_t> query_number(const std::string& query, const std::string& key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string_view item(query.data() + pos, amp - pos);
    if (item.starts_with(key + "=")) {
      size_t n = 0;
      auto value = item.substr(key.size() + 1);
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be digits and above zero, so "12abc", an empty value, "0" and numbers
      // too large for size_t all count as not given.
      if (ec == std::errc() && p == value.data() + value.size() && n > 0) return n;
      return std::nullopt;
    }
    pos = amp + 1;
  }
  return std::nullopt;
}

json synthetic_text(const std::string& text, const std::string& session_id, const std::string& message_id,
                    IdGenerator& ids) {
  return to_json(Part{ids.ascending("prt"), session_id, message_id, TextPart{.text = text, .synthetic = true}});
}

// What the model is told about one attached file.
std::vector<std::string> describe_file(const FileUrl& file, const std::string& mime, const tools::ToolRegistry& tools) {
  // Passing ec selects the filesystem overloads that report errors through it instead of throwing,
  // so a bad path cannot abort the request.
  std::error_code ec;
  const std::string path = file.path.string();
  if (fs::is_directory(file.path, ec)) {
    std::vector<std::string> out = {"Called the list tool with the following input: " + json{{"path", path}}.dump()};
    // The directory is handed over through the context and the tool input stays empty. Without a
    // registered list tool only the call line is returned; a failing tool contributes its error
    // text instead of output.
    if (const auto* list = tools.find("list")) {
      tools::ToolContext ctx{.directory = file.path};
      auto r = list->execute(json::object(), ctx);
      out.push_back(r ? r->output : "Error: " + r.error());
    }
    return out;
  }
  if (!fs::is_regular_file(file.path, ec))
    return {"The user attached " + path + ", but it could not be read: the file does not exist."};
  if (tools::looks_binary(file.path) || tools::image_mime(file.path)) {
    // If the size cannot be read, the text says 0 bytes rather than using the error value
    // file_size returns.
    auto size = fs::file_size(file.path, ec);
    return {"The user attached the file " + path + " (" + std::to_string(ec ? 0 : size) + " bytes" +
            (mime.empty() || mime == "text/plain" ? std::string() : ", " + mime) +
            "). It is not a text file, so its contents are not included here. Use the available tools (for example "
            "a script in the managed Python environment) to work with it."};
  }
  json input = {{"filePath", path}};
  size_t offset = file.start.value_or(1);
  size_t limit = tools::kDefaultReadLimit;
  if (file.start) input["offset"] = offset;
  if (file.start && file.end && *file.end >= *file.start) {
    limit = *file.end - *file.start + 1;
    input["limit"] = limit;
  }
  auto lines = tools::read_numbered_lines(file.path, offset, limit);
  if (!lines) return {"The user attached " + path + ", but it could not be read: " + lines.error()};
  std::string body = "<file>\n" + lines->text;
  // The hint is left out when the URL named an end, since stopping there was requested.
  if (lines->more && !file.end) body += "\n\n(File has more lines. Use 'offset' parameter to read beyond line " + std::to_string(lines->last) + ")";
  body += "\n</file>";
  return {"Called the Read tool with the following input: " + input.dump(), body};
}

}  // namespace

std::optional<FileUrl> parse_file_url(const std::string& url) {
  if (!url.starts_with("file://")) return std::nullopt;
  std::string rest = url.substr(7);
  FileUrl out;
  if (auto q = rest.rfind('?'); q != std::string::npos) {
    std::string query = rest.substr(q + 1);
    // The query is cut off only if it mentions a line range, so a file name that itself contains
    // '?' stays whole.
    if (query.find("start=") != std::string::npos || query.find("end=") != std::string::npos) {
      out.start = query_number(query, "start");
      out.end = query_number(query, "end");
      rest.resize(q);
    }
  }
  if (rest.empty()) return std::nullopt;
  out.path = fs::path(rest);
  return out;
}

// Stops at the first problem and returns it; the request is handed back only once every check has
// passed.
Outcome<PromptRequest> parse_prompt_request(const json& body) {
  if (!body.is_object()) return std::unexpected(bad_request("The request body must be a JSON object"));
  PromptRequest r;
  // Pairs each key with the address of its field, so the four optional strings share one check.
  for (auto [key, target] : {std::pair{"messageID", &r.message_id}, std::pair{"agent", &r.agent},
                             std::pair{"variant", &r.variant}, std::pair{"system", &r.system}}) {
    auto v = optional_string(body, key);
    if (!v) return std::unexpected(v.error());
    *target = *v;
  }
  if (r.message_id)
    if (auto e = check_id(*r.message_id, "msg")) return std::unexpected(*e);
  if (auto m = body.find("model"); m != body.end() && !m->is_null()) {
    if (!m->is_object() || !m->contains("providerID") || !m->contains("modelID") || !(*m)["providerID"].is_string() ||
        !(*m)["modelID"].is_string())
      return std::unexpected(bad_request("'model' must be {providerID, modelID}"));
    r.provider_id = (*m)["providerID"].get<std::string>();
    r.model_id = (*m)["modelID"].get<std::string>();
  }
  if (auto n = body.find("noReply"); n != body.end() && !n->is_null()) {
    if (!n->is_boolean()) return std::unexpected(bad_request("'noReply' must be a boolean"));
    r.no_reply = n->get<bool>();
  }
  if (auto t = body.find("tools"); t != body.end() && !t->is_null()) {
    if (!t->is_object()) return std::unexpected(bad_request("'tools' must map tool names to booleans"));
    for (const auto& [k, v] : t->items())
      if (!v.is_boolean()) return std::unexpected(bad_request("'tools' must map tool names to booleans"));
    r.tools = *t;
  }
  // Unlike the fields above, parts is required: missing, null and empty lists are all refused.
  auto parts = body.find("parts");
  if (parts == body.end() || !parts->is_array() || parts->empty())
    return std::unexpected(bad_request("'parts' must be a non-empty list"));
  for (const auto& part : *parts) {
    if (!part.is_object() || !part.contains("type") || !part["type"].is_string())
      return std::unexpected(bad_request("Every part needs a 'type'"));
    const auto type = part["type"].get<std::string>();
    // An ID is optional, but one that is present must be a string starting with prt, because
    // intake_parts reads it as a string unchecked.
    if (part.contains("id"))
      if (auto e = check_id(part["id"], "prt")) return std::unexpected(*e);
    if (type == "text") {
      if (!part.contains("text") || !part["text"].is_string()) return std::unexpected(bad_request("A text part needs 'text'"));
    } else if (type == "file") {
      if (!part.contains("url") || !part["url"].is_string() || !part.contains("mime") || !part["mime"].is_string())
        return std::unexpected(bad_request("A file part needs 'url' and 'mime'"));
      const auto url = part["url"].get<std::string>();
      // data: URLs are accepted without parsing. The error quotes at most 100 characters of the
      // URL, which keeps a huge one out of the message.
      if (!url.starts_with("data:") && !parse_file_url(url))
        return std::unexpected(bad_request("Unsupported file URL: " + url.substr(0, 100)));
    } else if (type == "agent") {
      if (!part.contains("name") || !part["name"].is_string()) return std::unexpected(bad_request("An agent part needs 'name'"));
    } else if (type == "subtask") {
      if (!part.contains("prompt") || !part["prompt"].is_string()) return std::unexpected(bad_request("A subtask part needs 'prompt'"));
    } else {
      return std::unexpected(bad_request("Unsupported part type: " + type));
    }
  }
  r.parts = *parts;
  return r;
}

// Expects parts that passed parse_prompt_request, as the get calls throw on a wrong type. One file
// part for a readable text file yields three records: the part itself, the Read call line and the
// numbered contents.
std::vector<json> intake_parts(const PromptRequest& request, const std::string& session_id,
                               const std::string& message_id, IdGenerator& ids, const tools::ToolRegistry& tools) {
  // A separate pass, so the generator has seen every ID the client supplied before it makes its
  // first new one.
  for (const auto& given : request.parts)
    if (given.contains("id")) ids.observe(given["id"].get<std::string>());
  std::vector<json> out;
  for (const auto& given : request.parts) {
    json part = given;
    if (!part.contains("id")) part["id"] = ids.ascending("prt");
    // Overwrites whatever session or message ID the client put in the part.
    part["sessionID"] = session_id;
    part["messageID"] = message_id;
    // Pushed before its synthetic texts, so the explanation directly follows the part it belongs
    // to.
    out.push_back(part);
    const auto type = part["type"].get<std::string>();
    if (type == "file") {
      // A data: URL gives no FileUrl, so such a part is kept without added text.
      if (auto file = parse_file_url(part["url"].get<std::string>()))
        for (const auto& text : describe_file(*file, part.value("mime", ""), tools))
          out.push_back(synthetic_text(text, session_id, message_id, ids));
    } else if (type == "agent") {
      out.push_back(synthetic_text("Use the task tool with subagent_type `" + part["name"].get<std::string>() +
                                       "` for the request above.",
                                   session_id, message_id, ids));
    }
  }
  return out;
}

}  // namespace agentry::llm
