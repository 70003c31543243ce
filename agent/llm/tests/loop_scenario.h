/*
 * Sets up a complete session loop around a scripted provider, in-memory records and a temporary
 * directory. A scenario scripts the provider, optionally starts the loop with its own options,
 * sends a prompt and waits for it to finish, and then compares the events, the stored history and
 * the recorded requests. The loop holds pointers to the fixture's other members, so it has to go
 * before they do.
 */
#pragma once

// Fixture of the model-loop scenarios: a script for the fake provider, then the events, the
// stored records and the requests the provider saw.

#include "agentry/llm/session_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "agentry/tools/read_only_tools.h"
#include "fake_provider.h"
#include "memory_records.h"

namespace fs = std::filesystem;
namespace fake = agentry::testing;
using namespace std::chrono_literals;
using agentry::testing::RecordedEvent;
using nlohmann::json;

namespace loop_test {

constexpr auto kDeadline = 5s;

struct Expect {
  std::string type;
  // Left null, it accepts any event of the given type.
  std::function<bool(const json&)> match = nullptr;
  std::string what = "";
};

// The pattern's events appear in this order; other events may come in between.
inline void expect_in_order(const std::vector<RecordedEvent>& events, const std::vector<Expect>& pattern) {
  // The position only moves forward and steps past each match, so one event cannot serve two
  // steps: the pattern A, A needs two A events. On a miss, the failure lists the types of all
  // events seen.
  size_t at = 0;
  for (const auto& step : pattern) {
    while (at < events.size() && !(events[at].type == step.type && (!step.match || step.match(events[at].properties)))) ++at;
    if (at == events.size()) {
      std::string seen;
      for (const auto& e : events) seen += e.type + " ";
      ADD_FAILURE() << "missing in order: " << step.type << " " << step.what << "\nevents: " << seen;
      return;
    }
    ++at;
  }
}

inline bool part_is(const json& p, const std::string& type) { return p["part"]["type"] == type; }
inline bool assistant(const json& p) { return p["info"]["role"] == "assistant"; }
inline bool status_is(const json& p, const std::string& type) { return p["status"]["type"] == type; }

// Accepts both forms of message content, a plain string or an array of typed items; anything else
// gives an empty string.
inline std::string content_text(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array())
    for (const auto& item : content)
      if (item.value("type", "") == "text") out += item.value("text", "");
  return out;
}

class LoopScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test processes that run side by side out of each other's directory.
    dir = fs::temp_directory_path() / ("agentry-loop-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before any tool reads it.
    std::ofstream(dir / "a.txt") << "one\ntwo\nthree\nfour\n";
    std::ofstream(dir / "b.txt") << "alpha\ntwo\n";
    add_model("text-model", false, false);
    add_model("Pro/moonshotai/Kimi-K2.5", true, false);
    add_model("thinker", false, true);
    catalog.set_default({"fake", "text-model"});
    session = records.create_session(dir.string());
  }

  void TearDown() override {
    // The loop goes first, so that it is no longer there to use the directory while that is being
    // removed.
    loop.reset();
    fs::remove_all(dir);
  }

  void add_model(const std::string& id, bool images, bool think) {
    agentry::llm::ModelInfo m;
    m.provider_id = "fake";
    m.model_id = id;
    m.name = id;
    // The provider is a fixture member and is already built when SetUp runs, so its port is known
    // here.
    m.endpoint.base_url = provider.base_url();
    m.endpoint.api_key = "sk-test";
    m.output_limit = 16384;
    m.context_limit = 200000;
    m.accepts_images = images;
    m.think_tags = think;
    catalog.add(m);
  }

  // Overwrites the retry delays of any options passed in, so that scenarios with retries take
  // milliseconds. A further call replaces the loop but keeps the records and events, which allows
  // a restart on existing history to be tried.
  agentry::llm::SessionLoop& start(agentry::llm::LoopOptions options = {}) {
    options.retry.initial = 5ms;
    options.retry.max_delay = 50ms;
    loop = std::make_unique<agentry::llm::SessionLoop>(
        agentry::llm::LoopDeps{.records = &records, .events = &events, .models = &catalog, .tools = &tools}, options);
    return *loop;
  }

  json text_prompt(const std::string& text, const std::string& model = "text-model") {
    return {{"model", {{"providerID", "fake"}, {"modelID", model}}},
            {"agent", "build"},
            {"parts", {{{"type", "text"}, {"text", text}}}}};
  }

  json send(const json& body) {
    // Starts a loop with default options if there is none, so a scenario with its own options must
    // call start first.
    if (!loop) start();
    auto r = loop->prompt(session["id"], body);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // A refused prompt has already been marked as a failure above; the null value lets the test
    // carry on to its own checks.
    return r ? *r : json();
  }

  // Waits for the closing event and then for the loop itself to become idle, each with its own
  // deadline. Past events count as well, so clear them before waiting for a second prompt.
  bool finished() {
    return events.wait_for([](const RecordedEvent& e) { return e.type == "session.idle" || e.type == "session.error"; },
                           kDeadline) &&
           loop->wait_idle(session["id"], kDeadline);
  }

  std::vector<agentry::llm::MessageWithParts> stored() { return records.messages(session["id"]); }
  std::vector<RecordedEvent> all() { return events.events(); }

  fs::path dir;
  fake::FakeProvider provider;
  fake::MemoryRecords records;
  fake::RecordingEvents events;
  fake::FixedCatalog catalog;
  agentry::tools::ToolRegistry tools = agentry::tools::read_only_tools();
  // Declared after everything it points to, so it is also destroyed before them if TearDown has
  // not reset it.
  std::unique_ptr<agentry::llm::SessionLoop> loop;
  json session;
};

}  // namespace loop_test
