/*
 * Installs the bundled skills below the user's skill folder, from a gzip-compressed tar or, when
 * that file is absent, from a JSON list. Both sources end in the same two helpers, which open the
 * folders one component at a time from an open descriptor and then write the file relative to the
 * last one. Names from either source must pass the component check before they reach the file
 * system. An entry or record that cannot be used is skipped, and the rest goes on. The answer is a
 * number of skills, not of files.
 */
#include "skills.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "agent_json_file.h"
#include "os_text.h"
#include "zentil/common/env.h"
#include "zentil/common/fd.h"
#include "zentil/common/json_strict.h"

namespace zentil::provisioning {
namespace fs = std::filesystem;

namespace {

// The largest single entry, 64 MiB, which is also the most that is held in memory for one file.
constexpr std::int64_t kEntryLimit = 64LL * 1024 * 1024;
// 512 MiB for the sizes of all file entries together.
constexpr std::int64_t kArchiveLimit = 512LL * 1024 * 1024;

// Keeps empty parts, so that callers can see them: "a//b" gives "a", "", "b", and "a/" gives "a",
// "". The result has at least one part, even for an empty path.
std::vector<std::string> split(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// A path component that stays inside its folder on every system.
bool safe_component(std::string_view c) {
  // Backslash and colon separate folders or drives on Windows, and a NUL would cut the name short
  // once it is passed as a C string.
  return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos &&
         c.find('\\') == std::string_view::npos &&
         c.find(':') == std::string_view::npos && c.find('\0') == std::string_view::npos;
}

// Opens (and with `create` makes) the folder chain below `root` without following any link.
Fd open_folders(int root, const std::vector<std::string>& parts, std::size_t count, bool create) {
  // A duplicate, because `current` closes what it holds and `root` still belongs to the caller.
  Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  for (std::size_t i = 0; i < count && current; ++i) {
    // The result is not looked at: an existing folder is the normal case, and any other failure
    // shows when the folder is opened next.
    if (create) ::mkdirat(current.get(), parts[i].c_str(), 0755);
    // The new folder is opened through the old descriptor before the assignment closes that one. A
    // link or a plain file at this place fails to open, which ends the loop and returns an empty
    // Fd.
    current = Fd(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return current;
}

bool write_file_at(int folder, const std::string& name, const std::string& data, mode_t mode) {
  // A link under this name makes the open fail instead of writing to its target. An existing file
  // is emptied and keeps its mode.
  Fd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return false;
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(file.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Unpacks entry by entry: clean the path, check its parts, read the data, then write it. It
// returns the number of different first components, so "./a/SKILL.md" and "./a/run.sh" count once,
// as "a". pread leaves the file offset at the start, where libarchive begins to read.
std::uint32_t extract_archive(int archive_fd, int skills_fd) {
  std::set<std::string> skills;
  unsigned char magic[2] = {0, 0};
  // Only a gzip stream is an archive here; libarchive would also take a plain tar.
  if (::pread(archive_fd, magic, 2, 0) != 2 || magic[0] != 0x1F || magic[1] != 0x8B) return 0;

  std::unique_ptr<archive, ArchiveDeleter> reader(archive_read_new());
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_fd(reader.get(), archive_fd, 64 * 1024) != ARCHIVE_OK) return 0;

  std::int64_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) break;  // a failed reader yields nothing more
    if (rc == ARCHIVE_RETRY) continue;

    const char* raw = archive_entry_pathname(entry);
    std::string path = raw ? raw : "";
    if (!env::is_valid_utf8(path)) continue;
    // Leaves out the root entry and the by-products of macOS and Python.
    if (path == "./" || path.find("/.DS_Store") != std::string::npos || path.find("/__pycache__/") != std::string::npos)
      continue;
    while (path.starts_with("./")) path.erase(0, 2);
    auto parts = split(path);
    const bool is_dir = archive_entry_filetype(entry) == AE_IFDIR;
    if (is_dir && parts.size() > 1 && parts.back().empty()) parts.pop_back();  // "name/"
    // An absolute path such as "/x/y" splits into an empty first part and is dropped here.
    if (parts.empty() || parts.front().empty()) continue;
    bool safe = true;
    // One refused part drops the whole entry: "a/../b" is skipped, not shortened to "b".
    for (const auto& part : parts) safe = safe && safe_component(part);
    if (!safe) continue;

    if (is_dir) {
      open_folders(skills_fd, parts, parts.size(), true);
      continue;
    }
    // Links are not unpacked. A hard link in a tar usually has no data of its own and would end up
    // as an empty file.
    if (archive_entry_filetype(entry) == AE_IFLNK || archive_entry_hardlink(entry) != nullptr) continue;
    const std::int64_t size = archive_entry_size(entry);
    if (size > kEntryLimit) continue;
    total += size;
    // Ends the whole run, not just this entry; files written so far stay and are counted.
    if (total > kArchiveLimit) break;

    std::string data;
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
    bool read_ok = true;
    char buf[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.get(), buf, sizeof buf);
      if (n == 0) break;
      // Checks the bytes that really arrive, independently of the size the header gave.
      if (n < 0 || static_cast<std::int64_t>(data.size()) + n > kEntryLimit) {
        read_ok = false;
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    // The entry is read completely before the target is opened, so a damaged one neither leaves
    // half a file nor empties an existing one.
    if (!read_ok) continue;

    Fd folder = open_folders(skills_fd, parts, parts.size() - 1, true);
    // Only the owner's execute bit is taken over, which keeps scripts runnable: 0744 becomes 0755,
    // 0640 becomes 0644.
    const mode_t mode = (archive_entry_perm(entry) & 0100) ? 0755 : 0644;
    if (folder) write_file_at(folder.get(), parts.back(), data, mode);
    skills.insert(parts.front());
    // A skill that comes as skill.enc replaces its plain form, so a SKILL.md already beside it is
    // removed.
    if (folder && is_skill_enc(parts.back())) {
      struct stat st {};
      if (::fstatat(folder.get(), "SKILL.md", &st, AT_SYMLINK_NOFOLLOW) == 0) ::unlinkat(folder.get(), "SKILL.md", 0);
    }
  }
  return static_cast<std::uint32_t>(skills.size());
}

// Names the kind for the "invalid type" message. Arrays need no case, because the caller asks only
// after ruling them out.
std::string json_kind(const nlohmann::json& v) {
  if (v.is_object()) return "map";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  if (v.is_null()) return "null";
  return "number";
}

// A missing member, a member that is no string and a record that is no object all give "", which
// the caller treats as not given.
std::string text_member(const nlohmann::json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::expected<std::uint32_t, std::string> write_from_list(const fs::path& list_path, int skills_fd) {
  auto loaded = load_json_file(list_path);
  if (!loaded) return std::unexpected("Failed to read preinstall-skills.json: " + loaded.error());
  // Parsed again from the text, because load_json_file drops the parser's error and the message
  // here needs it.
  auto parsed = json::parse_strict(loaded->text);
  if (!parsed) return std::unexpected("Failed to parse skills JSON: " + parsed.error().describe());
  if (!parsed->is_array()) {
    const auto at = loaded->text.find_first_not_of(" \t\r\n");
    json::ParseError e{"invalid type: " + json_kind(*parsed) + ", expected a sequence", 1, at + 1};
    for (std::size_t i = 0; i < at; ++i)
      if (loaded->text[i] == '\n') e.line++, e.column = at - i;
    return std::unexpected("Failed to parse skills JSON: " + e.describe());
  }
  std::uint32_t count = 0;
  for (const auto& record : *parsed) {
    const std::string name = text_member(record, "name");
    const std::string content = text_member(record, "content");
    // A missing description is accepted and leaves that line of the header empty.
    if (name.empty() || content.empty() || !safe_component(name)) continue;
    const std::string text = "---\nname: " + name + "\ndescription: " + text_member(record, "description") +
                             "\n---\n\n" + content;
    Fd folder = open_folders(skills_fd, {name}, 1, true);
    if (folder && write_file_at(folder.get(), "SKILL.md", text, 0644)) ++count;
  }
  return count;
}

}  // namespace

// Compares without regard to ASCII case and independently of the locale, so "SKILL.ENC" matches.
// The length test comes first and keeps the index within `expected`.
bool is_skill_enc(std::string_view name) {
  constexpr std::string_view expected = "skill.enc";
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

std::expected<nlohmann::ordered_json, std::string> preinstall_skills(const ResourceDirFn& resource_dir, std::ostream& out) {
  auto appdata = env_var("APPDATA");
  if (!appdata) return std::unexpected("Failed to get APPDATA: " + appdata.error());
  const fs::path skills_dir = fs::path(*appdata) / "zentil" / "skill";
  if (auto made = create_folders(skills_dir); !made) return std::unexpected("Failed to create skills dir: " + made.error());
  auto resources = resource_dir();
  if (!resources) return std::unexpected("Failed to get resource dir: " + resources.error());

  const fs::path archive_path = *resources / "resources" / "preinstall-skills.tar.gz";
  const fs::path list_path = *resources / "resources" / "preinstall-skills.json";
  out << "🔍 Looking for skills tar.gz at: " << archive_path.string() << "\n" << std::flush;

  // The skill folder itself may be a link, as O_NOFOLLOW is not given here; below it, links are
  // not followed.
  Fd skills_fd(::open(skills_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!skills_fd) return std::unexpected("Failed to create skills dir: " + os_error_text(errno));

  struct stat st {};
  // The presence of the archive alone decides. One that yields nothing returns 0 and does not fall
  // back to the list.
  if (::stat(archive_path.c_str(), &st) == 0) {
    out << "✅ Found tar.gz, extracting skills with scripts...\n" << std::flush;
    Fd archive_fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!archive_fd) return std::unexpected("Failed to open tar.gz: " + os_error_text(errno));
    // Opening a folder read-only succeeds, so this case needs its own test.
    if (S_ISDIR(st.st_mode)) return std::unexpected("Failed to open tar.gz: " + os_error_text(EISDIR));
    const std::uint32_t count = extract_archive(archive_fd.get(), skills_fd.get());
    out << "✅ Preinstalled " << count << " skills from tar.gz (with scripts)\n" << std::flush;
    return count;
  }

  out << "⚠️ tar.gz not found, falling back to JSON\n" << std::flush;
  // Having neither source is no failure: nothing is installed and the count is 0.
  if (::stat(list_path.c_str(), &st) != 0) return 0;
  auto count = write_from_list(list_path, skills_fd.get());
  if (!count) return std::unexpected(count.error());
  out << "✅ Preinstalled " << *count << " skills from JSON (SKILL.md only)\n" << std::flush;
  return *count;
}

}  // namespace zentil::provisioning
