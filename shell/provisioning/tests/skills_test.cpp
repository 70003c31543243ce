/*
 * Checks how skills get from the application's archive, or from its JSON list when there is no
 * archive, into the agent's skills folder. The helpers pack real gzip tar files with libarchive,
 * so a test can choose entry names, order, links and sizes freely. A fixture then runs the command
 * in a temporary profile and the tests compare the count, the progress text and the resulting
 * files. The cases range from ordinary archives through hostile and damaged ones to malformed
 * lists.
 */
#include "skills.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "test_env.h"

namespace fs = std::filesystem;
using namespace zentil::provisioning;
using zentil::test::read_text;
using zentil::test::TempProfile;
using zentil::test::write_text;

namespace {

// Filled by position, so the order of the fields matters to the braced initializers below. The
// link target is used for the Symlink kind only.
struct TarEntry {
  enum Kind { File, Dir, Symlink } kind = File;
  std::string path;
  std::string data;
  std::string link_target;
};

TarEntry file(std::string path, std::string data = "x") { return {TarEntry::File, std::move(path), std::move(data), ""}; }
TarEntry dir(std::string path) { return {TarEntry::Dir, std::move(path), "", ""}; }

// Has to return void, because ASSERT_EQ leaves the function by a plain return. A failed assertion
// ends only this helper; the calling test goes on. Entries are written in the order given, which
// some tests rely on.
void write_tar_gz(const fs::path& out, const std::vector<TarEntry>& entries) {
  fs::create_directories(out.parent_path());
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  // Level 1 is gzip's fastest setting, which helps with the entry of more than 64 MiB.
  archive_write_set_filter_option(a, "gzip", "compression-level", "1");
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.kind == TarEntry::Dir ? 0755 : 0644);
    archive_entry_set_filetype(entry, e.kind == TarEntry::Dir ? AE_IFDIR : e.kind == TarEntry::Symlink ? AE_IFLNK : AE_IFREG);
    if (e.kind == TarEntry::Symlink) archive_entry_set_symlink(entry, e.link_target.c_str());
    // The size is part of the tar header and must be set before the header is written; libarchive
    // cuts off data beyond it.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor, so the file is complete only
  // after this call.
  archive_write_close(a);
  archive_write_free(a);
}

struct Fixture {
  TempProfile profile;
  fs::path resources = profile.root() / "app";
  fs::path archive = resources / "resources" / "preinstall-skills.tar.gz";
  fs::path list = resources / "resources" / "preinstall-skills.json";
  fs::path skills = profile.appdata() / "zentil" / "skill";
  std::ostringstream out;

  std::expected<nlohmann::ordered_json, std::string> run() {
    // Clears the text of an earlier run, so that a test compares the output of the latest one
    // only.
    out.str("");
    return preinstall_skills([this] { return std::expected<fs::path, std::string>(resources); }, out);
  }
};

}  // namespace

TEST(PreinstallSkills, ExtractsTheArchiveByItsRules) {
  Fixture f;
  write_tar_gz(f.archive, {dir("./"), dir("./alpha/"), file("./alpha/SKILL.md", "---\nname: alpha\n---\n"),
                           file("././alpha/scripts/run.py", "print(1)"), file("alpha/.DS_Store"), file("./.DS_Store"),
                           file("alpha/scripts/__pycache__/run.pyc"), file(".DS_Store", "top"), file("README.md", "r"),
                           file("beta/SKILL.enc", "enc"), file("beta/scripts/a.py"), dir("delta/")});
  write_text(f.skills / "alpha" / "mine.txt", "user file");
  auto answer = f.run();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The count covers the distinct first path components under which a file was accepted. "delta"
  // is created but holds no file, so it adds nothing. The platform leftovers inside a skill are
  // dropped, while a top-level .DS_Store is written and counted.
  EXPECT_EQ(*answer, 4);  // alpha, .DS_Store, README.md, beta
  EXPECT_EQ(f.out.str(), "🔍 Looking for skills tar.gz at: " + f.archive.string() +
                             "\n✅ Found tar.gz, extracting skills with scripts...\n"
                             "✅ Preinstalled 4 skills from tar.gz (with scripts)\n");
  EXPECT_EQ(read_text(f.skills / "alpha" / "scripts" / "run.py"), "print(1)");
  EXPECT_EQ(read_text(f.skills / ".DS_Store"), "top");
  EXPECT_EQ(read_text(f.skills / "README.md"), "r");
  EXPECT_EQ(read_text(f.skills / "beta" / "SKILL.enc"), "enc");
  EXPECT_TRUE(fs::is_directory(f.skills / "delta"));
  EXPECT_FALSE(fs::exists(f.skills / "alpha" / ".DS_Store"));
  EXPECT_FALSE(fs::exists(f.skills / "alpha" / "scripts" / "__pycache__"));
  // Extraction merges into an existing skill folder and does not clear it first.
  EXPECT_EQ(read_text(f.skills / "alpha" / "mine.txt"), "user file");
  // A second call writes the same again.
  EXPECT_EQ(*f.run(), 4);
}

// Order decides. An enciphered description removes the SKILL.md that is there at that moment,
// whether left from an earlier run (Gamma) or written by the same archive (gone). A plain one that
// comes later in the archive is written normally and stays (kept).
TEST(PreinstallSkills, EncipheredDescriptionReplacesThePlainOne) {
  Fixture f;
  write_text(f.skills / "Gamma" / "SKILL.md", "from the list");
  write_tar_gz(f.archive, {file("Gamma/skill.ENC"), file("kept/SKILL.enc"), file("kept/SKILL.md", "md"),
                           file("gone/SKILL.md", "md"), file("gone/SKILL.enc")});
  ASSERT_EQ(*f.run(), 3);
  EXPECT_FALSE(fs::exists(f.skills / "Gamma" / "SKILL.md"));
  EXPECT_TRUE(fs::exists(f.skills / "kept" / "SKILL.md"));
  EXPECT_FALSE(fs::exists(f.skills / "gone" / "SKILL.md"));
  EXPECT_TRUE(is_skill_enc("SKILL.enc") && is_skill_enc("sKiLl.EnC"));
  EXPECT_FALSE(is_skill_enc("SKILL.enc2") || is_skill_enc("SKILL_enc"));
}

// Hostile entries write nothing outside the skills folder and create no links.
TEST(PreinstallSkills, NothingLeavesTheSkillsFolder) {
  Fixture f;
  const fs::path outside = f.profile.root() / "outside";
  fs::create_directories(outside);
  fs::create_directories(f.skills);
  // The link is on disk before the run, so a name without any ".." would still lead outside if
  // extraction followed links.
  fs::create_directory_symlink(outside, f.skills / "trap");
  // The names cover a parent step at the start and in the middle, an absolute path, a drive
  // letter, backslashes and a path through the existing link. The blob is 67108865 bytes, one over
  // the limit for a file; it is left out and "huge" does not count. Refused entries do not stop
  // the run, so the good skill is still written.
  write_tar_gz(f.archive, {file("../escape.txt"), file("ok/../../escape2.txt"), file("/abs.txt"),
                           file("C:/drive.txt"), file("win\\..\\..\\escape3.txt"), file("trap/inside.txt"),
                           {TarEntry::Symlink, "linky/to-outside", "", outside.string()}, file("good/SKILL.md", "g"),
                           file("huge/blob.bin", std::string(64 * 1024 * 1024 + 1, '\0'))});
  auto answer = f.run();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 2);  // good, and trap (named, though its file could not be written)
  EXPECT_TRUE(fs::is_empty(outside));
  for (const char* name : {"escape.txt", "escape2.txt", "abs.txt", "escape3.txt"}) {
    EXPECT_FALSE(fs::exists(f.profile.root() / name)) << name;
    EXPECT_FALSE(fs::exists(f.profile.appdata() / "zentil" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(fs::path("/abs.txt")));
  EXPECT_FALSE(fs::exists(f.skills / "linky"));
  EXPECT_FALSE(fs::exists(f.skills / "huge" / "blob.bin"));
  EXPECT_EQ(read_text(f.skills / "good" / "SKILL.md"), "g");
}

TEST(PreinstallSkills, DamagedArchivesKeepWhatCameBefore) {
  {
    Fixture f;  // cut inside the second file's data
    std::string noise;
    // Fills 200000 bytes with a sequence that repeats every 251 bytes: 0, 138, 25 and so on.
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 7919) % 251);
    write_tar_gz(f.archive, {file("first/SKILL.md", "one"), file("second/data.bin", noise)});
    const auto full = fs::file_size(f.archive);
    // Dropping the last third of the compressed file leaves the small first entry whole and ends
    // within the second.
    fs::resize_file(f.archive, full * 2 / 3);
    auto answer = f.run();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 1);
    EXPECT_EQ(read_text(f.skills / "first" / "SKILL.md"), "one");
    // The file whose data broke off must not remain half written, and its skill is not counted;
    // the call itself still succeeds.
    EXPECT_FALSE(fs::exists(f.skills / "second" / "data.bin"));
  }
  {
    Fixture f;  // not gzip at all
    write_text(f.archive, "just some text, no gzip");
    // An archive that exists but cannot be read gives zero skills and no error, and the list is
    // not used in its place.
    EXPECT_EQ(*f.run(), 0);
    EXPECT_NE(f.out.str().find("✅ Preinstalled 0 skills from tar.gz (with scripts)\n"), std::string::npos);
  }
  {
    Fixture f;  // a folder where the archive should be
    fs::create_directories(f.archive);
    // A path that exists but cannot be opened as a file is an error, in contrast to unreadable
    // content.
    EXPECT_EQ(f.run().error(), "Failed to open tar.gz: Is a directory (os error 21)");
  }
}

TEST(PreinstallSkills, FallsBackToTheList) {
  Fixture f;
  write_text(f.list, R"([{"name":"alpha","content":"Body"},{"name":"beta","description":"Does b","content":"B"},)"
                     R"({"name":"","content":"x"},{"name":"n","content":5},{"name":"m"},7,{"name":"../up","content":"x"},)"
                     R"({"name":"beta","description":"again","content":"B2"}])");
  auto answer = f.run();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Here the count is of writes, not of distinct names: alpha, beta and beta again make 3, and the
  // later beta overwrites the earlier one. An empty name, content that is missing or not a string,
  // an element that is no object, and a name with ".." are passed over without an error. A missing
  // description leaves its header line empty.
  EXPECT_EQ(*answer, 3);
  EXPECT_EQ(read_text(f.skills / "alpha" / "SKILL.md"), "---\nname: alpha\ndescription: \n---\n\nBody");
  EXPECT_EQ(read_text(f.skills / "beta" / "SKILL.md"), "---\nname: beta\ndescription: again\n---\n\nB2");
  EXPECT_FALSE(fs::exists(f.skills / "n"));
  EXPECT_FALSE(fs::exists(f.profile.appdata() / "zentil" / "up"));
  EXPECT_EQ(f.out.str(), "🔍 Looking for skills tar.gz at: " + f.archive.string() +
                             "\n⚠️ tar.gz not found, falling back to JSON\n"
                             "✅ Preinstalled 3 skills from JSON (SKILL.md only)\n");
}

TEST(PreinstallSkills, FailuresAnswerTheirTexts) {
  {
    Fixture f;  // no sources: 0, and the folder exists
    // With neither source the answer is zero and a success, and the output ends without a
    // "Preinstalled" line.
    EXPECT_EQ(*f.run(), 0);
    EXPECT_TRUE(fs::is_directory(f.skills));
    EXPECT_EQ(f.out.str(), "🔍 Looking for skills tar.gz at: " + f.archive.string() +
                               "\n⚠️ tar.gz not found, falling back to JSON\n");
  }
  // The list must be a sequence at the top level. In "[1,]" the parser wants a value after the
  // comma and meets the bracket at column 4. The byte FF fails the UTF-8 check, so that text is a
  // read error and not a parse error.
  struct Case {
    std::string list;
    std::string error;
  } cases[] = {
      {R"({"name":"a"})", "Failed to parse skills JSON: invalid type: map, expected a sequence at line 1 column 1"},
      {"[1,]", "Failed to parse skills JSON: expected value at line 1 column 4"},
      {"[\"\xFF\"]", "Failed to read preinstall-skills.json: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    Fixture f;
    write_text(f.list, c.list);
    EXPECT_EQ(f.run().error(), c.error);
  }
  {
    Fixture f;
    f.profile.set_env("APPDATA", std::nullopt);
    EXPECT_EQ(f.run().error(), "Failed to get APPDATA: environment variable not found");
  }
  {
    Fixture f;
    // A plain file sits where the skills folder should be; only the start of the message is
    // compared, since the rest comes from the system.
    write_text(f.profile.appdata() / "zentil" / "skill", "a file");
    EXPECT_EQ(f.run().error().rfind("Failed to create skills dir: ", 0), 0u);
  }
  {
    Fixture f;
    auto answer = preinstall_skills([] { return std::expected<fs::path, std::string>(std::unexpected("no exe")); });
    EXPECT_EQ(answer.error(), "Failed to get resource dir: no exe");
  }
}

TEST(PreinstallSkills, ConformanceCasesAsTheList) {
  for (const auto& entry : fs::directory_iterator(ZENTIL_JSON_SUITE_DIR)) {
    if (!entry.path().filename().string().starts_with("n_")) continue;
    // A new fixture for each document has no archive, so the run goes to the list.
    Fixture f;
    write_text(f.list, read_text(entry.path()));
    auto answer = f.run();
    // The error text is read next, which requires an answer without a value. Unlike the agent
    // files, a malformed list is refused outright, either by the parser or by the UTF-8 check.
    ASSERT_FALSE(answer.has_value()) << entry.path();
    EXPECT_TRUE(answer.error().starts_with("Failed to parse skills JSON: ") ||
                answer.error().starts_with("Failed to read preinstall-skills.json: "))
        << answer.error();
  }
}
