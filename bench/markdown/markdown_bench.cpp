// Throughput of parse_markdown_command's rendering against cmark-gfm's own HTML rendering of
// the same text with the same extensions, on a large generated document.

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "markdown_render.h"

namespace {

std::string make_document(std::size_t target_bytes) {
  std::string doc;
  for (int i = 0; doc.size() < target_bytes; ++i) {
    const std::string n = std::to_string(i);
    doc += "## Section " + n + "\n\n";
    doc += "A paragraph with *emphasis*, **strong text**, `code`, a [link](https://example.com/" + n +
           " \"Title\"), an autolink www.example.org/" + n + " and ~~struck~~ words. Math stays $x^" + n + "$.\n\n";
    doc += "- [x] done item with <https://a.example/" + n + ">\n- [ ] open item\n- plain item\n\n";
    doc += "| name | value | link |\n|:-----|------:|:----:|\n| a" + n + " | " + n + " | [l](u" + n + ") |\n| b | 2 | x |\n\n";
    doc += "```python\nfor k in range(" + n + "):\n    print(k < 3 and \"y\")\n```\n\n";
    doc += "<div class=\"raw\">raw html " + n + "</div>\n\n![image](p" + n + ".png)\n\n";
  }
  return doc;
}

std::string plain_render(const std::string& text) {
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_UNSAFE);
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser));
  std::string out(html);
  free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}

// Best time of `rounds` calls, so that allocator warm-up and noise from other work on the
// machine weigh the same on both sides; the two renderers take turns. Wall time and the
// thread's CPU time are both kept: on a busy machine the second is the steadier figure.
struct Times {
  double wall = 1e9;
  double cpu = 1e9;
};

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void time_of(const std::string& text, const std::function<std::string(const std::string&)>& render, Times& best) {
  const double cpu_start = cpu_now();
  const auto start = std::chrono::steady_clock::now();
  const std::size_t size = render(text).size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_now() - cpu_start;
  if (size == 0) return;
  best.wall = std::min(best.wall, seconds);
  best.cpu = std::min(best.cpu, cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 4;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  cmark_gfm_core_extensions_ensure_registered();
  const std::string text = make_document(megabytes * 1024 * 1024);

  auto ours_render = [](const std::string& t) { return zentil::markdown::render_markdown(t); };
  Times warm;
  time_of(text, ours_render, warm);
  time_of(text, plain_render, warm);
  Times ours;
  Times plain;
  for (int i = 0; i < rounds; ++i) {
    time_of(text, ours_render, ours);
    time_of(text, plain_render, plain);
  }
  const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
  std::printf("document: %.1f MB, %d rounds\n", mb, rounds);
  std::printf("parse_markdown_command rendering: %.1f MB/s (by CPU time %.1f MB/s)\n", mb / ours.wall, mb / ours.cpu);
  std::printf("cmark-gfm plain HTML rendering:   %.1f MB/s (by CPU time %.1f MB/s)\n", mb / plain.wall, mb / plain.cpu);
  std::printf("ratio (ours / plain): %.2f (by CPU time %.2f)\n", plain.wall / ours.wall, plain.cpu / ours.cpu);
  return 0;
}
