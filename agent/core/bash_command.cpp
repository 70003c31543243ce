#include "core/bash_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>

#include <unistd.h>

#include "zentil/common/env.h"

namespace agentry::bash {
namespace {

// Longer commands are not judged at all: nobody reads them before approving.
constexpr size_t kMaxJudged = 4096;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Parser {
  std::string_view in;
  size_t at = 0;
  std::vector<SimpleCommand> parts;
  SimpleCommand current;
  size_t part_start = 0;
  bool word_open = false;
  bool need_more = false;  // after | || && a command must follow
  Word word;

  void end_word() {
    if (!word_open) return;
    current.words.push_back(std::move(word));
    need_more = false;
    word = {};
    word_open = false;
  }

  bool end_part(size_t end) {
    end_word();
    std::string_view text = in.substr(part_start, end - part_start);
    while (!text.empty() && (is_blank(text.front()) || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (is_blank(text.back()) || text.back() == '\n')) text.remove_suffix(1);
    if (current.words.empty()) return false;  // `;;`, a leading `|`, `&& &&`…
    current.text = std::string(text);
    for (const auto& w : current.words) {
      const auto eq = w.text.find('=');
      const bool name = eq != std::string::npos && eq > 0 &&
                        std::all_of(w.text.begin(), w.text.begin() + static_cast<long>(eq), [](char c) {
                          return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                        }) &&
                        !std::isdigit(static_cast<unsigned char>(w.text[0]));
      if (!name || w.glob || w.tilde) break;
      ++current.assignments;
    }
    parts.push_back(std::move(current));
    current = {};
    return true;
  }

  bool run() {
    if (in.size() > kMaxJudged) return false;
    for (unsigned char c : in)
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return false;
    if (!zentil::env::is_valid_utf8(in)) return false;
    while (at < in.size()) {
      const char c = in[at];
      if (is_blank(c)) {
        end_word();
        ++at;
        continue;
      }
      if (c == '\n' || c == ';') {
        end_word();
        if (current.words.empty()) {
          // Blank lines are nothing; a `;` with nothing before it (`;;`, `&& ;`) is refused.
          if (c == ';' || need_more) return false;
        } else if (!end_part(at)) {
          return false;
        }
        part_start = ++at;
        continue;
      }
      if (c == '|' || c == '&') {
        const bool twice = at + 1 < in.size() && in[at + 1] == c;
        if (c == '&' && !twice) return false;  // a background job
        end_word();
        if (current.words.empty() || !end_part(at)) return false;
        need_more = true;
        at += twice ? 2 : 1;
        part_start = at;
        continue;
      }
      if (c == '<' || c == '>' || c == '(' || c == ')' || c == '`' || c == '$') return false;
      if (!word_open && (c == '#' || c == '{' || c == '}')) return false;
      if (c == '\\') {
        if (at + 1 >= in.size() || in[at + 1] == '\n') return false;
        word_open = true;
        word.text += in[at + 1];
        at += 2;
        continue;
      }
      if (c == '\'') {
        const auto close = in.find('\'', at + 1);
        if (close == std::string_view::npos) return false;
        word_open = true;
        word.text.append(in.substr(at + 1, close - at - 1));
        at = close + 1;
        continue;
      }
      if (c == '"') {
        word_open = true;
        ++at;
        for (;;) {
          if (at >= in.size()) return false;
          const char d = in[at];
          if (d == '"') break;
          if (d == '$' || d == '`') return false;
          if (d == '\\' && at + 1 < in.size() && std::string_view("\\\"$`").find(in[at + 1]) != std::string_view::npos) {
            word.text += in[at + 1];
            at += 2;
            continue;
          }
          if (d == '\\' && at + 1 < in.size() && in[at + 1] == '\n') return false;
          word.text += d;
          ++at;
        }
        ++at;
        continue;
      }
      if (!word_open && c == '~') word.tilde = true;
      if (c == '*' || c == '?' || c == '[') word.glob = true;
      word_open = true;
      word.text += c;
      ++at;
    }
    end_word();
    if (!current.words.empty()) return end_part(in.size());
    return !need_more && !parts.empty();
  }
};

// Options a read-only command may carry. Long names ending in '?' take an optional attached
// value (`--color` or `--color=never`).
struct Options {
  std::string_view flags;     // short options without a value
  std::string_view values;    // short options with a value, attached or the next word
  std::string_view attached;  // short options whose value may only be attached (-M50%, -uno)
  std::initializer_list<std::string_view> long_flags;
  std::initializer_list<std::string_view> long_values;
  bool numeric = false;  // -NUM (head -20, grep -3)
  bool (*value_ok)(std::string_view name, std::string_view value) = nullptr;
  bool operands = true;
};

bool contains(std::initializer_list<std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool long_optional(std::initializer_list<std::string_view> list, std::string_view name) {
  for (auto entry : list)
    if (entry.size() == name.size() + 1 && entry.back() == '?' && entry.starts_with(name)) return true;
  return false;
}

bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool options_allowed(const std::vector<Word>& words, size_t first, const Options& o) {
  bool operands_only = false;
  for (size_t i = first; i < words.size(); ++i) {
    const std::string_view w = words[i].text;
    if (operands_only || w.size() < 2 || w[0] != '-') {
      if (!o.operands) return false;
      continue;
    }
    if (w == "--") {
      operands_only = true;
      continue;
    }
    auto check = [&](std::string_view name, std::string_view value) { return !o.value_ok || o.value_ok(name, value); };
    if (w.starts_with("--")) {
      const std::string_view body = w.substr(2);
      const auto eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      if (eq != std::string_view::npos) {
        const std::string_view value = body.substr(eq + 1);
        if (!(contains(o.long_values, name) || long_optional(o.long_flags, name)) || !check(name, value)) return false;
      } else if (contains(o.long_flags, name) || long_optional(o.long_flags, name)) {
        if (!check(name, "")) return false;
      } else if (contains(o.long_values, name)) {
        if (++i >= words.size() || !check(name, words[i].text)) return false;
      } else {
        return false;
      }
      continue;
    }
    if (o.numeric && digits(w.substr(1))) continue;
    for (size_t j = 1; j < w.size(); ++j) {
      const char c = w[j];
      if (o.flags.find(c) != std::string_view::npos) continue;
      if (o.attached.find(c) != std::string_view::npos) break;
      if (o.values.find(c) != std::string_view::npos) {
        if (j + 1 == w.size() && ++i >= words.size()) return false;
        break;
      }
      return false;
    }
  }
  return true;
}

// --format=%G? and friends verify signatures, which runs the configured signing program.
bool no_signature_format(std::string_view name, std::string_view value) {
  if (name == "format" || name == "pretty") return value.find("%G") == std::string_view::npos;
  return true;
}

const Options kLs{.flags = "aAbBcCdfFgGhHiklmnNopqQrRsStuUvxXZ1",
                  .values = "ITw",
                  .long_flags = {"all", "almost-all", "author", "escape", "ignore-backups", "color?", "directory",
                                 "classify?", "file-type", "full-time", "group-directories-first", "no-group",
                                 "human-readable", "si", "dereference-command-line",
                                 "dereference-command-line-symlink-to-dir", "hyperlink?", "inode", "kibibytes",
                                 "numeric-uid-gid", "literal", "hide-control-chars", "show-control-chars",
                                 "quote-name", "reverse", "recursive", "size", "context", "zero", "help", "version"},
                  .long_values = {"block-size", "format", "hide", "indicator-style", "ignore", "quoting-style", "sort",
                                  "time", "time-style", "tabsize", "width"}};
const Options kCat{.flags = "AbeEnstTuv",
                   .long_flags = {"show-all", "number-nonblank", "show-ends", "number", "squeeze-blank", "show-tabs",
                                  "show-nonprinting", "help", "version"}};
// tail without -f/-F/--follow/--pid/-s: a follow never ends by itself.
const Options kHeadTail{.flags = "qvz",
                        .values = "cn",
                        .long_flags = {"quiet", "silent", "verbose", "zero-terminated", "help", "version"},
                        .long_values = {"bytes", "lines"},
                        .numeric = true};
const Options kWc{.flags = "cmlLw",
                  .long_flags = {"bytes", "chars", "lines", "max-line-length", "words", "help", "version"},
                  .long_values = {"total"}};
// sort without -o/--output (writes), -T (temporary files), --compress-program (runs one),
// --random-source and --files0-from (read files the arguments do not show).
const Options kSort{.flags = "bdfghiMnRrVcCmsuz",
                    .values = "ktS",
                    .long_flags = {"ignore-leading-blanks", "dictionary-order", "ignore-case", "general-numeric-sort",
                                   "human-numeric-sort", "ignore-nonprinting", "month-sort", "numeric-sort",
                                   "random-sort", "reverse", "version-sort", "check?", "merge", "stable", "unique",
                                   "zero-terminated", "debug", "help", "version"},
                    .long_values = {"key", "field-separator", "buffer-size", "parallel", "sort", "batch-size"}};
// grep without -R (follows symbolic links out of the folder).
const Options kGrep{.flags = "EFGPiyvwxcLloqsbHhnTZzaIrUV",
                    .values = "efmABCdD",
                    .long_flags = {"extended-regexp", "fixed-strings", "basic-regexp", "perl-regexp", "ignore-case",
                                   "no-ignore-case", "invert-match", "word-regexp", "line-regexp", "count", "color?",
                                   "colour?", "files-without-match", "files-with-matches", "only-matching", "quiet",
                                   "silent", "no-messages", "byte-offset", "with-filename", "no-filename",
                                   "line-number", "initial-tab", "null", "null-data", "text", "recursive",
                                   "line-buffered", "binary", "help", "version"},
                    .long_values = {"regexp", "file", "max-count", "after-context", "before-context", "context",
                                    "directories", "devices", "binary-files", "include", "exclude", "exclude-from",
                                    "exclude-dir", "label"},
                    .numeric = true};
// rg without --pre/--pre-glob and --hostname-bin (run programs), -z/--search-zip (runs
// decompressors) and -L/--follow (leaves the folder through links).
const Options kRg{.flags = "iSsvwxFUPclnNHIoqa0u.hVpb",
                  .values = "efgtTABCmdjrME",
                  .long_flags = {"ignore-case", "smart-case", "case-sensitive", "invert-match", "word-regexp",
                                 "line-regexp", "fixed-strings", "multiline", "multiline-dotall", "pcre2",
                                 "no-pcre2-unicode", "count", "count-matches", "files", "files-with-matches",
                                 "files-without-match", "line-number", "no-line-number", "with-filename",
                                 "no-filename", "heading", "no-heading", "only-matching", "quiet", "text", "binary",
                                 "no-binary", "null", "null-data", "hidden", "no-hidden", "no-ignore", "no-ignore-dot",
                                 "no-ignore-exclude", "no-ignore-files", "no-ignore-global", "no-ignore-parent",
                                 "no-ignore-vcs", "no-ignore-messages", "no-messages", "ignore", "glob-case-insensitive",
                                 "no-config", "json", "no-json", "vimgrep", "column", "no-column", "stats", "trim",
                                 "no-trim", "passthru", "max-columns-preview", "one-file-system", "no-unicode", "crlf",
                                 "no-crlf", "type-list", "debug", "trace", "help", "version", "pretty", "byte-offset",
                                 "sort-files", "unrestricted", "line-buffered", "block-buffered", "no-require-git"},
                  .long_values = {"regexp", "file", "glob", "iglob", "type", "type-not", "type-add", "type-clear",
                                  "after-context", "before-context", "context", "max-count", "max-depth", "max-filesize",
                                  "threads", "replace", "max-columns", "encoding", "engine", "sort", "sortr", "color",
                                  "colors", "path-separator", "context-separator", "field-match-separator",
                                  "field-context-separator", "ignore-file", "dfa-size-limit", "regex-size-limit"}};
const Options kPwd{.flags = "LP", .operands = false};

// git status/diff/log/show: no --output (writes), --ext-diff, --textconv (run configured
// programs), --show-signature or a %G format (runs the signing program), --submodule (runs git
// in submodules under their own configuration).
const Options kGitStatus{.flags = "sbvz",
                         .attached = "u",
                         .long_flags = {"short", "branch", "show-stash", "porcelain?", "long", "verbose",
                                        "untracked-files?", "ignore-submodules?", "ignored?", "column?", "no-column",
                                        "ahead-behind", "no-ahead-behind", "renames", "no-renames", "find-renames?",
                                        "null"}};
#define AGENTRY_GIT_DIFF_FLAGS                                                                                       \
  "patch", "no-patch", "raw", "patch-with-raw", "patch-with-stat", "numstat", "shortstat", "summary", "name-only",    \
      "name-status", "stat?", "compact-summary", "dirstat?", "cumulative", "dirstat-by-file?", "full-index", "binary", \
      "abbrev?", "minimal", "patience", "histogram", "indent-heuristic", "no-indent-heuristic", "no-color", "color?",  \
      "color-words?", "color-moved?", "no-color-moved", "color-moved-ws?", "no-color-moved-ws", "word-diff?",          \
      "no-renames", "rename-empty", "no-rename-empty", "find-renames?", "find-copies?", "find-copies-harder",          \
      "break-rewrites?", "irreversible-delete", "pickaxe-all", "pickaxe-regex", "text", "ignore-cr-at-eol",            \
      "ignore-space-at-eol", "ignore-space-change", "ignore-all-space", "ignore-blank-lines", "function-context",     \
      "exit-code", "quiet", "no-ext-diff", "no-textconv", "ignore-submodules?", "no-prefix", "default-prefix",        \
      "relative?", "no-relative", "check", "ita-invisible-in-index", "ita-visible-in-index", "unified?"
#define AGENTRY_GIT_DIFF_VALUES                                                                                     \
  "unified", "stat-width", "stat-name-width", "stat-count", "stat-graph-width", "diff-algorithm", "word-diff-regex", \
      "diff-filter", "src-prefix", "dst-prefix", "line-prefix", "inter-hunk-context", "ignore-matching-lines",      \
      "skip-to", "rotate-to", "anchored", "output-indicator-new", "output-indicator-old",                            \
      "output-indicator-context", "ws-error-highlight", "orderfile"
const Options kGitDiff{.flags = "puszabwWRDcmtr",
                       .values = "SGOI",
                       .attached = "MCBUlX",
                       .long_flags = {AGENTRY_GIT_DIFF_FLAGS, "cached", "staged", "merge-base", "no-index", "base",
                                      "ours", "theirs"},
                       .long_values = {AGENTRY_GIT_DIFF_VALUES},
                       .numeric = true};
const Options kGitLog{
    .flags = "puszabwWRDcmtrigEFP",
    .values = "SGOIn",
    .attached = "MCBUlX",
    .long_flags = {AGENTRY_GIT_DIFF_FLAGS, "all", "branches?", "tags?", "remotes?", "first-parent", "merges",
                   "no-merges", "reverse", "topo-order", "date-order", "author-date-order", "oneline", "abbrev-commit",
                   "no-abbrev-commit", "no-abbrev", "decorate?", "no-decorate", "source", "graph", "relative-date",
                   "follow", "left-right", "cherry-pick", "cherry-mark", "cherry", "boundary", "simplify-by-decoration",
                   "full-history", "dense", "sparse", "simplify-merges", "ancestry-path?", "no-walk?", "do-walk",
                   "walk-reflogs", "all-match", "invert-grep", "regexp-ignore-case", "basic-regexp", "extended-regexp",
                   "fixed-strings", "perl-regexp", "mailmap", "no-mailmap", "use-mailmap", "no-use-mailmap", "no-notes",
                   "parents", "children", "left-only", "right-only", "reflog", "single-worktree", "full-diff",
                   "clear-decorations", "no-min-parents", "no-max-parents", "no-expand-tabs", "expand-tabs?",
                   "show-pulls", "dd", "no-diff-merges", "combined-all-paths", "cc", "pretty?", "format?"},
    .long_values = {AGENTRY_GIT_DIFF_VALUES, "max-count", "skip", "since", "after", "until", "before", "author",
                    "committer", "grep", "grep-reflog", "min-parents", "max-parents", "exclude", "encoding", "date",
                    "format", "pretty", "decorate-refs", "decorate-refs-exclude", "diff-merges", "glob"},
    .numeric = true,
    .value_ok = no_signature_format};
#undef AGENTRY_GIT_DIFF_FLAGS
#undef AGENTRY_GIT_DIFF_VALUES

const std::array<std::string_view, 4> kGitReads = {"status", "diff", "log", "show"};

const Options* git_options(std::string_view sub) {
  if (sub == "status") return &kGitStatus;
  if (sub == "diff") return &kGitDiff;
  if (sub == "log" || sub == "show") return &kGitLog;
  return nullptr;
}

// The position of git's sub-command (after the only global options allowed: --no-pager, -P),
// or 0.
size_t git_sub(const SimpleCommand& c) {
  const size_t start = c.assignments + 1;
  for (size_t i = start; i < c.words.size(); ++i) {
    const auto& w = c.words[i].text;
    if (w == "--no-pager" || w == "-P") continue;
    return w.starts_with("-") ? 0 : i;
  }
  return 0;
}

bool find_allowed(const std::vector<Word>& words, size_t first) {
  static constexpr std::array kNoValue = {"-empty",     "-readable", "-writable", "-executable", "-nouser",
                                          "-nogroup",   "-true",     "-false",    "-depth",      "-prune",
                                          "-print",     "-print0",   "-ls",       "-mount",      "-xdev",
                                          "-noleaf",    "-daystart", "-quit",     "-nowarn",     "-warn",
                                          "-not",       "-a",        "-and",      "-o",          "-or",
                                          "!",          "(",         ")",         ",",           "-ignore_readdir_race",
                                          "-noignore_readdir_race"};
  static constexpr std::array kValue = {"-name",   "-iname",   "-path",     "-ipath",   "-wholename", "-iwholename",
                                        "-regex",  "-iregex",  "-type",     "-xtype",   "-size",      "-mtime",
                                        "-mmin",   "-atime",   "-amin",     "-ctime",   "-cmin",      "-newer",
                                        "-anewer", "-cnewer",  "-perm",     "-user",    "-group",     "-uid",
                                        "-gid",    "-links",   "-inum",     "-samefile", "-maxdepth", "-mindepth",
                                        "-printf", "-regextype", "-used",   "-lname",   "-ilname",    "-fstype"};
  size_t i = first;
  // Leading options: -P and -H (not -L, which follows links out of the folder), -O<level>.
  while (i < words.size() && (words[i].text == "-P" || words[i].text == "-H" ||
                              (words[i].text.starts_with("-O") && digits(std::string_view(words[i].text).substr(2)))))
    ++i;
  // Starting points.
  while (i < words.size()) {
    const auto& w = words[i].text;
    if (w.starts_with("-") || w == "(" || w == "!" || w == ",") break;
    ++i;
  }
  for (; i < words.size(); ++i) {
    const std::string_view w = words[i].text;
    if (std::find(kNoValue.begin(), kNoValue.end(), w) != kNoValue.end()) continue;
    const bool newer_xy = w.size() == 8 && w.starts_with("-newer") && std::string_view("acmBt").find(w[6]) != std::string_view::npos &&
                          std::string_view("acmBt").find(w[7]) != std::string_view::npos;
    if (newer_xy || std::find(kValue.begin(), kValue.end(), w) != kValue.end()) {
      if (++i >= words.size()) return false;
      continue;
    }
    return false;  // -exec, -execdir, -ok, -okdir, -delete, -fprint*, -fls, -L, -follow, and anything unknown
  }
  return true;
}

// The command without the bodies of its here-documents: what follows `<<WORD` up to the line
// WORD is data for the program, not words of the command.
std::string without_here_documents(std::string_view command) {
  std::string out;
  size_t i = 0;
  const size_t n = command.size();
  while (i < n) {
    const size_t at = command.find("<<", i);
    if (at == std::string_view::npos) {
      out.append(command.substr(i));
      break;
    }
    size_t j = at + 2;
    if (j < n && command[j] == '<') {  // a here-string: its word is an argument
      out.append(command.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const bool tabs = j < n && command[j] == '-';
    if (tabs) ++j;
    while (j < n && is_blank(command[j])) ++j;
    std::string delimiter;
    for (; j < n && !std::isspace(static_cast<unsigned char>(command[j])) &&
           std::string_view(";|&<>()").find(command[j]) == std::string_view::npos;
         ++j)
      if (command[j] != '\'' && command[j] != '"' && command[j] != '\\') delimiter += command[j];
    const size_t eol = command.find('\n', j);
    out.append(command.substr(i, (eol == std::string_view::npos ? n : eol) - i));
    if (eol == std::string_view::npos || delimiter.empty()) {
      i = eol == std::string_view::npos ? n : eol;
      continue;
    }
    size_t k = eol + 1;
    for (;;) {
      const size_t e = command.find('\n', k);
      std::string_view line = command.substr(k, (e == std::string_view::npos ? n : e) - k);
      while (tabs && !line.empty() && line.front() == '\t') line.remove_prefix(1);
      if (line == delimiter || e == std::string_view::npos) {
        k = e == std::string_view::npos ? n : e;
        break;
      }
      k = e + 1;
    }
    out += '\n';
    i = k;
  }
  return out;
}

// Where the `(`…`)` (or `{`…`}`) opened just before `from` closes, or npos.
size_t closing(std::string_view text, size_t from, char open, char close) {
  int depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == open) ++depth;
    else if (text[i] == close && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// Where an arithmetic expression that starts at `from` (after `$((` or `((`) ends: the index
// of its closing `))`, or npos when it does not close that way.
size_t arithmetic_end(std::string_view text, size_t from) {
  int depth = 2;
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')' && --depth == 0) return text[i - 1] == ')' && i - 1 >= from ? i - 1 : std::string_view::npos;
  }
  return std::string_view::npos;
}

bool on_path(std::string_view program) {
  const auto path = zentil::env::get("PATH");
  if (!path || program.empty()) return false;
  std::string_view dirs = *path;
  while (true) {
    const auto colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    const std::string file = (dir.empty() ? std::string(".") : dir) + "/" + std::string(program);
    if (::access(file.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// `((…))` is arithmetic for bash but two nested subshells for a POSIX shell such as dash
// (/bin/sh on Debian), where `((grep -r x /))` runs grep. Its text counts as arithmetic only
// when the word such a shell would run cannot run anything: it is no program on the PATH and
// no built-in that runs or reads others.
bool arithmetic_command(std::string_view body) {
  static constexpr std::array kRunners = {"eval", "exec", "command", "builtin", "trap", "source", "time", "."};
  size_t i = 0;
  while (i < body.size() && is_blank(body[i])) ++i;
  size_t end = i;
  while (end < body.size() && !is_blank(body[end]) && std::string_view(";&|<>()").find(body[end]) == std::string_view::npos)
    ++end;
  const std::string_view first = body.substr(i, end - i);
  for (char c : body)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(" \t_+-*/%<>=!&|^~?:,;()[]#").find(c) == std::string_view::npos)
      return false;  // `$`, `.`, quotes, braces: not plain arithmetic
  if (first.find('=') != std::string_view::npos) return true;  // an assignment
  return std::find(kRunners.begin(), kRunners.end(), first) == kRunners.end() && !on_path(first);
}

// The rough split of a command the parser gave up on: every piece between blanks and shell
// operators, quotes dropped; the first piece after an operator names the program and is left
// out, one after `<` or `>` is a file. Arithmetic (`$((…))`, and `((…))` as above) and the
// operator and pattern text of a parameter expansion (`${x#/}`, `${x/a/b}`) name no file: they
// are skipped, except for the commands substituted inside them. The word of `${x:-word}` and
// its kin is kept, as the expansion may be it.
class RoughSplit {
 public:
  explicit RoughSplit(std::vector<PathWord>& out) : out_(out) {}

  void command(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
      const char c = text[i];
      if (c == '$' && text.substr(i, 3) == "$((") {
        if (const size_t end = arithmetic_end(text, i + 3); end != std::string_view::npos) {
          substitutions(text.substr(i + 3, end - i - 3));
          piece_ += '0';
          i = end + 2;
          continue;
        }
      }
      if (c == '(' && piece_.empty() && text.substr(i, 2) == "((") {
        const size_t end = arithmetic_end(text, i + 2);
        if (end != std::string_view::npos && arithmetic_command(text.substr(i + 2, end - i - 2))) {
          substitutions(text.substr(i + 2, end - i - 2));
          expect_program_ = false;
          i = end + 2;
          continue;
        }
      }
      if (c == '$' && text.substr(i, 2) == "${") {
        if (const size_t end = closing(text, i + 2, '{', '}'); end != std::string_view::npos) {
          piece_ += parameter(text.substr(i + 2, end - i - 2));
          i = end + 1;
          continue;
        }
      }
      ++i;
      if (std::isspace(static_cast<unsigned char>(c)) || std::string_view(";|&<>()`{}").find(c) != std::string_view::npos) {
        flush();
        if (c == '<' || c == '>') expect_program_ = false;
        else if (c != ' ' && c != '\t' && c != ')' && c != '}') expect_program_ = true;
        continue;
      }
      if (c == '\'' || c == '"' || c == '\\') continue;
      piece_ += c;
    }
    flush();
  }

 private:
  void flush() {
    std::string text = std::move(piece_);
    piece_.clear();
    if (text.empty() || text == "$") return;
    for (const char* home : {"${HOME}", "$HOME"})
      if (text.starts_with(home)) text = "~" + text.substr(std::string_view(home).size());
    const auto eq = text.find('=');
    const bool assignment = eq != std::string::npos && eq > 0 && !text.starts_with("-") && text.find('/') > eq;
    if (expect_program_ && !assignment) {
      expect_program_ = false;
      return;
    }
    if (text.starts_with("-") || assignment) {
      if (eq != std::string::npos) out_.push_back({text.substr(eq + 1), false, text.compare(eq + 1, 1, "~") == 0});
      else if (!text.starts_with("--") && text.size() > 2) out_.push_back({text.substr(2), false, false});
      return;
    }
    out_.push_back({text, text.find_first_of("*?[") != std::string::npos, text.starts_with("~")});
  }

  // Only the commands substituted in `text` (`$(…)`, backticks), each split on its own.
  void substitutions(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '`') {
        const size_t end = text.find('`', i + 1);
        RoughSplit(out_).command(text.substr(i + 1, end == std::string_view::npos ? end : end - i - 1));
        if (end == std::string_view::npos) return;
        i = end;
      } else if (text.substr(i, 3) == "$((") {
        i += 2;  // arithmetic in arithmetic: its substitutions are found as the scan goes on
      } else if (text.substr(i, 2) == "$(") {
        const size_t end = closing(text, i + 2, '(', ')');
        RoughSplit(out_).command(text.substr(i + 2, end == std::string_view::npos ? end : end - i - 2));
        if (end == std::string_view::npos) return;
        i = end;
      }
    }
  }

  // What `${body}` adds to a piece: `$HOME` for the home folder, the word of `:-`, `-`, `:=`,
  // `=`, `:?`, `?`, `:+` and `+`, else a stand-in that names no file.
  std::string parameter(std::string_view body) {
    substitutions(body);
    if (body.starts_with('#') && body.size() > 1) return "0";  // a length
    size_t at = body.starts_with('!') ? 1 : 0;
    const size_t start = at;
    if (at < body.size() && (std::isalpha(static_cast<unsigned char>(body[at])) || body[at] == '_')) {
      while (at < body.size() && (std::isalnum(static_cast<unsigned char>(body[at])) || body[at] == '_')) ++at;
    } else {
      while (at < body.size() && std::isdigit(static_cast<unsigned char>(body[at]))) ++at;
      if (at == start && at < body.size()) ++at;  // a special parameter: @ * # ? $ ! -
    }
    const std::string_view name = body.substr(start, at - start);
    const bool home = name == "HOME" && start == 0;
    const std::string stand_in = home ? "$HOME" : "$_";
    if (at < body.size() && body[at] == '[') {
      const size_t close = body.find(']', at);
      at = close == std::string_view::npos ? body.size() : close + 1;
    }
    std::string_view rest = body.substr(at);
    if (rest.starts_with(':') && rest.size() > 1 && std::string_view("-=?+").find(rest[1]) != std::string_view::npos)
      rest.remove_prefix(1);
    if (rest.empty() || std::string_view("-=?+").find(rest[0]) == std::string_view::npos) return stand_in;
    if (home && rest[0] != '+') return stand_in;
    std::string word;
    for (char ch : rest.substr(1))
      if (ch != '\'' && ch != '"' && ch != '\\') word += ch;
    return word;
  }

  std::vector<PathWord>& out_;
  std::string piece_;
  bool expect_program_ = true;
};

}  // namespace

std::optional<std::vector<SimpleCommand>> parse(std::string_view command) {
  Parser parser{.in = command};
  if (!parser.run()) return std::nullopt;
  return std::move(parser.parts);
}

bool read_only(const SimpleCommand& c) {
  if (c.assignments != 0 || c.words.empty()) return false;
  const Word& program = c.words[0];
  if (program.glob || program.tilde) return false;
  const std::string_view name = program.text;
  const Options* options = nullptr;
  if (name == "ls") options = &kLs;
  else if (name == "cat") options = &kCat;
  else if (name == "head" || name == "tail") options = &kHeadTail;
  else if (name == "wc") options = &kWc;
  else if (name == "sort") options = &kSort;
  else if (name == "grep") options = &kGrep;
  else if (name == "rg") options = &kRg;
  else if (name == "pwd") options = &kPwd;
  else if (name == "find") return find_allowed(c.words, 1);
  else if (name == "git") {
    const size_t sub = git_sub(c);
    if (sub == 0 || c.words[sub].glob) return false;
    options = git_options(c.words[sub].text);
    return options && options_allowed(c.words, sub + 1, *options);
  }
  return options && options_allowed(c.words, 1, *options);
}

bool runs_or_writes(const SimpleCommand& c) {
  static constexpr std::array kLong = {"--pre", "--pre-glob", "--hostname-bin", "--output", "--ext-diff",
                                       "--textconv", "--exec", "--upload-pack", "--receive-pack", "--config-env",
                                       "--compress-program", "--exec-path", "--git-dir", "--work-tree",
                                       "--search-zip", "--show-signature", "--extcmd", "--tool"};
  static constexpr std::array kFind = {"-exec", "-execdir", "-ok", "-okdir", "-delete", "-fprint", "-fprint0",
                                       "-fprintf", "-fls"};
  if (c.assignments != 0) return true;
  const bool git = !c.words.empty() && c.words[0].text == "git";
  for (size_t i = 1; i < c.words.size(); ++i) {
    const std::string_view w = c.words[i].text;
    const std::string_view name = w.substr(0, w.find('='));
    if (std::find(kLong.begin(), kLong.end(), name) != kLong.end()) return true;
    if (std::find(kFind.begin(), kFind.end(), w) != kFind.end()) return true;
    // git's own options before the sub-command (-c, -C, --git-dir…) change what runs.
    if (git && i == 1 && w.starts_with("-")) return true;
    if (git && (w == "difftool" || w == "mergetool")) return true;
  }
  return false;
}

std::vector<PathWord> path_words(std::string_view command) {
  std::vector<PathWord> out;
  if (auto parts = parse(command)) {
    for (const auto& c : *parts)
      for (size_t i = 0; i < c.words.size(); ++i) {
        const Word& w = c.words[i];
        if (i < c.assignments) {
          const std::string value = w.text.substr(w.text.find('=') + 1);
          out.push_back({value, w.glob, value.starts_with("~")});
          continue;
        }
        if (i == c.assignments) continue;  // the program itself
        if (w.text.starts_with("-")) {
          if (const auto eq = w.text.find('='); eq != std::string::npos)
            out.push_back({w.text.substr(eq + 1), w.glob, false});
          else if (!w.text.starts_with("--") && w.text.size() > 2)
            out.push_back({w.text.substr(2), w.glob, false});
          continue;
        }
        out.push_back({w.text, w.glob, w.tilde});
      }
    return out;
  }
  // Not parsed: a rough split (see RoughSplit).
  RoughSplit(out).command(without_here_documents(command));
  return out;
}

bool runs_read_only_git(std::string_view command) {
  auto parts = parse(command);
  if (!parts) return false;
  for (const auto& c : *parts)
    if (c.assignments == 0 && !c.words.empty() && c.words[0].text == "git" && read_only(c)) return true;
  return false;
}

}  // namespace agentry::bash
