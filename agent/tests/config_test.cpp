#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "zentil/common/process.h"
#include "support/test_support.h"

namespace agentry::testing {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& p) { return read_file(p).value_or("<missing>"); }

TEST(AgentConfig, CredentialsThenDisposeConnectTheProvider) {
  TestServer server;
  write_file_atomic(server.paths().config_file(),
                    R"({"model":"zentil-backend/m1","enabled_providers":["zentil-backend"],
                        "provider":{"zentil-backend":{"name":"Zentil","options":{"baseURL":"http://127.0.0.1:9/v1"},
                        "models":{"m1":{"name":"M1"}}}}})");
  write_file_atomic(server.paths().auth_file(),
                    "{\n  \"anthropic\": {\n    \"key\": \"a-key\",\n    \"type\": \"api\"\n  }\n}");
  EventReader events(server.port());
  ASSERT_EQ(server.send("POST", "/global/dispose").status, 200);
  ASSERT_TRUE(events.next_of("global.disposed"));

  auto providers = server.get("/provider").json_body();
  EXPECT_EQ(providers["connected"], json::array());
  EXPECT_EQ(providers["default"], json({{"zentil-backend", "m1"}}));

  auto put = server.send("PUT", "/auth/zentil-backend", R"({"type":"api","key":"tok-123"})");
  ASSERT_EQ(put.status, 200) << put.body;
  ASSERT_EQ(server.send("POST", "/global/dispose").status, 200);
  auto disposed = events.next_of("global.disposed");
  ASSERT_TRUE(disposed);
  EXPECT_FALSE(disposed->data.contains("directory"));
  EXPECT_EQ(server.get("/provider").json_body()["connected"], json({"zentil-backend"}));

  // Other members kept; the desktop's file form; owner-only.
  EXPECT_EQ(file_text(server.paths().auth_file()),
            "{\n  \"anthropic\": {\n    \"key\": \"a-key\",\n    \"type\": \"api\"\n  },\n"
            "  \"zentil-backend\": {\n    \"key\": \"tok-123\",\n    \"type\": \"api\"\n  }\n}");
  struct stat st{};
  ASSERT_EQ(::stat(server.paths().auth_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  for (const char* bad : {R"({"key":"x"})", R"({"type":"api"})", "[1]", "not json"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(server.send("PUT", "/auth/x", bad).status, 400);
  }
  EXPECT_EQ(server.send("DELETE", "/auth/anthropic").status, 200);
  EXPECT_EQ(file_text(server.paths().auth_file()).find("anthropic"), std::string::npos);
}

TEST(AgentConfig, UnreadableCredentialsAreKeptAsABackup) {
  TestServer server;
  write_file_atomic(server.paths().auth_file(), "{broken");
  ASSERT_EQ(server.send("PUT", "/auth/p", R"({"type":"api","key":"k"})").status, 200);
  int backups = 0;
  for (const auto& e : fs::directory_iterator(server.paths().data_dir()))
    if (e.path().filename().string().starts_with("auth.json.bak-")) {
      ++backups;
      EXPECT_EQ(file_text(e.path()), "{broken");
    }
  EXPECT_EQ(backups, 1);
}

TEST(AgentConfig, GlobalConfigReadAndPatch) {
  TestServer server;
  write_file_atomic(server.paths().config_file(),
                    "// the user's notes\n{\"$schema\":\"s\",\"enabled_providers\":[\"zentil-backend\"],\"share\":\"manual\",}");
  server.app().dispose();
  auto config = server.get("/global/config").json_body();
  EXPECT_EQ(config["share"], "manual");
  EXPECT_EQ(config["permission"]["edit"], "ask") << "defaults are visible";
  EXPECT_EQ(server.get("/config").json_body()["permission"]["read"], "allow");

  auto patched = server.send("PATCH", "/global/config",
                             R"({"provider":{"mine":{"name":"Mine","options":{"baseURL":"http://x/v1"},"models":{"a":{}}}},"disabled_providers":["y"]})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto written = parse_json(file_text(server.paths().config_file()));
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["disabled_providers"], json({"y"}));
  // A provider added here is enabled next to the vendor's.
  EXPECT_EQ((*written)["enabled_providers"], json({"zentil-backend", "mine"}));
  EXPECT_EQ((*written)["$schema"], "s");
  EXPECT_EQ(server.get("/provider").json_body()["all"][0]["id"], "mine");
  EXPECT_EQ(server.send("PATCH", "/global/config", "[1]").status, 400);
}

TEST(AgentConfig, AddedProviderSurvivesTheDesktopResettingEnabledProviders) {
  TestServer server;
  const std::string vendor_only =
      R"({"enabled_providers":["zentil-backend"],"provider":{"zentil-backend":{"name":"Zentil","models":{"m":{}}}}})";
  write_file_atomic(server.paths().config_file(), vendor_only);
  server.app().dispose();
  ASSERT_EQ(server.send("PATCH", "/global/config",
                        R"({"provider":{"mine":{"name":"Mine","options":{"baseURL":"http://127.0.0.1:9/v1"},"models":{"a":{}}}}})")
                .status,
            200);
  ASSERT_EQ(server.send("PUT", "/auth/mine", R"({"type":"api","key":"k"})").status, 200);

  // A signed-in start rewrites enabled_providers to the vendor's provider only.
  auto written = parse_json(file_text(server.paths().config_file()));
  ASSERT_TRUE(written);
  (*written)["enabled_providers"] = json::array({"zentil-backend"});
  write_file_atomic(server.paths().config_file(), written->dump());
  server.app().dispose();
  auto listed = [&] {
    json ids = json::array();
    const json body = server.get("/provider").json_body();
    for (const auto& p : body["all"]) ids.push_back(p["id"]);
    return ids;
  };
  EXPECT_EQ(listed(), json({"mine", "zentil-backend"}));
  EXPECT_EQ(server.get("/provider").json_body()["connected"], json({"mine"}));

  (*written)["disabled_providers"] = json::array({"mine"});
  write_file_atomic(server.paths().config_file(), written->dump());
  server.app().dispose();
  EXPECT_EQ(listed(), json({"zentil-backend"})) << "disabled still hides it";

  ASSERT_EQ(server.send("PATCH", "/global/config", R"({"provider":{"mine":null},"disabled_providers":null})").status, 200);
  server.app().dispose();
  EXPECT_EQ(listed(), json({"zentil-backend"})) << "a removed provider leaves the list";
  EXPECT_EQ(parse_json(file_text(server.paths().user_providers_file())).value(), json::array());
}

TEST(AgentConfig, CorruptConfigurationIsReportedAndNeverOverwritten) {
  TestServer server;
  const std::string broken = "{\"model\": \"a/b\",, }";
  write_file_atomic(server.paths().config_file(), broken);
  server.app().dispose();
  auto r = server.get("/config");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json_body()["name"], "ConfigInvalidError");
  EXPECT_NE(r.json_body()["data"]["message"].get<std::string>().find("agentry.json"), std::string::npos);
  EXPECT_EQ(server.send("PATCH", "/global/config", R"({"share":"manual"})").status, 400);
  EXPECT_EQ(file_text(server.paths().config_file()), broken);
  EXPECT_EQ(server.get("/provider").status, 200);
  EXPECT_EQ(server.get("/session").status, 200);
}

TEST(AgentConfig, SkillsBecomeCommands) {
  TestServer server;
  auto made = server.send("POST", "/skill", R"({"name":"summarise","description":"Sum up","content":"Do it."})");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_TRUE(fs::exists(server.paths().skill_dir() / "summarise" / "SKILL.md"));
  auto commands = server.get("/command").json_body();
  ASSERT_EQ(commands.size(), 3u);  // after the built-in init and review
  EXPECT_EQ(commands[2]["name"], "summarise");
  EXPECT_EQ(commands[2]["source"], "skill");
  EXPECT_EQ(commands[2]["description"], "Sum up");

  const std::string first = file_text(server.paths().skill_dir() / "summarise" / "SKILL.md");
  auto again = server.send("POST", "/skill", R"({"name":"summarise","description":"","content":"Other."})");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json_body()["name"], "SkillAlreadyExistsError");
  EXPECT_EQ(again.json_body()["data"]["name"], "summarise");
  EXPECT_NE(again.json_body()["data"]["message"].get<std::string>().find("already exists"), std::string::npos);
  EXPECT_EQ(file_text(server.paths().skill_dir() / "summarise" / "SKILL.md"), first);

  // Names that are not plain [A-Za-z0-9-], or start with "-", never reach the file system.
  for (const json& name : {json("../up"), json(".."), json("/tmp/abs"), json("a\\b"), json("tab\tname"),
                           json(std::string("nul\0x", 5)), json("na\u00efve"), json("dot.name"),
                           json(std::string(129, 'a')), json(7), json("-rf"), json("-"), json("")}) {
    auto r = server.send("POST", "/skill", json{{"name", name}, {"content", "x"}}.dump());
    EXPECT_EQ(r.status, 400) << name.dump();
    EXPECT_EQ(r.json_body()["name"], "BadRequestError") << name.dump();
  }
  EXPECT_EQ(server.send("POST", "/skill", R"({"name":"ok","content":5})").status, 400);
  EXPECT_EQ(server.send("POST", "/skill", json{{"name", "huge"}, {"content", std::string(8 * 1024 * 1024 + 1, 'x')}}.dump()).status, 413);
  std::vector<std::string> folders;
  for (const auto& entry : fs::directory_iterator(server.paths().skill_dir())) folders.push_back(entry.path().filename().string());
  EXPECT_EQ(folders, std::vector<std::string>{"summarise"});
  EXPECT_FALSE(fs::exists(server.paths().config_dir() / "up"));
}

TEST(AgentConfig, AgentsStatusListsAndInstanceDispose) {
  TestServer server;
  write_file_atomic(server.paths().config_file(),
                    R"({"mcp":{"search":{"type":"remote","url":"http://x"},"off":{"enabled":false}},"formatter":{"fmt":{"extensions":[".c"]}}})");
  server.app().dispose();
  auto agents = server.get("/agent").json_body();
  ASSERT_FALSE(agents.empty());
  EXPECT_EQ(agents[0]["name"], "build");
  auto mcp = server.get("/mcp").json_body();
  EXPECT_EQ(mcp["off"]["status"], "disabled");
  EXPECT_EQ(mcp["search"]["status"], "failed");
  EXPECT_EQ(server.get("/lsp").json_body(), json::array());
  EXPECT_EQ(server.get("/formatter").json_body()[0]["name"], "fmt");
  EXPECT_EQ(server.get("/provider/auth").json_body(), json::object());

  EventReader events(server.port());
  const std::string dir = server.project().string();
  ASSERT_EQ(server.send("POST", "/instance/dispose?directory=" + url_encode(dir)).status, 200);
  auto disposed = events.next_of("server.instance.disposed");
  ASSERT_TRUE(disposed);
  EXPECT_EQ(disposed->data["directory"], dir);
  EXPECT_EQ(disposed->data["payload"]["properties"]["directory"], dir);
}

TEST(AgentProjects, GitRepositoryAndGlobal) {
  TestServer server;
  const auto repo = server.project() / "repo";
  fs::create_directories(repo / "sub");
  for (auto args : std::vector<std::vector<std::string>>{
           {"git", "init", "-q", "-b", "main"},
           {"git", "-c", "user.email=t@t", "-c", "user.name=t", "commit", "-q", "--allow-empty", "-m", "first"}}) {
    auto r = zentil::process::run({.program = "git", .args = {args.begin() + 1, args.end()}, .cwd = repo});
    ASSERT_TRUE(r && r->succeeded());
  }
  auto root_commit =
      zentil::process::run({.program = "git", .args = {"rev-list", "--max-parents=0", "HEAD"}, .cwd = repo});
  ASSERT_TRUE(root_commit);
  const std::string sha = root_commit->stdout_bytes.substr(0, 40);

  EventReader events(server.port());
  const std::string sub = (repo / "sub").string();
  auto current = server.get("/project/current?directory=" + url_encode(sub)).json_body();
  EXPECT_EQ(current["id"], sha);
  EXPECT_EQ(current["worktree"], repo.string());
  EXPECT_EQ(current["vcs"], "git");
  auto announced = events.next_of("project.updated");
  ASSERT_TRUE(announced);
  EXPECT_FALSE(announced->data.contains("directory"));
  EXPECT_EQ(server.get("/vcs?directory=" + url_encode(sub)).json_body(), json({{"branch", "main"}}));
  EXPECT_EQ(server.get("/path?directory=" + url_encode(sub)).json_body()["worktree"], repo.string());
  EXPECT_EQ(server.get("/vcs?directory=" + url_encode(server.root().path().string())).json_body(), json::object());

  auto outside = server.get("/project/current?directory=" + url_encode(server.root().path().string())).json_body();
  EXPECT_EQ(outside["id"], "global");

  auto patched = server.send("PATCH", "/project/" + sha,
                             R"({"name":"Repo","icon":{"color":"mint"},"commands":{"start":"npm i"}})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  auto update = events.next_of("project.updated");
  while (update && update->data["payload"]["properties"]["id"] != sha) update = events.next_of("project.updated");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->data["payload"]["properties"]["name"], "Repo");
  EXPECT_EQ(update->data["payload"]["properties"]["icon"]["color"], "mint");
  EXPECT_EQ(server.send("PATCH", "/project/" + sha, R"({"icon":{"color":5}})").status, 400);
  EXPECT_EQ(server.send("PATCH", "/project/nope", R"({"name":"x"})").status, 404);
  auto list = server.get("/project").json_body();
  EXPECT_EQ(list.size(), 2u);

  // A changed file shows up in the status.
  std::ofstream(repo / "new.txt") << "x";
  auto status = server.get("/file/status?directory=" + url_encode(repo.string())).json_body();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["path"], "new.txt");
  EXPECT_EQ(status[0]["status"], "added");
}

}  // namespace
}  // namespace agentry::testing
