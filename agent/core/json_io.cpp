/*
 * Parses JSON text, turns values back into text, and reads, writes and backs up files. Lenient
 * text is first rewritten as strict JSON and then goes through the same strict parser, so both
 * kinds meet one set of rules and one depth limit. An atomic write first creates the missing
 * folders, owner-only. No state is kept between calls; parse, read and write failures come back as
 * values, while the permission and backup helpers report nothing to their caller.
 */
#include "core/json_io.h"

#include "zentil/common/atomic_write.h"
#include "zentil/common/fd.h"
#include "zentil/common/json_strict.h"
#include "zentil/common/os_error.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace agentry {
namespace {

using zentil::os_error_text;

}  // namespace

// A `max_depth` of 0 or less counts as 1, which also keeps a negative number from turning into a
// huge one in the cast.
std::expected<json, std::string> parse_json(std::string_view text, int max_depth) {
  auto parsed = zentil::json::parse_strict(text, static_cast<std::size_t>(std::max(1, max_depth)));
  if (!parsed) return std::unexpected(parsed.error().describe());
  return std::move(*parsed);
}

std::expected<json, std::string> parse_jsonc(std::string_view text, int max_depth) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      const size_t start = i++;
      while (i < n && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // Skipping an escaped character can step past the end, so the index is pulled back to `n`.
      // An unterminated string is copied as it is and left for the strict parser to refuse.
      i = std::min(i + 1, n);
      out.append(text.substr(start, i - start));
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return std::unexpected("unterminated comment");
      out.push_back(' ');
      i = end + 2;
    } else if (c == ',') {
      // A comma followed only by white space and comments before a closing bracket.
      size_t j = i + 1;
      for (;;) {
        while (j < n && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
        if (j + 1 < n && text[j] == '/' && text[j + 1] == '/') {
          while (j < n && text[j] != '\n') ++j;
        } else if (j + 1 < n && text[j] == '/' && text[j + 1] == '*') {
          const size_t end = text.find("*/", j + 2);
          // The comma is kept here; the outer loop then meets the same open comment and returns
          // the error.
          if (end == std::string_view::npos) break;
          j = end + 2;
        } else {
          break;
        }
      }
      if (j >= n || (text[j] != '}' && text[j] != ']')) out.push_back(',');
      ++i;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return parse_json(out, max_depth);
}

std::string to_wire(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string to_pretty(const json& value) {
  return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  // Non-blocking open, then fstat: a FIFO or device in the way is refused, never waited on.
  const zentil::Fd fd{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (!fd) return std::unexpected(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(S_ISDIR(st.st_mode) ? os_error_text(EISDIR) : std::string("not a regular file"));
  // Non-blocking mode was needed for the open only; the reads below expect to wait for data.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  // The size is only a hint for the reservation. The loop reads to end of file, so a file that
  // grows meanwhile is still read to its end.
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error_text(errno));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Works from the top down: with only `a` there, `a/b/c` recurses up to `a`, then makes `a/b` and
// `a/b/c`. The comparison with the parent ends the recursion at the root.
std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.empty() || std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); parent != dir)
    if (auto err = create_private_directories(parent)) return err;
  // EEXIST counts as done, so two callers making the same folder at once both succeed.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  return {};
}

void make_owner_only(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) return;
  // A folder keeps the owner's execute bit, without which it cannot be entered; a file loses it.
  // So 0755 becomes 0700 for a folder and 0600 for a file.
  const mode_t wanted = S_ISDIR(st.st_mode) ? (st.st_mode & 07700) : (st.st_mode & 07600);
  if ((st.st_mode & 07777) != wanted) ::chmod(path.c_str(), wanted);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& file,
                                                   std::string_view content, bool owner_only) {
  if (auto ec = create_private_directories(file.parent_path())) return std::unexpected(ec.message());
  zentil::AtomicWriteOptions options;
  if (owner_only) options.mode = 0600;
  return zentil::write_atomic(file, content, options);
}

void back_up_unreadable(const std::filesystem::path& file, std::string_view reason) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // The suffix goes after the whole name, as in `config.json.bak-1700000000`. A second backup
  // within the same second replaces the first, and the original stays in place.
  auto backup = file;
  backup += ".bak-" + std::to_string(secs);
  std::error_code ec;
  std::filesystem::copy_file(file, backup, std::filesystem::copy_options::overwrite_existing, ec);
  std::cerr << "⚠️ " << file.string() << " could not be used (" << reason << "); "
            << (ec ? "backup failed: " + ec.message() : "kept a copy at " + backup.string())
            << std::endl;
}

}  // namespace agentry
