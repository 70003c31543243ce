/*
 * Serves a project folder to callers: folder listings, file contents as JSON or raw bytes, and the
 * list of changes git reports. A path named by a request passes through resolve_inside first, and
 * only the path it returns is opened. Failures come back as the error side of Outcome, while
 * file_status answers with an empty array when it cannot get a status. Files are read whole into
 * memory, so the size limits are checked before the read. list_files reads .gitignore afresh on
 * each call and only marks the ignored entries; it leaves none out.
 */
#include "core/files.h"

#include <algorithm>
#include <fnmatch.h>
#include <map>

#include "core/git_safety.h"
#include "zentil/common/log.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry {
namespace {

namespace fs = std::filesystem;

// git on the user's folder runs nothing the repository names (see core/git_safety.h).
std::expected<zentil::process::RunResult, std::string> run_git(std::vector<std::string> args, const fs::path& cwd) {
  // The read options come first, so they stand before the subcommand, where git takes its global
  // options.
  auto all = git::read_options();
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // With GIT_TERMINAL_PROMPT=0 git fails instead of waiting for credentials nobody can type. The
  // run is also bounded to 10 seconds and 16 MiB of output.
  return zentil::process::run({.program = "git", .args = std::move(all), .env = {{"GIT_TERMINAL_PROMPT", "0"}}, .cwd = cwd},
                              {.limit = std::chrono::seconds(10), .max_output = 16u << 20});
}

// The page asks the user before it opens a file over 10 MiB ("preview anyway"); this bound only
// keeps a text that size from exhausting memory as JSON.
constexpr std::uintmax_t kMaxContent = 64 * 1024 * 1024;
// Higher than kMaxContent because these bytes are returned as they are, without being wrapped in
// JSON or base64.
constexpr std::uintmax_t kMaxRaw = 256 * 1024 * 1024;

// Compares whole components, not characters, so /a/project2 is not inside /a/project. Both paths
// must be normalized beforehand, since ".." is compared like an ordinary name. The root counts as
// inside itself.
bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // trailing separator of the root
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// Walks the text one sequence at a time: the lead byte gives the length, and each following byte
// must have the form 10xxxxxx. Empty text is valid.
bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                : (c & 0xF8) == 0xF0 ? 4 : 0;
    // Length 0 marks a byte that cannot start a sequence. The second test catches a sequence cut
    // off by the end: E2 82 as the last two bytes needs three, so it is refused before text[i + k]
    // reads past the end.
    if (len == 0 || i + len > text.size()) return false;
    // C0 and C1 could only encode ASCII characters in two bytes, which UTF-8 forbids.
    if (len == 2 && c < 0xC2) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

}  // namespace

// Checks the path twice: first as written, after "." and ".." are folded, then with links resolved
// on disk. With root /p, "a/../../x" folds to /x and is refused by the first check.
Outcome<fs::path> resolve_inside(const fs::path& root, const std::string& path) {
  // System calls end a path at the first NUL, so the path opened would differ from the path
  // checked.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(bad_request("Invalid path"));
  const fs::path base = fs::absolute(root).lexically_normal();
  // An absolute path is accepted as it stands but must pass the same checks; a relative one starts
  // at the root.
  fs::path candidate = fs::path(path).is_absolute() ? fs::path(path) : base / path;
  candidate = candidate.lexically_normal();
  if (!within(base, candidate))
    return std::unexpected(Failure{403, "ForbiddenError", "Access denied: " + path + " is outside " +
                                                        root.string()});
  // A link inside the folder may still point elsewhere.
  std::error_code ec;
  // weakly_canonical also accepts a path whose last parts do not exist yet. The root is resolved
  // too, because the project folder may itself be reached through a link.
  const auto real_base = fs::weakly_canonical(base, ec);
  const auto real = fs::weakly_canonical(candidate, ec);
  if (!ec && !within(real_base, real))
    return std::unexpected(Failure{403, "ForbiddenError", "Access denied: " + path + " is outside " +
                                                        root.string()});
  // The unresolved path is returned, so list_files can still express it relative to the root as it
  // was given.
  return candidate;
}

// Turns each usable line of .gitignore into a Rule. Without a readable file there are no rules,
// and ignored() then matches only .git folders.
IgnoreRules::IgnoreRules(const fs::path& root) {
  auto text = read_file(root / ".gitignore");
  if (!text) return;
  size_t pos = 0;
  while (pos < text->size()) {
    auto end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    // Negated patterns are dropped along with blank lines and comments, so rules can only add
    // ignored paths, never take one back.
    if (line.empty() || line[0] == '#' || line[0] == '!') continue;
    Rule rule;
    // "build/" becomes the pattern "build" for folders only. The slash must go before the next
    // test, or it would anchor the rule.
    if (line.back() == '/') {
      rule.directory_only = true;
      line.pop_back();
    }
    // A slash at the start or in the middle ties the pattern to the root: "/dist" becomes "dist"
    // and matches only the top-level one, while plain "dist" matches at any depth.
    if (line.find('/') != std::string::npos) {
      rule.anchored = true;
      if (line[0] == '/') line.erase(0, 1);
    }
    if (line.rfind("**/", 0) == 0) {
      rule.anchored = false;
      line.erase(0, 3);
    }
    rule.pattern = line;
    // A line holding only "/" is empty by now and is dropped.
    if (!rule.pattern.empty()) rules_.push_back(rule);
  }
}

bool IgnoreRules::ignored(const std::string& relative, bool directory) const {
  // A path is ignored when it or any folder above it matches.
  size_t start = 0;
  // Tests each leading part of the path in turn: for "a/b/c.txt" that is "a", then "a/b", then the
  // whole path.
  for (;;) {
    const auto slash = relative.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string prefix = last ? relative : relative.substr(0, slash);
    const std::string name = prefix.substr(prefix.rfind('/') == std::string::npos
                                               ? 0
                                               : prefix.rfind('/') + 1);
    // Whatever comes before a slash is a folder; only the last part depends on the caller's flag.
    const bool is_dir = !last || directory;
    if (name == ".git" && is_dir) return true;
    for (const auto& rule : rules_) {
      if (rule.directory_only && !is_dir) continue;
      const std::string& subject = rule.anchored ? prefix : name;
      if (::fnmatch(rule.pattern.c_str(), subject.c_str(), FNM_PATHNAME) == 0) return true;
    }
    if (last) return false;
    start = slash + 1;
  }
}

Outcome<json> list_files(const fs::path& root, const std::string& path) {
  auto folder = resolve_inside(root, path);
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  if (!fs::is_directory(*folder, ec))
    return std::unexpected(not_found("Not a folder: " + (path.empty() ? root.string() : path)));
  // Normalized the same way as in resolve_inside, so the relative paths below come out without
  // "..".
  const fs::path base = fs::absolute(root).lexically_normal();
  const IgnoreRules rules(base);
  std::vector<json> entries;
  // An error in the walk ends the loop and is reported after it, so a partial listing is never
  // returned. Failing to read one entry's type uses its own error code and merely lists that entry
  // as a file.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const bool dir = it->is_directory(type_ec);
    const std::string rel = it->path().lexically_relative(base).generic_string();
    entries.push_back({{"name", it->path().filename().string()},
                       {"path", rel},
                       {"absolute", it->path().string()},
                       {"type", dir ? "directory" : "file"},
                       {"ignored", rules.ignored(rel, dir)}});
  }
  if (ec) return std::unexpected(bad_request("Cannot list " + path + ": " + ec.message()));
  // Folders come first, then names in byte order, so "Z" sorts before "a".
  std::sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    if (a["type"] != b["type"]) return a["type"] == "directory";
    return a["name"].get<std::string>() < b["name"].get<std::string>();
  });
  return json(entries);
}

// Goes by the extension alone, in any letter case. read_file_content sends types starting with
// "image/" as base64, so adding one here changes how such files are delivered.
std::string guess_mime(const fs::path& file) {
  static const std::map<std::string, std::string> kTypes = {
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
      {".gif", "image/gif"}, {".webp", "image/webp"}, {".bmp", "image/bmp"},
      {".ico", "image/x-icon"}, {".svg", "image/svg+xml"}, {".pdf", "application/pdf"},
      {".json", "application/json"}, {".txt", "text/plain"}, {".md", "text/markdown"},
      {".html", "text/html"}, {".htm", "text/html"}, {".css", "text/css"},
      {".js", "text/javascript"}, {".csv", "text/csv"}, {".xml", "application/xml"},
      {".drawio", "application/xml"}, {".zip", "application/zip"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {".doc", "application/msword"}, {".xls", "application/vnd.ms-excel"},
      {".ppt", "application/vnd.ms-powerpoint"}};
  const std::string ext = zentil::text::ascii_lower(file.extension().string());
  const auto it = kTypes.find(ext);
  return it != kTypes.end() ? it->second : "application/octet-stream";
}

std::string base64_encode(std::string_view bytes) {
  static constexpr char kTable[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, the last perhaps partial, takes four characters: 4 bytes give (4 +
  // 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from turning negative and spilling ones into the higher
    // bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kTable[v >> 18], kTable[(v >> 12) & 63], kTable[(v >> 6) & 63], kTable[v & 63]};
  }
  // One leftover byte gives two characters and "==", two give three and "=". "M" is 0x4D, shifted
  // to 0x4D0000; its top six-bit groups are 19 and 16, so the result is "TQ==".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kTable[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Outcome<json> read_file_content(const fs::path& root, const std::string& path) {
  auto file = resolve_inside(root, path);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(not_found("File not found: " + path));
  const auto size = fs::file_size(*file, ec);
  if (!ec && size > kMaxContent) {
    // The sizes let the page word the refusal in its own language.
    Failure refused = bad_request("File is too large to show: " + path + " (" + std::to_string(size) + " bytes)");
    refused.data = {{"size", size}, {"limit", kMaxContent}};
    return std::unexpected(std::move(refused));
  }
  auto bytes = read_file(*file);
  if (!bytes) return std::unexpected(bad_request("Cannot read " + path + ": " + bytes.error()));
  const std::string mime = guess_mime(*file);
  // Must come before the image test, since the SVG type also starts with "image/" and would go out
  // as base64.
  if (mime == "image/svg+xml") return json{{"type", "text"}, {"content", *bytes}, {"mimeType", mime}};
  if (mime.rfind("image/", 0) == 0)
    return json{{"type", "binary"},
                {"content", base64_encode(*bytes)},
                {"encoding", "base64"},
                {"mimeType", mime}};
  // Here the bytes decide, not the extension. NUL is valid UTF-8, so it needs its own test to
  // count as a sign of binary data.
  if (bytes->find('\0') == std::string::npos && valid_utf8(*bytes))
    return json{{"type", "text"}, {"content", *bytes}};
  return json{{"type", "binary"}, {"content", ""}, {"mimeType", mime}};
}

Outcome<RawFile> read_raw_file(const fs::path& root, const std::string& path) {
  auto file = resolve_inside(root, path);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  if (!fs::is_regular_file(*file, ec)) return std::unexpected(not_found("File not found: " + path));
  const auto size = fs::file_size(*file, ec);
  if (!ec && size > kMaxRaw)
    return std::unexpected(bad_request("File is too large: " + path));
  auto bytes = read_file(*file);
  if (!bytes) return std::unexpected(not_found("Cannot read " + path + ": " + bytes.error()));
  return RawFile{std::move(*bytes), guess_mime(*file)};
}

// Joins two git runs by path: status gives the files and their kind, diff gives the line counts.
json file_status(const fs::path& root) {
  json out = json::array();
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  // Status re-reads changed files through the repository's filters: with a repository that
  // names programs for git to run, the page goes without it.
  if (const auto settings = git::program_settings(root); !settings.empty()) {
    zentil::log::info("agentry: no git status for ", root.string(), ": its configuration names ", settings.front());
    return out;
  }
  // With -z entries end in NUL and paths are not quoted. Untracked folders are listed file by
  // file.
  auto status = run_git({"status", "--porcelain=v1", "-z", "--untracked-files=all"}, root);
  if (!status || !status->succeeded()) return out;
  std::map<std::string, std::pair<int, int>> counts;
  // This fails in a repository without commits, where HEAD names nothing; the files are then still
  // listed, with counts of 0.
  if (auto numstat = run_git({"diff", "--numstat", "HEAD"}, root); numstat && numstat->succeeded()) {
    size_t pos = 0;
    const auto& text = numstat->stdout_bytes;
    while (pos < text.size()) {
      auto end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      // A line reads "12<tab>3<tab>src/a.cpp", which is stored as 12 added and 3 removed under
      // src/a.cpp.
      const auto t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) continue;
      // git prints "-" in place of counts for binary files.
      auto number = [](const std::string& s) { return s == "-" ? 0 : std::atoi(s.c_str()); };
      counts[line.substr(t2 + 1)] = {number(line.substr(0, t1)),
                                     number(line.substr(t1 + 1, t2 - t1 - 1))};
    }
  }
  const auto& text = status->stdout_bytes;
  size_t pos = 0;
  while (pos + 3 < text.size()) {
    auto end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(pos, end - pos);
    pos = end + 1;
    // The shortest real entry has four characters: two status letters, a space and a one-letter
    // path.
    if (entry.size() < 4) continue;
    const char x = entry[0], y = entry[1];
    const std::string file = entry.substr(3);
    if (x == 'R' || x == 'C') {  // the source path follows as its own entry
      auto skip = text.find('\0', pos);
      pos = skip == std::string::npos ? text.size() : skip + 1;
    }
    const char* kind = (x == '?' || x == 'A') ? "added" : (x == 'D' || y == 'D') ? "deleted"
                                                                                 : "modified";
    // Untracked files are not part of the diff, so they show 0 and 0.
    const auto c = counts.count(file) ? counts[file] : std::pair{0, 0};
    out.push_back({{"path", file}, {"added", c.first}, {"removed", c.second}, {"status", kind}});
  }
  return out;
}

}  // namespace agentry
