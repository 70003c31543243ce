// Figures for the model loop against a fake provider that answers at once: time per streamed
// token over a bare client, time per tool step (read, edit, bash), and events published per second.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>

#include "agentry/llm/chat_client.h"
#include "agentry/llm/session_loop.h"
#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/tool.h"
#include "fake_provider.h"
#include "memory_records.h"

namespace fs = std::filesystem;
namespace fake = agentry::testing;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts what the loop publishes but stores just the idle and error events, so keeping the updates
// of 20000 tokens does not weigh on the timing. run waits on inner for the idle event, so that one
// has to be passed on.
struct Counting final : agentry::llm::EventPublisher {
  std::atomic<long> count{0};
  fake::RecordingEvents inner;
  void publish(const std::string& d, agentry::EventType t, const json& p) override {
    ++count;
    if (t == agentry::events::session_idle || t == agentry::events::session_error) inner.publish(d, t, p);
  }
};

// One provider, record store and folder serve the runs of main in turn; run makes a new loop and
// session each time, so an earlier conversation does not lengthen later requests.
struct Setup {
  fs::path dir;
  fake::FakeProvider provider;
  fake::MemoryRecords records;
  Counting events;
  fake::FixedCatalog catalog;
  agentry::tools::ToolRegistry tools = agentry::tools::all_tools();

  Setup() {
    // The random suffix keeps two benches running at once out of each other's folder, which the
    // destructor deletes.
    dir = fs::temp_directory_path() / ("agentry-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    std::ofstream(dir / "a.txt") << "one\ntwo\nthree\nfour\n";
    agentry::llm::ModelInfo m;
    m.provider_id = "fake";
    m.model_id = "m";
    m.endpoint.base_url = provider.base_url();
    catalog.add(m);
    catalog.set_default({"fake", "m"});
  }
  ~Setup() { fs::remove_all(dir); }

  // Milliseconds from the prompt to the end of the run.
  double run(std::chrono::milliseconds throttle) {
    agentry::llm::LoopOptions options;
    options.titles = false;
    options.text_throttle = throttle;
    agentry::llm::SessionLoop loop({.records = &records, .events = &events, .models = &catalog, .tools = &tools}, options);
    json session = records.create_session(dir.string());
    // Without this the idle event of the run before would end the wait below at once.
    events.inner.clear();
    auto start = Clock::now();
    auto reply = loop.prompt(session["id"], {{"parts", {{{"type", "text"}, {"text", "go"}}}}});
    if (!reply) return -1;
    events.inner.wait_for_type(agentry::events::session_idle.str(), std::chrono::minutes(5));
    loop.wait_idle(session["id"], std::chrono::minutes(5));
    return ms_since(start);
  }
};

std::vector<fake::FakeAction> token_script(int tokens) {
  std::vector<fake::FakeAction> script;
  for (int i = 0; i < tokens; ++i) script.push_back(fake::text("tok "));
  script.push_back(fake::finish("stop"));
  return script;
}

}  // namespace

int main() {
  constexpr int kTokens = 20000;
  constexpr int kSteps = 60;
  Setup s;

  // A bare client reading the same stream is the baseline.
  s.provider.script("main", token_script(kTokens));
  agentry::llm::StreamAssembler assembler;
  agentry::llm::CancelToken cancel;
  auto start = Clock::now();
  // The same stream with an empty delta callback costs transport and assembly alone; what a run
  // takes beyond it is the loop's share.
  auto bare = agentry::llm::stream_chat_completion({.base_url = s.provider.base_url()}, {{"model", "m"}}, assembler,
                                                   {.on_deltas = [](const auto&) {}}, cancel);
  const double bare_ms = ms_since(start);
  if (!bare) {
    std::fprintf(stderr, "baseline failed: %s\n", bare.error().message.c_str());
    return 1;
  }

  for (auto throttle : {std::chrono::milliseconds(50), std::chrono::milliseconds(0)}) {
    s.provider.script("main", token_script(kTokens));
    s.events.count = 0;
    const double ms = s.run(throttle);
    // ms * 1000 / kTokens gives microseconds: a run of 1000 ms is 50 us per token, and with a
    // baseline of 400 ms it is 30 us over the bare client.
    std::printf("streamed tokens (throttle %lld ms): %d tokens in %.1f ms; %.2f us/token in the loop, %.2f us/token over a bare client; %ld events, %.0f events/s\n",
                static_cast<long long>(throttle.count()), kTokens, ms, ms * 1000 / kTokens, (ms - bare_ms) * 1000 / kTokens,
                s.events.count.load(), s.events.count.load() / (ms / 1000));
  }

  // Each pass queues one model reply that asks for a read. The offset alternates between 1 and 2,
  // so neighbouring calls differ.
  for (int i = 0; i < kSteps; ++i)
    s.provider.script("main", {fake::tool_call("read", json{{"filePath", "a.txt"}, {"offset", 1 + i % 2}}.dump(), 1),
                               fake::finish("tool_calls")});
  s.provider.script("main", {fake::text("done"), fake::finish("stop")});
  s.events.count = 0;
  const double steps_ms = s.run(std::chrono::milliseconds(50));
  // kSteps + 1 is 61: 60 replies with a tool call and the closing text, which also counts in the
  // average.
  std::printf("tool steps: %d steps (read) in %.1f ms; %.2f ms per step; %ld events, %.0f events/s\n", kSteps + 1, steps_ms,
              steps_ms / (kSteps + 1), s.events.count.load(), s.events.count.load() / (steps_ms / 1000));

  // Steps that change a file (alternating, so no call repeats) and steps that run a command.
  struct Kind {
    const char* name;
    // Gets the step's index and returns the arguments of that call.
    std::function<json(int)> args;
  };
  const Kind kinds[] = {
      {"edit", [](int i) {
         // Even steps turn "two" into "TWO" and odd ones turn it back, so oldString is found as
         // long as the steps run in order. After 60 steps the file is as it began.
         return json{{"filePath", "a.txt"}, {"oldString", i % 2 ? "TWO" : "two"}, {"newString", i % 2 ? "two" : "TWO"}};
       }},
      {"bash", [](int i) { return json{{"command", i % 2 ? "echo tick" : "echo tock"}}; }},
  };
  for (const auto& kind : kinds) {
    for (int i = 0; i < kSteps; ++i)
      s.provider.script("main", {fake::tool_call(kind.name, kind.args(i).dump(), 1), fake::finish("tool_calls")});
    s.provider.script("main", {fake::text("done"), fake::finish("stop")});
    s.events.count = 0;
    const double ms = s.run(std::chrono::milliseconds(50));
    std::printf("%s steps: %d steps in %.1f ms; %.2f ms per step (model step and tool call)\n", kind.name, kSteps + 1, ms,
                ms / (kSteps + 1));
  }
  return 0;
}
