// apply_patch: adds, updates, deletes and moves files from one "*** Begin Patch" envelope.
// Every change is worked out before the first file is touched, so a patch that does not apply
// changes nothing.

#include <algorithm>
#include <sstream>

#include "agentry/tools/acting_tools.h"
#include "agentry/tools/path_guard.h"
#include "file_change.h"
#include "tool_support.h"
#include "zentil/common/text.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One place of change in an updated file. Unchanged context lines stand in both old_lines and
// new_lines, so replacing the first list with the second keeps them. With old_lines empty the
// chunk is a pure insertion.
struct Chunk {
  std::string context;  // text after "@@", may be empty
  std::vector<std::string> old_lines, new_lines;
  // Ties the chunk to the last lines of the file, so a block that also occurs higher up is not
  // picked.
  bool end_of_file = false;
};

// One file header of the patch with what follows it: content is filled for Add, chunks and the
// optional move_to for Update, and Delete needs the path alone.
struct Hunk {
  enum class Type { Add, Update, Delete } type = Type::Add;
  std::string path, move_to;
  std::string content;  // add
  std::vector<Chunk> chunks;
};

// Splits on "\n" and drops a carriage return before it, so patch and file lines compare alike. A
// final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Reads the envelope in a single pass, with i always on the next unread line. It checks form only;
// whether the files exist and the old lines match is left to plan.
std::expected<std::vector<Hunk>, std::string> parse_patch(const std::string& text) {
  auto lines = lines_of(text);
  while (!lines.empty() && zentil::text::trim(lines.back()).empty()) lines.pop_back();
  size_t i = 0;
  while (i < lines.size() && zentil::text::trim(lines[i]).empty()) ++i;
  if (i >= lines.size() || zentil::text::trim(lines[i]) != "*** Begin Patch")
    return std::unexpected("The patch must start with '*** Begin Patch'");
  if (zentil::text::trim(lines.back()) != "*** End Patch") return std::unexpected("The patch must end with '*** End Patch'");
  // Index of the "*** End Patch" line. Every loop below stops at it, so the end marker is never
  // taken for a line of a hunk.
  const size_t end = lines.size() - 1;
  ++i;
  std::vector<Hunk> hunks;
  // Writes `out` only when the prefix matches, so a failed try leaves h.path empty for the next
  // one. The prefixes end in a space, and the path is trimmed.
  auto header = [](const std::string& line, const char* prefix, std::string& out) {
    if (!line.starts_with(prefix)) return false;
    out = std::string(zentil::text::trim(line.substr(std::string(prefix).size())));
    return true;
  };
  while (i < end) {
    Hunk h;
    const std::string& line = lines[i];
    if (header(line, "*** Add File: ", h.path)) {
      h.type = Hunk::Type::Add;
      ++i;
      // Runs to the next "*** " line. No "+" line at all is accepted and gives an empty file; a
      // bare "+" gives an empty line.
      while (i < end && !lines[i].starts_with("*** ")) {
        if (!lines[i].starts_with("+"))
          return std::unexpected("Line " + std::to_string(i + 1) + ": every line of an added file starts with '+'");
        h.content += lines[i].substr(1) + "\n";
        ++i;
      }
    } else if (header(line, "*** Delete File: ", h.path)) {
      h.type = Hunk::Type::Delete;
      ++i;
    } else if (header(line, "*** Update File: ", h.path)) {
      h.type = Hunk::Type::Update;
      ++i;
      // The move line counts only directly below the update header; further down it would end the
      // chunks and be refused as an unknown header.
      if (i < end && header(lines[i], "*** Move to: ", h.move_to)) ++i;
      Chunk chunk;
      bool open = false;
      // Stores the chunk being collected, if a line has opened one, and starts afresh. The reset
      // matters because the moved-from chunk is used again for the next lines.
      auto flush = [&] {
        if (open) h.chunks.push_back(std::move(chunk));
        chunk = Chunk{};
        open = false;
      };
      // "*** End of File" is the one line with the "*** " prefix that belongs to the update; any
      // other ends it.
      while (i < end && (!lines[i].starts_with("*** ") || lines[i] == "*** End of File")) {
        const std::string& l = lines[i];
        if (l == "*** End of File") {
          // Marks the chunk being collected and does not open one itself, so the marker alone is
          // no change.
          chunk.end_of_file = true;
        } else if (l.starts_with("@@")) {
          // A new "@@" closes the chunk before it. Lines ahead of the first "@@" also form a
          // chunk, one without context.
          flush();
          chunk.context = std::string(zentil::text::trim(l.substr(2)));
          open = true;
        } else if (l.starts_with("+")) {
          chunk.new_lines.push_back(l.substr(1));
          open = true;
        } else if (l.starts_with("-")) {
          chunk.old_lines.push_back(l.substr(1));
          open = true;
        } else if (l.starts_with(" ") || l.empty()) {
          // A wholly empty line is taken as an empty context line, the same as a line holding a
          // single space.
          const std::string body = l.empty() ? "" : l.substr(1);
          chunk.old_lines.push_back(body);
          chunk.new_lines.push_back(body);
          open = true;
        } else {
          return std::unexpected("Line " + std::to_string(i + 1) + ": unexpected line in an update: " + l.substr(0, 80));
        }
        ++i;
      }
      // The last chunk has no "@@" after it to close it.
      flush();
      // An update without chunks is valid only with a move: a plain rename.
      if (h.chunks.empty() && h.move_to.empty())
        return std::unexpected("The update of " + h.path + " changes nothing");
    } else {
      return std::unexpected("Line " + std::to_string(i + 1) + ": expected '*** Add File:', '*** Update File:' or "
                             "'*** Delete File:', got: " + line.substr(0, 80));
    }
    // Catches a header such as "*** Delete File: " with only blanks after the prefix, which
    // matches but leaves the path empty.
    if (h.path.empty()) return std::unexpected("A file header without a path");
    hunks.push_back(std::move(h));
  }
  if (hunks.empty()) return std::unexpected("The patch holds no changes");
  return hunks;
}

// Where `want` starts in `lines` at or after `from`: exact, then ignoring trailing, then all
// surrounding white space.
std::optional<size_t> seek(const std::vector<std::string>& lines, const std::vector<std::string>& want, size_t from,
                           bool at_end) {
  // Nothing to look for means an insertion: at the end of the file when so marked, else right at
  // the current position.
  if (want.empty()) return at_end ? lines.size() : from;
  using Cmp = bool (*)(const std::string&, const std::string&);
  const Cmp compares[] = {
      [](const std::string& a, const std::string& b) { return a == b; },
      [](const std::string& a, const std::string& b) {
        // A line of blanks only gives npos and is compared as an empty string.
        auto ra = a.find_last_not_of(" \t"), rb = b.find_last_not_of(" \t");
        return a.substr(0, ra == std::string::npos ? 0 : ra + 1) == b.substr(0, rb == std::string::npos ? 0 : rb + 1);
      },
      [](const std::string& a, const std::string& b) { return zentil::text::trim(a) == zentil::text::trim(b); }};
  // Each comparison runs over the whole range before a looser one is tried, so an exact match far
  // down wins over a near one that differs in white space.
  for (Cmp same : compares) {
    // Without this, the subtraction below would wrap around for a block longer than the file.
    if (want.size() > lines.size()) return std::nullopt;
    // At the end only one position fits: with 10 lines and 3 wanted, first is 7, and s = 8 already
    // fails the loop's test.
    const size_t first = at_end ? lines.size() - want.size() : from;
    for (size_t s = first; s + want.size() <= lines.size(); ++s) {
      bool ok = true;
      for (size_t k = 0; ok && k < want.size(); ++k) ok = same(lines[s + k], want[k]);
      if (ok) return s;
    }
  }
  return std::nullopt;
}

// Finds the place of every chunk in the unchanged lines first and edits afterwards, so a chunk
// that is not found returns an error before any line is replaced. Each search starts where the
// previous match ended, so chunks must come in file order.
std::expected<std::string, std::string> apply_chunks(const std::string& path, const std::string& text,
                                                     const std::vector<Chunk>& chunks) {
  auto lines = lines_of(text);
  size_t at = 0;
  struct Replace {
    size_t start, count;
    std::vector<std::string> with;
  };
  std::vector<Replace> edits;
  for (const auto& c : chunks) {
    if (!c.context.empty()) {
      auto ctx = seek(lines, {c.context}, at, false);
      if (!ctx) return std::unexpected("Cannot find the context '" + c.context + "' in " + path);
      // The old lines are looked for below the context line, so that line must not be repeated as
      // the chunk's first old line.
      at = *ctx + 1;
    }
    auto start = seek(lines, c.old_lines, at, c.end_of_file);
    if (!start) {
      std::string shown;
      for (const auto& l : c.old_lines) shown += "\n" + l;
      return std::unexpected("The patch does not apply to " + path + ": these lines were not found:" + shown.substr(0, 2000));
    }
    // Start and count refer to the lines as read, before any edit.
    edits.push_back({*start, c.old_lines.size(), c.new_lines});
    at = *start + c.old_lines.size();
  }
  // Back to front, so that an edit never shifts the starts still to come. In a, b, c, d, with b
  // (1) becoming x, y and d (3) becoming z, d is replaced first; the other way round it would have
  // moved to 4.
  for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
    lines.erase(lines.begin() + static_cast<long>(it->start), lines.begin() + static_cast<long>(it->start + it->count));
    lines.insert(lines.begin() + static_cast<long>(it->start), it->with.begin(), it->with.end());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// One file's change, fully worked out. target and target_relative are set only for a move, and
// after stays empty for a delete.
struct FilePlan {
  std::string type;  // add, update, delete, move
  fs::path file, target;
  std::string relative, target_relative;
  std::string before, after;
};

class ApplyPatchTool final : public Tool {
 public:
  std::string name() const override { return "apply_patch"; }
  std::string kind() const override { return "edit"; }
  std::string description() const override {
    return "Applies a patch to files of the working directory. Format:\n*** Begin Patch\n*** Add File: path\n+line\n"
           "*** Update File: path\n*** Move to: new/path (optional)\n@@ a line above the change (optional)\n"
           " context line\n-removed line\n+added line\n*** Delete File: path\n*** End Patch\n"
           "Nothing is changed when any part does not apply.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties", {{"patchText", {{"type", "string"}, {"description", "The whole patch, from '*** Begin Patch' to '*** End Patch'"}}}}},
            {"required", json::array({"patchText"})}};
  }

  // Turns the input into finished plans without writing anything. Both permissions and execute
  // call it, so the files are read and matched anew at execution, and a file that no longer fits
  // by then fails the call. raw_paths, when given, receives the paths as the patch spells them.
  std::expected<std::vector<FilePlan>, std::string> plan(const json& input, const ToolContext& ctx,
                                                         std::vector<std::string>* raw_paths = nullptr) const {
    std::string error;
    auto text = detail::string_arg(input, "patchText", error);
    if (!error.empty()) return std::unexpected(error);
    if (!text || text->empty()) return std::unexpected("The 'patchText' parameter is required");
    if (text->size() > detail::kMaxEditBytes) return std::unexpected("The patch is too large (over 10 MB)");
    auto hunks = parse_patch(*text);
    if (!hunks) return std::unexpected(hunks.error());
    std::vector<FilePlan> plans;
    for (const auto& h : *hunks) {
      if (raw_paths) {
        raw_paths->push_back(h.path);
        if (!h.move_to.empty()) raw_paths->push_back(h.move_to);
      }
      auto path = resolve_for(ctx, h.path);
      if (!path) return std::unexpected(path.error());
      auto now = detail::current_text(*path);
      if (!now) return std::unexpected(now.error());
      FilePlan p{.file = *path, .relative = relative_display(ctx.directory, *path), .before = now->text};
      switch (h.type) {
        case Hunk::Type::Add:
          if (now->exists) return std::unexpected("Cannot add " + h.path + ": the file exists");
          p.type = "add";
          p.after = h.content;
          break;
        case Hunk::Type::Delete:
          if (!now->exists) return std::unexpected("Cannot delete " + h.path + ": the file does not exist");
          p.type = "delete";
          break;
        case Hunk::Type::Update: {
          if (!now->exists) return std::unexpected("Cannot update " + h.path + ": the file does not exist");
          // A plain rename keeps the text untouched instead of having it split into lines and
          // joined again.
          auto after = h.chunks.empty() ? std::expected<std::string, std::string>(now->text)
                                        : apply_chunks(h.path, now->text, h.chunks);
          if (!after) return std::unexpected(after.error());
          p.after = std::move(*after);
          p.type = "update";
          if (!h.move_to.empty()) {
            auto target = resolve_for(ctx, h.move_to);
            if (!target) return std::unexpected(target.error());
            std::error_code ec;
            // Moving a file onto its own path passes; any other existing target is refused rather
            // than overwritten.
            if (fs::exists(*target, ec) && *target != *path)
              return std::unexpected("Cannot move " + h.path + " to " + h.move_to + ": the target exists");
            p.type = "move";
            p.target = *target;
            p.target_relative = relative_display(ctx.directory, *target);
          }
          break;
        }
      }
      // Each plan starts from the text on disk, so a second hunk for the same file would not see
      // the first one's result and would overwrite it on writing.
      for (const auto& other : plans)
        if (other.file == p.file || (!other.target.empty() && other.target == p.file))
          return std::unexpected("The patch changes " + h.path + " more than once");
      plans.push_back(std::move(p));
    }
    return plans;
  }

  // Builds the list of changes shown with the permission request and again in the result. A move
  // is listed under its new path, with the old one in "from".
  static json files_metadata(const std::vector<FilePlan>& plans) {
    json files = json::array();
    for (const auto& p : plans) {
      json diff = detail::file_diff(p.type == "move" ? p.target_relative : p.relative, p.before, p.after);
      json entry = {{"type", p.type},
                    {"relativePath", p.type == "move" ? p.target_relative : p.relative},
                    {"before", p.before},
                    {"after", p.after},
                    {"additions", diff["additions"]},
                    {"deletions", diff["deletions"]}};
      if (p.type == "move") entry["from"] = p.relative;
      files.push_back(std::move(entry));
    }
    return files;
  }

  // Plans the patch first, so one that does not apply fails before the user is asked. The needs
  // for outside folders come ahead of the edit itself.
  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    std::vector<std::string> raw;
    ToolContext lenient = ctx;
    lenient.external_allowed = true;  // paths outside are asked about below, not refused here
    auto plans = plan(input, lenient, &raw);
    if (!plans) return std::unexpected(plans.error());
    std::vector<PermissionNeed> needs;
    // Uses the real context, not the lenient one; paths inside the directory yield no need.
    for (const auto& path : raw)
      if (auto need = external_need(ctx, path)) needs.push_back(std::move(*need));
    std::vector<std::string> patterns;
    std::vector<std::filesystem::path> files;
    for (const auto& p : *plans) {
      patterns.push_back(p.relative);
      files.push_back(p.file);
      // A move touches two paths, so the rules must allow both the old and the new one.
      if (p.type == "move") {
        patterns.push_back(p.target_relative);
        files.push_back(p.target);
      }
    }
    needs.push_back(detail::edit_need(files, patterns, {{"files", files_metadata(*plans)}}));
    return needs;
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    // Planned with the call's own context, so an outside path is refused here unless leaving the
    // directory was approved.
    auto plans = plan(input, ctx);
    if (!plans) return std::unexpected(plans.error());
    ToolResult result;
    std::string summary;
    for (const auto& p : *plans) {
      std::expected<void, std::string> done;
      if (p.type == "delete") {
        done = detail::remove_file(ctx, p.file);
        result.changes.push_back({p.file, "unlink"});
        summary += "D " + p.relative + "\n";
      } else if (p.type == "move") {
        done = detail::write_text(ctx, p.target, p.after);
        // The target is written before the source is removed, so a failed write leaves the source
        // in place. When both are the same path, removing it would delete the text just written.
        if (done && p.target != p.file) done = detail::remove_file(ctx, p.file);
        result.changes.push_back({p.target, "add"});
        result.changes.push_back({p.file, "unlink"});
        summary += "R " + p.relative + " -> " + p.target_relative + "\n";
      } else {
        done = detail::write_text(ctx, p.file, p.after);
        result.changes.push_back({p.file, p.type == "add" ? "add" : "change"});
        summary += (p.type == "add" ? "A " : "M ") + p.relative + "\n";
      }
      // The first failure ends the call: later plans are not carried out, and earlier ones are not
      // rolled back.
      if (!done) return std::unexpected(done.error() + "\nApplied before the failure:\n" + summary);
    }
    result.title = std::to_string(plans->size()) + (plans->size() == 1 ? " file" : " files");
    result.output = "Success. Updated the following files:\n" + summary;
    result.metadata = {{"files", files_metadata(*plans)}, {"diagnostics", json::object()}};
    return result;
  }
};

}  // namespace

// The tool has no data members, so one shared instance can serve several calls at once.
std::shared_ptr<const Tool> make_apply_patch_tool() { return std::make_shared<ApplyPatchTool>(); }

}  // namespace agentry::tools
