/*
 * Builds the extra prompt text for a session's directory as a run of sections, each under its own
 * heading. A snapshot of the directory's configuration supplies the skills and the list of further
 * instruction files, while the files themselves are read from disk on every call, so an edit shows
 * at the next one. Reads go through read_capped, which bounds what one file can add and gives
 * nothing for a file that is absent or not regular. The memory section comes last and depends on
 * memory_enabled.
 */
#include "runner/project_context.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "zentil/common/fd.h"

namespace agentry::runner {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxInstructionFile = 64 * 1024;
constexpr size_t kMaxMemory = 16 * 1024;

fs::path memory_dir(const Paths& paths) { return paths.home / ".config" / "zentil" / "memory"; }

// A regular file's text, at most `cap` bytes (the tail when `tail`); nothing for anything else.
std::optional<std::string> read_capped(const fs::path& file, size_t cap, bool tail = false) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. The type is then
  // checked on the open descriptor, so the file checked is the file read.
  const zentil::Fd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<size_t>(st.st_size);
  const size_t take = std::min(size, cap);
  std::string text(take, '\0');
  // For a file of 20000 bytes and a cap of 16384, the tail starts at offset 3616; the head starts
  // at 0.
  const off_t from = tail ? static_cast<off_t>(size - take) : 0;
  const ssize_t got = ::pread(fd.get(), text.data(), take, from);
  if (got < 0) return std::nullopt;
  // pread may return less than asked, for instance when the file shrank after fstat, so the unused
  // filler is cut off.
  text.resize(static_cast<size_t>(got));
  if (size > cap) text = tail ? "(earlier notes left out)\n" + text : text + "\n(cut at " + std::to_string(cap) + " bytes)";
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

bool memory_enabled(const Paths& paths) {
  auto text = read_capped(memory_dir(paths) / "state.json", 64 * 1024);
  if (!text) return true;
  // Parsing without exceptions turns broken JSON into a discarded value, which is not an object,
  // so memory stays on. A memoryEnabled that is not a boolean also counts as on.
  const json state = json::parse(*text, nullptr, false);
  if (!state.is_object() || !state.contains("memoryEnabled")) return true;
  return !state["memoryEnabled"].is_boolean() || state["memoryEnabled"].get<bool>();
}

fs::path memory_file(const Paths& paths) { return memory_dir(paths) / "memory.md"; }

std::string project_context(App& app, const std::string& directory) {
  const auto snapshot = app.snapshot(directory);
  std::string out;
  auto section = [&](const std::string& heading, const std::string& body) {
    if (body.empty()) return;
    if (!out.empty()) out += "\n\n";
    out += "# " + heading + "\n\n" + body;
  };

  // Instructions: the user's own, then the project's root, then the session folder's.
  std::set<fs::path> seen;
  auto instructions = [&](const fs::path& file) {
    std::error_code ec;
    const fs::path key = fs::weakly_canonical(file, ec);
    // When the directory is the project root, both AGENTS.md paths have the same canonical form
    // and the second is skipped. A path that cannot be resolved is compared as given.
    if (!seen.insert(ec ? file : key).second) return;
    if (auto text = read_capped(file, kMaxInstructionFile)) section("Instructions from " + file.string(), trimmed(*text));
  };
  instructions(app.paths().config_dir() / "AGENTS.md");
  const auto root = app.projects().resolve(directory);
  const fs::path project_root = root.git ? root.worktree : fs::path(directory);
  if (!directory.empty()) {
    instructions(project_root / "AGENTS.md");
    instructions(fs::path(directory) / "AGENTS.md");
  }
  const json& config = snapshot->config;
  if (config.is_object() && config.contains("instructions") && config["instructions"].is_array())
    for (const auto& entry : config["instructions"]) {
      if (!entry.is_string()) continue;
      fs::path file = entry.get<std::string>();
      if (file.is_relative()) {
        // Relative entries hang off the project root, and without a directory there is none.
        if (directory.empty()) continue;
        file = project_root / file;
      }
      instructions(file);
    }

  if (!snapshot->skills.empty()) {
    std::string list =
        "Skills are folders of instructions and scripts for particular kinds of work. When one fits the "
        "request, load it with the skill tool before you start, then follow it.\n";
    for (const auto& skill : snapshot->skills) {
      list += "\n- " + skill.name;
      if (!skill.description.empty()) list += ": " + skill.description;
      list += " (folder: " + skill.location.string() + ")";
    }
    section("Available skills", list);
  }

  if (memory_enabled(app.paths())) {
    std::string body =
        "Notes about the user saved in earlier conversations. Use them where they help. When you learn "
        "something that will stay useful (a preference, a fact about their work), save it with the memory "
        "tool.";
    // The tail is read because notes are appended: past the cap it is the oldest that drop out.
    if (auto notes = read_capped(memory_file(app.paths()), kMaxMemory, true); notes && !trimmed(*notes).empty())
      body += "\n\n" + trimmed(*notes);
    else
      body += "\n\n(No notes yet.)";
    section("Memory", body);
  }
  return out;
}

}  // namespace agentry::runner
