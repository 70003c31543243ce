/*
 * Drives the updater plugin the way a page does: commands go through the app's router, and
 * progress comes back as scripts run in a fake window. PluginApp sets up a signing key, a local
 * update server, a temporary installed folder and the plugin configured to use them. A check
 * yields a resource id, which the download and install commands then need, in that order or as one
 * combined command. The last tests cover where the configuration comes from and whether the
 * built-in key matches the development key.
 */
#include "config/built_in_config.h"
#include "framework/app.h"
#include "framework/plugins/updater_plugin.h"
#include "framework/plugins/updater/minisign.h"
#include "support/fake_backend.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace zentil;
using namespace zentil::framework;
using zentil::testing::FakeBackend;
using zentil::testing::PackageEntry;
using zentil::testing::UpdateServer;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The program's content is just its version, so reading the installed file tells which version is
// in place.
std::string package_for(const std::string& version) {
  return zentil::testing::make_tar_gz({{"zentil", "zentil " + version, PackageEntry::Kind::File, 0755}});
}

// Members are initialised in the order they are declared, and two of them depend on it: server
// takes key, and make() writes to backend.
struct PluginApp {
  update_signing::KeyPair key = update_signing::generate();
  UpdateServer server{key};
  fs::path root;
  FakeBackend* backend = nullptr;
  // Has to stay below backend. If backend came later, its nullptr initialiser would run after
  // make() and wipe the pointer stored there.
  AppHandle app = make();
  std::shared_ptr<plugins::UpdaterPlugin> plugin;

  PluginApp() {
    server.set_target(updater::current_target());
    std::string pattern = (fs::temp_directory_path() / "zentil-updater-plugin-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    fs::create_directories(root / "Zentil");
    std::ofstream(root / "Zentil" / "zentil") << "zentil 0.1.24";
    std::string error;
    WindowBuildOptions options;
    options.config.label = "main";
    // call() sends its requests as coming from "main", and messages() reads the scripts of the
    // backend's window, so the window must exist before either is used.
    app.create_window(options, error);

    updater::UpdaterConfig config;
    // The first address refuses connections, so each check in these tests also has to move on to
    // the second endpoint.
    config.endpoints = {"http://127.0.0.1:9/latest.json", server.manifest_url()};
    const auto pub = update_signing::public_key_file(key);
    config.pubkey = pub;  // the plain file text is accepted too
    config.current_version = "0.1.24";
    config.install_dir = root / "Zentil";
    config.download_dir = root / "downloads";
    plugin = std::make_shared<plugins::UpdaterPlugin>(config);
    plugin->setup(app);
  }
  ~PluginApp() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  AppHandle make() {
    auto fake = std::make_unique<FakeBackend>();
    fake->run_posted = true;
    // The app takes ownership of the backend below; this plain pointer is kept to look at the
    // window and is valid only as long as the app holds it.
    backend = fake.get();
    return detached_app(AppContext{}, std::move(fake));
  }

  // Sends one command and waits for its reply. The promise is shared with the reply callback, so
  // an answer that comes after the 30 second limit still finds it alive, while the caller has
  // already got "no answer" as an error.
  CommandResult call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto answer = promise->get_future();
    app.router().dispatch(Request{command, std::move(args), Reply([promise](CommandResult r) { promise->set_value(std::move(r)); }), "main"});
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return answer.get();
  }

  // The messages the page received on `channel`, in order.
  std::vector<nlohmann::json> messages(const std::string& channel) {
    std::vector<nlohmann::json> out;
    // The channel name is written as JSON, quotes included, to match the script text. From
    // __dispatch("__CHANNEL__:7", {"event":"Finished"}) the code below cuts off this head and the
    // last closing parenthesis, and parses {"event":"Finished"}.
    const std::string head = "__dispatch(" + nlohmann::json(channel).dump() + ", ";
    for (const auto& script : backend->window->scripts) {
      auto at = script.find(head);
      if (at == std::string::npos) continue;
      auto body = script.substr(at + head.size());
      out.push_back(nlohmann::json::parse(body.substr(0, body.rfind(");"))));
    }
    return out;
  }
};

}  // namespace

TEST(UpdaterPlugin, CheckDownloadInstallThroughThePageCommands) {
  PluginApp p;
  // The offered version equals the current one, so the check answers null, which is a success and
  // not an error.
  p.server.offer("0.1.24", package_for("0.1.24"));
  EXPECT_EQ(p.call("plugin:updater|check"), nlohmann::json(nullptr));

  const std::string package = package_for("0.2.0");
  p.server.offer("0.2.0", package);
  auto found = p.call("plugin:updater|check");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ((*found)["version"], "0.2.0");
  EXPECT_EQ((*found)["currentVersion"], "0.1.24");
  EXPECT_EQ((*found)["body"], "Faster and safer.");
  EXPECT_EQ((*found)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)["rawJson"]["version"], "0.2.0");
  const auto rid = (*found)["rid"];

  // The wrong uses come first: installing before a download, an id that was not handed out, and an
  // id given as text instead of a number. The real id must still work afterwards.
  EXPECT_EQ(p.call("plugin:updater|install", {{"rid", rid}}), CommandResult(std::unexpected(std::string("the update has not been downloaded yet"))));
  EXPECT_EQ(p.call("plugin:updater|download", {{"rid", 999}}).error(), "unknown update resource id; check for updates again");
  EXPECT_FALSE(p.call("plugin:updater|download", {{"rid", "1"}}).has_value());

  ASSERT_EQ(p.call("plugin:updater|download", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}), nlohmann::json(nullptr));
  const auto messages = p.messages("__CHANNEL__:7");
  // Started, at least one Progress and Finished.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(messages.back(), (nlohmann::json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Leaves out the first and the last message. The chunk lengths in between must add up to the
  // package size, however the data was split.
  for (size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "Progress");
    sum += messages[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package.size());

  ASSERT_EQ(p.call("plugin:updater|install", {{"rid", rid}}), nlohmann::json(nullptr));
  EXPECT_EQ(read(p.root / "Zentil" / "zentil"), "zentil 0.2.0");
  EXPECT_EQ(read(p.root / "Zentil.update-old" / "zentil"), "zentil 0.1.24");

  // The new version has started: the kept folder goes.
  p.plugin->on_event(p.app, RunEvent{RunEventKind::Ready});
  // The removal need not be done when on_event returns, so this polls for up to 200 times 10 ms,
  // about two seconds.
  for (int i = 0; i < 200 && fs::exists(p.root / "Zentil.update-old"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(p.root / "Zentil.update-old"));
}

TEST(UpdaterPlugin, DownloadAndInstallRefusesATamperedPackage) {
  PluginApp p;
  // The signature is genuine and made with the right key, but over other package bytes, so only
  // the comparison with the content can refuse it.
  p.server.offer("0.3.0", package_for("0.3.0"), p.server.sign(package_for("tampered")));
  auto found = p.call("plugin:updater|check");
  ASSERT_TRUE(found.has_value()) << found.error();
  auto refused = p.call("plugin:updater|download_and_install", {{"rid", (*found)["rid"]}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the update was refused: the update package's signature does not match it");
  EXPECT_EQ(read(p.root / "Zentil" / "zentil"), "zentil 0.1.24");

  p.server.offer("0.3.0", package_for("0.3.0"));
  // A new check is needed because the release found earlier carries the signature that does not
  // match.
  found = p.call("plugin:updater|check");
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_EQ(p.call("plugin:updater|download_and_install", {{"rid", (*found)["rid"]}}), nlohmann::json(nullptr));
  EXPECT_EQ(read(p.root / "Zentil" / "zentil"), "zentil 0.3.0");
}

TEST(UpdaterPlugin, ConfigurationComesFromTheBuiltInContext) {
  // Uses the configuration built into the program instead of the one PluginApp makes up.
  AppContext context;
  context.config = config::built_in_config();
  context.package = config::package_info();
  auto app = detached_app(std::move(context));
  ::unsetenv("ZENTIL_UPDATER_ENDPOINTS");
  auto config = plugins::updater_config_from(app);
  EXPECT_EQ(config.endpoints.size(), 2u);
  EXPECT_EQ(config.current_version, "0.1.24");
  EXPECT_EQ(config.install_dir, framework::executable_path().parent_path());
  ASSERT_TRUE(updater::parse_public_key(config.pubkey).has_value());

  ::setenv("ZENTIL_UPDATER_ENDPOINTS", "http://127.0.0.1:1/a.json", 1);
  // The environment variable replaces the whole list of endpoints, while the key still comes from
  // the built-in settings. Whoever redirects the updater this way still needs packages signed with
  // the matching secret.
  config = plugins::updater_config_from(app);
  EXPECT_EQ(config.endpoints, std::vector<std::string>{"http://127.0.0.1:1/a.json"});
  EXPECT_EQ(config.pubkey, config::built_in_config().plugin_settings("updater")->at("pubkey")) << "never the key";
  ::unsetenv("ZENTIL_UPDATER_ENDPOINTS");
}

#ifdef ZENTIL_UPDATER_DEV_KEY_DIR
// The built-in key is the development key the build generated; packages signed with its secret pass.
TEST(UpdaterPlugin, DevelopmentKeySignsWhatTheBuiltInKeyAccepts) {
  auto secret = update_signing::read_file(std::string(ZENTIL_UPDATER_DEV_KEY_DIR) + "/secret.key");
  ASSERT_TRUE(secret.has_value());
  auto key = update_signing::read_secret_key_file(*secret);
  ASSERT_TRUE(key.has_value());
  const auto pubkey = updater::parse_public_key(config::built_in_config().plugin_settings("updater")->at("pubkey").get<std::string>());
  ASSERT_TRUE(pubkey.has_value()) << pubkey.error();

  // The process id keeps test runs that share the temporary folder from writing to the same file.
  const fs::path file = fs::temp_directory_path() / ("zentil-dev-key-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << "package bytes";
  auto signature = updater::parse_signature(update_signing::sign(*key, "package bytes", "dev"));
  ASSERT_TRUE(signature.has_value());
  EXPECT_TRUE(updater::verify_file(file, *signature, *pubkey).has_value());
  fs::remove(file);
}
#endif
