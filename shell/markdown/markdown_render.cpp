#include "markdown_render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/render.h>

#include <cstring>
#include <memory>
#include <mutex>

namespace zentil::markdown {
namespace {

constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};
constexpr int kOptions = CMARK_OPT_UNSAFE;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterDeleter {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

void put(cmark_strbuf* out, std::string_view text) {
  cmark_strbuf_put(out, reinterpret_cast<const unsigned char*>(text.data()), static_cast<bufsize_t>(text.size()));
}

// Writes a link as one that opens outside the application, straight into the engine's output,
// escaped as the engine's own renderer escapes hrefs and titles.
void render_link(cmark_syntax_extension*, cmark_html_renderer* renderer, cmark_node* link, cmark_event_type ev, int) {
  cmark_strbuf* out = renderer->html;
  if (ev != CMARK_EVENT_ENTER) {
    put(out, "</a>");
    return;
  }
  const char* url = cmark_node_get_url(link);
  const char* title = cmark_node_get_title(link);
  put(out, "<a href=\"");
  if (url != nullptr) houdini_escape_href(out, reinterpret_cast<const uint8_t*>(url), static_cast<bufsize_t>(std::strlen(url)));
  put(out, "\"");
  if (title != nullptr && *title != '\0') {
    put(out, " title=\"");
    houdini_escape_html0(out, reinterpret_cast<const uint8_t*>(title), static_cast<bufsize_t>(std::strlen(title)), 0);
    put(out, "\"");
  }
  put(out, " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">");
}

// Not attached to any parser: it only gives link nodes our rendering. The engine renders the
// text of an image's alt plainly, links included, before it looks at a node's extension.
cmark_syntax_extension* link_rendering() {
  static cmark_syntax_extension* extension = [] {
    cmark_syntax_extension* e = cmark_syntax_extension_new("zentil-links");
    cmark_syntax_extension_set_html_render_func(e, render_link);
    return e;
  }();
  return extension;
}

void mark_links(cmark_node* root) {
  cmark_syntax_extension* links = link_rendering();
  std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
  for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(iter.get());
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LINK) cmark_node_set_syntax_extension(node, links);
  }
}

}  // namespace

std::string render_markdown(std::string_view markdown) {
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  mark_links(doc.get());

  char* html = cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  std::string out(html);
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

std::expected<nlohmann::ordered_json, std::string> parse_markdown_command(const std::string& markdown) {
  return render_markdown(markdown);
}

}  // namespace zentil::markdown
