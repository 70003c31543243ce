/*
 * Turns raw request text into values that handlers can use, and their results back into responses.
 * Query text is split and percent-decoded into a multimap, which the lookups read; a missing name
 * gives nullopt, so callers can tell it from an empty value. Failures leave as JSON through
 * json_reply too, carrying the failure's own status. No function here keeps state between calls.
 */
#include "server/http_types.h"

namespace agentry::http {

std::optional<std::string> Request::query_value(const std::string& name) const {
  // A name may occur more than once in the multimap, and find may then return any one of its
  // values.
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Request::header(const std::string& name) const {
  const auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

Response json_reply(const json& value, int status) {
  Response r;
  r.status = status;
  r.body = to_wire(value);
  return r;
}

Response text_reply(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text);
  return r;
}

Response error_reply(const Failure& failure) { return json_reply(error_record(failure), failure.status); }

Response not_found_reply(const std::string& message) { return error_reply(not_found(message)); }

Outcome<json> body_json(const Request& request, json fallback) {
  // A body of only spaces and line breaks counts as empty, so it gives the fallback and not a
  // parse error.
  const auto first = request.body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return fallback;
  auto parsed = parse_json(request.body);
  if (!parsed) return std::unexpected(bad_request("Malformed JSON body: " + parsed.error()));
  return std::move(*parsed);
}

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 >= 2 gives nullopt.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::multimap<std::string, std::string> parse_query(std::string_view query) {
  std::multimap<std::string, std::string> out;
  size_t pos = 0;
  // For "a=1" end is 3, pos becomes 4 and the loop ends. Empty pairs, as in "a=1&&b=2", are
  // skipped below.
  while (pos <= query.size()) {
    auto end = query.find('&', pos);
    if (end == std::string_view::npos) end = query.size();
    const auto pair = query.substr(pos, end - pos);
    if (!pair.empty()) {
      const auto eq = pair.find('=');
      // Only the first "=" splits, so "a=b=c" gives "a" and "b=c". Without one, eq is npos and the
      // whole pair is the name.
      const auto raw_name = pair.substr(0, eq);
      const auto raw_value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      // URI rules, not form rules: "+" stays "+" (folder names may hold it).
      auto name = percent_decode(raw_name), value = percent_decode(raw_value);
      // A broken escape keeps its raw text: "x=%zz" gives the value "%zz".
      out.emplace(name.value_or(std::string(raw_name)), value.value_or(std::string(raw_value)));
    }
    pos = end + 1;
  }
  return out;
}

std::string select_directory(const Request& request, const std::string& fallback) {
  if (auto q = request.query_value("directory"); q && !q->empty()) return *q;
  if (auto h = request.header("x-agentry-directory"); h && !h->empty()) {
    // The page encodes non-ASCII folders; raw UTF-8 and undecodable text are taken as is.
    if (auto decoded = percent_decode(*h)) return *decoded;
    return *h;
  }
  return fallback;
}

}  // namespace agentry::http
