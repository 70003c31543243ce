/*
 * Runs the page's file commands with POSIX calls and std::filesystem, answering with JSON or with
 * an error text that names the path. The constructor binds every command through within_scope,
 * which reads "path", checks it against the call's scope and only then runs the body. Reads go
 * through read_all and writes through write, with base64 applied just outside them for the binary
 * commands, so text and binary share the same checks. Nothing is kept between calls.
 */
#include "fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "atomic_file.h"
#include "base64.h"
#include "zentil/common/fd.h"

namespace zentil::commands {
namespace {

namespace fs = std::filesystem;

// The code is a parameter, not read from errno here, so callers can also report a condition they
// found themselves, such as EISDIR.
std::string failed(const std::string& what, const std::string& path, int code) {
  return "Failed to " + what + " " + path + ": " + os_error_text(code);
}

// An all-zero time becomes null instead of a date in 1970. Otherwise the fraction is cut to whole
// milliseconds: 5 s and 1,999,999 ns give 5001.
Json time_ms(const timespec& t) {
  if (t.tv_sec == 0 && t.tv_nsec == 0) return Json(nullptr);
  return Json(static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000);
}

std::expected<std::string, std::string> read_all(const std::string& path) {
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (!file) return std::unexpected(failed("read file", path, errno));
  const int fd = file.get();
  // The open descriptor is examined, not the path, so type and size belong to the file being read
  // even if the path is replaced meanwhile.
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(failed("read file", path, errno));
  // Opening a folder read-only succeeds on Linux, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(failed("read file", path, EISDIR));
  if (static_cast<std::uintmax_t>(st.st_size) > FsPlugin::kMaxReadSize)
    return std::unexpected("File is too large to read: " + path + " (" + std::to_string(st.st_size) +
                           " bytes, limit 256 MiB)");
  std::string out;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any byte was read; the read is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(failed("read file", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The size from fstat can be too small, for a file that grows or one under /proc that reports
    // 0, so the limit is applied again to the bytes received. At most one buffer, 64 KiB, is held
    // beyond it.
    if (out.size() > FsPlugin::kMaxReadSize) return std::unexpected("File is too large to read: " + path);
  }
  return out;
}

std::expected<void, std::string> write(const std::string& path, std::string_view data, const nlohmann::json& options) {
  // An option that is not a boolean counts as absent and takes its default.
  const auto flag = [&](const char* key, bool fallback) {
    const auto& v = arg_or_null(options, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
  };
  const bool append = flag("append", false), create = flag("create", true), create_new = flag("createNew", false);
  const auto& mode_arg = arg_or_null(options, "mode");
  struct stat st{};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // createNew outranks create: with {create: false, createNew: true} a missing file is still
  // created, and an existing one is refused.
  if (create_new && exists) return std::unexpected(failed("write file", path, EEXIST));
  if (!exists && !create && !create_new) return std::unexpected(failed("write file", path, ENOENT));
  if (exists && S_ISDIR(st.st_mode)) return std::unexpected(failed("write file", path, EISDIR));

  // Appending changes the file in place. A missing file that may not be created was refused above,
  // so O_CREAT is right for what remains.
  if (append) {
    Fd file{::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (!file) return std::unexpected(failed("write file", path, errno));
    std::size_t done = 0;
    // One write may take only part of the data; done marks where the next one continues.
    while (done < data.size()) {
      const auto n = ::write(file.get(), data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(failed("write file", path, errno));
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so success waits for its result.
    if (file.close() != 0) return std::unexpected(failed("write file", path, errno));
    return {};
  }
  // The parent must exist, as for any file write; only the file itself is replaced.
  const auto parent = fs::path(path).parent_path();
  struct stat pst{};
  if (::stat(parent.c_str(), &pst) != 0) return std::unexpected(failed("write file", path, errno));
  auto written = write_file_atomically(path, data);
  if (!written) return std::unexpected("Failed to write file " + path + ": " + written.error());
  // An explicit mode wins over the former permissions. Those come from st, filled before the file
  // was replaced; the mask drops the file type bits, so 0100644 becomes 0644.
  if (mode_arg.is_number_integer()) ::chmod(path.c_str(), static_cast<mode_t>(mode_arg.get<int>()) & 07777);
  else if (exists) ::chmod(path.c_str(), st.st_mode & 07777);
  return {};
}

// A body of a command on one "path", which the command's scope must allow. The router checks the
// scope first; checking here too keeps the plugin safe on its own.
using PathBody = std::function<CommandResult(const PluginCall&, const std::string&)>;

DeclaredCommandGroup<"fs">::Body within_scope(PathBody body) {
  return [body = std::move(body)](const PluginCall& call) -> CommandResult {
    auto path = arg_text(call, "path");
    if (!path) return std::unexpected(path.error());
    // A call without a scope is refused, not treated as unrestricted.
    if (call.scope == nullptr || !scope_allows_path(*call.scope, *path))
      return std::unexpected("forbidden path: " + *path);
    return body(call, *path);
  };
}

CommandResult read_file(const std::string& path, bool text) {
  auto bytes = read_all(path);
  if (!bytes) return std::unexpected(bytes.error());
  return text ? Json(std::move(*bytes)) : Json(base64_encode(*bytes));
}

CommandResult write_file(const PluginCall& call, const std::string& path, bool text) {
  const auto& data = arg_or_null(call.args, "data");
  if (!data.is_string())
    return std::unexpected("invalid args `data` for command `" + call.command + "`: expected a string");
  // Declared outside the branch because write gets a view into these bytes. For text the view
  // points straight into the call's arguments.
  std::optional<std::string> bytes;
  if (!text) {
    bytes = base64_decode(data.get_ref<const std::string&>());
    if (!bytes) return std::unexpected(std::string("invalid args `data` for command `write_file`: not base64"));
  }
  auto r = write(path, bytes ? std::string_view(*bytes) : std::string_view(data.get_ref<const std::string&>()),
                 arg_or_null(call.args, "options"));
  if (!r) return std::unexpected(r.error());
  return Json(nullptr);
}

CommandResult make_directory(const PluginCall& call, const std::string& path) {
  const auto& options = arg_or_null(call.args, "options");
  const auto& recursive = arg_or_null(options, "recursive");
  const auto& mode = arg_or_null(options, "mode");
  // mkdir narrows this mode further by the process umask.
  const mode_t m = mode.is_number_integer() ? static_cast<mode_t>(mode.get<int>()) & 07777 : 0777;
  if (recursive.is_boolean() && recursive.get<bool>()) {
    std::error_code ec;
    // Unlike the plain mkdir below, this reports no error when the folder already exists.
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(failed("create directory", path, ec.value()));
    return Json(nullptr);
  }
  if (::mkdir(path.c_str(), m) != 0) return std::unexpected(failed("create directory", path, errno));
  return Json(nullptr);
}

CommandResult read_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return std::unexpected(failed("read directory", path, errno));
  Json out = Json::array();
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat lst{}, st{};
    const auto full = (fs::path(path) / name).string();
    // lstat describes the entry itself and stat what it leads to. A link to a folder is therefore
    // both isSymlink and isDirectory, while a broken link is listed with isSymlink alone.
    const bool link = ::lstat(full.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
    const bool ok = ::stat(full.c_str(), &st) == 0;
    Json entry;
    entry["name"] = name;
    entry["isDirectory"] = ok && S_ISDIR(st.st_mode);
    entry["isFile"] = ok && S_ISREG(st.st_mode);
    entry["isSymlink"] = link;
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  return out;
}

CommandResult metadata(const std::string& path) {
  struct stat st{}, lst{};
  // stat follows links, so size, times and type are the target's, and a broken link is an error
  // here.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(failed("get metadata of", path, errno));
  const bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  Json out;
  out["isFile"] = S_ISREG(st.st_mode);
  out["isDirectory"] = S_ISDIR(st.st_mode);
  out["isSymlink"] = link;
  out["size"] = static_cast<std::uint64_t>(st.st_size);
  out["mtime"] = time_ms(st.st_mtim);
  out["atime"] = time_ms(st.st_atim);
  // struct stat carries no creation time on Linux.
  out["birthtime"] = nullptr;
  // Asks whether this process may write, which also covers cases the mode bits don't show, such as
  // a read-only mount.
  out["readonly"] = ::access(path.c_str(), W_OK) != 0;
  // Includes the file type bits: a regular file with 0644 gives 33188 (0100644).
  out["mode"] = static_cast<std::uint32_t>(st.st_mode);
  return out;
}

}  // namespace

FsPlugin::FsPlugin() {
  using Path = const std::string&;
  bind<"read_file">(within_scope([](const PluginCall&, Path path) { return read_file(path, false); }));
  bind<"read_text_file">(within_scope([](const PluginCall&, Path path) { return read_file(path, true); }));
  bind<"write_file">(within_scope([](const PluginCall& call, Path path) { return write_file(call, path, false); }));
  bind<"write_text_file">(within_scope([](const PluginCall& call, Path path) { return write_file(call, path, true); }));
  bind<"mkdir">(within_scope(make_directory));
  bind<"read_dir">(within_scope([](const PluginCall&, Path path) { return read_directory(path); }));
  bind<"stat">(within_scope([](const PluginCall&, Path path) { return metadata(path); }));
}

}  // namespace zentil::commands
