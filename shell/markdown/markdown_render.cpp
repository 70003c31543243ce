/*
 * Parses Markdown with cmark-gfm and writes the resulting tree as HTML through a writer of its
 * own. render_markdown registers the extensions once per process, then builds a parser, a tree and
 * an output buffer for that call alone. HtmlWriter walks the tree and appends to the buffer,
 * handing extension nodes to their own render functions, which append to the same buffer through
 * the shared renderer_ state. The finished buffer is copied into a std::string before it is freed.
 */
#include "markdown_render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <cmark-gfm/cmark_ctype.h>
#include <cmark-gfm/houdini.h>
#include <cmark-gfm/node.h>
#include <cmark-gfm/syntax_extension.h>
#include <cmark-gfm/render.h>

#include <memory>
#include <mutex>
#include <string>

namespace zentil::markdown {
namespace {

// Names looked up in the engine's registry, so registration has to come before the lookup.
constexpr const char* kExtensions[] = {"table", "strikethrough", "autolink", "tasklist"};
// Goes to the parser and to the extensions' render functions. The writer's own branches do not
// read it, so a change of options here needs a matching change in node().
constexpr int kOptions = CMARK_OPT_UNSAFE;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

void put(cmark_strbuf* out, std::string_view text) {
  cmark_strbuf_put(out, reinterpret_cast<const unsigned char*>(text.data()), static_cast<bufsize_t>(text.size()));
}

// The final 0 turns off the stricter escaping, so slashes in text stay as they are.
void escape(cmark_strbuf* out, const cmark_chunk& text) { houdini_escape_html0(out, text.data, text.len, 0); }

// A newline unless the output is empty or ends with one.
void line(cmark_strbuf* out) {
  if (out->size > 0 && out->ptr[out->size - 1] != '\n') cmark_strbuf_putc(out, '\n');
}

// The engine's HTML, written in the same walk over the tree, with links opening outside the
// application. Nodes of the extensions (tables, strikethrough, task items) are written by the
// extensions themselves; the rest as the engine writes them for our options.
class HtmlWriter {
 public:
  // Extensions write through renderer_.html, so it must be the same buffer as out_ for their
  // output to land in document order.
  explicit HtmlWriter(cmark_strbuf* out) : out_(out) { renderer_.html = out; }

  // Every node is entered and every node that may have children is also left, in the order
  // of the engine's iterator. The walk is memory-bound: the next sibling is fetched while the
  // children are written.
  void write(cmark_node* root) {
    // For a document with one paragraph holding one text, the calls are: enter document, enter
    // paragraph, text, leave paragraph, leave document.
    cmark_node* n = root;
    for (;;) {
      // Just a hint to the processor; the output does not depend on it.
      if (n->next != nullptr) __builtin_prefetch(n->next);
      node(n, true);
      if (!is_leaf(n)) {
        if (n->first_child != nullptr) {
          n = n->first_child;
          continue;
        }
        // A container without children is left at once, so an empty list item still gets its
        // closing tag.
        node(n, false);
      }
      // Up until a node with a next sibling, leaving each parent on the way.
      while (n != root && n->next == nullptr) {
        n = n->parent;
        node(n, false);
      }
      // The climb stops at the root, which has been left by now if it is a container. Testing
      // before moving on keeps the walk from straying to a sibling of the root.
      if (n == root) return;
      n = n->next;
    }
  }

 private:
  void node(cmark_node* n, bool entering) {
    // An image's alt text is its content as plain text: no markup, links included.
    if (renderer_.plain == n) renderer_.plain = nullptr;
    // Set when an image is entered and cleared just above when the walk returns to that image, so
    // its closing part is written normally. In between, "alt [in](x) *em*" comes out as "alt in
    // em". An image nested in the alt text returns from here too and so cannot replace the outer
    // one as the marker.
    if (renderer_.plain != nullptr) {
      switch (n->type) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE: escape(out_, n->as.literal); break;
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_SOFTBREAK: cmark_strbuf_putc(out_, ' '); break;
        default: break;
      }
      return;
    }
    // Comes after the alt text check, so that extensions add no tags inside an alt attribute. A
    // node whose extension has no HTML function falls through to the switch.
    if (n->extension != nullptr && n->extension->html_render_func != nullptr) {
      n->extension->html_render_func(n->extension, &renderer_, n, entering ? CMARK_EVENT_ENTER : CMARK_EVENT_EXIT, kOptions);
      return;
    }
    switch (n->type) {
      case CMARK_NODE_BLOCK_QUOTE:
        line(out_);
        put(out_, entering ? "<blockquote>\n" : "</blockquote>\n");
        break;
      case CMARK_NODE_LIST:
        if (!entering) {
          put(out_, n->as.list.list_type == CMARK_BULLET_LIST ? "</ul>\n" : "</ol>\n");
        } else {
          line(out_);
          // A list starting at 1 has no attribute; one that begins with "7)" becomes <ol
          // start="7">.
          if (n->as.list.list_type == CMARK_BULLET_LIST) {
            put(out_, "<ul>\n");
          } else if (n->as.list.start == 1) {
            put(out_, "<ol>\n");
          } else {
            put(out_, "<ol start=\"");
            put(out_, std::to_string(n->as.list.start));
            put(out_, "\">\n");
          }
        }
        break;
      case CMARK_NODE_ITEM:
        if (entering) {
          line(out_);
          // No newline follows the tag, so the text of a tight item stays on its line. A block
          // inside the item calls line() for itself.
          put(out_, "<li>");
        } else {
          put(out_, "</li>\n");
        }
        break;
      case CMARK_NODE_HEADING: {
        // Heading levels run from 1 to 6, so one digit is enough.
        const char level = static_cast<char>('0' + n->as.heading.level);
        if (entering) {
          line(out_);
          put(out_, "<h");
          cmark_strbuf_putc(out_, level);
          cmark_strbuf_putc(out_, '>');
        } else {
          put(out_, "</h");
          cmark_strbuf_putc(out_, level);
          put(out_, ">\n");
        }
        break;
      }
      case CMARK_NODE_CODE_BLOCK: {
        line(out_);
        const cmark_chunk& info = n->as.code.info;
        if (info.len == 0) {
          put(out_, "<pre><code>");
        } else {
          // Counts the bytes before the first whitespace: "python extra words" gives 6 and the
          // class language-python. The rest of the info string is not written.
          bufsize_t first_word = 0;
          while (first_word < info.len && !cmark_isspace(static_cast<char>(info.data[first_word]))) ++first_word;
          put(out_, "<pre><code class=\"language-");
          houdini_escape_html0(out_, info.data, first_word, 0);
          put(out_, "\">");
        }
        escape(out_, n->as.code.literal);
        put(out_, "</code></pre>\n");
        break;
      }
      case CMARK_NODE_HTML_BLOCK:
        line(out_);
        cmark_strbuf_put(out_, n->as.literal.data, n->as.literal.len);
        line(out_);
        break;
      case CMARK_NODE_CUSTOM_BLOCK: {
        line(out_);
        const cmark_chunk& text = entering ? n->as.custom.on_enter : n->as.custom.on_exit;
        cmark_strbuf_put(out_, text.data, text.len);
        line(out_);
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        line(out_);
        put(out_, "<hr />\n");
        break;
      case CMARK_NODE_PARAGRAPH: {
        // Paragraphs of a tight list's items are written without <p>.
        const cmark_node* grandparent = n->parent != nullptr ? n->parent->parent : nullptr;
        // The chain is paragraph, item, list. The test is the same on entering and leaving, so
        // both tags are dropped together and "- a" gives <li>a</li>.
        if (grandparent != nullptr && grandparent->type == CMARK_NODE_LIST && grandparent->as.list.tight) break;
        if (entering) {
          line(out_);
          put(out_, "<p>");
        } else {
          put(out_, "</p>\n");
        }
        break;
      }
      case CMARK_NODE_TEXT: escape(out_, n->as.literal); break;
      case CMARK_NODE_LINEBREAK: put(out_, "<br />\n"); break;
      case CMARK_NODE_SOFTBREAK: cmark_strbuf_putc(out_, '\n'); break;
      case CMARK_NODE_CODE:
        put(out_, "<code>");
        escape(out_, n->as.literal);
        put(out_, "</code>");
        break;
      case CMARK_NODE_HTML_INLINE: cmark_strbuf_put(out_, n->as.literal.data, n->as.literal.len); break;
      case CMARK_NODE_CUSTOM_INLINE: {
        const cmark_chunk& text = entering ? n->as.custom.on_enter : n->as.custom.on_exit;
        cmark_strbuf_put(out_, text.data, text.len);
        break;
      }
      case CMARK_NODE_STRONG: put(out_, entering ? "<strong>" : "</strong>"); break;
      case CMARK_NODE_EMPH: put(out_, entering ? "<em>" : "</em>"); break;
      case CMARK_NODE_LINK: link(n, entering); break;
      // The tag is written in two halves. Entering stops inside the open alt attribute, the
      // children fill it as plain text, and leaving closes it.
      case CMARK_NODE_IMAGE:
        if (entering) {
          put(out_, "<img src=\"");
          houdini_escape_href(out_, n->as.link.url.data, n->as.link.url.len);
          put(out_, "\" alt=\"");
          renderer_.plain = n;
        } else {
          if (n->as.link.title.len > 0) {
            // The first quote closes alt, and the title's own closing quote comes from the common
            // ending below. Without a title that ending closes alt instead.
            put(out_, "\" title=\"");
            escape(out_, n->as.link.title);
          }
          put(out_, "\" />");
        }
        break;
      default: break;
    }
  }

  // Has to agree with node(): a container listed here would lose its children and closing tag,
  // while a leaf left out would be written twice.
  static bool is_leaf(const cmark_node* n) {
    switch (n->type) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_TEXT:
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: return true;
      default: return false;
    }
  }

  // A link that opens outside the application.
  void link(cmark_node* n, bool entering) {
    // Bare addresses found by the autolink extension also arrive here as ordinary link nodes and
    // get the same attributes.
    if (!entering) {
      put(out_, "</a>");
      return;
    }
    put(out_, "<a href=\"");
    houdini_escape_href(out_, n->as.link.url.data, n->as.link.url.len);
    put(out_, "\"");
    // An empty title, as in [t](/u ""), yields no title attribute.
    if (n->as.link.title.len > 0) {
      put(out_, " title=\"");
      escape(out_, n->as.link.title);
      put(out_, "\"");
    }
    // With noopener the opened page gets no window.opener handle, and noreferrer withholds the
    // referring address. The tests compare this text byte for byte.
    put(out_, " class=\"external-link\" target=\"_blank\" rel=\"noopener noreferrer\">");
  }

  cmark_strbuf* out_;
  // Value-initialised, so plain starts as null and no alt text is in progress. The state belongs
  // to one document, hence a new writer for each call.
  cmark_html_renderer renderer_{};
};

}  // namespace

std::string render_markdown(std::string_view markdown) {
  static std::once_flag registered;
  // The registry is shared by the whole process; call_once makes simultaneous first callers wait
  // until registration is complete.
  std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  // Finishing yields a tree that is owned apart from the parser. Being declared later, it is freed
  // first.
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));

  cmark_strbuf html;
  // A starting capacity of one and a half times the input, so 1000 bytes reserve 1500. The buffer
  // still grows when the markup needs more.
  cmark_strbuf_init(cmark_get_default_mem_allocator(), &html, static_cast<bufsize_t>(markdown.size() + markdown.size() / 2));
  HtmlWriter(&html).write(doc.get());
  // Copied by length, not up to a terminator.
  std::string out(reinterpret_cast<const char*>(html.ptr), static_cast<std::size_t>(html.size));
  cmark_strbuf_free(&html);
  return out;
}

std::expected<nlohmann::ordered_json, std::string> parse_markdown_command(const std::string& markdown) {
  return render_markdown(markdown);
}

}  // namespace zentil::markdown
