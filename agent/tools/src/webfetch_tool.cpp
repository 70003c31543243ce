// webfetch: one HTTP(S) GET through the shared client, with size and time limits; the page
// comes back as text, Markdown or the HTML itself.

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <regex>

#include "agentry/tools/acting_tools.h"
#include "core/permission_rules.h"
#include "tool_support.h"
#include "zentil/common/http_client.h"
#include "zentil/common/text.h"
#include "zentil/common/url.h"
#include "zentil/common/utf8.h"

namespace agentry::tools {
using nlohmann::json;

namespace {

// 5,242,880 bytes, counted on the pieces passed to on_data.
constexpr size_t kMaxBytes = 5 * 1024 * 1024;
constexpr long long kDefaultSeconds = 30, kMaxSeconds = 120;
constexpr int kMaxRedirects = 5;

// The host an address sends to, as curl reads it ("example.com", "127.0.0.1:8080" with a port
// that is not the scheme's own), or nothing for an address that is not http(s).
std::optional<std::string> host_of(const std::string& url) {
  const auto u = zentil::url::parse(url);
  if (!u) return std::nullopt;
  auto part = [&](CURLUPart which) { return zentil::url::part(u.get(), which); };
  const auto scheme = part(CURLUPART_SCHEME);
  const auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  const std::string s = zentil::text::ascii_lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  std::string out = zentil::text::ascii_lower(*host);
  if (const auto port = part(CURLUPART_PORT); port && *port != (s == "http" ? "80" : "443")) out += ":" + *port;
  return out;
}

// Replaces a short fixed list of entities and leaves others as they are. "&amp;" comes last so
// that "&amp;lt;" ends as the literal "&lt;" and is not decoded twice; for the same reason each
// search resumes after the text just inserted.
std::string decode_entities(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&nbsp;", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities)
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + std::string(to).size()))
      text.replace(at, std::string(from).size(), to);
  return text;
}

// A plain reading of an HTML page: scripts and styles dropped, blocks on lines of their own;
// with `markdown`, headings, links and list items keep their Markdown form.
std::string html_to_text(const std::string& html, bool markdown) {
  // The \1 makes the closing tag match the opening one, and \b keeps "head" from matching
  // "<header>".
  static const std::regex hidden(R"(<(script|style|noscript|template|head)\b[^>]*>[\s\S]*?</\1\s*>)", std::regex::icase);
  static const std::regex comment(R"(<!--[\s\S]*?-->)");
  // Comments go first, so a script tag inside a comment cannot pair with a later closing tag and
  // take visible text with it.
  std::string text = std::regex_replace(std::regex_replace(html, comment, ""), hidden, "");
  if (markdown) {
    // A replacement string cannot repeat a character by a captured number, so headings are
    // rewritten by hand: the text between matches is copied and <h3> becomes two line breaks and
    // "### ".
    static const std::regex heading(R"(<h([1-6])\b[^>]*>)", std::regex::icase);
    std::string out;
    std::sregex_iterator it(text.begin(), text.end(), heading), end;
    size_t at = 0;
    for (; it != end; ++it) {
      out.append(text, at, static_cast<size_t>(it->position()) - at);
      out += "\n\n" + std::string(static_cast<size_t>(std::stoi((*it)[1].str())), '#') + " ";
      at = static_cast<size_t>(it->position() + it->length());
    }
    out.append(text, at, std::string::npos);
    text = out;
    static const std::regex link(R"(<a\b[^>]*href\s*=\s*["']([^"']*)["'][^>]*>([\s\S]*?)</a\s*>)", std::regex::icase);
    // Links and list items must be rewritten while their tags are still there, since all remaining
    // tags are removed below.
    text = std::regex_replace(text, link, "[$2]($1)");
    static const std::regex item(R"(<li\b[^>]*>)", std::regex::icase);
    text = std::regex_replace(text, item, "\n- ");
  }
  static const std::regex block(R"(</?(p|div|br|tr|h[1-6]|ul|ol|li|section|article|header|footer|pre|blockquote|table)\b[^>]*>)",
                                std::regex::icase);
  // Opening and closing tags each become a line break; the surplus empty lines this makes are
  // collapsed at the end.
  text = std::regex_replace(text, block, "\n");
  static const std::regex tag(R"(<[^>]*>)");
  // Entities are decoded only after the tags are gone, so "&lt;b&gt;" in a page survives as the
  // visible text "<b>".
  text = decode_entities(std::regex_replace(text, tag, ""));
  // Trim every line and keep at most one empty line in a row.
  std::string out;
  // Length of the current run of empty lines. Only the first of a run is written, and none before
  // the first text, so "<p>a</p><p>b</p>" gives "a", one empty line, then "b".
  size_t blank = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const auto line = zentil::text::trim(std::string_view(text).substr(start, nl - start));
    if (line.empty()) {
      if (++blank == 1 && !out.empty()) out += "\n";
    } else {
      blank = 0;
      out += std::string(line) + "\n";
    }
    start = nl + 1;
  }
  return out;
}

// permissions names the host to approve and execute fetches from it. Both derive it with host_of,
// so the host asked about and the host that redirects are compared with are written the same way.
class WebFetchTool final : public Tool {
 public:
  std::string name() const override { return "webfetch"; }
  std::string kind() const override { return "webfetch"; }
  std::string description() const override {
    return "Fetches a web page (http or https, at most 5 MB) and returns it as text, markdown (default) or html. "
           "timeout is in seconds (30 by default, at most 120).";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"url", {{"type", "string"}, {"description", "The address to fetch"}}},
              {"format", {{"type", "string"}, {"enum", {"text", "markdown", "html"}}}},
              {"timeout", {{"type", "integer"}, {"minimum", 1}, {"description", "Seconds"}}}}},
            {"required", json::array({"url"})}};
  }
  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext&) const override {
    std::string error;
    auto url = detail::string_arg(input, "url", error);
    // string_arg returns nothing for both a missing value and one of the wrong type; only the
    // error text tells them apart.
    if (!error.empty() || !url) return std::unexpected(error.empty() ? "The 'url' parameter is required" : error);
    const auto host = host_of(*url);
    if (!host) return std::unexpected("The URL must be an http:// or https:// address with a host");
    // Asked per host: "always" approves that host (and port), nothing more.
    return std::vector<PermissionNeed>{{.kind = "webfetch",
                                        .patterns = {*host},
                                        .always = {permission::escape_pattern(*host)},
                                        .metadata = {{"url", *url}, {"host", *host}}}};
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto url = detail::string_arg(input, "url", error);
    auto format = detail::string_arg(input, "format", error);
    auto timeout = detail::int_arg(input, "timeout", error);
    // One check covers all three reads, since each writes to error only on failure.
    if (!error.empty()) return std::unexpected(error);
    if (!url || url->empty()) return std::unexpected("The 'url' parameter is required");
    if (!zentil::text::istarts_with(*url, "http://") && !zentil::text::istarts_with(*url, "https://"))
      return std::unexpected("The URL must start with http:// or https://");
    const std::string fmt = format.value_or("markdown");
    if (fmt != "text" && fmt != "markdown" && fmt != "html")
      return std::unexpected("'format' must be text, markdown or html");
    if (timeout && *timeout < 1) return std::unexpected("'timeout' must be a positive number of seconds");
    // No timeout gives 30 seconds, and 300 is lowered to 120 without an error.
    const long long seconds = std::min(timeout.value_or(kDefaultSeconds), kMaxSeconds);

    const auto host = host_of(*url);
    if (!host) return std::unexpected("The URL must be an http:// or https:// address with a host");

    zentil::http::CancelToken cancel;
    std::string body;
    bool too_large = false;
    zentil::http::Request request;
    request.url = *url;
    request.timeout = std::chrono::seconds(seconds);
    request.decompress = true;
    // The request holds the address of cancel, and its callbacks capture locals by reference, so
    // all of these must outlive every send below.
    request.cancel = &cancel;
    request.headers = {{"User-Agent", "Mozilla/5.0 (compatible; agentry)"},
                       {"Accept", fmt == "html" ? "text/html,*/*;q=0.8" : "text/markdown,text/plain,text/html;q=0.9,*/*;q=0.8"}};
    request.on_data = [&](std::string_view piece) {
      // Checked before appending, so body never grows past the limit. The flag records why the
      // transfer was refused, for the message after the loop.
      if (body.size() + piece.size() > kMaxBytes) {
        too_large = true;
        return false;
      }
      body.append(piece);
      return true;
    };
    request.on_tick = [&] {
      if (ctx.is_aborted()) cancel.cancel();
    };
    // Redirects are followed on the approved host only; another host is asked about anew.
    auto response = zentil::http::send(request);
    for (int hop = 0; response && !response->redirect_url.empty() && response->status >= 300 && response->status < 400;
         ++hop) {
      if (ctx.is_aborted()) break;
      // A redirect to an address that is not http(s) has no host here, which also differs from the
      // approved one and is refused.
      if (host_of(response->redirect_url) != host)
        return std::unexpected("The address redirects to " + response->redirect_url +
                               ", on another host; fetch that address to follow it.");
      // Hops 0 to 4 follow five redirects; a sixth arrives with hop at 5 and fails.
      if (hop == kMaxRedirects) return std::unexpected("Too many redirects");
      // on_data appends to the same string for each send, so the redirect's own body would
      // otherwise precede the page and count towards the limit.
      body.clear();
      request.url = response->redirect_url;
      response = zentil::http::send(request);
    }
    // The order matters: an abort or an oversized body can also make the send fail, and the
    // specific reason should win over the general "Request failed".
    if (ctx.is_aborted()) return std::unexpected("Tool execution aborted");
    if (too_large) return std::unexpected("Response too large (over the 5 MB limit)");
    if (!response) return std::unexpected("Request failed: " + response.error().message);
    if (!response->ok()) return std::unexpected("Request failed with status code: " + std::to_string(response->status));
    const std::string type = zentil::text::ascii_lower(response->header("content-type").value_or(""));
    if (type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/") ||
        type.find("octet-stream") != std::string::npos)
      return std::unexpected("The address returned " + type + ", which cannot be shown as text");
    // Makes the bytes valid UTF-8 before the conversion and the result use them as text.
    std::string text = zentil::utf8::from_lossy(body);
    // Only a content type containing "html" (application/xhtml+xml included) is converted. Plain
    // text, Markdown, JSON or a reply without a type comes back unconverted, whatever format was
    // asked for.
    const bool html = type.find("html") != std::string::npos;
    if (html && fmt != "html") text = html_to_text(text, fmt == "markdown");
    // The title shows the address as requested, not the one a redirect led to.
    return ToolResult{.title = *url + " (" + fmt + ")", .output = text, .metadata = json::object()};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_webfetch_tool() { return std::make_shared<WebFetchTool>(); }

}  // namespace agentry::tools
