#include "snapshot/git_tracker.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "zentil/common/atomic_write.h"
#include "zentil/common/log.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"

namespace agentry::snapshot {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr size_t kPathsPerCommand = 200;

struct Git {
  const fs::path& git_dir;
  const fs::path& directory;

  zentil::process::SpawnOptions spawn_options(std::vector<std::string> args) const {
    zentil::process::SpawnOptions options;
    options.program = "git";
    options.args = {"--git-dir", git_dir.string(), "--work-tree", directory.string(), "--literal-pathspecs",
                    "-c", "core.autocrlf=false", "-c", "core.quotepath=false", "-c", "core.fsmonitor=false",
                    "-c", "core.hooksPath=/dev/null", "-c", "gc.auto=0", "-c", "core.safecrlf=false"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    options.env_remove = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                          "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_NAMESPACE", "GIT_CEILING_DIRECTORIES"};
    options.cwd = directory;
    return options;
  }

  // One command fed `input` on its standard input; its standard output, or nothing.
  std::optional<std::string> feed(std::vector<std::string> args, const std::string& input) const {
    auto output = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    auto child = zentil::process::spawn(spawn_options(std::move(args)),
                                        [output, mutex](zentil::process::Stream stream, std::string_view piece) {
                                          if (stream != zentil::process::Stream::Stdout) return;
                                          std::lock_guard lock(*mutex);
                                          output->append(piece);
                                        });
    if (!child) return std::nullopt;
    (*child)->write_stdin(input);
    (*child)->close_stdin();
    auto status = (*child)->wait_for(120s);
    if (!status) {
      (*child)->kill();
      return std::nullopt;
    }
    (*child)->wait_output_for(10s);
    if (!status->success()) return std::nullopt;
    std::lock_guard lock(*mutex);
    return *output;
  }

  // One command fed `input`, its standard output handed to `on_output` piece by piece; false
  // when it could not run or failed.
  bool stream(std::vector<std::string> args, const std::string& input,
              std::function<void(std::string_view)> on_output) const {
    auto child = zentil::process::spawn(spawn_options(std::move(args)),
                                        [on_output = std::move(on_output)](zentil::process::Stream stream,
                                                                           std::string_view piece) {
                                          if (stream == zentil::process::Stream::Stdout) on_output(piece);
                                        });
    if (!child) return false;
    (*child)->write_stdin(input);
    (*child)->close_stdin();
    auto status = (*child)->wait_for(120s);
    if (!status) {
      (*child)->kill();
      (*child)->wait_output_for(10s);
      return false;
    }
    return (*child)->wait_output_for(10s) && status->success();
  }

  std::optional<zentil::process::RunResult> run(std::vector<std::string> args, size_t max_output = 64 << 20) const {
    const auto options = spawn_options(std::move(args));
    zentil::process::RunOptions run_options;
    run_options.limit = 120s;
    run_options.max_output = max_output;
    auto result = zentil::process::run(options, run_options);
    if (!result) {
      zentil::log::warn("agentry: git could not be started for snapshots: ", result.error());
      return std::nullopt;
    }
    return std::move(*result);
  }
};

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Paths git reports are relative and stay inside the folder; anything else is ignored.
bool safe_relative(const std::string& file) {
  if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
  for (const auto& part : fs::path(file))
    if (part == "..") return false;
  return true;
}

// The answers of `git cat-file --batch` as they arrive: "<object> <type> <size>\n<content>\n",
// or "<object> missing\n". Keeps the text of each blob up to `cap` bytes without a NUL byte;
// a larger or binary one is read past and kept as "".
class BatchAnswers {
 public:
  explicit BatchAnswers(size_t cap) : cap_(cap) {}

  void feed(std::string_view piece) {
    while (!piece.empty() && !broken_) {
      if (!in_content_) {
        const size_t end = piece.find('\n');
        header_.append(piece.substr(0, end));
        if (header_.size() > 4096) broken_ = true;
        if (end == std::string_view::npos) return;
        piece.remove_prefix(end + 1);
        start_content();
        continue;
      }
      const size_t take = std::min(left_, piece.size());
      if (keep_) content_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      left_ -= take;
      if (left_ == 0) finish_content();
    }
  }

  // Object → text, for the blobs that were there.
  std::map<std::string, std::string> texts;

 private:
  void start_content() {
    std::istringstream head(header_);
    header_.clear();
    std::string type;
    uint64_t size = 0;
    head >> object_ >> type;
    if (type == "missing") return;
    if (!(head >> size)) {
      broken_ = true;  // the answers cannot be followed past this
      return;
    }
    in_content_ = true;
    left_ = size + 1;  // and the closing "\n"
    keep_ = type == "blob" && size <= cap_;
    blob_ = type == "blob";
    content_.clear();
  }
  void finish_content() {
    in_content_ = false;
    if (!blob_) return;
    if (keep_) content_.pop_back();
    texts[object_] = keep_ && content_.find('\0') == std::string::npos ? std::move(content_) : std::string();
    content_.clear();
  }

  size_t cap_;
  std::string header_, object_, content_;
  size_t left_ = 0;
  bool in_content_ = false, keep_ = false, blob_ = false, broken_ = false;
};

// The object of one side of a `diff --raw` record, when it is a file's (not absent, not a
// submodule's commit).
std::optional<std::string> side_object(const std::string& mode, const std::string& object) {
  if (mode == "000000" || mode == "160000" || object.find_first_not_of('0') == std::string::npos) return std::nullopt;
  return object;
}

}  // namespace

GitTracker::GitTracker(fs::path git_dir, fs::path directory) : git_dir_(std::move(git_dir)), directory_(std::move(directory)) {}

bool GitTracker::is_state(const std::string& state) {
  return state.size() >= 40 && std::all_of(state.begin(), state.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool GitTracker::ensure_repository() {
  if (ready_) return true;
  std::error_code ec;
  Git git{git_dir_, directory_};
  if (!fs::exists(git_dir_ / "HEAD", ec)) {
    fs::create_directories(git_dir_, ec);
    if (ec) return false;
    fs::permissions(git_dir_, fs::perms::owner_all, ec);
    auto init = git.run({"init", "--quiet"});
    if (!init || !init->succeeded()) {
      zentil::log::warn("agentry: could not create the snapshot repository ", git_dir_.string(), ": ",
                        init ? init->stderr_bytes : "");
      return false;
    }
  }
  // Only this process uses the repository, one command at a time: a lock left there is from a
  // git the previous run's stop killed, and would make every later state a stale one.
  fs::remove(git_dir_ / "index.lock", ec);
  // The project's own exclusions apply to its snapshots too.
  const fs::path project_exclude = directory_ / ".git" / "info" / "exclude";
  fs::create_directories(git_dir_ / "info", ec);
  if (fs::is_regular_file(project_exclude, ec)) fs::copy_file(project_exclude, git_dir_ / "info" / "exclude", fs::copy_options::overwrite_existing, ec);
  ready_ = true;
  return true;
}

std::optional<std::string> GitTracker::track() {
  std::lock_guard lock(mutex_);
  last_diff_.reset();
  if (!ensure_repository()) return std::nullopt;
  Git git{git_dir_, directory_};
  auto add = git.run({"add", "--all", "--ignore-errors", "--", "."});
  if (!add) return std::nullopt;
  // An unreadable file makes add report failure but the others are staged.
  auto tree = git.run({"write-tree"});
  if (!tree || !tree->succeeded()) return std::nullopt;
  std::string hash(zentil::text::trim(tree->stdout_bytes));
  if (!is_state(hash)) return std::nullopt;
  return hash;
}

std::vector<std::string> GitTracker::changed(const std::string& from, const std::string& to) {
  if (!is_state(from) || !is_state(to) || from == to) return {};
  std::lock_guard lock(mutex_);
  if (!ensure_repository()) return {};
  auto out = Git{git_dir_, directory_}.run({"diff", "--no-renames", "--no-ext-diff", "--name-only", "-z", from, to});
  if (!out || !out->succeeded()) return {};
  auto files = split_nul(out->stdout_bytes);
  std::erase_if(files, [](const std::string& f) { return !safe_relative(f); });
  return files;
}

// One `git diff` gives each file's line counts and the objects of both sides; one `cat-file
// --batch` gives the texts of those objects. No child per file.
std::vector<FileDiff> GitTracker::diff(const std::string& from, const std::string& to) {
  if (!is_state(from) || !is_state(to) || from == to) return {};
  std::lock_guard lock(mutex_);
  if (last_diff_ && last_diff_->from == from && last_diff_->to == to) return last_diff_->diffs;
  if (!ensure_repository()) return {};
  Git git{git_dir_, directory_};
  auto out = git.run({"diff", "--no-renames", "--no-ext-diff", "--raw", "--no-abbrev", "--numstat", "-z", from, to});
  if (!out || !out->succeeded()) return {};
  // The raw records come first (":<mode> <mode> <object> <object> <status>", then the path),
  // then the counts ("<additions>\t<deletions>\t<path>"; "-\t-\t" for a binary file).
  struct Sides {
    std::optional<std::string> before, after;
  };
  std::map<std::string, Sides> sides;
  std::vector<FileDiff> diffs;
  std::vector<std::optional<std::string>> before_objects, after_objects;  // per diff
  const auto records = split_nul(out->stdout_bytes);
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& record = records[i];
    if (record.starts_with(':')) {
      if (i + 1 >= records.size()) break;
      std::istringstream head(record.substr(1));
      std::string mode_a, mode_b, object_a, object_b;
      head >> mode_a >> mode_b >> object_a >> object_b;
      sides[records[++i]] = {side_object(mode_a, object_a), side_object(mode_b, object_b)};
      continue;
    }
    const auto t1 = record.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : record.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    FileDiff d;
    d.file = record.substr(t2 + 1);
    if (!safe_relative(d.file)) continue;
    const auto adds = record.substr(0, t1), dels = record.substr(t1 + 1, t2 - t1 - 1);
    Sides objects;
    if (adds != "-") {
      d.additions = std::stoi(adds);
      d.deletions = std::stoi(dels);
      if (auto it = sides.find(d.file); it != sides.end()) objects = it->second;
    }
    before_objects.push_back(std::move(objects.before));
    after_objects.push_back(std::move(objects.after));
    diffs.push_back(std::move(d));
  }
  std::set<std::string> wanted;
  for (const auto* list : {&before_objects, &after_objects})
    for (const auto& object : *list)
      if (object) wanted.insert(*object);
  if (!wanted.empty()) {
    std::string request;
    for (const auto& object : wanted) request += object + "\n";
    // Shared with the reader of the child's output, which may outlive a child that hung.
    auto answers = std::make_shared<BatchAnswers>(kMaxDiffSide);
    const bool read = git.stream({"cat-file", "--batch"}, request, [answers](std::string_view piece) { answers->feed(piece); });
    const auto text_of = [&answers](const std::optional<std::string>& object) {
      if (!object) return std::string();
      const auto it = answers->texts.find(*object);
      return it == answers->texts.end() ? std::string() : it->second;
    };
    for (size_t i = 0; read && i < diffs.size(); ++i) {
      diffs[i].before = text_of(before_objects[i]);
      diffs[i].after = text_of(after_objects[i]);
    }
  }
  // A turn's diff and the session's are often the same pair of states: the second is not
  // worked out again. Only a modest one is kept.
  size_t bytes = 0;
  for (const auto& d : diffs) bytes += d.before.size() + d.after.size() + d.file.size();
  if (bytes <= kKeptDiffBytes) last_diff_ = KeptDiff{from, to, diffs};
  else last_diff_.reset();
  return diffs;
}

std::vector<std::string> GitTracker::differing(const std::string& state, const std::string& now,
                                               const std::vector<std::string>& files) {
  if (state == now && is_state(state)) return {};
  if (!is_state(state) || !is_state(now)) return files;
  std::lock_guard lock(mutex_);
  if (!ensure_repository()) return files;
  auto out = Git{git_dir_, directory_}.run({"diff", "--no-renames", "--no-ext-diff", "--name-only", "-z", state, now});
  if (!out || !out->succeeded()) return files;
  const auto listed = split_nul(out->stdout_bytes);
  const std::set<std::string> changed(listed.begin(), listed.end());
  std::vector<std::string> result;
  for (const auto& file : files)
    if (changed.contains(file)) result.push_back(file);
  return result;
}

namespace {

// An entry of `git ls-tree -l`.
struct TreeEntry {
  std::string mode, object;
  uint64_t size = 0;
};

// Whether a folder on the way from `root` to `file` is (now) a symbolic link or not a folder:
// writing there could land outside the folder.
bool path_leaves(const fs::path& root, const std::string& file) {
  fs::path at = root;
  const fs::path relative(file);
  for (auto it = relative.begin(); it != relative.end() && std::next(it) != relative.end(); ++it) {
    at /= *it;
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    if (ec || !fs::exists(status)) return false;  // created on the way
    if (fs::is_symlink(status) || !fs::is_directory(status)) return true;
  }
  return false;
}

// Replaces `path` whole with a regular file (or a symbolic link, for git's mode 120000).
std::expected<void, std::string> put_file(const fs::path& path, const std::string& mode, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("its folder could not be made: " + ec.message());
  if (mode == "120000") return zentil::write_symlink_atomic(path, content);
  zentil::AtomicWriteOptions options{.durable = false};
  const bool executable = mode == "100755";
  options.new_file_mode = executable ? 0755 : 0644;
  if (struct stat st {}; ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const mode_t bits = st.st_mode & 07777;
    options.mode = executable ? (bits | ((bits & 0444) >> 2)) : (bits & ~mode_t{0111});
  }
  return zentil::write_atomic(path, content, options);
}

}  // namespace

std::vector<Kept> GitTracker::restore(const std::string& state, const std::vector<std::string>& files) {
  std::vector<Kept> kept;
  if (files.empty()) return kept;
  const auto keep_all = [&](const std::vector<std::string>& which, const std::string& reason) {
    for (const auto& file : which) kept.push_back({file, reason});
  };
  if (!is_state(state)) {
    keep_all(files, "its earlier version is not in the snapshots");
    return kept;
  }
  std::lock_guard lock(mutex_);
  if (!ensure_repository()) {
    keep_all(files, "the snapshots could not be opened");
    return kept;
  }
  // No git command writes into the folder: each file is read from the snapshots and renamed into
  // place by this process, so a stop at any point leaves every file whole.
  Git git{git_dir_, directory_};
  for (size_t at = 0; at < files.size(); at += kPathsPerCommand) {
    std::vector<std::string> batch;
    for (size_t i = at; i < std::min(files.size(), at + kPathsPerCommand); ++i)
      if (safe_relative(files[i])) batch.push_back(files[i]);
    if (batch.empty()) continue;
    std::vector<std::string> args = {"ls-tree", "-r", "-z", "-l", state, "--"};
    args.insert(args.end(), batch.begin(), batch.end());
    auto listed = git.run(args);
    if (!listed || !listed->succeeded()) {
      keep_all(batch, "its earlier version could not be read from the snapshots");
      continue;
    }
    // "<mode> <type> <object> <size>\t<path>"
    std::map<std::string, TreeEntry> entries;
    for (const auto& record : split_nul(listed->stdout_bytes)) {
      const auto tab = record.find('\t');
      if (tab == std::string::npos) continue;
      std::istringstream head(record.substr(0, tab));
      TreeEntry entry;
      std::string type, size;
      head >> entry.mode >> type >> entry.object >> size;
      if (type != "blob") continue;
      entry.size = std::strtoull(size.c_str(), nullptr, 10);
      entries[record.substr(tab + 1)] = std::move(entry);
    }
    std::vector<std::string> wanted;
    for (const auto& file : batch) {
      if (path_leaves(directory_, file)) {
        kept.push_back({file, "a folder on its path is now a symbolic link or a file; not written"});
        continue;
      }
      if (entries.contains(file)) {
        wanted.push_back(file);
        continue;
      }
      std::error_code ec;
      fs::remove(directory_ / file, ec);
      if (ec) kept.push_back({file, "it could not be deleted: " + ec.message()});
    }
    // Contents in batches of about 32 MB; each answer is "<object> blob <size>\n<content>\n".
    for (size_t from = 0; from < wanted.size();) {
      size_t to = from;
      uint64_t bytes = 0;
      std::string request;
      while (to < wanted.size() && (to == from || bytes + entries[wanted[to]].size <= (32u << 20))) {
        bytes += entries[wanted[to]].size;
        request += entries[wanted[to]].object + "\n";
        ++to;
      }
      const auto contents = git.feed({"cat-file", "--batch"}, request);
      size_t pos = 0;
      for (size_t i = from; i < to; ++i) {
        const std::string& file = wanted[i];
        const TreeEntry& entry = entries[file];
        const size_t header_end = contents ? contents->find('\n', pos) : std::string::npos;
        if (header_end == std::string::npos || header_end + 1 + entry.size > contents->size() ||
            !contents->substr(pos, header_end - pos).starts_with(entry.object + " blob ")) {
          kept.push_back({file, "its earlier version could not be read from the snapshots"});
          // "<object> missing" takes one line; after anything else the answers cannot be followed.
          if (header_end != std::string::npos && contents->substr(pos, header_end - pos).ends_with(" missing"))
            pos = header_end + 1;
          else if (contents)
            pos = contents->size();
          continue;
        }
        const std::string content = contents->substr(header_end + 1, entry.size);
        pos = header_end + 1 + entry.size + 1;
        if (auto written = put_file(directory_ / file, entry.mode, content); !written) {
          zentil::log::warn("agentry: could not restore ", file, ": ", written.error());
          kept.push_back({file, "it could not be written back: " + written.error()});
        }
      }
      from = to;
    }
  }
  return kept;
}

std::vector<std::string> GitTracker::left_out(const std::vector<std::string>& files) {
  std::vector<std::string> out, asked;
  for (const auto& file : files) {
    if (!safe_relative(file)) continue;
    bool in_git = false;
    for (const auto& part : fs::path(file)) in_git |= part == ".git";
    if (in_git) out.push_back(file);
    else asked.push_back(file);
  }
  if (asked.empty()) return out;
  std::lock_guard lock(mutex_);
  if (!ensure_repository()) return out;
  Git git{git_dir_, directory_};
  for (size_t at = 0; at < asked.size(); at += kPathsPerCommand) {
    std::vector<std::string> args = {"ls-files", "-z", "--others", "--ignored", "--exclude-standard", "--"};
    args.insert(args.end(), asked.begin() + static_cast<std::ptrdiff_t>(at),
                asked.begin() + static_cast<std::ptrdiff_t>(std::min(asked.size(), at + kPathsPerCommand)));
    if (const auto listed = git.run(args); listed && listed->succeeded())
      for (auto& file : split_nul(listed->stdout_bytes)) out.push_back(std::move(file));
  }
  return out;
}

}  // namespace agentry::snapshot
