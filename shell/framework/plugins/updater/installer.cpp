/*
 * Unpacks a downloaded archive beside the installed folder and swaps the two by renaming.
 * install_package drives it: unpack_package creates the staging folder and hands over to
 * unpack_into, which vets each entry's name and type before write_entry streams its data to disk.
 * Until the swap, failures only cost the staging folder. The old version ends up in kept_folder
 * with a marker file inside, and that marker is the state shared between runs: a later
 * install_package or remove_kept_folder deletes a kept folder only when it finds it. Errors travel
 * up as message text in std::expected.
 */
#include "framework/plugins/updater/installer.h"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "zentil/common/fd.h"
#include "zentil/common/os_error.h"

namespace zentil::framework::updater {
namespace fs = std::filesystem;
namespace {

// Written into the old version's folder after the swap. Changing the name would make folders kept
// by an earlier run look foreign, so install_package would refuse to replace them and
// remove_kept_folder would leave them alone.
constexpr const char* kKeptMarker = ".zentil-update-kept";

// Lets unique_ptr release the libarchive reader on each of the early error returns in unpack_into.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Whole mebibytes are shortened and anything else stays exact, so a limit is never rounded in a
// message: 67108864 gives "64 MiB", 1500000 gives "1500000 bytes".
std::string mib(std::uint64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

// The entry's path inside the package, or an error when it could leave the folder.
std::expected<fs::path, std::string> safe_relative(const std::string& name) {
  // Leading "./" and trailing "/" are stripped before the checks, so "./bin/" becomes "bin", while
  // ".//etc" becomes "/etc" and is still refused as absolute.
  std::string path = name;
  while (path.starts_with("./")) path.erase(0, 2);
  while (path.ends_with("/")) path.pop_back();
  // An empty result stands for the package's root folder. The caller accepts it for a folder entry
  // and refuses it for a file.
  if (path.empty() || path == ".") return fs::path();
  const auto refuse = [&](const char* why) -> std::expected<fs::path, std::string> {
    return std::unexpected("the update package has an unsafe entry \"" + name + "\" (" + why + ")");
  };
  if (path.front() == '/') return refuse("absolute path");
  if (path.find('\\') != std::string::npos) return refuse("backslash");
  if (path.find('\0') != std::string::npos) return refuse("NUL");
  // Any second character that is a colon counts, so "1:notes" is refused as well as "C:notes".
  if (path.size() >= 2 && path[1] == ':') return refuse("drive letter");
  fs::path result;
  // Checked part by part, so "a/../b" is refused although it would stay inside, while "a..b" is an
  // ordinary name. Parts that are "." are dropped: "a/./b" gives "a/b".
  for (const auto& part : fs::path(path)) {
    if (part == "..") return refuse("parent folder");
    if (part == "." || part.empty()) continue;
    result /= part;
  }
  return result;
}

// Copies the current entry's data to a new file. `total` is the caller's running sum over the
// whole archive, while `written` counts this entry alone. A partial file may remain on failure;
// unpack_package removes the whole destination then.
std::expected<void, std::string> write_entry(archive* a, const fs::path& target, mode_t mode, std::uint64_t& total,
                                             const ArchiveLimits& limits, const std::string& name) {
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first. The mode
  // keeps the execute bits but drops set-id bits and write access for others, and the owner can
  // always read and write: 0777 becomes 0755, 0444 becomes 0644 (before the umask).
  Fd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode & 0755) | 0600)};
  if (!out) return std::unexpected("cannot create " + target.string() + ": " + os_error_text(errno));
  std::uint64_t written = 0;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) return std::unexpected("the update package is damaged: " + std::string(archive_error_string(a) ? archive_error_string(a) : "read error"));
    // Both sums grow before the write, so the piece that crosses a limit is never written. They
    // count unpacked bytes, which holds the limits even when the header states a smaller size or
    // none.
    written += static_cast<std::uint64_t>(n);
    total += static_cast<std::uint64_t>(n);
    if (written > limits.entry_bytes)
      return std::unexpected("the update package's entry \"" + name + "\" is larger than " + mib(limits.entry_bytes));
    if (total > limits.total_bytes) return std::unexpected("the update package unpacks to more than " + mib(limits.total_bytes));
    // write() may take only part of the buffer, so `off` advances by what was accepted; an
    // interrupted call is simply repeated.
    for (la_ssize_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), buffer.data() + off, static_cast<size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected("cannot write " + target.string() + ": " + os_error_text(errno));
      }
      off += w;
    }
  }
  // The data has to reach the disk before the folder is swapped in, and a write error the system
  // reports late surfaces here, while the installed version is still in place.
  if (::fsync(out.get()) != 0) return std::unexpected("cannot write " + target.string() + ": " + os_error_text(errno));
  return {};
}

std::expected<void, std::string> unpack_into(const fs::path& archive_path, const fs::path& destination,
                                             const ArchiveLimits& limits) {
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  // Only these three compressions and tar are enabled, so libarchive's other format readers never
  // get to parse the package.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_zstd(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return std::unexpected("the update package is not a readable archive: " +
                           std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : ""));
  std::uint64_t total = 0, count = 0;
  bool any = false;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Counted before the result code is looked at. With the default limit, header 10,001 ends the
    // unpack.
    if (++count > limits.entries)
      return std::unexpected("the update package has more than " + std::to_string(limits.entries) + " entries");
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return std::unexpected("the update package is damaged: " +
                             std::string(archive_error_string(a.get()) ? archive_error_string(a.get()) : "read error"));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    auto relative = safe_relative(name);
    if (!relative) return std::unexpected(relative.error());
    // Without links in the tree, a later entry cannot be written through one to a place outside
    // the destination.
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
      return std::unexpected("the update package has a link \"" + name + "\"; links are not installed");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) {
      std::error_code ec;
      // For the root entry nothing is created and `ec` stays clear, since unpack_package has
      // already made that folder.
      if (!relative->empty()) fs::create_directories(destination / *relative, ec);
      if (ec) return std::unexpected("cannot create " + (destination / *relative).string() + ": " + ec.message());
      continue;
    }
    if (type != AE_IFREG) return std::unexpected("the update package has a special file \"" + name + "\"");
    if (relative->empty()) return std::unexpected("the update package has a file without a name");
    // Turns an oversized entry away before a file is created for it; write_entry still counts the
    // real bytes.
    if (archive_entry_size_is_set(entry) && static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.entry_bytes)
      return std::unexpected("the update package's entry \"" + name + "\" is larger than " + mib(limits.entry_bytes));
    const fs::path target = destination / *relative;
    std::error_code ec;
    // Archives need not list a folder before the files in it, so missing parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected("cannot create " + target.parent_path().string() + ": " + ec.message());
    if (auto ok = write_entry(a.get(), target, archive_entry_perm(entry), total, limits, name); !ok) return ok;
    any = true;
  }
  if (!any) return std::unexpected(std::string("the update package holds no files"));
  return {};
}

}  // namespace

// "/opt/app" gives "/opt/app.update-old". The path must not end in a slash: its filename would be
// empty and the result would lie inside the folder itself.
fs::path kept_folder(const fs::path& install_dir) {
  return install_dir.parent_path() / (install_dir.filename().string() + ".update-old");
}

std::expected<void, std::string> unpack_package(const fs::path& archive, const fs::path& destination,
                                                const ArchiveLimits& limits) {
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists. That case
  // returns before the cleanup below, so a folder that was there before is never deleted.
  if (!fs::create_directory(destination, ec) || ec)
    return std::unexpected("cannot create " + destination.string() + (ec ? ": " + ec.message() : ": it exists"));
  auto result = unpack_into(archive, destination, limits);
  if (!result) fs::remove_all(destination, ec);
  return result;
}

std::expected<void, std::string> install_package(const fs::path& archive, const fs::path& install_dir,
                                                 const std::string& required, const ArchiveLimits& limits) {
  std::error_code ec;
  if (!fs::is_directory(install_dir, ec)) return std::unexpected("the installed folder " + install_dir.string() + " is missing");
  // A sibling of the installed folder, because rename cannot move a folder to another file system.
  const fs::path staged = install_dir.parent_path() / (install_dir.filename().string() + ".update-new");
  const fs::path kept = kept_folder(install_dir);
  fs::remove_all(staged, ec);  // a leftover of an interrupted install
  if (auto ok = unpack_package(archive, staged, limits); !ok) return ok;
  // symlink_status looks at the entry itself rather than at what a link points to. A missing file
  // also fails this test.
  if (!fs::is_regular_file(fs::symlink_status(staged / required, ec))) {
    fs::remove_all(staged, ec);
    return std::unexpected("the update package does not contain " + required);
  }
  fs::permissions(staged, fs::status(install_dir, ec).permissions(), ec);

  // An earlier kept folder is ours only when it carries the marker.
  if (fs::exists(kept, ec)) {
    if (!fs::exists(kept / kKeptMarker, ec)) {
      fs::remove_all(staged, ec);
      return std::unexpected("cannot keep the current version: " + kept.string() + " is in the way");
    }
    fs::remove_all(kept, ec);
  }
  // One atomic exchange; where the file system cannot, two renames with a way back.
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) {
    // After the exchange the staging name holds the old version. If this rename fails, the install
    // still counts as done, and the next install clears the staging name at its start.
    if (::rename(staged.c_str(), kept.c_str()) != 0) {
      // The new version is in place; the old one stays under the staging name.
      return {};
    }
  } else {
    if (::rename(install_dir.c_str(), kept.c_str()) != 0) {
      // The error text is taken before the cleanup, whose own system calls may change errno.
      const std::string why = os_error_text(errno);
      fs::remove_all(staged, ec);
      return std::unexpected("cannot move the installed folder aside: " + why);
    }
    if (::rename(staged.c_str(), install_dir.c_str()) != 0) {
      const std::string why = os_error_text(errno);
      ::rename(kept.c_str(), install_dir.c_str());
      fs::remove_all(staged, ec);
      return std::unexpected("cannot put the new version in place: " + why);
    }
  }
  // Written only after the swap, so the marker lands in the old version and not in the new one.
  std::ofstream(kept / kKeptMarker) << "the previous version, kept until the new one has started\n";
  return {};
}

// Meant to be called once the new version runs, since it deletes the only copy of the old one.
// False covers both nothing to remove and a removal that failed.
bool remove_kept_folder(const fs::path& install_dir) {
  const fs::path kept = kept_folder(install_dir);
  std::error_code ec;
  if (!fs::exists(kept / kKeptMarker, ec)) return false;
  // A link in the folder's place goes by itself; what it points at is not ours to empty.
  if (fs::is_symlink(kept, ec)) return fs::remove(kept, ec) && !ec;
  // The marker goes last: a removal cut short (the app ended meanwhile) keeps it, so the next
  // start finishes the removal and the next update finds the folder its own.
  std::vector<fs::path> contents;
  // The paths are collected first so that nothing is deleted from a folder while it is being
  // iterated.
  for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != kKeptMarker) contents.push_back(it->path());
  for (const auto& path : contents) {
    fs::remove_all(path, ec);
    if (ec) return false;
  }
  // On error remove_all returns the largest uintmax_t, which is also above zero, so `ec` has to be
  // checked too.
  return fs::remove_all(kept, ec) > 0 && !ec;
}

}  // namespace zentil::framework::updater
