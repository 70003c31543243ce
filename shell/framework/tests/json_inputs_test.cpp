// Every JSON text the shell reads from outside (the window-state file, a second start's
// hand-over) against a public conformance suite: a clear refusal for each malformed text, no
// crash or hang (deep nesting included), and the well-formed ones read as what they are.
#include "framework/plugins/single_instance.h"
#include "framework/plugins/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace zentil::framework::plugins;

namespace {

std::vector<std::pair<std::string, std::string>> suite(const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : std::filesystem::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    const auto name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    out.emplace_back(name, b.str());
  }
  return out;
}

}  // namespace

TEST(JsonInputs, MalformedTextsAreRefused) {
  const auto cases = suite("n_");
  ASSERT_GT(cases.size(), 100u);
  std::vector<std::string> args;
  std::string cwd;
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(window_states_from_json(text).has_value()) << name;
    EXPECT_FALSE(decode_handover(text, args, cwd)) << name;
  }
}

TEST(JsonInputs, WellFormedTextsAreReadAsWhatTheyAre) {
  const auto cases = suite("y_");
  ASSERT_GT(cases.size(), 50u);
  for (const auto& [name, text] : cases) {
    const bool object = nlohmann::json::parse(text).is_object();
    EXPECT_EQ(window_states_from_json(text).has_value(), object) << name;
  }
}
