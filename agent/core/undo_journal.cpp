/*
 * Keeps one JSON record per session of a file operation in progress, so that an undo cut off by a
 * stop can be found and finished later. `begin` has to succeed before `apply` touches a file, and
 * `end` removes the record once the work is over. After a restart, `unfinished` gives back the
 * records still there and `resume` completes each one, leaving alone files that were changed in
 * between. `apply` and `resume` both return the files they left as they were, with the reason, and
 * both clear emptied folders last.
 */
#include "core/undo_journal.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "zentil/common/atomic_write.h"
#include "zentil/common/log.h"

namespace agentry {
namespace fs = std::filesystem;

namespace {

// Whether a relative path stays inside the folder.
bool inside(const std::string& relative) {
  // The test reads the text alone, not the disk: "a/../b" is refused although it would end up
  // inside.
  const fs::path path(relative);
  if (relative.empty() || path.is_absolute()) return false;
  return std::ranges::none_of(path, [](const fs::path& part) { return part == ".."; });
}

json to_json(const FileOperation& op) {
  json groups = json::array();
  for (const auto& group : op.groups) groups.push_back({{"state", group.state}, {"files", group.files}});
  // A missing `revert` is stored as null, which `from_json` reads back as missing. The keys must
  // match the ones read there.
  return {{"sessionID", op.session_id}, {"projectID", op.project_id}, {"directory", op.directory},
          {"from", op.from},           {"groups", groups},            {"folders", op.folders},
          {"revert", op.revert ? *op.revert : json()}};
}

// `at` and `get` throw on a missing key or a wrong type, so a damaged record gives nullopt and
// never a half-filled operation.
std::optional<FileOperation> from_json(const json& record) {
  if (!record.is_object()) return std::nullopt;
  try {
    FileOperation op;
    op.session_id = record.at("sessionID").get<std::string>();
    op.project_id = record.at("projectID").get<std::string>();
    op.directory = record.at("directory").get<std::string>();
    op.from = record.at("from").get<std::string>();
    for (const auto& group : record.at("groups"))
      op.groups.push_back({group.at("state").get<std::string>(), group.at("files").get<std::vector<std::string>>()});
    op.folders = record.at("folders").get<std::vector<std::string>>();
    if (!record.at("revert").is_null()) op.revert = record.at("revert");
    return op;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

// Folders the agent made that the operation left empty go; a folder with anything in it stays.
void remove_empty(const FileOperation& op) {
  const fs::path root(op.directory);
  // The list's order counts: for "a/b" then "a" both can go, but with "a" first it still holds "b"
  // when looked at, and stays.
  for (const auto& folder : op.folders) {
    if (!inside(folder)) continue;
    const fs::path path = root / folder;
    std::error_code ec;
    // `symlink_status` doesn't follow links, so a link to a folder is left in place.
    if (!fs::is_directory(fs::symlink_status(path, ec)) || !fs::is_empty(path, ec) || ec) continue;
    fs::remove(path, ec);
  }
}

// Temporary files a write cut off by the stop left beside the operation's files.
void remove_leftovers(const FileOperation& op) {
  const fs::path root(op.directory);
  std::set<fs::path> folders;
  std::set<std::string> prefixes;
  for (const auto& group : op.groups)
    for (const auto& file : group.files)
      if (inside(file)) {
        const fs::path path = root / file;
        folders.insert(path.parent_path());
        // For "src/a.txt" the prefix is the root plus "src/.a.txt.tmp-". The exact length asked
        // for below spares a file such as ".a.txt.tmp-old".
        prefixes.insert((path.parent_path() / ("." + path.filename().string() + ".tmp-")).string());
      }
  for (const auto& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) continue;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().string();
      // The temporary names end in 12 random characters.
      for (const auto& prefix : prefixes)
        if (name.size() == prefix.size() + 12 && name.starts_with(prefix)) {
          std::error_code ignored;
          fs::remove(entry.path(), ignored);
        }
    }
  }
}

}  // namespace

bool FileOperation::empty() const {
  return folders.empty() && std::ranges::all_of(groups, [](const Group& g) { return g.files.empty(); });
}

fs::path UndoJournal::file_of(const std::string& session_id) const {
  std::string name;
  // Separators and dots become "_", so the name can't lead out of `folder_`: "a/b" gives
  // "a_b.json". The cast is needed because `isalnum` is undefined for negative values.
  for (char c : session_id) name += std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ? c : '_';
  return folder_ / (name + ".json");
}

std::expected<void, std::string> UndoJournal::begin(const FileOperation& operation) {
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return std::unexpected(ec.message());
  auto written = zentil::write_atomic(file_of(operation.session_id), to_json(operation).dump(),
                                      zentil::AtomicWriteOptions{.mode = 0600});
  if (!written) return std::unexpected(written.error());
  return {};
}

void UndoJournal::end(const std::string& session_id) {
  std::error_code ec;
  // Removing a file that isn't there sets no error, so a second `end` is silent.
  fs::remove(file_of(session_id), ec);
  if (ec) zentil::log::warn("agentry: could not remove the finished undo record of ", session_id, ": ", ec.message());
}

std::vector<FileOperation> UndoJournal::unfinished() {
  std::vector<FileOperation> out;
  std::error_code ec;
  // If the folder can't be opened, for instance before the first `begin`, the loop has no entries
  // and the result is empty.
  for (const auto& entry : fs::directory_iterator(folder_, ec)) {
    if (entry.path().extension() != ".json") continue;
    std::optional<FileOperation> op;
    if (const auto text = read_file(entry.path()))
      if (const auto record = parse_json(*text)) op = from_json(*record);
    // A record must lie under the name its own session id gives, or `end` would remove another
    // path and this one would turn up again.
    if (op && file_of(op->session_id) == entry.path()) {
      out.push_back(std::move(*op));
      continue;
    }
    back_up_unreadable(entry.path(), "not an undo record");
    std::error_code ignored;
    fs::remove(entry.path(), ignored);
  }
  return out;
}

std::vector<snapshot::Kept> UndoJournal::apply(const FileOperation& op, snapshot::Tracker& files) {
  std::vector<snapshot::Kept> kept;
  for (const auto& group : op.groups)
    for (auto& k : files.restore(group.state, group.files)) kept.push_back(std::move(k));
  remove_empty(op);
  return kept;
}

std::vector<snapshot::Kept> UndoJournal::resume(const FileOperation& op, snapshot::Tracker& files) {
  std::vector<snapshot::Kept> kept;
  // Leftovers go first, so they are no longer on disk when `track` looks at the folder.
  remove_leftovers(op);
  const auto now = files.track();
  for (const auto& group : op.groups) {
    if (group.files.empty()) continue;
    // Without all three states a finished file can't be told from one changed since, so the whole
    // group is reported and not touched.
    if (!now || !files.knows(group.state) || !files.knows(op.from)) {
      for (const auto& file : group.files)
        kept.push_back({file, "the undo was cut off by a stop of the agent server and could not be finished; "
                              "kept as it was left"});
      continue;
    }
    // Say the target is A and the state before was B. A file now at A is done, one at B is still
    // pending and gets restored, and one at C was changed by something else and is kept.
    const auto not_done = files.differing(group.state, *now, group.files);
    const auto moved = files.differing(op.from, *now, not_done);
    const std::set<std::string> changed(moved.begin(), moved.end());
    std::vector<std::string> pending;
    for (const auto& file : not_done) {
      if (changed.contains(file)) kept.push_back({file, "changed while the undo was cut off; kept as it is"});
      else pending.push_back(file);
    }
    for (auto& k : files.restore(group.state, pending)) kept.push_back(std::move(k));
  }
  remove_empty(op);
  return kept;
}

}  // namespace agentry
