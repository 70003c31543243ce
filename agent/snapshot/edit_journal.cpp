#include "snapshot/edit_journal.h"

#include <fstream>
#include <iterator>
#include <set>

namespace agentry::snapshot {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "journal:";
// A file bigger than this is not recorded; it cannot be brought back.
constexpr uintmax_t kMaxRecorded = 16 << 20;

std::optional<uint64_t> mark_of(const std::string& state) {
  if (!state.starts_with(kPrefix)) return std::nullopt;
  try {
    size_t used = 0;
    const auto text = state.substr(std::char_traits<char>::length(kPrefix));
    const auto value = std::stoull(text, &used);
    if (used != text.size()) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool EditJournal::is_state(const std::string& state) { return mark_of(state).has_value(); }

std::optional<std::string> EditJournal::track() {
  std::lock_guard lock(mutex_);
  return kPrefix + std::to_string(++mark_);
}

std::optional<std::string> EditJournal::read_now(const std::string& file) const {
  std::error_code ec;
  const fs::path path = directory_ / file;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void EditJournal::record(const std::string& relative) {
  for (auto it = entries_.rbegin(); it != entries_.rend() && it->mark == mark_; ++it)
    if (it->file == relative) return;  // this mark already knows the file's earlier content
  std::error_code ec;
  const auto size = fs::file_size(directory_ / relative, ec);
  if (!ec && size > kMaxRecorded) return;
  entries_.push_back({mark_, relative, read_now(relative)});
}

void EditJournal::before_write(const fs::path& file) {
  const auto relative = file.lexically_normal().lexically_relative(directory_.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return;  // outside the folder
  std::lock_guard lock(mutex_);
  record(relative.generic_string());
}

std::optional<std::string> EditJournal::content_at(const std::string& file, uint64_t mark) const {
  for (const auto& e : entries_)
    if (e.mark >= mark && e.file == file) return e.content;
  return read_now(file);
}

std::vector<std::string> EditJournal::changed(const std::string& from, const std::string& to) {
  const auto a = mark_of(from), b = mark_of(to);
  if (!a || !b || *a >= *b) return {};
  std::lock_guard lock(mutex_);
  std::set<std::string> files;
  for (const auto& e : entries_)
    if (e.mark >= *a && e.mark < *b) files.insert(e.file);
  return {files.begin(), files.end()};
}

std::vector<FileDiff> EditJournal::diff(const std::string& from, const std::string& to) {
  std::vector<FileDiff> out;
  const auto files = changed(from, to);
  std::lock_guard lock(mutex_);
  for (const auto& file : files) {
    FileDiff d{.file = file};
    const auto before = content_at(file, *mark_of(from));
    const auto after = content_at(file, *mark_of(to));
    if (before == after) continue;
    d.before = before.value_or("");
    d.after = after.value_or("");
    const bool binary = d.before.find('\0') != std::string::npos || d.after.find('\0') != std::string::npos;
    if (!binary) std::tie(d.additions, d.deletions) = count_line_changes(d.before, d.after);
    if (binary || d.before.size() > kMaxDiffSide) d.before.clear();
    if (binary || d.after.size() > kMaxDiffSide) d.after.clear();
    out.push_back(std::move(d));
  }
  return out;
}

void EditJournal::restore(const std::string& state, const std::vector<std::string>& files) {
  const auto mark = mark_of(state);
  if (!mark) return;
  std::lock_guard lock(mutex_);
  for (const auto& file : files) {
    const fs::path rel(file);
    if (rel.is_absolute() || rel.empty() || *rel.lexically_normal().begin() == "..") continue;
    const auto target = content_at(file, *mark);
    record(file);  // what is there now, so that a later restore can bring it back
    std::error_code ec;
    const fs::path path = directory_ / rel;
    if (!target) {
      fs::remove(path, ec);
      continue;
    }
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *target;
  }
}

}  // namespace agentry::snapshot
