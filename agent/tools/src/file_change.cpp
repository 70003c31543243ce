/*
 * Reads, writes and deletes files for the tools that change them, and builds the permission
 * request that goes with such a change. A caller reads the present content through current_text,
 * describes the change with file_diff and edit_need, and after approval calls write_text or
 * remove_file. Both of these call the context's before_write hook, if set, before they touch the
 * disk. edit_need uses runs_code to pick out files that can make git or a shell run commands, and
 * asks for those under a kind of their own.
 */
#include "file_change.h"

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "agentry/tools/edit_match.h"
#include "agentry/tools/file_text.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/regular_file.h"
#include "tool_support.h"
#include "core/permission_rules.h"
#include "zentil/common/atomic_write.h"
#include "zentil/common/env.h"

namespace agentry::tools::detail {
namespace fs = std::filesystem;
using nlohmann::json;

// A missing file is not an error: it gives a Current with exists false, which lets callers plan a
// new file.
std::expected<Current, std::string> current_text(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec || !fs::exists(status)) {
    if (fs::is_symlink(status)) return std::unexpected(file.string() + " is a symbolic link to a missing target");
    return Current{};
  }
  if (fs::is_directory(file, ec)) return std::unexpected(file.string() + " is a directory, not a file");
  auto in = RegularFile::open(file);
  if (!in) return std::unexpected(in.error());
  // Checked before the content is read, so a huge file is not loaded into memory just to be
  // refused.
  if ((*in)->size() > kMaxEditBytes) return std::unexpected("File is too large to edit (over 10 MB): " + file.string());
  if (looks_binary(file)) return std::unexpected("Cannot edit binary file: " + file.string());
  std::ostringstream bytes;
  // For an empty file this inserts nothing and sets the fail bit of bytes. That does no harm, as
  // only str() is used afterwards and gives an empty text.
  bytes << (*in)->rdbuf();
  return Current{true, bytes.str()};
}

std::expected<void, std::string> write_text(const ToolContext& ctx, const fs::path& file, const std::string& text) {
  // Comes before the folders are made, so the hook sees the disk as it was. It has run even if a
  // later step fails.
  if (ctx.before_write) ctx.before_write(file);
  std::error_code ec;
  // Folders that are already there are no error, so ec alone tells of a failure and the returned
  // bool is not used.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("Cannot create folder " + file.parent_path().string() + ": " + ec.message());
  // A file there keeps its mode (a link's target's); a new one is 0644 less the umask. A link
  // at the name is replaced by the file, never written through.
  if (auto written = zentil::write_atomic(file, text); !written)
    return std::unexpected("Cannot write " + file.string() + ": " + written.error());
  return {};
}

std::expected<void, std::string> remove_file(const ToolContext& ctx, const fs::path& file) {
  if (ctx.before_write) ctx.before_write(file);
  std::error_code ec;
  // For a missing file, remove returns false and leaves ec clear, which is how the two messages
  // are told apart. A link is removed itself, not its target.
  if (!fs::remove(file, ec) || ec)
    return std::unexpected("Cannot delete " + file.string() + (ec ? ": " + ec.message() : ": it does not exist"));
  return {};
}

json file_diff(const std::string& relative, const std::string& before, const std::string& after) {
  // Counts come from whole lines, while before and after carry the full texts.
  const auto counts = count_changes(before, after);
  return {{"file", relative},
          {"before", before},
          {"after", after},
          {"additions", counts.additions},
          {"deletions", counts.deletions}};
}

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Compares whole path parts, so /h/.sshx is not below /h/.ssh, while the folder itself counts as
// below. It works on the names alone and resolves neither links nor "..".
bool below(const fs::path& folder, const fs::path& file) {
  if (folder.empty()) return false;
  auto f = folder.begin(), p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    if (p == file.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

// A part named .git counts at any depth and in any case, since some file systems treat .GIT as the
// same folder. Whole parts are compared, so .github does not match.
bool runs_code(const fs::path& file) {
  for (const auto& part : file)
    if (lower(part.string()) == ".git") return true;
  static const std::set<std::string> kNames = {".gitattributes", ".gitmodules", ".gitconfig", ".bashrc",
                                               ".bash_profile", ".bash_login", ".profile", ".zshrc",
                                               ".zprofile", ".zshenv", ".envrc"};
  // Only the last part is compared with the list: a file inside a folder called .profile is not
  // caught by it.
  if (kNames.contains(lower(file.filename().string()))) return true;
  const std::string home = zentil::env::get("HOME").value_or("");
  std::string config = zentil::env::get("XDG_CONFIG_HOME").value_or("");
  // An empty XDG_CONFIG_HOME is treated like an unset one. If HOME is missing too, config stays
  // empty and the folder tests are skipped.
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (!config.empty() && (below(fs::path(config) / "zentil", file) || below(fs::path(config) / "git", file))) return true;
  return !home.empty() && below(fs::path(home) / ".ssh", file);
}

PermissionNeed edit_need(const std::vector<fs::path>& files, const std::vector<std::string>& relative, json metadata) {
  std::vector<std::string> risky;
  for (const auto& file : files) {
    std::error_code ec;
    // Through a link the change lands in its target.
    const fs::path real = fs::weakly_canonical(file, ec);
    // Both paths are tested because either can matter: the name itself may be a protected one, or
    // it may lead into a protected folder. If resolving fails, the name as given decides alone.
    if (runs_code(file) || (!ec && runs_code(real))) risky.push_back(file.string());
  }
  // One such file puts the whole request under the protected kind, with all the relative paths as
  // patterns. "protected" lists only the risky files, while "command" names them all: for .envrc
  // and a.txt it reads "change .envrc, a.txt".
  if (!risky.empty()) {
    metadata["protected"] = risky;
    metadata["command"] = "change " + [&] {
      std::string joined;
      for (const auto& r : relative) joined += (joined.empty() ? "" : ", ") + r;
      return joined;
    }();
    metadata["reason"] = "These files can make git or the shell run commands";
    // A kind of its own, never remembered: each such change is shown again.
    return PermissionNeed{.kind = permission::kProtectedWrite, .patterns = relative, .always = {}, .metadata = std::move(metadata)};
  }
  std::vector<std::string> always;
  // Escaped because these strings are later read as patterns, and a file name may itself contain
  // pattern characters.
  for (const auto& r : relative) always.push_back(permission::escape_pattern(r));
  return PermissionNeed{.kind = "edit", .patterns = relative, .always = always, .metadata = std::move(metadata)};
}

// An absent and an empty path get the same message. Whether a path outside the working directory
// is accepted depends on the ctx passed in, which is why permissions and execute can differ for
// the same input.
std::expected<fs::path, std::string> target_path(const ToolContext& ctx, const json& input, const char* key) {
  std::string error;
  auto arg = string_arg(input, key, error);
  if (!error.empty()) return std::unexpected(error);
  if (!arg || arg->empty()) return std::unexpected(std::string("The '") + key + "' parameter is required");
  return resolve_for(ctx, *arg);
}

}  // namespace agentry::tools::detail
