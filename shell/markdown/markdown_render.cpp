#include "markdown_render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/houdini.h>

#include <memory>
#include <mutex>
#include <vector>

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

// A growable text buffer of the engine, so that hrefs and titles are escaped exactly as the
// engine's own renderer escapes them.
class EngineBuffer {
 public:
  EngineBuffer() { cmark_strbuf_init(cmark_get_default_mem_allocator(), &buf_, 0); }
  ~EngineBuffer() { cmark_strbuf_free(&buf_); }
  EngineBuffer(const EngineBuffer&) = delete;
  EngineBuffer& operator=(const EngineBuffer&) = delete;
  cmark_strbuf* get() { return &buf_; }
  std::string_view view() const { return {reinterpret_cast<const char*>(buf_.ptr), static_cast<std::size_t>(buf_.size)}; }

 private:
  cmark_strbuf buf_;
};

std::string escape_href(std::string_view url) {
  EngineBuffer buf;
  houdini_escape_href(buf.get(), reinterpret_cast<const uint8_t*>(url.data()), static_cast<bufsize_t>(url.size()));
  return std::string(buf.view());
}

std::string escape_html(std::string_view text) {
  EngineBuffer buf;
  houdini_escape_html0(buf.get(), reinterpret_cast<const uint8_t*>(text.data()), static_cast<bufsize_t>(text.size()), 0);
  return std::string(buf.view());
}

std::string link_open_tag(cmark_node* link) {
  const char* url = cmark_node_get_url(link);
  const char* title = cmark_node_get_title(link);
  std::string tag = "<a href=\"" + escape_href(url ? url : "") + "\"";
  if (title != nullptr && *title != '\0') tag += " title=\"" + escape_html(title) + "\"";
  tag += " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">";
  return tag;
}

bool inside_image(cmark_node* node) {
  for (cmark_node* p = cmark_node_parent(node); p != nullptr; p = cmark_node_parent(p))
    if (cmark_node_get_type(p) == CMARK_NODE_IMAGE) return true;
  return false;
}

cmark_node* raw_inline(const std::string& html) {
  cmark_node* node = cmark_node_new(CMARK_NODE_HTML_INLINE);
  cmark_node_set_literal(node, html.c_str());
  return node;
}

// Each link is replaced by its children between two raw inline pieces that carry the link
// markup. Raw inline HTML is accepted wherever a link is (table cells included), which a custom
// node is not. Links inside an image's alt text stay as they are: the engine writes only their
// plain text there.
void mark_links(cmark_node* root) {
  std::vector<cmark_node*> links;
  {
    std::unique_ptr<cmark_iter, IterDeleter> iter(cmark_iter_new(root));
    for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
      cmark_node* node = cmark_iter_get_node(iter.get());
      if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_LINK && !inside_image(node))
        links.push_back(node);
    }
  }
  for (cmark_node* link : links) {
    cmark_node* open = raw_inline(link_open_tag(link));
    if (!cmark_node_insert_before(link, open)) {
      cmark_node_free(open);  // the engine's own link markup stays
      continue;
    }
    while (cmark_node* child = cmark_node_first_child(link)) {
      cmark_node_unlink(child);
      if (!cmark_node_insert_before(link, child)) {
        cmark_node_free(child);
      }
    }
    cmark_node* close = raw_inline("</a>");
    if (!cmark_node_insert_before(link, close)) cmark_node_free(close);
    cmark_node_free(link);  // unlinks it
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
