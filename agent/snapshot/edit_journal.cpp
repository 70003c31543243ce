/*
 * Answers which files tools changed between two numbered marks, and puts files back, from a list
 * of saved contents. before_write has to run ahead of each tool write, because record saves what
 * is on disk at that moment; track then begins the next mark and saves what those writes left. The
 * comparing and restoring methods turn state strings into marks with own_mark and look up a file's
 * text with content_at. The counter, the entries and the unsettled set share one mutex, which the
 * private helpers that touch them expect to be held already.
 */
#include "snapshot/edit_journal.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

#include "zentil/common/atomic_write.h"
#include "zentil/common/random_token.h"

namespace agentry::snapshot {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "journal:";
// A file bigger than this is not recorded; it cannot be brought back.
constexpr uintmax_t kMaxRecorded = 16 << 20;

// "journal:<token>:<mark>" → the token and the mark.
std::optional<std::pair<std::string, uint64_t>> parse(const std::string& state) {
  if (!state.starts_with(kPrefix)) return std::nullopt;
  const auto colon = state.rfind(':');
  // The prefix is 8 characters with its own colon at index 7. A last colon at 7 means there is no
  // second one, at 8 that the token is empty; both are refused.
  if (colon < kPrefix.size() + 1) return std::nullopt;
  const std::string token = state.substr(kPrefix.size(), colon - kPrefix.size());
  const std::string digits = state.substr(colon + 1);
  // Any 19-digit number fits in uint64_t, so stoull below cannot go out of range.
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos ||
      token.find_first_not_of("0123456789abcdef") != std::string::npos)
    return std::nullopt;
  return std::make_pair(token, std::stoull(digits));
}

}  // namespace

EditJournal::EditJournal(fs::path directory)
    : directory_(std::move(directory)), prefix_(std::string(kPrefix) + zentil::random::token(16, zentil::random::kHex) + ":") {}

bool EditJournal::is_state(const std::string& state) { return parse(state).has_value(); }

std::optional<uint64_t> EditJournal::own_mark(const std::string& state) const {
  if (!state.starts_with(prefix_)) return std::nullopt;
  const auto parsed = parse(state);
  if (!parsed) return std::nullopt;
  return parsed->second;
}

bool EditJournal::knows(const std::string& state) { return own_mark(state).has_value(); }

std::optional<std::string> EditJournal::track() {
  std::lock_guard lock(mutex_);
  // The mark rises first, so the contents saved below belong to the new mark and content_at finds
  // them for it.
  ++mark_;
  // What the tools left in the files they wrote since.
  for (const auto& file : unsettled_) entries_.push_back(capture(mark_, file, false));
  unsettled_.clear();
  return prefix_ + std::to_string(mark_);
}

std::optional<std::string> EditJournal::read_now(const std::string& file) const {
  std::error_code ec;
  const fs::path path = directory_ / file;
  // symlink_status does not follow links, so a symbolic link gives nothing, like an absent file.
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

EditJournal::Entry EditJournal::capture(uint64_t mark, const std::string& relative, bool written) const {
  std::error_code ec;
  // For a missing file this sets ec, and the entry then says "known, with no content" rather than
  // too big.
  const auto size = fs::file_size(directory_ / relative, ec);
  if (!ec && size > kMaxRecorded) return {mark, relative, std::nullopt, written, true};
  return {mark, relative, read_now(relative), written};
}

void EditJournal::record(const std::string& relative) {
  unsettled_.insert(relative);
  // Entries are in mark order, so the backward search can stop at the first older mark.
  for (auto it = entries_.rbegin(); it != entries_.rend() && it->mark == mark_; ++it)
    if (it->file == relative) {
      // This mark already knows the file's earlier content.
      it->written = true;
      return;
    }
  entries_.push_back(capture(mark_, relative, true));
}

void EditJournal::before_write(const fs::path& file) {
  // Works on the path text alone, so the file need not exist yet.
  const auto relative = file.lexically_normal().lexically_relative(directory_.lexically_normal());
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return;  // outside the folder
  std::lock_guard lock(mutex_);
  record(relative.generic_string());
}

EditJournal::Content EditJournal::content_at(const std::string& file, uint64_t mark) const {
  // The content before the next write at or after the mark; else what the last write left;
  // else (never written) the file as it is.
  const Entry* last = nullptr;
  for (const auto& e : entries_) {
    if (e.file != file) continue;
    // With "x" saved at mark 1 and "y" at mark 2, mark 1 gives "x", mark 2 gives "y", and mark 3
    // falls through to the last entry, "y".
    if (e.mark >= mark) return {!e.too_big, e.content};
    last = &e;
  }
  if (last) return {!last->too_big, last->content};
  return {true, read_now(file)};
}

std::vector<std::string> EditJournal::changed(const std::string& from, const std::string& to) {
  const auto a = own_mark(from), b = own_mark(to);
  if (!a || !b || *a >= *b) return {};
  std::lock_guard lock(mutex_);
  std::set<std::string> files;
  for (const auto& e : entries_)
    if (e.written && e.mark >= *a && e.mark < *b) files.insert(e.file);
  return {files.begin(), files.end()};
}

std::vector<FileDiff> EditJournal::diff(const std::string& from, const std::string& to) {
  std::vector<FileDiff> out;
  // changed takes the mutex itself, so it must be called before the lock below. A non-empty answer
  // also proves that both states parse, which the dereferences rely on.
  const auto files = changed(from, to);
  if (files.empty()) return out;
  const uint64_t a = *own_mark(from), b = *own_mark(to);
  std::lock_guard lock(mutex_);
  for (const auto& file : files) {
    FileDiff d{.file = file};
    const auto before = content_at(file, a);
    const auto after = content_at(file, b);
    // A file written but left with the same text is dropped; one with an unknown side stays, shown
    // with that side empty.
    if (before.known && after.known && before.text == after.text) continue;
    d.before = before.text.value_or("");
    d.after = after.text.value_or("");
    const bool binary = d.before.find('\0') != std::string::npos || d.after.find('\0') != std::string::npos;
    if (!binary) std::tie(d.additions, d.deletions) = count_line_changes(d.before, d.after);
    if (binary || d.before.size() > kMaxDiffSide) d.before.clear();
    if (binary || d.after.size() > kMaxDiffSide) d.after.clear();
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> EditJournal::differing(const std::string& state, const std::string& now,
                                                const std::vector<std::string>& files) {
  const auto a = own_mark(state), b = own_mark(now);
  // States that cannot be compared count every file as differing.
  if (!a || !b) return files;
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& file : files) {
    // The latest mark is the folder as it is, with whatever the user did by hand.
    const auto then = content_at(file, *a);
    Content later;
    if (*b == mark_) {
      const auto now_entry = capture(*b, file, false);
      later = {!now_entry.too_big, now_entry.content};
    } else {
      later = content_at(file, *b);
    }
    if (!then.known || !later.known || then.text != later.text) out.push_back(file);
  }
  return out;
}

std::vector<Kept> EditJournal::restore(const std::string& state, const std::vector<std::string>& files) {
  std::vector<Kept> kept;
  const auto mark = own_mark(state);
  if (!mark) {
    for (const auto& file : files) kept.push_back({file, "its earlier version was recorded before the agent server restarted"});
    return kept;
  }
  std::lock_guard lock(mutex_);
  for (const auto& file : files) {
    const fs::path rel(file);
    // Normalizing first exposes a path that climbs out: "a/../../b" becomes "../b".
    if (rel.is_absolute() || rel.empty() || *rel.lexically_normal().begin() == "..") continue;
    // Must come before record. If the last entry is "y" at mark 2 and the user has since typed
    // "z", restoring the current mark 3 finds "y" here; after record it would find the new "z"
    // entry and change nothing.
    const auto target = content_at(file, *mark);
    if (!target.known) {
      kept.push_back({file, "it was too large to keep a copy of"});
      continue;
    }
    record(file);  // what is there now, so that a later restore can bring it back
    std::error_code ec;
    const fs::path path = directory_ / rel;
    // No text means the file did not exist at that mark, so it is deleted. If it is already gone,
    // remove sets no error and nothing is reported.
    if (!target.text) {
      if (fs::remove(path, ec); ec) kept.push_back({file, "it could not be deleted: " + ec.message()});
      continue;
    }
    fs::create_directories(path.parent_path(), ec);
    if (auto written = zentil::write_atomic(path, *target.text, {.durable = false}); !written)
      kept.push_back({file, "it could not be written back: " + written.error()});
  }
  return kept;
}

}  // namespace agentry::snapshot
