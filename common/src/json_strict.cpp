/*
 * Turns JSON text into an nlohmann value, or into a ParseError with a message, line and column.
 * parse_strict checks for a byte-order mark and a NUL byte, then lets the library send its parse
 * events through StrictSax into the DOM builder. An event that returns false stops the parse. What
 * StrictSax noted by then shapes the report: a refused nesting is located by a second scan of the
 * text, a syntax error by the stored position and exception text.
 */
#include "zentil/common/json_strict.h"

#include <vector>

namespace zentil::json {
namespace {

using Json = nlohmann::json;

// Builds the value through nlohmann's own DOM builder, refusing too deep a nesting before it is
// built, and remembers enough of the failure to describe it.
class StrictSax {
 public:
  StrictSax(Json& root, std::size_t max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }

  bool start_object(std::size_t n) { return enter('{') && dom_.start_object(n); }
  bool end_object() {
    containers_.pop_back();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter('[') && dom_.start_array(n); }
  bool end_array() {
    containers_.pop_back();
    return dom_.end_array();
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failed_ = true;
    position_ = position;
    what_ = ex.what();
    return false;
  }

  bool too_deep() const { return too_deep_; }
  bool failed() const { return failed_; }
  std::size_t position() const { return position_; }
  const std::string& what() const { return what_; }
  // After a syntax error this is the innermost container still open, or '\0' at the top level;
  // describe_failure uses it to tell an unfinished list from an unfinished object.
  char container() const { return containers_.empty() ? '\0' : containers_.back(); }

 private:
  // The bracket that reaches max_depth is itself refused: with a limit of 3, [[1]] passes and
  // [[[1]]] fails at its third bracket. depth_offset has to count the same way.
  bool enter(char kind) {
    containers_.push_back(kind);
    if (containers_.size() >= max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t max_depth_;
  std::vector<char> containers_;
  bool too_deep_ = false;
  bool failed_ = false;
  std::size_t position_ = 0;
  std::string what_;
};

ParseError at_offset(std::string message, std::string_view text, std::size_t offset) {
  // `offset` is the index of the offending byte, or text.size() at the end of the input.
  ParseError e{std::move(message), 1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++e.line;
      line_start = i + 1;
    }
  }
  // Columns count bytes from 1, but at the end of the input the column is the length of the last
  // line: the text [1, gives column 3, and 0 if a newline follows it.
  e.column = offset >= text.size() ? text.size() - line_start : offset - line_start + 1;
  return e;
}

// Index of the byte at which the nesting first reaches `max_depth`, skipping strings.
std::size_t depth_offset(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The byte after a backslash is passed over, so in "\"[" the escaped quote does not end the
      // string and the bracket is not counted.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth >= max_depth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return text.size();
}

bool contains(const std::string& text, std::string_view piece) { return text.find(piece) != std::string::npos; }

ParseError describe_failure(const StrictSax& sax, std::string_view text) {
  const std::string& what = sax.what();
  // The position counts the bytes read, the last one included: in [1 x] the parser stops after 4
  // bytes, which gives offset 3 and column 4.
  const std::size_t offset = sax.position() == 0 ? 0 : sax.position() - 1;
  if (contains(what, "unexpected end of input") || contains(what, "missing closing quote") ||
      offset >= text.size()) {
    std::string message = "EOF while parsing a value";
    if (contains(what, "missing closing quote")) message = "EOF while parsing a string";
    else if (sax.container() == '{') message = "EOF while parsing an object";
    else if (sax.container() == '[') message = "EOF while parsing a list";
    return at_offset(std::move(message), text, text.size());
  }
  std::string message = "expected value";
  // The first match wins. The library's phrases for an object key and an object separator also
  // contain "parsing object", so both are tested before it.
  if (contains(what, "expected end of input")) message = "trailing characters";
  else if (contains(what, "control character")) message = "control character (\\u0000-\\u001F) found while parsing a string";
  else if (contains(what, "after backslash") || contains(what, "\\u' must be followed")) message = "invalid escape";
  else if (contains(what, "surrogate") || contains(what, "UTF-8")) message = "invalid unicode code point";
  else if (contains(what, "invalid number") || contains(what, "number")) message = "invalid number";
  else if (contains(what, "object key")) message = "key must be a string";
  else if (contains(what, "object separator")) message = "expected `:`";
  else if (contains(what, "parsing object")) message = "expected `,` or `}`";
  else if (contains(what, "parsing array")) message = "expected `,` or `]`";
  return at_offset(std::move(message), text, offset);
}

}  // namespace

std::string ParseError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<nlohmann::json, ParseError> parse_strict(std::string_view text, std::size_t max_depth) {
  // nlohmann skips a leading byte-order mark by itself; strict JSON has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(at_offset("expected value", text, 0));
  // nlohmann stops at a NUL byte as if the input ended there; in JSON text it is never valid.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    // The prefix holds no NUL, so this recurses only once. An error inside it comes earlier in the
    // text and is returned unchanged. The test for "EOF" depends on the wording in
    // describe_failure. A 1 followed by NUL gives "trailing characters" at column 2.
    auto prefix = parse_strict(text.substr(0, nul), max_depth);
    if (!prefix.has_value() && !prefix.error().message.starts_with("EOF")) return prefix;
    return std::unexpected(at_offset(prefix.has_value() ? "trailing characters" : "expected value", text, nul));
  }
  Json root;
  StrictSax sax(root, max_depth);
  // The true demands the end of input after the value, so 1 2 fails; the false keeps comments an
  // error.
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true, false);
  if (ok) return root;
  if (sax.too_deep()) return std::unexpected(at_offset("recursion limit exceeded", text, depth_offset(text, max_depth)));
  return std::unexpected(describe_failure(sax, text));
}

}  // namespace zentil::json
