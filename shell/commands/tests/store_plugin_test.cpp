/*
 * Drives the key-value store plugin through its commands against real files in a temporary folder,
 * checking both the JSON answers and what reaches the disk. A command names its store by the
 * handle that load returned, while the manager finds the same store by file name; the fixture
 * holds both, so a test can look from either side. Writes are delayed by 40 ms unless a test
 * restarts the fixture with another delay, so sleeps and delays have to be changed together. The
 * last test feeds a folder of JSON cases to the manager alone.
 */
#include "plain_plugins/store_plugin.h"

#include <gtest/gtest.h>

#include <thread>

#include "temp_dir.h"

namespace zentil::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StorePluginTest : public ::testing::Test {
 protected:
  // Calling this again within a test acts as an application restart on the same folder. The plugin
  // goes first because it shares the manager; the assignment then releases the old manager, whose
  // unsaved changes are on disk before the test loads anything.
  void start(std::chrono::milliseconds delay = 40ms) {
    plugin.reset();
    stores = std::make_shared<StoreManager>(dir.path() / "data", delay);
    plugin = std::make_unique<StorePlugin>(stores, std::make_shared<ResourceTable>());
  }
  void SetUp() override { start(); }

  CommandResult call(const std::string& command, json args) {
    return plugin->run(PluginCall{command, std::move(args), nullptr, "main"});
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the test goes on with a null Json.
  Json ok(const std::string& command, json args) {
    auto r = call(command, std::move(args));
    EXPECT_TRUE(r) << command << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }

  // Declared first, so destroyed last: the manager may still write into this folder while it is
  // being destroyed.
  test::TempDir dir;
  std::shared_ptr<StoreManager> stores;
  std::unique_ptr<StorePlugin> plugin;
};

TEST(SafeStoreFileName, StaysInsideTheFolder) {
  // Only a leading dot is escaped: ".." becomes "%2E.", and the second ".." of "../../etc/passwd"
  // keeps its dots, harmless once the slashes around it are "%2F".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"agentry.global.dat", "agentry.global.dat"},
      {"agentry.workspace./home/user/p.3k2j.dat", "agentry.workspace.%2Fhome%2Fuser%2Fp.3k2j.dat"},
      {"..", "%2E."},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd"},
      {"C:\\x y", "C%3A%5Cx%20y"},
  };
  for (const auto& [name, file] : cases) {
    const auto mapped = safe_store_file_name(name);
    ASSERT_TRUE(mapped);
    // filename() keeps what follows the last separator, so equality shows that the name is a
    // single path component.
    EXPECT_EQ(std::filesystem::path(*mapped).filename().string(), *mapped) << name;
    EXPECT_EQ(*mapped, file) << name;
    EXPECT_NE(mapped->front(), '.');
  }
  EXPECT_FALSE(safe_store_file_name(""));
  // Both names have 401 characters and differ in the last one. Cutting them at 200 would put two
  // stores into one file, so the short form has to depend on the whole name.
  const std::string long_a(400, 'a');
  const auto a = safe_store_file_name(long_a + "1"), b = safe_store_file_name(long_a + "2");
  EXPECT_LE(a->size(), 200u);
  EXPECT_NE(*a, *b);
}

TEST_F(StorePluginTest, KeyValueCommands) {
  const auto rid = ok("load", {{"path", "agentry.global.dat"}});
  EXPECT_EQ(ok("load", {{"path", "agentry.global.dat"}}), rid) << "one handle per file";
  EXPECT_EQ(ok("get_store", {{"path", "agentry.global.dat"}}), rid);
  // Asking for a store that was not loaded answers null instead of opening it.
  EXPECT_EQ(ok("get_store", {{"path", "other.dat"}}), Json(nullptr));

  // get answers a pair, value and found, so a missing key can be told from a stored null.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "layout"}}).dump(), "[null,false]");
  ok("set", {{"rid", rid}, {"key", "layout"}, {"value", "{\"sidebar\":true}"}});
  ok("set", {{"rid", rid}, {"key", "n"}, {"value", {{"b", 1}, {"a", nullptr}}}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "layout"}}).dump(), R"(["{\"sidebar\":true}",true])");
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "n"}}), Json(true));
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(2));
  EXPECT_EQ(ok("keys", {{"rid", rid}}).dump(), R"(["layout","n"])");
  // nlohmann::json sorts object members by name, hence a before b although the value was written
  // with b first.
  EXPECT_EQ(ok("entries", {{"rid", rid}})[1].dump(), R"(["n",{"a":null,"b":1}])");
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "n"}}), Json(true));
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "n"}}), Json(false));
  EXPECT_EQ(ok("values", {{"rid", rid}}).size(), 1u);
  ok("clear", {{"rid", rid}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0));

  EXPECT_EQ(call("get", {{"rid", 999}, {"key", "x"}}).error(), "Store handle 999 is not open");
  EXPECT_EQ(call("set", {{"rid", rid}}).error(), "invalid args `key` for command `set`: command set missing required key key");
  EXPECT_EQ(call("load", {{"path", ""}}).error(), "Store name is empty");
  EXPECT_EQ(call("frobnicate", {{"rid", rid}}).error(), "Command plugin:store|frobnicate not found");
}

TEST_F(StorePluginTest, BurstOfChangesIsOneAtomicWriteAndSurvivesRestart) {
  start(200ms);
  const auto rid = ok("load", {{"path", "agentry.global.dat"}});
  // The last value is 49, and the single write must hold it: the earlier 49 values never reach the
  // disk.
  for (int i = 0; i < 50; ++i) ok("set", {{"rid", rid}, {"key", "k"}, {"value", i}});
  const auto file = dir.path() / "data" / "agentry.global.dat";
  EXPECT_FALSE(std::filesystem::exists(file)) << "writes wait for the batch window";
  // Three and a half batch windows, which leaves a slow machine time to finish the write.
  std::this_thread::sleep_for(700ms);
  auto store = stores->find("agentry.global.dat");
  EXPECT_EQ(store->write_count(), 1u);
  EXPECT_EQ(json::parse(test::read_file(file)), json({{"k", 49}}));
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "data"))
    EXPECT_EQ(e.path().filename(), "agentry.global.dat") << "no temporary file left";

  // Unsaved changes are written when the application closes, and read back on the next start.
  ok("set", {{"rid", rid}, {"key", "late"}, {"value", true}});
  // The late value is still waiting in its 200 ms window, so it gets to disk through the old
  // manager's shutdown. The handle from before belongs to the old table, so the store is loaded
  // anew.
  start(10s);
  const auto again = ok("load", {{"path", "agentry.global.dat"}});
  EXPECT_EQ(ok("get", {{"rid", again}, {"key", "late"}}).dump(), "[true,true]");
}

TEST_F(StorePluginTest, DefaultsResetReloadAndExplicitSave) {
  const auto rid = ok("load", {{"path", "zentil.python.dat"},
                               {"options", {{"defaults", {{"dismissed", false}}}, {"autoSave", false}}}});
  // A default counts as present, hence true in the pair.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "dismissed"}}).dump(), "[false,true]");
  ok("set", {{"rid", rid}, {"key", "dismissed"}, {"value", true}});
  // Longer than the fixture's 40 ms delay, so an automatic save would have shown up by now.
  std::this_thread::sleep_for(100ms);
  const auto file = dir.path() / "data" / "zentil.python.dat";
  EXPECT_FALSE(std::filesystem::exists(file)) << "autoSave off";
  ok("save", {{"rid", rid}});
  EXPECT_EQ(json::parse(test::read_file(file)), json({{"dismissed", true}}));

  test::write_file(file, R"({"dismissed": "edited elsewhere"})");
  ok("reload", {{"rid", rid}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "dismissed"}}).dump(), R"(["edited elsewhere",true])");
  // Reset returns to the defaults given at load, not to an empty store.
  ok("reset", {{"rid", rid}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "dismissed"}}).dump(), "[false,true]");
}

TEST_F(StorePluginTest, DamagedFileIsKeptAsideAndUnwritableFolderIsAnError) {
  // The damaged file must exist before load, which is when it is read and set aside.
  test::write_file(dir.path() / "data" / "default.dat", "{not json");
  const auto rid = ok("load", {{"path", "default.dat"}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), Json(0));
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "data"))
    if (e.path().filename().string().starts_with("default.dat.bak-")) {
      ++backups;
      EXPECT_EQ(test::read_file(e.path()), "{not json");
    }
  EXPECT_EQ(backups, 1);

  // A data "folder" that is a file cannot hold stores.
  test::write_file(dir.path() / "blocked", "x");
  plugin.reset();
  // "blocked" is a regular file, so no folder can be made beneath it. The 10 s delay keeps the
  // background write away, so the error comes from the explicit save.
  stores = std::make_shared<StoreManager>(dir.path() / "blocked" / "data", 10s);
  plugin = std::make_unique<StorePlugin>(stores, std::make_shared<ResourceTable>());
  const auto r2 = ok("load", {{"path", "a.dat"}});
  ok("set", {{"rid", r2}, {"key", "k"}, {"value", 1}});
  auto saved = call("save", {{"rid", r2}});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Failed to save store a.dat: Not a directory (os error 20)");
  EXPECT_EQ(ok("get", {{"rid", r2}, {"key", "k"}}).dump(), "[1,true]") << "the value stays in memory";
}

TEST_F(StorePluginTest, SettingsShareTheStoreWithThePage) {
  auto settings = StoreSettings::open(*stores);
  ASSERT_TRUE(settings);
  EXPECT_FALSE((*settings)->get("defaultServerUrl"));
  ASSERT_TRUE((*settings)->set("defaultServerUrl", "http://10.0.0.2:4096"));
  ASSERT_TRUE((*settings)->save());
  // The page's load finds the store that the settings already opened, so both work on the same
  // values.
  const auto rid = ok("load", {{"path", "zentil.settings.dat"}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "defaultServerUrl"}}).dump(), R"(["http://10.0.0.2:4096",true])");
  EXPECT_EQ(json::parse(test::read_file(dir.path() / "data" / "zentil.settings.dat")),
            json({{"defaultServerUrl", "http://10.0.0.2:4096"}}));
  ASSERT_TRUE((*settings)->set("defaultServerUrl", nullptr));
  EXPECT_FALSE((*settings)->get("defaultServerUrl")) << "null removes the setting";
}

}  // namespace
}  // namespace zentil::commands

namespace zentil::commands {
namespace {

// Every conformance case as a store file: a JSON object loads with its members; anything else
// (not JSON, or not an object) is kept aside unchanged and the store starts empty.
TEST(StoreFiles, ConformanceCasesNeitherCrashNorLoseTheFile) {
  int objects = 0, kept_aside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    const auto name = entry.path().filename().string();
    if (!name.ends_with(".json")) continue;
    // A folder per case, so a backup left by an earlier case cannot be taken for this one's.
    test::TempDir dir;
    const auto original = test::read_file(entry.path());
    test::write_file(dir.path() / "case.dat", original);
    // An hour's delay keeps background writes out of the comparison.
    StoreManager stores(dir.path(), std::chrono::hours(1));
    auto store = stores.open("case.dat");
    ASSERT_TRUE(store) << name;
    // With exceptions turned off, invalid text gives a discarded value, which sorts the case into
    // one of the two groups.
    auto parsed = nlohmann::json::parse(original, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      ++objects;
      // The parsed size is the measure, so a key repeated in the file counts once.
      EXPECT_EQ((*store)->length(), parsed.size()) << name;
      continue;
    }
    ++kept_aside;
    EXPECT_EQ((*store)->length(), 0u) << name;
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("case.dat.bak-")) found = test::read_file(e.path()) == original;
    EXPECT_TRUE(found) << name << " was not kept";
  }
  // Without these minimums a wrong or nearly empty case folder would pass unnoticed.
  EXPECT_GT(objects, 5);
  EXPECT_GT(kept_aside, 180);
}

}  // namespace
}  // namespace zentil::commands
