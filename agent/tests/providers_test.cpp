/*
 * Checks how provider settings, skills, commands and agents are turned into the lists the agent
 * serves. The provider tests pass configuration, credentials and an environment lookup as plain
 * values to a build step, then read the result as JSON or through lookups. The catalogue tests
 * write real files into a temporary directory, scan them or create skills there, and compare the
 * results with exact text or JSON. List comparisons include order, so a change in sorting fails
 * here as well as a change in content.
 */
#include <gtest/gtest.h>

#include "core/catalog.h"
#include "core/providers.h"
#include "support/test_support.h"

namespace agentry {
namespace {

// The configuration the desktop writes for the vendor gateway.
json vendor_config() {
  // Passing null leaves the modalities key out entirely, which later has to read as a model
  // without image input.
  auto model = [](const char* name, json modalities) {
    json m = {{"name", name}, {"limit", {{"context", 200000}, {"output", 16384}}}};
    if (!modalities.is_null()) m["modalities"] = modalities;
    return m;
  };
  // The other provider lists model b before a, yet the cases below expect a as its default, so the
  // choice follows the sorted ids and not the written order.
  return {{"$schema", "https://example.invalid/config.json"},
          {"model", "zentil-backend/MiniMax/MiniMax-M2.7"},
          {"enabled_providers", {"zentil-backend"}},
          {"provider",
           {{"zentil-backend",
             {{"name", "Zentil"},
              {"npm", "@ai-sdk/openai-compatible"},
              {"options", {{"baseURL", "https://gw.example.invalid/newapi/v1"}}},
              {"models",
               {{"MiniMax/MiniMax-M2.7", model("MiniMax-M2.7", nullptr)},
                {"Pro/zai-org/GLM-5", model("GLM-5", nullptr)},
                {"Pro/moonshotai/Kimi-K2.5",
                 model("Kimi-K2.5", {{"input", {"text", "image"}}, {"output", {"text"}}})},
                {"qwen3.6-plus",
                 model("Qwen3.6-Plus", {{"input", {"text", "image", "video"}}, {"output", {"text"}}})}}}}},
            {"other", {{"name", "Other"}, {"env", {"OTHER_KEY"}}, {"models", {{"b", json::object()}, {"a", json::object()}}}}}}}};
}

TEST(AgentProviders, CatalogueFromConfigurationAndCredentials) {
  struct Case {
    const char* name;
    json config;
    json auth;
    // What the fake environment answers for OTHER_KEY; nullopt means the variable is not set.
    std::optional<std::string> env_key;
    json all;        // provider ids
    json connected;
    json defaults;
  };
  // The variants start from a copy without the enabled list, because that list alone already hides
  // the other provider and would mask what they test.
  json without_enabled = vendor_config();
  without_enabled.erase("enabled_providers");
  json disabled = without_enabled;
  disabled["disabled_providers"] = {"zentil-backend"};
  json with_inline_key = without_enabled;
  with_inline_key["provider"]["other"]["options"] = {{"apiKey", "inline"}};

  const Case cases[] = {
      {"vendor file as the desktop writes it", vendor_config(),
       {{"zentil-backend", {{"type", "api"}, {"key", "tok"}}}}, std::nullopt, {"zentil-backend"},
       {"zentil-backend"}, {{"zentil-backend", "MiniMax/MiniMax-M2.7"}}},
      {"no key yet: listed, not connected", vendor_config(), json::object(), std::nullopt,
       {"zentil-backend"}, json::array(), {{"zentil-backend", "MiniMax/MiniMax-M2.7"}}},
      {"without enabled_providers every provider shows; first model by id is the default",
       without_enabled, json::object(), std::nullopt, {"other", "zentil-backend"}, json::array(),
       {{"other", "a"}, {"zentil-backend", "MiniMax/MiniMax-M2.7"}}},
      {"disabled_providers hides", disabled, json::object(), std::nullopt, {"other"},
       json::array(), {{"other", "a"}}},
      {"key from an env variable", without_enabled, json::object(), "secret",
       {"other", "zentil-backend"}, {"other"},
       {{"other", "a"}, {"zentil-backend", "MiniMax/MiniMax-M2.7"}}},
      {"key in options", with_inline_key, json::object(), std::nullopt, {"other", "zentil-backend"},
       {"other"}, {{"other", "a"}, {"zentil-backend", "MiniMax/MiniMax-M2.7"}}},
      {"no provider section", json::object(), {{"x", {{"type", "api"}, {"key", "k"}}}},
       std::nullopt, json::array(), json::array(), json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only OTHER_KEY can have a value, so the outcome does not depend on the environment of the
    // machine running the test.
    auto env = [&](const std::string& name) -> std::optional<std::string> {
      if (name == "OTHER_KEY") return c.env_key;
      return std::nullopt;
    };
    const auto catalog = ProviderCatalog::build(c.config, c.auth, env);
    const auto out = catalog.to_json();
    // Ids are collected in output order, so the expected arrays also fix the order: other comes
    // before zentil-backend.
    json ids = json::array();
    for (const auto& p : out["all"]) ids.push_back(p["id"]);
    EXPECT_EQ(ids, c.all);
    EXPECT_EQ(out["connected"], c.connected);
    EXPECT_EQ(out["default"], c.defaults);
    // Searching the whole serialised text for the quoted field name catches it at any depth,
    // including the case where the key is written inline in the provider's options.
    EXPECT_EQ(out.dump().find("\"apiKey\""), std::string::npos) << "secrets stay out";
  }
}

TEST(AgentProviders, VendorModelsKeepTheirLimitsAndModalities) {
  // The environment lookup finds nothing and the configuration holds no key, so the key checked
  // below can only come from the credentials argument.
  const auto catalog = ProviderCatalog::build(
      vendor_config(), {{"zentil-backend", {{"type", "api"}, {"key", "tok"}}}},
      [](const std::string&) { return std::optional<std::string>(); });
  const auto* vendor = catalog.find("zentil-backend");
  ASSERT_NE(vendor, nullptr);
  EXPECT_EQ(vendor->api_key, "tok");
  EXPECT_EQ(vendor->base_url, "https://gw.example.invalid/newapi/v1");
  ASSERT_EQ(vendor->models.size(), 4u);
  const auto& kimi = vendor->models["Pro/moonshotai/Kimi-K2.5"];
  EXPECT_EQ(kimi["providerID"], "zentil-backend");
  EXPECT_EQ(kimi["limit"]["context"], 200000);
  EXPECT_TRUE(kimi["capabilities"]["input"]["image"]);
  // This model was configured without modalities, so image input has to default to false.
  EXPECT_FALSE(vendor->models["MiniMax/MiniMax-M2.7"]["capabilities"]["input"]["image"]);
  EXPECT_FALSE(kimi.contains("release_date")) << "a configured model has no date, so it is never hidden";
  const auto def = catalog.default_model();
  ASSERT_TRUE(def);
  // The configured value is zentil-backend/MiniMax/MiniMax-M2.7. Only the first slash separates
  // provider from model, and the model id keeps its own slash.
  EXPECT_EQ(def->second, "MiniMax/MiniMax-M2.7");
}

TEST(AgentCatalog, SkillsAndCommands) {
  testing::TempDir dir;
  dir.write("skill/pdf/SKILL.md", "---\nname: pdf\ndescription: \"Read PDFs\"\n---\n\nBody text");
  dir.write("skill/enc-only/SKILL.enc", "opaque");
  dir.write("skill/plain/SKILL.md", "No front matter here");
  const auto skills = scan_skills(dir / "skill");
  // Three folders exist but two skills are expected: the one holding only SKILL.enc is skipped.
  ASSERT_EQ(skills.size(), 2u);
  EXPECT_EQ(skills[0].name, "pdf");
  EXPECT_EQ(skills[0].description, "Read PDFs");
  EXPECT_EQ(skills[0].body, "Body text");
  // Without front matter the whole text is the body, and the name falls back to the folder, which
  // is why plain appears among the commands below.
  EXPECT_EQ(skills[1].body, "No front matter here");

  const json config = {{"command", {{"review", {{"template", "Review $ARGUMENTS"}, {"description", "Review"}}}}}};
  const json files = json::array({{{"name", "init"}, {"template", "Mine"}}, {{"name", "fix"}, {"template", "Fix $1"}}});
  const auto commands = list_commands(config, skills, files);
  // Built-ins first, a command file or the configuration replacing one of the same name.
  std::vector<std::string> names;
  for (const auto& c : commands) names.push_back(c["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"init", "review", "fix", "pdf", "plain"}));
  EXPECT_EQ(commands[0]["template"], "Mine");
  EXPECT_EQ(commands[1]["template"], "Review $ARGUMENTS");
  EXPECT_EQ(commands[2]["source"], "command");
  EXPECT_EQ(commands[3]["source"], "skill");

  dir.write("command/fix.md", "---\ndescription: Fix it\nagent: plan\nsubtask: true\n---\nFix $1 now\n");
  dir.write("command/notes.txt", "not a command");
  const auto scanned = scan_command_files(dir / "command");
  ASSERT_EQ(scanned.size(), 1u);
  // Equality covers the whole object, so an extra key would fail too. The name comes from the file
  // name, subtask becomes a real boolean, and the template keeps its final line end.
  EXPECT_EQ(scanned[0], json({{"name", "fix"}, {"template", "Fix $1 now\n"}, {"description", "Fix it"},
                              {"agent", "plan"}, {"subtask", true}}));
}

TEST(AgentCatalog, CreateSkill) {
  testing::TempDir dir;
  auto made = create_skill(dir / "skill", "my-skill", "Does\nthings",
                           "---\nname: other\nlicense: MIT\n---\nSteps");
  ASSERT_TRUE(made);
  auto text = read_file(dir / "skill/my-skill/SKILL.md");
  ASSERT_TRUE(text);
  // The name argument wins over the one in the content, the line break in the description becomes
  // a space so it stays on one header line, and the unrelated license field is carried over.
  EXPECT_EQ(*text, "---\nname: my-skill\ndescription: Does things\nlicense: MIT\n---\n\nSteps");

  auto again = create_skill(dir / "skill", "my-skill", "", "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().status, 409);
  EXPECT_EQ(again.error().name, "SkillAlreadyExistsError");
  for (const char* bad : {"", "../x", "a/b", "a b", ".hidden"}) {
    SCOPED_TRACE(bad);
    auto refused = create_skill(dir / "skill", bad, "", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
  }
  // From the skill folder, ../x would land here, so this shows that the refused name wrote nothing
  // outside it.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(AgentCatalog, SkillFromTheCatalogueKeepsItsFiles) {
  testing::TempDir dir;
  // The backticks inside the print call sit in the middle of a line and must not end the block;
  // only a fence on its own line does.
  const std::string content =
      "---\nname: tool\ndescription: d\n---\nUse run.py.\n\n<!-- file: run.py -->\n```py\n"
      "print('```')\nx = 1\n```\n\n<!-- file: scripts/util.sh -->\n```sh\necho hi\n```";
  ASSERT_TRUE(create_skill(dir / "skill", "tool", "d", content));
  EXPECT_EQ(*read_file(dir / "skill/tool/SKILL.md"), "---\nname: tool\ndescription: d\n---\n\nUse run.py.");
  EXPECT_EQ(*read_file(dir / "skill/tool/run.py"), "print('```')\nx = 1");
  EXPECT_EQ(*read_file(dir / "skill/tool/scripts/util.sh"), "echo hi");
  // Content that ends with a line end (or a blank line) after the last fence keeps its last file.
  for (const char* end : {"\n", "\r\n", "\n\n  \n"}) {
    SCOPED_TRACE(::testing::PrintToString(end));
    ASSERT_TRUE(create_skill(dir / "skill", "tail", "d", content + end));
    EXPECT_EQ(*read_file(dir / "skill/tail/scripts/util.sh"), "echo hi");
    EXPECT_EQ(*read_file(dir / "skill/tail/run.py"), "print('```')\nx = 1");
    // The next round reuses the same name, which would otherwise be refused with 409 as already
    // existing.
    std::filesystem::remove_all(dir / "skill/tail");
  }

  for (const char* bad : {"../evil.sh", "/etc/x", "a\\b", "SKILL.md", "C:x"}) {
    SCOPED_TRACE(bad);
    auto refused = create_skill(dir / "skill", "bad", "",
                                std::string("body\n\n<!-- file: ") + bad + " -->\n```sh\nx\n```");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 400);
    // A refused file path must leave no skill folder behind, not even one with the valid body; the
    // next round also reuses this name and expects 400.
    EXPECT_FALSE(std::filesystem::exists(dir / "skill/bad"));
  }
}

TEST(AgentCatalog, AgentsMergeConfiguration) {
  const json config = {{"agent", {{"plan", {{"disable", true}}},
                                  {"writer", {{"mode", "subagent"}, {"model", "p/m/x"}}},
                                  {"build", {{"color", "#f00"}}}}}};
  const auto agents = list_agents(config);
  // Returns null for an absent agent. The explicit json return type is needed because the two
  // return statements have different types.
  auto find = [&](const char* name) -> json {
    for (const auto& a : agents)
      if (a["name"] == name) return a;
    return nullptr;
  };
  EXPECT_TRUE(find("plan").is_null());
  EXPECT_EQ(find("build")["color"], "#f00");
  // Overriding only the colour leaves the built-in mode in place.
  EXPECT_EQ(find("build")["mode"], "primary");
  // The split is at the first slash: p/m/x gives provider p and model m/x.
  EXPECT_EQ(find("writer")["model"], json({{"providerID", "p"}, {"modelID", "m/x"}}));
  EXPECT_TRUE(find("title")["hidden"]);
}

}  // namespace
}  // namespace agentry
