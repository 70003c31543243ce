// A scripted OpenAI-compatible service for trying the agent server by hand:
//   agentry-fake-provider [--port N] [--script FILE]
// FILE holds {"main": [[action, …], …], "title": [[…]]}; see action_from_json. Requests
// without a scripted reply get an echo of the last user text, streamed word by word.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fake_provider.h"

namespace {

// The signal handlers write this and main polls it; volatile sig_atomic_t is a type that a handler
// may portably store to.
volatile std::sig_atomic_t g_stop = 0;

// Each user message overwrites the text of the one before, so the last one wins. A later user
// message whose array holds no text items gives an empty string, because the text is cleared
// before the items are joined.
std::string last_user_text(const nlohmann::json& body) {
  std::string text;
  if (!body.contains("messages") || !body["messages"].is_array()) return text;
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") != "user") continue;
    const auto& content = m["content"];
    if (content.is_string()) text = content.get<std::string>();
    else if (content.is_array()) {
      text.clear();
      for (const auto& item : content)
        if (item.value("type", "") == "text") text += item.value("text", "");
    }
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace agentry::testing;
  int port = 0;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    // An option given last, without its value, falls through to the usage message. atoi turns a
    // non-number into 0, which lets the provider pick a free port.
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) script_path = argv[++i];
    else {
      std::fprintf(stderr, "usage: agentry-fake-provider [--port N] [--script FILE]\n");
      return 2;
    }
  }
  FakeProvider provider({}, port);
  if (!script_path.empty()) {
    std::ifstream in(script_path);
    // With exceptions off, bad JSON gives a discarded value that is not an object, so an
    // unreadable file, a syntax error and a wrong top-level type all end in the message below.
    auto script = nlohmann::json::parse(in, nullptr, false);
    if (!script.is_object()) {
      std::fprintf(stderr, "%s: not a JSON object\n", script_path.c_str());
      return 1;
    }
    for (const auto& [purpose, replies] : script.items()) {
      for (const auto& reply : replies) {
        std::vector<FakeAction> actions;
        for (const auto& a : reply) {
          auto action = action_from_json(a);
          if (!action) {
            std::fprintf(stderr, "%s: unknown action %s\n", script_path.c_str(), a.dump().c_str());
            return 1;
          }
          actions.push_back(*action);
        }
        provider.script(purpose, std::move(actions));
      }
    }
  }
  provider.set_fallback([](const RecordedRequest& req) {
    if (req.purpose == "title") return std::vector<FakeAction>{text("Echo session"), finish("stop")};
    std::vector<FakeAction> actions;
    std::istringstream words("You said: " + last_user_text(req.body));
    std::string word;
    bool first = true;
    while (words >> word) {
      // The space goes in front of each word but the first, so the joined fragments read as one
      // sentence, with runs of whitespace reduced to single spaces.
      actions.push_back(text((first ? "" : " ") + word));
      actions.push_back(delay(std::chrono::milliseconds(20)));
      first = false;
    }
    actions.push_back(finish("stop"));
    // Each word added two actions and finish one more, so the halved size is the word count: "You
    // said: hi there" gives 9 actions and 4 completion tokens.
    actions.push_back(usage(10, static_cast<int64_t>(actions.size() / 2)));
    return actions;
  });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::printf("fake provider listening on %s\n", provider.base_url().c_str());
  // Piped output is usually block-buffered, so without the flush the address could stay unseen for
  // as long as the loop below runs.
  std::fflush(stdout);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
