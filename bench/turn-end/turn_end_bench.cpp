// Figures for bench/turn-end: the end of a turn that changed 1,000 files of a 2,000-file project
// (from the tool's return to the session's idle event: the step's closing snapshot, the turn's
// and the session's diffs with their texts), against git doing the same work by itself in one
// batch: `add -A`, `write-tree`, one `diff --numstat -z` and one `cat-file --batch` for the
// texts of both sides, run from a shell on a copy of the same folder.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/tool.h"
#include "fake_provider.h"
#include "memory_records.h"
#include "snapshot/snapshots.h"

namespace fs = std::filesystem;
namespace fake = agentry::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string file_name(int i) { return "dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt"; }

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string original(int i) {
  std::string text;
  for (int line = 0; line < 40; ++line) text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
  return text;
}

// Changes `count` files the way a command would (no before-write notice), and notes when it
// returned.
class ChangeFiles final : public agentry::tools::Tool {
 public:
  explicit ChangeFiles(std::atomic<Clock::rep>& done) : done_(done) {}
  std::string name() const override { return "change_files"; }
  std::string description() const override { return "Changes files"; }
  json parameters() const override { return {{"type", "object"}}; }
  std::string kind() const override { return "edit"; }
  std::expected<agentry::tools::ToolResult, std::string> execute(const json& input,
                                                                 const agentry::tools::ToolContext& ctx) const override {
    const int count = input.value("count", 0);
    for (int i = 0; i < count; ++i) write_file(ctx.directory / file_name(i), original(i) + "changed " + std::to_string(i) + "\n");
    done_ = Clock::now().time_since_epoch().count();
    return agentry::tools::ToolResult{.title = "changed", .output = "done"};
  }

 private:
  std::atomic<Clock::rep>& done_;
};

int shell(const std::string& command) { return std::system(command.c_str()); }

// git's own batch over a copy of the folder before and after the same change; milliseconds for
// the part after the change.
double git_floor(const fs::path& root, int files, int changed) {
  const fs::path work = root / "floor";
  for (int i = 0; i < files; ++i) write_file(work / file_name(i), original(i));
  const std::string git =
      "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + work.string() + "' -c core.autocrlf=false -c gc.auto=0";
  if (shell(git + " init -q && " + git + " add -A && " + git + " write-tree > '" + (root / "before").string() + "'") != 0)
    return -1;
  for (int i = 0; i < changed; ++i) write_file(work / file_name(i), original(i) + "changed " + std::to_string(i) + "\n");
  // Both sides of every changed file, one request per line.
  const fs::path script = root / "floor.sh";
  std::ofstream(script) << "set -e\nexport GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1\n"
                        << "git() { command git -C '" << work.string() << "' -c core.autocrlf=false -c gc.auto=0 \"$@\"; }\n"
                        << "before=$(cat '" << (root / "before").string() << "')\n"
                        << "git add -A\n"
                        << "after=$(git write-tree)\n"
                        << "git diff --no-renames --numstat -z $before $after | tr '\\0' '\\n' | cut -f3 |\n"
                        << "  awk -v a=$before -v b=$after 'NF { print a \":\" $0; print b \":\" $0 }' |\n"
                        << "  git cat-file --batch > /dev/null\n";
  const auto start = Clock::now();
  if (shell("bash '" + script.string() + "'") != 0) return -1;
  return ms_between(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const int changed = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int files = std::max(changed * 2, 10);
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path root = fs::temp_directory_path() / ("agentry-turn-end-" + std::to_string(std::random_device{}()));

  for (int round = 1; round <= rounds; ++round) {
    fs::remove_all(root);
    const fs::path project = root / "project";
    for (int i = 0; i < files; ++i) write_file(project / file_name(i), original(i));

    std::atomic<Clock::rep> tool_done{0};
    fake::FakeProvider provider;
    fake::MemoryRecords records;
    fake::RecordingEvents events;
    fake::FixedCatalog catalog;
    agentry::llm::ModelInfo model;
    model.provider_id = "fake";
    model.model_id = "m";
    model.endpoint.base_url = provider.base_url();
    catalog.add(model);
    catalog.set_default({"fake", "m"});
    agentry::tools::ToolRegistry tools;
    tools.add(std::make_shared<ChangeFiles>(tool_done));
    agentry::snapshot::Snapshots snapshots(root / "data", root / "home");
    agentry::llm::LoopOptions options;
    options.titles = false;
    agentry::llm::SessionLoop loop({.records = &records, .events = &events, .models = &catalog, .tools = &tools,
                                    .snapshots = &snapshots},
                                   options);
    provider.script("main", {fake::tool_call("change_files", json{{"count", changed}}.dump(), 1), fake::finish("tool_calls")});
    provider.script("main", {fake::text("Done."), fake::finish("stop")});
    const json session = records.create_session(project.string());
    if (!loop.prompt(session["id"], {{"parts", {{{"type", "text"}, {"text", "go"}}}}})) return 1;
    if (!events.wait_for_type(agentry::events::session_idle.str(), std::chrono::minutes(5))) return 1;
    const auto idle = Clock::now();
    loop.wait_idle(session["id"], std::chrono::minutes(1));
    const double turn_end = ms_between(Clock::time_point(Clock::duration(tool_done.load())), idle);

    std::size_t diffs = 0;
    for (const auto& m : records.messages(session["id"]))
      if (m.info.value("role", "") == "user") diffs = m.info["summary"]["diffs"].size();
    const double floor = git_floor(root, files, changed);
    std::printf("round %d: %d changed files of %d: turn end %.0f ms (%zu diffs); git's own batch %.0f ms; ratio %.2f\n",
                round, changed, files, turn_end, diffs, floor, turn_end / floor);
    if (diffs != static_cast<std::size_t>(changed) || floor < 0) return 1;
  }
  fs::remove_all(root);
  return 0;
}
