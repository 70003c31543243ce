/*
 * Compares rendered Markdown with exact HTML. One test holds a table of fixed inputs and outputs,
 * while two others take cmark-gfm's own renderer as the reference, once for href escaping and once
 * for whole documents with the link attributes inserted afterwards. Another runs renders on
 * several threads to show that calls do not mix their results.
 */
#include "markdown_render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using zentil::markdown::parse_markdown_command;
using zentil::markdown::render_markdown;

namespace {

// Must match what the writer puts after the href and title, including the leading space.
const std::string kMarkup = R"( class="external-link" target="_blank" rel="noopener noreferrer")";

// Arguments are inserted as given, so callers pass text that is already escaped. An empty title
// leaves the attribute out.
std::string a_tag(const std::string& href, const std::string& text, const std::string& title = "") {
  return "<a href=\"" + href + "\"" + (title.empty() ? "" : " title=\"" + title + "\"") + kMarkup + ">" + text + "</a>";
}

// The href that the engine's plain renderer writes for a URL.
std::string plain_href(const std::string& url) {
  // Angle brackets let the destination contain parentheses, which could otherwise end it early.
  const std::string md = "[x](<" + url + ">)";
  char* html = cmark_markdown_to_html(md.data(), md.size(), CMARK_OPT_UNSAFE);
  std::string out(html);
  // The engine returns a C string from its default allocator, which the caller releases with free.
  free(html);
  // The 6 skips href=" itself. The value then runs to the next quote, because a quote inside the
  // URL is percent-encoded.
  const auto start = out.find("href=\"") + 6;
  return out.substr(start, out.find('"', start) - start);
}

}  // namespace

// Among the less obvious cases, a javascript: link and raw script tags come through unchanged, an
// empty title disappears, a fence keeps just the first word of its info string, and a link inside
// alt text is reduced to its words.
TEST(Markdown, RendersTheDocumentedForms) {
  struct Case {
    std::string markdown;
    std::string html;
  } cases[] = {
      {"", ""},
      {"Hello *world*", "<p>Hello <em>world</em></p>\n"},
      {"<script>alert(1)</script>", "<script>alert(1)</script>\n"},
      {"a <b onclick=\"x\">b</b>", "<p>a <b onclick=\"x\">b</b></p>\n"},
      {"[go](javascript:alert(1))", "<p>" + a_tag("javascript:alert(1)", "go") + "</p>\n"},
      {"[t](/u \"\")", "<p>" + a_tag("/u", "t") + "</p>\n"},
      {"[t](/u \"say \\\"hi\\\" & <b>\")", "<p>" + a_tag("/u", "t", "say &quot;hi&quot; &amp; &lt;b&gt;") + "</p>\n"},
      {"see www.example.com now", "<p>see " + a_tag("http://www.example.com", "www.example.com") + " now</p>\n"},
      {"mail a@b.org", "<p>mail " + a_tag("mailto:a@b.org", "a@b.org") + "</p>\n"},
      {"<https://x.io/a?b=1&c=2>", "<p>" + a_tag("https://x.io/a?b=1&amp;c=2", "https://x.io/a?b=1&amp;c=2") + "</p>\n"},
      {"[r][ref]\n\n[ref]: https://r.example \"T\"", "<p>" + a_tag("https://r.example", "r", "T") + "</p>\n"},
      {"~one~ and ~~two~~", "<p><del>one</del> and <del>two</del></p>\n"},
      {"- [x] done\n- [ ] todo",
       "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
       "<li><input type=\"checkbox\" disabled=\"\" /> todo</li>\n</ul>\n"},
      {"```python extra words\nif a < b && c: \"x\"\n```",
       "<pre><code class=\"language-python\">if a &lt; b &amp;&amp; c: &quot;x&quot;\n</code></pre>\n"},
      {"    indented", "<pre><code>indented\n</code></pre>\n"},
      {"Inline `code`", "<p>Inline <code>code</code></p>\n"},
      {"$E = mc^2$ and $$x$$", "<p>$E = mc^2$ and $$x$$</p>\n"},
      {"# Title", "<h1>Title</h1>\n"},
      {"a  \nb\nc", "<p>a<br />\nb\nc</p>\n"},
      {"| a | b |\n|:-|-:|\n| [l](u) | 2 |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td align=\"left\">" + a_tag("u", "l") + "</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>\n"},
      {"![alt [in](x) *em*](p.png \"T\")", "<p><img src=\"p.png\" alt=\"alt in em\" title=\"T\" /></p>\n"},
      {"[![img](i.png)](https://l)", "<p>" + a_tag("https://l", "<img src=\"i.png\" alt=\"img\" />") + "</p>\n"},
      {"[**bold** link](https://b)", "<p>" + a_tag("https://b", "<strong>bold</strong> link") + "</p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_markdown(c.markdown), c.html) << c.markdown;
  EXPECT_EQ(*parse_markdown_command("*x*"), "<p><em>x</em></p>\n");
}

// Hrefs are escaped exactly as the engine's own renderer escapes them.
TEST(Markdown, HrefEscapingMatchesTheEngine) {
  std::string every_byte;
  // Covers the printable ASCII characters from 0x21 to 0x7E. The angle brackets would end the
  // destination and the backslash would act as an escape, so these three are left out.
  for (int c = 0x21; c < 0x7F; ++c)
    if (c != '<' && c != '>' && c != '\\') every_byte += static_cast<char>(c);
  for (const std::string& url : {every_byte, std::string("https://例え.jp/路径?q=ü"), std::string("a'b&c\"d")}) {
    const std::string html = render_markdown("[x](<" + url + ">)");
    EXPECT_EQ(html, "<p>" + a_tag(plain_href(url), "x") + "</p>\n") << url;
  }
}

TEST(Markdown, ConcurrentCallsAreIndependent) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates and each thread writes to a
  // slot of its own.
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &results] {
      std::string out;
      // Table and strikethrough syntax takes every round through the extensions, whose registry
      // the threads share. The cell holds the thread's number, so a result from another thread
      // would show.
      for (int i = 0; i < 200; ++i) out = render_markdown("| h |\n|---|\n| [" + std::to_string(t) + "](u) ~~s~~ |");
      results[static_cast<std::size_t>(t)] = out;
    });
  // Joining first makes the results complete before they are read.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_NE(results[static_cast<std::size_t>(t)].find(a_tag("u", std::to_string(t))), std::string::npos);
}

// Apart from the markup added to links, the HTML is byte for byte the engine's own.
TEST(Markdown, MatchesTheEngineApartFromLinks) {
  // Builds the reference with the engine's public functions, using the same option and the same
  // extensions in the same order as the renderer under test.
  auto engine = [](const std::string& md) {
    // The lookup by name below needs the registry filled, and this lambda may run before any call
    // to render_markdown. Repeated calls do no harm.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
      cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    cmark_parser_feed(parser, md.data(), md.size());
    cmark_node* doc = cmark_parser_finish(parser);
    // The extension list belongs to the parser, which is therefore freed after rendering.
    char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
    std::string out(html);
    free(html);
    cmark_node_free(doc);
    cmark_parser_free(parser);
    // Attribute values are escaped, so the first `">` after an anchor's start ends its tag.
    for (std::size_t at = 0; (at = out.find("<a href=\"", at)) != std::string::npos;) {
      // Adding 1 steps over the closing quote, so the markup goes between it and the bracket: <a
      // href="/u"> becomes <a href="/u" followed by the attributes and >. With a title, the quote
      // found is the one that ends the title.
      at = out.find("\">", at) + 1;
      out.insert(at, kMarkup);
    }
    return out;
  };
  // Grouped by feature: block structure, lists, tasks, code, raw HTML, inline marks, images,
  // tables, links, nested links, empty constructs and unusual bytes.
  const std::string documents[] = {
      "Title\n=====\n\nSub\n---\n\n###### six ######\n\n***\n\n> quote *a*\n> > nested\n>\n> - in quote",
      "1. one\n2. two\n\n\n7) seven\n8) eight\n\n- tight\n- list\n  - nested\n    1. deep\n\n- loose\n\n- list\n\n  second para",
      "- [ ] task *em*\n  more\n- [x] done\n\n1. [x] ordered task",
      "```\nplain\n```\n\n~~~ js   meta\nx &lt; y\n~~~\n\n    indented\n    code\n\n```\nunclosed",
      "<div>\n*not md*\n</div>\n\n<!-- comment -->\n\n<pre>\n  raw\n</pre>\n\ninline <span a=\"1\">x</span> &amp; &copy; &#x41; \\* \\<",
      "a\\\nhard  \nbreak\nsoft `co``de` ``` ` ``` **strong _emph_** ***both*** ~~del *in*~~",
      "![alt *x* [l](u) `c` <b>h</b>\nline](/i.png \"t &\") ![](e.png) ![a](<b c>)",
      "| a | b |\n|---|:-:|\n| `x|y` | ~~s~~ ![i](j) |\n| only |\n\ntext after\n\n| x |\n|--|",
      "[inline](/u 't') [ref] [full][ref] <http://a.b/c?d=\"e\"> www.x.org/a_(b) x@y.io [empty]()\n\n[ref]: /r (T)",
      "[link *em* ![img](i)](/l) text\n\n> [q](/q)\n\n- [item](/i)\n\n| [c](/c) |\n|--|",
      "-\n- \n-\n  after empty\n\n>\n\n1.\n\n| a | |\n|---|---|\n| | |\n\n[](e) ** ~~~~ x",
      "\xEF\xBB\xBFunicode: ä 例 \xF0\x9F\x98\x80 and bad \xFF bytes\0nul",
  };
  std::string all;
  for (const auto& md : documents) {
    EXPECT_EQ(render_markdown(md), engine(md)) << md;
    all += md + "\n\n";
  }
  // Joining the documents lets one affect the next. The unclosed fence in the fourth, for
  // instance, turns what follows it into code.
  EXPECT_EQ(render_markdown(all), engine(all));
}
