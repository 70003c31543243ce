/*
 * Loads, backs up, serialises and replaces small JSON files, and reports each failure as text
 * instead of throwing. Loading separates three outcomes that callers treat differently: no file, a
 * file whose text does not parse, and a parsed value. The raw text is kept beside the value so
 * that a caller can pass it to the backup before it replaces the file.
 */
#include "agent_json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "os_text.h"
#include "zentil/common/atomic_write.h"
#include "zentil/common/fd.h"
#include "zentil/common/env.h"
#include "zentil/common/json_strict.h"

namespace zentil::provisioning {
namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // One write may take only part of the text, so the next starts at `done`; a call interrupted
    // by a signal is simply repeated.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<LoadedJson, std::string> load_json_file(const fs::path& path) {
  LoadedJson loaded;
  struct stat st {};
  // Any failure of stat counts as a missing file, not only an absent name.
  if (::stat(path.c_str(), &st) != 0) {
    loaded.missing = true;
    return loaded;
  }
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return std::unexpected(os_error_text(errno));
  // A folder can be opened read-only without an error, so it is told apart here.
  if (::fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(EISDIR));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    loaded.text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked on the whole text, because a character may be split between two reads of 64 KiB.
  if (!env::is_valid_utf8(loaded.text)) return std::unexpected("stream did not contain valid UTF-8");
  // A parse failure is no error of this function: `value` stays empty and `text` holds what was
  // read.
  if (auto parsed = json::parse_strict(loaded.text)) loaded.value = std::move(*parsed);
  return loaded;
}

std::expected<fs::path, std::string> back_up_file(const fs::path& path, const std::string& text, std::ostream& err) {
  const std::string base = path.string() + ".bak-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  // O_EXCL refuses a name already in use, so an earlier backup is never overwritten. Backups
  // within one second get the names base, base-1 and so on up to base-99, after which EEXIST is
  // returned.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path backup = attempt == 0 ? fs::path(base) : fs::path(base + "-" + std::to_string(attempt));
    // Owner-only: the old content may hold keys.
    Fd file{::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
    if (!file) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (auto written = write_all(file.get(), text); !written) {
      ::unlink(backup.c_str());
      // The partial backup is removed first, so that it cannot pass for a full copy.
      return std::unexpected(written.error());
    }
    err << "⚠️ " << path.filename().string() << " 无法按 JSON 对象读取，原内容已备份到 " << backup.string() << "\n";
    return backup;
  }
  return std::unexpected(os_error_text(EEXIST));
}

std::expected<std::string, std::string> to_indented_text(const nlohmann::json& value) {
  try {
    // The serialiser throws when a string in the value is not valid UTF-8, for example a key
    // passed in by a caller.
    return value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> write_file_atomically(const fs::path& link_or_file, const std::string& text,
                                                       std::optional<mode_t> mode) {
  // A file kept elsewhere behind a link (a dotfiles folder, say) is replaced there, so the
  // link keeps working.
  fs::path path = link_or_file;
  // If the link cannot be resolved, `path` keeps the name it was given.
  std::error_code link_ec;
  if (fs::is_symlink(link_or_file, link_ec)) {
    const fs::path resolved = fs::weakly_canonical(link_or_file, link_ec);
    if (!link_ec) path = resolved;
  }
  return write_atomic(path, text, {.mode = mode});
}

std::expected<void, std::string> create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return {};
}

}  // namespace zentil::provisioning
