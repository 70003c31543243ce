// Per-step cost of one long run against the server's own storage (SQLite) and a fake provider
// that answers at once: a single prompt that the model answers with 200 tool steps, timed step
// by step. A step's cost should not grow with the steps before it.
//
// usage: history_bench [steps]   (default 200)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/read_only_tools.h"
#include "core/event_bus.h"
#include "core/projects.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "fake_provider.h"
#include "memory_records.h"
#include "runner/loop_adapters.h"

namespace fs = std::filesystem;
namespace fake = agentry::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The server's event publisher, noting when each step starts.
struct StepClock final : agentry::llm::EventPublisher {
  explicit StepClock(agentry::llm::EventPublisher& inner) : inner(inner) {}
  void publish(const std::string& directory, agentry::EventType type, const json& properties) override {
    if (type == agentry::events::message_part_updated && properties.contains("part") &&
        properties["part"].value("type", "") == "step-start") {
      std::lock_guard lock(mutex);
      starts.push_back(Clock::now());
    }
    inner.publish(directory, type, properties);
  }
  agentry::llm::EventPublisher& inner;
  std::mutex mutex;
  std::vector<Clock::time_point> starts;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(20, std::atoi(argv[1])) : 200;
  const fs::path dir = fs::temp_directory_path() / ("agentry-history-bench-" + std::to_string(std::random_device{}()));
  fs::create_directories(dir / "project");
  {
    std::ofstream file(dir / "project" / "notes.txt");
    for (int i = 0; i < 20; ++i) file << "line " << i << " of the notes the model reads at every step\n";
  }

  auto opened = agentry::Storage::open(dir / "storage.db");
  if (!opened) {
    std::fprintf(stderr, "storage: %s\n", opened.error().c_str());
    return 1;
  }
  auto& storage = **opened;
  agentry::EventBus bus;
  agentry::IdGenerator ids;
  agentry::ProjectService projects(storage, bus);
  agentry::SessionService sessions(storage, bus, ids, projects, "bench");
  agentry::runner::StorageRecords records(storage, sessions);
  agentry::runner::BusEvents bus_events(bus, sessions);
  StepClock events(bus_events);

  fake::FakeProvider provider;
  fake::FixedCatalog catalog;
  agentry::llm::ModelInfo model;
  model.provider_id = "fake";
  model.model_id = "m";
  model.endpoint.base_url = provider.base_url();
  catalog.add(model);
  catalog.set_default({"fake", "m"});
  const agentry::tools::ToolRegistry tools = agentry::tools::read_only_tools();

  agentry::llm::LoopOptions options;
  options.titles = false;
  options.max_steps = steps + 1;
  agentry::llm::SessionLoop loop(
      {.records = &records, .events = &events, .models = &catalog, .tools = &tools, .ids = &ids}, options);

  auto session = sessions.create((dir / "project").string(), json::object());
  if (!session) {
    std::fprintf(stderr, "session: %s\n", session.error().message.c_str());
    return 1;
  }
  // Each step reads a few lines (alternating, so no call repeats) and asks for the next step.
  for (int i = 0; i < steps; ++i)
    provider.script("main", {fake::text("Reading on."),
                             fake::tool_call("read", json{{"filePath", "notes.txt"}, {"offset", 1 + i % 2}, {"limit", 3}}.dump()),
                             fake::usage(1000, 20), fake::finish("tool_calls")});
  provider.script("main", {fake::text("done"), fake::finish("stop")});

  const auto start = Clock::now();
  auto reply = loop.prompt((*session)["id"], {{"parts", {{{"type", "text"}, {"text", "go"}}}}});
  if (!reply || !loop.wait_idle((*session)["id"], std::chrono::minutes(10))) {
    std::fprintf(stderr, "the run did not finish\n");
    return 1;
  }
  const double total = ms(Clock::now() - start);

  std::vector<Clock::time_point> starts;
  {
    std::lock_guard lock(events.mutex);
    starts = events.starts;
  }
  if (starts.size() < static_cast<size_t>(steps)) {
    std::fprintf(stderr, "only %zu of %d steps ran\n", starts.size(), steps);
    return 1;
  }
  // The cost of step k: from its start to the start of the next; the median of each ten steps.
  std::printf("%d steps in one run, %.0f ms in all\n", steps, total);
  std::printf("%-12s %s\n", "steps", "ms per step (median of the ten)");
  std::vector<int> marks{10};
  for (int at = 50; at <= steps; at += 50) marks.push_back(at);
  for (int mark : marks) {
    const int first = std::max(1, mark - 10);
    std::vector<double> each;
    for (int k = first; k < mark; ++k)
      each.push_back(ms(starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)]));
    std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(each.size() / 2), each.end());
    std::printf("%4d-%-7d %.2f\n", first, mark, each[each.size() / 2]);
  }
  fs::remove_all(dir);
  return 0;
}
