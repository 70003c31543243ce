/*
 * Tests the updater's functions directly, from the manifest check through the download to the
 * installation, against a local server. The Updater fixture gives each test its own server, a
 * small installed folder and a configuration that tests change to set limits or endpoints. Most
 * tests follow the same path: the server offers a package, offered() turns the manifest into a
 * Release, and that Release goes to download_update and then install_update. Refusals are checked
 * by a piece of the error text and by the installed folder being unchanged. Server replies and
 * signatures are altered case by case to reach each refusal.
 */
#include "framework/plugins/updater/minisign.h"
#include "framework/plugins/updater/updater.h"
#include "support/update_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace zentil;
using namespace zentil::framework::updater;
using zentil::testing::PackageEntry;
using zentil::testing::UpdateServer;
using zentil::testing::make_tar_gz;
namespace fs = std::filesystem;

namespace {

// The development key the build generated, else one made for this run.
update_signing::KeyPair test_key() {
#ifdef ZENTIL_UPDATER_DEV_KEY_DIR
  // A secret key file that is missing or can't be read is no failure here; the function falls
  // through to a newly generated key.
  if (auto text = update_signing::read_file(std::string(ZENTIL_UPDATER_DEV_KEY_DIR) + "/secret.key"))
    if (auto key = update_signing::read_secret_key_file(*text)) return *key;
#endif
  return update_signing::generate();
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders first, so a test can write into a tree that does not exist yet.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A refused port: bound, never listening.
std::string unreachable_url() { return "http://127.0.0.1:9/latest.json"; }

// The version appears in both files, so a test can tell that the program and its resources come
// from the same package.
std::string good_package(const std::string& version) {
  return make_tar_gz({{"zentil", "#!/bin/sh\necho zentil " + version + "\n", PackageEntry::Kind::File, 0755},
                      {"resources", "", PackageEntry::Kind::Folder},
                      {"resources/icon.png", "png " + version}});
}

// Records what a download reports. Chunks are added up and not logged, because their number
// depends on how the data arrives; the log then holds just the start and the end.
struct Events {
  std::vector<std::string> log;
  // Stays unset when the server declares no length.
  std::optional<std::uint64_t> length;
  std::uint64_t sum = 0;
  // The callbacks point at this object, so it must outlive the download that uses them.
  DownloadEvents sink() {
    return {[this](std::optional<std::uint64_t> n) {
              log.push_back("Started");
              length = n;
            },
            [this](std::uint64_t chunk) { sum += chunk; },
            [this] { log.push_back("Finished"); }};
  }
};

class Updater : public ::testing::Test {
 protected:
  // The server signs with key_, which is why key_ is declared before it. The matching public key
  // goes into the configuration, so an ordinary offer verifies unless a test changes something.
  Updater() : key_(test_key()), server_(key_) {
    server_.set_target(current_target());
    std::string pattern = (fs::temp_directory_path() / "zentil-updater-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    install_ = root_ / "Zentil";
    write(install_ / "zentil", "old zentil\n");
    write(install_ / "resources/icon.png", "old png");
    config_.endpoints = {server_.manifest_url()};
    const auto pub = update_signing::public_key_file(key_);
    // The key file's text is itself encoded as base64 here, the form a configuration can hold on
    // one line.
    config_.pubkey = update_signing::base64(pub.data(), pub.size());
    config_.current_version = "0.1.24";
    config_.install_dir = install_;
    config_.download_dir = root_ / "downloads";
  }
  ~Updater() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // For tests that need an update to be there. If there is none, the failure is recorded and an
  // empty Release returned, so the test goes on without dereferencing a missing value.
  Release offered() {
    auto found = check_for_update(config_);
    EXPECT_TRUE(found.has_value()) << found.error();
    EXPECT_TRUE(found && found->has_value());
    return found && *found ? **found : Release{};
  }
  // Checks the old contents and also that neither the kept folder nor the folder for the new
  // version was left beside the installation.
  void expect_install_untouched() {
    EXPECT_EQ(read(install_ / "zentil"), "old zentil\n");
    EXPECT_EQ(read(install_ / "resources/icon.png"), "old png");
    EXPECT_FALSE(fs::exists(kept_folder(install_)));
    EXPECT_FALSE(fs::exists(root_ / "Zentil.update-new"));
  }
  // The download folder is made only when a download starts, so a missing folder counts as empty.
  bool downloads_empty() { return !fs::exists(config_.download_dir) || fs::is_empty(config_.download_dir); }

  update_signing::KeyPair key_;
  UpdateServer server_;
  fs::path root_, install_;
  UpdaterConfig config_;
};

}  // namespace

TEST_F(Updater, ManifestVersionsDecideWhetherAnUpdateIsOffered) {
  struct Case {
    std::string version;
    bool offered;
  };
  // Version parts compare as numbers: 0.1.3 is older than 0.1.24 because 3 is less than 24, though
  // as text it would sort later. A beta of 0.1.25 is still newer than 0.1.24, a leading v is
  // accepted, and build text after a plus sign makes an otherwise equal version count as newer.
  for (const auto& c : {Case{"0.1.24", false}, Case{"0.1.3", false}, Case{"0.1.25-beta.1", true}, Case{"v0.2.0", true},
                        Case{"0.1.24+build.7", true}}) {
    server_.offer(c.version, good_package("x"));
    auto found = check_for_update(config_);
    ASSERT_TRUE(found.has_value()) << c.version << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.version;
  }
  server_.offer("1.0.0", good_package("1.0.0"));
  const Release r = offered();
  EXPECT_EQ(r.version, "1.0.0");
  EXPECT_EQ(r.current_version, "0.1.24");
  EXPECT_EQ(r.notes, "Faster and safer.");
  EXPECT_EQ(r.pub_date, "2026-12-01T10:00:00Z");
  EXPECT_EQ(r.url, server_.package_url());
  EXPECT_EQ(server_.requests().front().header("accept"), "application/json");
}

TEST_F(Updater, BadManifestsGiveClearErrors) {
  struct Case {
    std::string manifest;
    // A piece of the expected message, not the whole of it.
    std::string error;
  };
  // Quoted so that it can be spliced into the manifests below as the key of this machine's
  // platform.
  const std::string platform = "\"" + current_target() + "\"";
  // Goes from text that is no JSON at all to manifests that are well formed but name a package
  // that can't be used. The last one has no platforms table and gives url and signature at the top
  // level; it gets as far as the address check.
  const Case cases[] = {
      {"<html>garbage", "the update manifest is not valid JSON"},
      {"[1, 2]", "not a JSON object"},
      {R"({"version": "one"})", "the update manifest's version is not a version"},
      {R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "https://x/y", "signature": "s"}}})",
       "no package for " + current_target()},
      {R"({"version": "2.0.0", "platforms": {)" + platform + R"(: {"url": "http://example.com/z.tar.gz", "signature": "s"}}})",
       "the update package address must use https"},
      {R"({"version": "2.0.0", "platforms": {)" + platform + R"(: {"url": "https://u:p@example.com/z", "signature": "s"}}})",
       "must not carry credentials"},
      {R"({"version": "2.0.0", "url": "example.com/z.tar.gz", "signature": "s"})", "not a valid address with a scheme"},
  };
  for (const auto& c : cases) {
    server_.set_manifest(c.manifest);
    auto found = check_for_update(config_);
    ASSERT_FALSE(found.has_value()) << c.manifest;
    // Whatever the cause, the message starts with this general sentence and gives the detail after
    // it.
    EXPECT_NE(found.error().find("Could not fetch a valid release JSON from the remote"), std::string::npos);
    EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
  }
}

TEST_F(Updater, EndpointsAreTriedInOrder) {
  server_.offer("0.2.0", good_package("0.2.0"));
  // The first refuses the connection and the second has no manifest; neither may stop the check
  // from reaching the third.
  config_.endpoints = {unreachable_url(), server_.base_url() + "/missing.json", server_.manifest_url()};
  EXPECT_EQ(offered().version, "0.2.0");
  config_.endpoints = {server_.base_url() + "/moved.json"};
  EXPECT_EQ(offered().version, "0.2.0") << "a redirected endpoint is followed";

  // When no endpoint works, the error must report each one's failure and not just the last. The
  // second address is turned down for its plain http alone.
  config_.endpoints = {unreachable_url(), "http://updates.example.com/latest.json"};
  auto none = check_for_update(config_);
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("127.0.0.1:9"), std::string::npos) << none.error();
  EXPECT_NE(none.error().find("the update endpoint must use https"), std::string::npos) << none.error();

  ::setenv("ZENTIL_UPDATER_ENDPOINTS", (unreachable_url() + ", " + server_.manifest_url()).c_str(), 1);
  // Comma and space both separate addresses, and the empty piece between them is dropped.
  EXPECT_EQ(endpoints_from_environment({"https://a/latest.json"}),
            (std::vector<std::string>{unreachable_url(), server_.manifest_url()}));
  ::setenv("ZENTIL_UPDATER_ENDPOINTS", " ", 1);
  // A value of blanks holds no address, so the configured list is used.
  EXPECT_EQ(endpoints_from_environment({"https://a/latest.json"}), std::vector<std::string>{"https://a/latest.json"});
  ::unsetenv("ZENTIL_UPDATER_ENDPOINTS");
}

TEST_F(Updater, DownloadReportsProgressAndInstallReplacesTheFolderKeepingTheOldOne) {
  const std::string package = good_package("0.2.0");
  server_.offer("0.2.0", package);
  const Release release = offered();
  Events events;
  auto file = download_update(config_, release, events.sink());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(events.log, (std::vector<std::string>{"Started", "Finished"}));
  EXPECT_EQ(events.length, package.size());
  EXPECT_EQ(events.sum, package.size());
  EXPECT_EQ(read(*file), package);
  // Downloading alone must not change the installed folder.
  expect_install_untouched();

  auto installed = install_update(config_, release, *file);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read(install_ / "zentil"), "#!/bin/sh\necho zentil 0.2.0\n");
  EXPECT_EQ(read(install_ / "resources/icon.png"), "png 0.2.0");
  EXPECT_TRUE((fs::status(install_ / "zentil").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The old folder is moved aside and not deleted, so it is there until remove_kept_folder is
  // called.
  EXPECT_EQ(read(kept_folder(install_) / "zentil"), "old zentil\n") << "the old version is kept until the relaunch";
  EXPECT_FALSE(fs::exists(root_ / "Zentil.update-new"));

  EXPECT_TRUE(remove_kept_folder(install_));
  EXPECT_FALSE(fs::exists(kept_folder(install_)));
  EXPECT_EQ(read(install_ / "zentil"), "#!/bin/sh\necho zentil 0.2.0\n");

  // A link in the kept folder's place is removed, not what it points at.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / ".zentil-update-kept") << "x";
  std::ofstream(elsewhere / "keep.txt") << "mine";
  fs::create_directory_symlink(elsewhere, kept_folder(install_));
  EXPECT_TRUE(remove_kept_folder(install_));
  // Asks about the link itself, because following it would answer for the folder it points at.
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept_folder(install_))));
  EXPECT_EQ(read(elsewhere / "keep.txt"), "mine");
}

TEST_F(Updater, UnknownLengthAndLegacySignaturesAreAccepted) {
  const std::string package = good_package("0.3.0");
  server_.offer("0.3.0", package, update_signing::sign(key_, package, "legacy", false));
  // A reply sent in chunks declares no total length, so the received size can't be compared with
  // anything and the signature alone shows that the package is complete.
  server_.set_package_reply(test::ScriptedReply{.chunks = {package.substr(0, 10), package.substr(10)}});
  Events events;
  auto file = download_update(config_, offered(), events.sink());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(events.length, std::nullopt);
  EXPECT_EQ(events.sum, package.size());
}

// Each case breaks one thing about the signature, the reply or the size limit. Whatever went
// wrong, no partial file may stay in the download folder and the installation must be as before.
TEST_F(Updater, RefusedDownloadsLeaveNothingBehind) {
  const std::string package = good_package("0.2.0");
  const std::string other = good_package("evil");
  const auto other_key = update_signing::generate();
  struct Case {
    std::string name;
    // Set only in the cases that are about the signature.
    std::optional<std::string> signature;
    std::optional<test::ScriptedReply> reply;
    // Most cases use 512 shifted left by 20, which is 512 MiB and far above the small test
    // package, so the limit plays no part in them.
    std::uint64_t limit;
    std::string error;
  };
  // The two size cases reach different checks. With a limit of 100 the declared length is already
  // too large; with two copies sent in chunks nothing is declared, the first copy fits into size +
  // 10, and the second goes over it while streaming.
  const Case cases[] = {
      {"signature of another file", update_signing::sign(key_, other, "c"), std::nullopt, 512ull << 20,
       "the update was refused: the update package's signature does not match it"},
      {"tampered trusted comment", [&] {
         // The package's own signature stays correct; only the comment that is signed along with
         // it changes, by text of the same length.
         auto sig = update_signing::sign(key_, package, "timestamp:1");
         sig.replace(sig.find("timestamp:1"), 11, "timestamp:2");
         return sig;
       }(), std::nullopt, 512ull << 20, "trusted comment does not verify"},
      {"another key", update_signing::sign(other_key, package, "c"), std::nullopt, 512ull << 20,
       "signed with another key"},
      {"truncated", std::nullopt, test::ScriptedReply{.body = package, .truncate_body = true}, 512ull << 20,
       "the update download failed"},
      {"server error", std::nullopt, test::ScriptedReply{.status = 500, .body = "oops"}, 512ull << 20,
       "the update download failed with HTTP status 500"},
      {"declared too large", std::nullopt, std::nullopt, 100, "the update package is too large"},
      {"streamed too large", std::nullopt, test::ScriptedReply{.chunks = {package, package}}, package.size() + 10,
       "the update package is larger than"},
      {"redirected to plain http", std::nullopt,
       test::ScriptedReply{.status = 302, .headers = {{"Location", "http://updates.example.com/zentil.tar.gz"}}},
       512ull << 20, "a redirect of the update package address must use https: http://updates.example.com/"},
      {"redirected in a loop", std::nullopt, test::ScriptedReply{.status = 302, .headers = {{"Location", "/zentil.tar.gz"}}},
       512ull << 20, "redirects too many times"},
  };
  for (const auto& c : cases) {
    // All cases share one server, so the offer and the reply are set anew each time and nothing
    // carries over from the case before.
    server_.offer("0.2.0", package, c.signature);
    server_.set_package_reply(c.reply);
    config_.max_package_bytes = c.limit;
    // No callbacks are given; download_update tests each one before calling it.
    auto file = download_update(config_, offered(), {});
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_NE(file.error().find(c.error), std::string::npos) << c.name << ": " << file.error();
    EXPECT_TRUE(downloads_empty()) << c.name;
    expect_install_untouched();
  }
}

TEST_F(Updater, InstallRefusesUnsafeOrIncompletePackages) {
  // Put first in most cases so that the package has its program and is refused for the entry under
  // test.
  const PackageEntry exe{"zentil", "new", PackageEntry::Kind::File, 0755};
  struct Case {
    std::string name;
    std::vector<PackageEntry> entries;
    std::string error;
  };
  // The inner parent case looks harmless at its start: resources/.. leads back to the top of the
  // package and the second .. leaves it. The link cases are refused for being links, wherever they
  // point.
  const Case cases[] = {
      {"parent folder", {exe, {"../escape", "x"}}, "unsafe entry \"../escape\" (parent folder)"},
      {"inner parent", {exe, {"resources/../../escape", "x"}}, "(parent folder)"},
      {"absolute", {exe, {"/tmp/escape", "x"}}, "(absolute path)"},
      {"backslash", {exe, {"res\\x", "x"}}, "(backslash)"},
      {"symlink", {exe, {"link", "", PackageEntry::Kind::Symlink, 0777, "/etc"}}, "links are not installed"},
      {"hardlink", {exe, {"hard", "", PackageEntry::Kind::Hardlink, 0644, "zentil"}}, "links are not installed"},
      {"large entry", {exe, {"big", std::string(2000, 'b')}}, "is larger than"},
      {"no executable", {{"resources/icon.png", "x"}}, "does not contain zentil"},
      {"empty", {}, "holds no files"},
      {"too many entries", {exe, {"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}}, "more than 5 entries"},
  };
  // Small limits keep the test packages small: the 2000 byte entry passes 1000, and the program
  // with five more files makes six entries against a limit of five.
  config_.archive_limits.entry_bytes = 1000;
  config_.archive_limits.entries = 5;
  for (const auto& c : cases) {
    const std::string package = make_tar_gz(c.entries);
    server_.offer("0.2.0", package);
    server_.set_package_reply(std::nullopt);
    const Release release = offered();
    auto file = download_update(config_, release, {});
    // These packages are properly signed, so the download must succeed; the refusal has to come
    // from unpacking.
    ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
    auto installed = install_update(config_, release, *file);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.name << ": " << installed.error();
    expect_install_untouched();
    // Where ../escape would land if it were unpacked next to or in place of the installed folder.
    EXPECT_FALSE(fs::exists(root_ / "escape"));
  }
}

TEST_F(Updater, InstallVerifiesThePackageAgainAndCapsTheTotal) {
  const std::string package = good_package("0.2.0");
  server_.offer("0.2.0", package);
  const Release release = offered();
  auto file = download_update(config_, release, {});
  ASSERT_TRUE(file.has_value()) << file.error();
  // Replaces the file after download_update has verified it. The installation must notice, which
  // it can only do by checking the signature again.
  write(*file, good_package("swapped on disk"));
  auto installed = install_update(config_, release, *file);
  ASSERT_FALSE(installed.has_value());
  EXPECT_NE(installed.error().find("signature does not match"), std::string::npos) << installed.error();
  expect_install_untouched();

  // Each file has 600 bytes and fits the limit of 1000, but together they come to 1200, so only
  // the limit on the total can refuse this package.
  const std::string bulky = make_tar_gz({{"zentil", std::string(600, 'z')}, {"a", std::string(600, 'a')}});
  // The version is the same as before, so the new download takes the place of the swapped file
  // under the same name.
  server_.offer("0.2.0", bulky);
  config_.archive_limits = {1000, 1000};
  const Release big = offered();
  auto big_file = download_update(config_, big, {});
  ASSERT_TRUE(big_file.has_value()) << big_file.error();
  auto refused = install_update(config_, big, *big_file);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("unpacks to more than"), std::string::npos) << refused.error();
  expect_install_untouched();
}
