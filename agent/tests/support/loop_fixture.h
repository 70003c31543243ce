#pragma once

// A server whose model is a scripted chat service: its configuration, the loop on it, and the
// requests and events a test drives a session with.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/json_io.h"
#include "core/paths.h"
#include "fake_provider.h"
#include "runner/session_runner.h"
#include "support/test_support.h"

namespace agentry::testing {

// Provider "fake" with the model "fake-model" (the default), its key in auth.json, and the
// command "greet".

inline void write_provider_config(const Paths& paths, const std::string& base_url) {
  const json config = {
      {"model", "fake/fake-model"},
      {"provider",
       {{"fake",
         {{"name", "Fake"},
          {"npm", "@ai-sdk/openai-compatible"},
          {"options", {{"baseURL", base_url}}},
          {"models", {{"fake-model", {{"name", "Fake Model"}, {"limit", {{"context", 32000}, {"output", 4096}}}}}}}}}}},
      {"command", {{"greet", {{"template", "Greet $1, $2."}, {"description", "Greets someone"}}}}}};
  const json auth = {{"fake", {{"type", "api"}, {"key", "sk-fake"}}}};
  std::filesystem::create_directories(paths.config_dir());
  std::filesystem::create_directories(paths.data_dir());
  std::ofstream(paths.config_file()) << config.dump(2);
  std::ofstream(paths.auth_file()) << auth.dump(2);
}

// Loop options for tests: no titles, text sent as it comes.
inline llm::LoopOptions quick_loop_options() {
  llm::LoopOptions options;
  options.titles = false;
  options.text_throttle = std::chrono::milliseconds(0);
  return options;
}

// The session an event's properties belong to ("" for none).
inline std::string event_session(const json& p) {
  return p.contains("sessionID") ? p["sessionID"].get<std::string>()
         : p.contains("info")    ? p["info"].value("sessionID", p["info"].value("id", ""))
         : p.contains("part")    ? p["part"].value("sessionID", "")
                                 : "";
}

// An in-process server configured for `provider`; `start_loop` runs the model loop on it.
class LoopServerTest : public ::testing::Test {
 protected:
  LoopServerTest() { write_provider_config(server.paths(), provider.base_url()); }
  ~LoopServerTest() override { runner.reset(); }

  // (Re)starts the loop on the configuration as it is now.
  void start_loop() {
    runner.reset();
    server.app().dispose();
    runner = std::make_unique<runner::SessionRunner>(server.app(), quick_loop_options());
  }

  std::string dir_query() const { return "?directory=" + url_encode(server.project().string()); }
  std::string create_session() {
    return server.send("POST", "/session" + dir_query()).json_body()["id"].get<std::string>();
  }
  HttpResult prompt(const std::string& session, const std::string& text, const std::string& agent = "") {
    json body = {{"parts", {{{"type", "text"}, {"text", text}}}}};
    if (!agent.empty()) body["agent"] = agent;
    return server.send("POST", "/session/" + session + "/message" + dir_query(), body.dump());
  }

  FakeProvider provider;
  TestServer server;
  std::unique_ptr<runner::SessionRunner> runner;  // stops before the server's App goes
};

}  // namespace agentry::testing
