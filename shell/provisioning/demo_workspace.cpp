/*
 * Finds the demo folder in the user's documents, fills it from the application's resources and
 * tells whether it is there. The marker file carries the state between runs: it is left out of the
 * tree copy and written last, so a run that stops early leaves a folder without it. The next run
 * then checks whether that folder holds only names known from the resources, and either completes
 * it or moves it aside. Both commands take the location from the same helper, so they agree on it.
 */
#include "demo_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "os_text.h"
#include "zentil/common/fd.h"

namespace zentil::provisioning {
namespace fs = std::filesystem;

namespace {

// Bounds the recursion of copy_tree, which uses one stack frame for each folder level.
constexpr int kMaxDepth = 64;

bool present(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link that leads nowhere counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

std::expected<fs::path, std::string> demo_folder() {
  auto profile = env_var("USERPROFILE");
  if (!profile) return std::unexpected("Failed to get USERPROFILE: " + profile.error());
  return fs::path(*profile) / "Documents" / "ZentilDemo";
}

// Copies one file (a link as the file it leads to), replacing the target. Error: the cause.
std::expected<void, std::string> copy_one_file(const fs::path& from, const fs::path& to) {
  const Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!in) return std::unexpected(os_error_text(errno));
  struct stat st {};
  ::fstat(in.get(), &st);
  // The source's permission bits, less the umask, apply only when the target is created; a file
  // already there keeps its mode and loses its content.
  Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777)};
  if (!out) return std::unexpected(os_error_text(errno));
  char buf[64 * 1024];
  // Holds the first errno met, so that a later failure of close does not hide the cause.
  int failure = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) failure = errno;
      break;
    }
    // Repeats until the n bytes read are written, since one write may take fewer.
    for (ssize_t done = 0; done < n && failure == 0;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) failure = errno;
      else done += w;
    }
    if (failure != 0) break;
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // copy.
  if (out.close() != 0 && failure == 0) failure = errno;
  if (failure != 0) return std::unexpected(os_error_text(failure));
  return {};
}

std::expected<void, std::string> copy_entry(const fs::path& from, const fs::path& to) {
  if (auto copied = copy_one_file(from, to); !copied)
    return std::unexpected("Failed to copy " + from.string() + " → " + to.string() + ": " + copied.error());
  return {};
}

// Goes through one folder and calls itself for each subfolder with depth + 1. The call at depth 64
// still copies files but enters no further folder. `skip_name` applies to the top level only,
// because the recursion passes nullptr.
std::expected<void, std::string> copy_tree(const fs::path& source, const fs::path& destination, int depth,
                                           const char* skip_name) {
  std::error_code ec;
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected("Failed to read dir " + source.string() + ": " + os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected("Dir entry error: " + os_error_text(ec));
    const fs::path from = it->path();
    if (skip_name != nullptr && from.filename() == skip_name) continue;
    const fs::path target = destination / from.filename();
    // Looks at the entry itself, not at what it leads to, so that a link to a folder can be told
    // from a folder.
    const auto link_status = fs::symlink_status(from, ec);
    if (ec) return std::unexpected("Dir entry error: " + os_error_text(ec));
    const bool is_link = fs::is_symlink(link_status);
    // A separate code, so that a link whose target cannot be examined does not end the walk
    // through `ec`.
    std::error_code target_ec;
    const bool is_folder = fs::is_directory(is_link ? fs::status(from, target_ec) : link_status);
    if (is_folder) {
      // Following a link to a folder could lead back to a parent and copy the same tree again and
      // again.
      if (is_link || depth >= kMaxDepth) continue;
      fs::create_directories(target, ec);
      if (ec) return std::unexpected("Failed to create dir: " + os_error_text(ec));
      if (auto copied = copy_tree(from, target, depth + 1, nullptr); !copied) return copied;
      continue;
    }
    if (auto copied = copy_entry(from, target); !copied) return copied;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if finished
  // and the error shows only here.
  if (ec) return std::unexpected("Dir entry error: " + os_error_text(ec));
  return {};
}

// True when every file below `folder` has a counterpart of the same relative path in `source`:
// what an interrupted copy leaves.
bool holds_only_demo_files(const fs::path& folder, const fs::path& source) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path relative = fs::relative(it->path(), folder, ec);
    if (ec) return false;
    std::error_code status_ec;
    // Only the path is compared, not the content. One name that `source` lacks, such as notes.txt
    // added by the user, settles the answer.
    if (!fs::exists(fs::symlink_status(source / relative, status_ec))) return false;
  }
  // An empty folder gives true and is filled in place. A walk that broke off gives false, so a
  // folder that could not be read through is moved aside.
  return !ec;
}

}  // namespace

std::expected<void, std::string> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  return copy_tree(source, destination, 0, nullptr);
}

std::expected<nlohmann::ordered_json, std::string> copy_demo_workspace(const ResourceDirFn& resource_dir, std::ostream& out) {
  auto demo = demo_folder();
  if (!demo) return std::unexpected(demo.error());
  if (present(*demo / kDemoMarker)) return path_text(*demo);

  auto resources = resource_dir();
  if (!resources) return std::unexpected("Failed to get resource dir: " + resources.error());
  const fs::path source = *resources / "resources/demo-workspace";
  if (!present(source)) return std::unexpected("Demo workspace not found in bundle: " + source.string());

  std::error_code ec;
  // Runs before the first write, since copying replaces files of the same name.
  if (fs::is_directory(*demo, ec) && !holds_only_demo_files(*demo, source)) {
    const fs::path aside = demo->string() + ".bak-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    fs::rename(*demo, aside, ec);
    if (ec) return std::unexpected("Failed to create demo dir: " + os_error_text(ec));
    out << "📦 " << demo->string() << " 已存在且不是完整的示例项目，已移到 " << aside.string() << "\n" << std::flush;
  }

  fs::create_directories(*demo, ec);
  if (ec) return std::unexpected("Failed to create demo dir: " + os_error_text(ec));
  if (auto copied = copy_tree(source, *demo, 0, kDemoMarker); !copied) return std::unexpected(copied.error());
  // A source without the marker still copies, but the result is then examined again on the next
  // call.
  if (present(source / kDemoMarker)) {
    if (auto copied = copy_entry(source / kDemoMarker, *demo / kDemoMarker); !copied)
      return std::unexpected(copied.error());
  }
  return path_text(*demo);
}

std::expected<nlohmann::ordered_json, std::string> check_demo_exists() {
  auto demo = demo_folder();
  if (!demo) return std::unexpected(demo.error());
  // The marker is not asked for, so a partly copied folder is answered with its path too.
  if (!present(*demo)) return nullptr;
  return path_text(*demo);
}

}  // namespace zentil::provisioning
