// Per-step cost of one long run against the server's own storage (SQLite) and a chat service
// that answers at once without looking at the request: a single prompt that the model answers
// with 200 tool steps, timed step by step. A step's cost should not grow with the steps before
// it, apart from the request itself, which carries the whole conversation (its size is shown).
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
#include <string>
#include <vector>

#include "agentry/llm/session_loop.h"
#include "agentry/tools/read_only_tools.h"
#include "core/event_bus.h"
#include "core/projects.h"
#include "core/sessions.h"
#include "core/storage.h"
#include "http_request_reader.h"
#include "loopback_listener.h"
#include "runner/loop_adapters.h"

namespace fs = std::filesystem;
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

std::string event(const json& payload) { return "data: " + payload.dump() + "\n\n"; }

// Answers the first `steps` requests with a short text and a call of `read` (a few lines,
// alternating, so no call repeats), then one with a final text. Requests are read, not parsed.
class ChatService {
 public:
  explicit ChatService(int steps)
      : steps_(steps), listener_([this](int fd) { serve(fd); }) {}
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()) + "/v1"; }
  std::vector<size_t> request_sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

 private:
  void serve(int fd) {
    const auto request = zentil::test::read_request(fd);
    if (!request) return;
    int n = 0;
    {
      std::lock_guard lock(mutex_);
      sizes_.push_back(request->body.size());
      n = static_cast<int>(sizes_.size());
    }
    auto delta = [](const json& d) { return event({{"choices", json::array({{{"index", 0}, {"delta", d}}})}}); };
    std::string out = delta({{"content", n <= steps_ ? "Reading on." : "done"}});
    if (n <= steps_) {
      const json args = {{"filePath", "notes.txt"}, {"offset", 1 + n % 2}, {"limit", 3}};
      out += delta({{"tool_calls", json::array({{{"index", 0}, {"id", "call_" + std::to_string(n)}, {"type", "function"},
                                                  {"function", {{"name", "read"}, {"arguments", args.dump()}}}}})}});
    }
    out += event({{"choices", json::array()}, {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 20}}}});
    out += event({{"choices", json::array({{{"index", 0}, {"delta", json::object()},
                                           {"finish_reason", n <= steps_ ? "tool_calls" : "stop"}}})}});
    out += "data: [DONE]\n\n";
    zentil::test::write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                                    std::to_string(out.size()) + "\r\nConnection: close\r\n\r\n" + out);
  }

  const int steps_;
  std::mutex mutex_;
  std::vector<size_t> sizes_;
  zentil::test::LoopbackListener listener_;  // last: its threads stop before the members they use go
};

struct OneModel final : agentry::llm::ModelCatalog {
  agentry::llm::ModelInfo info;
  std::optional<agentry::llm::ModelInfo> model(const std::string& provider, const std::string& id) override {
    if (provider != info.provider_id || id != info.model_id) return std::nullopt;
    return info;
  }
  std::optional<agentry::llm::ModelRef> default_model() override { return agentry::llm::ModelRef{info.provider_id, info.model_id}; }
};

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

  ChatService service(steps);
  OneModel catalog;
  catalog.info.provider_id = "bench";
  catalog.info.model_id = "m";
  catalog.info.endpoint.base_url = service.base_url();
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
  const auto sizes = service.request_sizes();
  std::printf("%-12s %-32s %s\n", "steps", "ms per step (median of the ten)", "request at the last (KiB)");
  std::vector<int> marks{10};
  for (int at = 50; at <= steps; at += 50) marks.push_back(at);
  for (int mark : marks) {
    const int first = std::max(1, mark - 10);
    std::vector<double> each;
    for (int k = first; k < mark; ++k)
      each.push_back(ms(starts[static_cast<size_t>(k)] - starts[static_cast<size_t>(k - 1)]));
    std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(each.size() / 2), each.end());
    std::printf("%4d-%-7d %-32.2f %.1f\n", first, mark, each[each.size() / 2],
                static_cast<double>(sizes.at(static_cast<size_t>(mark - 1))) / 1024);
  }
  fs::remove_all(dir);
  return 0;
}
