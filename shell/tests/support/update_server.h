/*
 * Plays the server side of an update from packing to download. Entries become an archive in
 * make_tar_gz, offer() signs it and stores it with a matching manifest, and the loopback server
 * calls answer() for each request. The stored replies are shared between the test's setters and
 * answer(), so both sides take the mutex. Call set_target() before an offer() that names no
 * target.
 */
#pragma once

// A loopback stand-in of the update server: it serves one manifest at /latest.json (and a
// redirect to it at /moved.json) and one package at /zentil.tar.gz, and builds update packages (tar.gz) signed with a test key in
// minisign's format. Replies can be replaced to script failures.

#include "loopback_http_server.h"
#include "update_signing.h"

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zentil::testing {

struct PackageEntry {
  std::string path;
  std::string content;
  enum class Kind { File, Folder, Symlink, Hardlink } kind = Kind::File;
  unsigned mode = 0644;
  std::string link_target;
  // Used for the File kind only. Three bytes of content with 10 here give a header that claims 10;
  // left empty, the header takes the real length.
  std::optional<std::int64_t> declared_size;  // what the header claims, when it differs
};

// A gzip-compressed tar archive of the entries.
inline std::string make_tar_gz(const std::vector<PackageEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // The lambda captures nothing so that it converts to a C callback, and it reaches `out` through
  // the client data pointer. Returning the full length tells libarchive that the whole block was
  // taken.
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.kind) {
      case PackageEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, e.declared_size.value_or(static_cast<std::int64_t>(e.content.size())));
        break;
      case PackageEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case PackageEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link_target.c_str());
        break;
      case PackageEntry::Kind::Hardlink:
        // A hard link is a regular entry with a link target; it gets no size and no data of its
        // own.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link_target.c_str());
        break;
    }
    // Folders ignore `mode`, as its default 0644 lacks the execute bit needed to enter them.
    archive_entry_set_perm(entry, e.kind == PackageEntry::Kind::Folder ? 0755 : e.mode);
    archive_write_header(a, entry);
    if (e.kind == PackageEntry::Kind::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing pushes the end of the tar and the compressed tail through the callback, so `out` is
  // complete only after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

class UpdateServer {
 public:
  explicit UpdateServer(update_signing::KeyPair key) : key_(key) {}

  std::string manifest_url() const { return server_.base_url() + "/latest.json"; }
  std::string package_url() const { return server_.base_url() + "/zentil.tar.gz"; }
  std::string base_url() const { return server_.base_url(); }

  // Offers `version` with this package, signed with the server's key unless a signature is given.
  void offer(const std::string& version, const std::string& package, std::optional<std::string> signature = std::nullopt,
             std::string target = "") {
    std::lock_guard lock(mutex_);
    package_ = package;
    // Passing the signature of other data scripts a mismatch between package and manifest.
    const std::string sig = signature.value_or(sign(package));
    nlohmann::json manifest = {{"version", version}, {"notes", "Faster and safer."}, {"pub_date", "2026-12-01T10:00:00Z"}};
    // Without a target here or from set_target(), the entry is filed under an empty name. The
    // signature is the whole minisign text, encoded in base64 once more to fit on one JSON line.
    manifest["platforms"][target.empty() ? current_target_ : target] = {
        {"url", package_url()}, {"signature", update_signing::base64(sig.data(), sig.size())}};
    manifest_ = manifest.dump();
  }
  void set_manifest(std::string body) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
  }
  // Replaces the package reply (status, truncation, headers).
  void set_package_reply(std::optional<test::ScriptedReply> reply) {
    std::lock_guard lock(mutex_);
    // An empty optional brings back the normal package reply.
    package_reply_ = std::move(reply);
  }
  // Needs no lock because answer() does not read this field. It affects later offers, not the
  // manifest already stored.
  void set_target(std::string target) { current_target_ = std::move(target); }
  std::string sign(const std::string& data) const {
    return update_signing::sign(key_, data, "timestamp:1765000000\tfile:zentil.tar.gz\thashed");
  }
  std::vector<test::ReceivedRequest> requests() const { return server_.requests(); }

 private:
  test::ScriptedReply answer(const test::ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.target == "/latest.json")
      return test::ScriptedReply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = manifest_};
    // The location is relative, so the client resolves it against the host and port it already
    // used.
    if (request.target == "/moved.json") return test::ScriptedReply{.status = 302, .headers = {{"Location", "/latest.json"}}};
    if (request.target == "/zentil.tar.gz") {
      // A scripted reply replaces the download alone; the manifest is still served as stored.
      if (package_reply_) return *package_reply_;
      return test::ScriptedReply{.status = 200, .headers = {{"Content-Type", "application/gzip"}}, .body = package_};
    }
    return test::ScriptedReply{.status = 404, .body = "not found"};
  }

  update_signing::KeyPair key_;
  std::string current_target_;
  mutable std::mutex mutex_;
  // Until the first offer, /latest.json answers 200 with an empty object.
  std::string manifest_ = "{}";
  std::string package_;
  std::optional<test::ScriptedReply> package_reply_;
  // Declared last so that the fields its callback uses exist before it starts and are destroyed
  // after it.
  test::LoopbackHttpServer server_{[this](const test::ReceivedRequest& r) { return answer(r); }};
};

}  // namespace zentil::testing
