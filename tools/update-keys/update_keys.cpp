// Development keys for update packages.
//   update_keys keygen DIR        writes DIR/public.key, DIR/public.key.b64 and DIR/secret.key
//                                 (nothing when DIR/secret.key exists)
//   update_keys sign SECRET FILE  writes FILE.sig (minisign format, prehashed)
// CMake runs `keygen` at configure time when no public key is configured.

#include "update_signing.h"

#include <ctime>
#include <filesystem>
#include <iostream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace zentil::update_signing;

static bool write(const fs::path& path, const std::string& text, fs::perms perms) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a late failure such as a full disk shows up in the check below.
  out.close();
  if (!out) return false;
  std::error_code ec;
  // Replaces all permission bits, which makes the result independent of the umask.
  fs::permissions(path, perms, ec);
  return !ec;
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "keygen" && argc == 3) {
    const fs::path dir = argv[2];
    // Keeping the existing key lets repeated runs succeed without invalidating packages already
    // signed with it.
    if (fs::exists(dir / "secret.key")) return 0;
    fs::create_directories(dir);
    const KeyPair k = generate();
    const auto pub = public_key_file(k);
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    const auto all = owner | fs::perms::group_read | fs::perms::others_read;
    // The secret file ends up as 0600, the public ones as 0644. The first failed write skips the
    // rest.
    if (!write(dir / "secret.key", secret_key_file(k), owner) || !write(dir / "public.key", pub, all) ||
        !write(dir / "public.key.b64", base64(pub.data(), pub.size()), all)) {
      std::cerr << "cannot write the key files into " << dir << "\n";
      return 1;
    }
    return 0;
  }
  if (mode == "sign" && argc == 4) {
    auto secret = read_file(argv[2]);
    // A missing file and a malformed key both end up empty here, so one message covers both.
    auto key = secret ? read_secret_key_file(*secret) : std::nullopt;
    auto data = read_file(argv[3]);
    if (!key || !data) {
      std::cerr << "cannot read the secret key or the file\n";
      return 1;
    }
    // Holds the file name without its folder: /tmp/app.tar.gz is recorded as app.tar.gz. The last
    // word matches the prehashed mode that sign() uses by default.
    const std::string comment = "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:" +
                                fs::path(argv[3]).filename().string() + "\thashed";
    return write(std::string(argv[3]) + ".sig", sign(*key, *data, comment), fs::perms::owner_read | fs::perms::owner_write |
                                                                                fs::perms::group_read | fs::perms::others_read)
               ? 0
               : 1;
  }
  // Reached on an unknown mode or a wrong argument count; exit code 2 sets this apart from the 1
  // of a failed read or write.
  std::cerr << "usage: update_keys keygen DIR | update_keys sign SECRET FILE\n";
  return 2;
}
