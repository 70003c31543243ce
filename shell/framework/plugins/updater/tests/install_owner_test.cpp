/*
 * Runs owning_package against a made-up dpkg folder and install tree, so the result does not
 * depend on the packages of the machine running the test. One table pairs a list file's name and
 * content with an executable path and the expected owner, and a last check covers a missing dpkg
 * folder.
 */
#include "framework/plugins/updater/install_owner.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using zentil::framework::updater::owning_package;

namespace {

// The process id and the object's own address keep the folders of parallel runs and of several
// instances apart. The destructor deletes the whole tree.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("install-owner-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempDir() { fs::create_directories(path); }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(InstallOwner, OnlyOurPackagesListMakesAnInstallPackageManaged) {
  TempDir dir;
  const fs::path app = dir.path / "usr/lib/zentil/zentil";
  write(app, "");
  // Makes lib/zentil/zentil a second path to the same file, which matches only if links are
  // resolved before comparing.
  fs::create_directory_symlink(dir.path / "usr/lib", dir.path / "lib");  // a merged-/usr style alias
  const fs::path info = dir.path / "dpkg";
  // The root and the folder come before the file, so a match has to get past lines that name other
  // paths.
  const std::string listed = "/.\n" + (dir.path / "usr/lib/zentil").string() + "\n" + app.string() + "\n";
  struct Case {
    const char* list_name;
    std::string list;
    fs::path executable;
    std::optional<std::string> owner;
  } cases[] = {
      {"zentil.list", listed, app, "zentil"},
      {"zentil:amd64.list", listed, app, "zentil"},
      // the same file reached through a link to its folder
      {"zentil.list", listed, dir.path / "lib/zentil/zentil", "zentil"},
      // the folder alone, another file, or another package's list
      {"zentil.list", (dir.path / "usr/lib/zentil").string() + "\n", app, std::nullopt},
      {"zentil.list", app.string() + "-old\n", app, std::nullopt},
      {"zentil-tools.list", listed, app, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts without lists; otherwise the "zentil:amd64.list" of the second case would
    // still match in the later cases that expect no owner.
    fs::remove_all(info);
    write(info / c.list_name, c.list);
    EXPECT_EQ(owning_package(c.executable, info), c.owner) << c.list_name << " for " << c.executable;
  }
  fs::remove_all(info);
  EXPECT_EQ(owning_package(app, info), std::nullopt) << "no package database";
}
