/*
 * Finds, downloads and hands over updates for installation. check_for_update asks the endpoints in
 * order and turns the first usable manifest into a Release; download_update fetches that release's
 * package into a temporary file and gives it its final name only once the signature matches;
 * install_update verifies the file again and passes it to install_package. Both kinds of request
 * go through send_checked, which applies the address rules to each redirect. Failures come back as
 * text meant to be shown, not as exceptions thrown here.
 */
#include "framework/plugins/updater/updater.h"

#include "framework/plugins/updater/minisign.h"
#include "zentil/common/env.h"
#include "zentil/common/http_client.h"
#include "zentil/common/random_token.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <variant>

namespace zentil::framework::updater {
namespace fs = std::filesystem;
namespace {

// One MiB. The error text in fetch_manifest states this size in words, so the two must change
// together.
constexpr std::size_t kManifestLimit = 1 << 20;
// Ten redirects are followed; the eleventh is refused.
constexpr int kRedirectLimit = 10;

// A redirect hop was refused or there were too many; the text is the whole message.
struct Refused {
  std::string message;
};
using Sent = std::expected<http::Response, std::variant<http::Error, Refused>>;

// Follows redirects here rather than in the client, so every hop obeys the address rules: a
// redirect must not lead an https download onto plain http elsewhere than loopback.
Sent send_checked(http::Request request, std::string_view what) {
  request.follow_redirects = false;
  for (int hop = 0;; ++hop) {
    auto response = http::send(request);
    if (!response) return std::unexpected(response.error());
    // A 3xx reply without a target can't be followed and goes back as it is; the callers then
    // report its status as a failure.
    if (response->status < 300 || response->status > 399 || response->redirect_url.empty()) return response;
    if (hop == kRedirectLimit) return std::unexpected(Refused{std::string(what) + " redirects too many times"});
    if (auto ok = check_address(response->redirect_url, "a redirect of " + std::string(what)); !ok)
      return std::unexpected(Refused{ok.error()});
    request.url = response->redirect_url;
  }
}

std::string failure_text(const std::variant<http::Error, Refused>& failure, std::string_view transport_prefix) {
  if (const auto* refused = std::get_if<Refused>(&failure)) return refused->message;
  return std::string(transport_prefix) + std::get<http::Error>(failure).message;
}

// Whole MiB are shown as such, anything else in bytes: 536870912 gives "512 MiB" and 1000 gives
// "1000 bytes".
std::string mib(std::uint64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

std::optional<std::uint64_t> content_length(const http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (name != "content-length") continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The whole value must be a number that fits. Something like "12x" is passed over, and the
    // length then counts as not declared.
    if (ec == std::errc() && end == value.data() + value.size()) return n;
  }
  return std::nullopt;
}

// Returns the manifest text, or an empty string for status 204, which check_for_update takes as no
// update being available.
std::expected<std::string, std::string> fetch_manifest(const UpdaterConfig& config, const std::string& url) {
  if (auto ok = check_address(url, "the update endpoint"); !ok) return std::unexpected(ok.error());
  http::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = config.manifest_timeout;
  request.connect_timeout = std::min(config.manifest_timeout, std::chrono::milliseconds(10'000));
  long status = 0;
  std::string body;
  bool too_large = false;
  request.on_head = [&](const http::Head& head) {
    status = head.status;
    body.clear();  // a redirect's own body is not the manifest
  };
  request.on_data = [&](std::string_view piece) {
    // Returning true lets the redirect's body run to its end unused; false would stop the
    // transfer.
    if (status >= 300 && status <= 399) return true;
    // Checked before the piece is added, so the collected text does not grow past the limit.
    if (body.size() + piece.size() > kManifestLimit) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  };
  // A release host's "latest" address commonly redirects to the file.
  auto response = send_checked(request, "the update endpoint");
  // Comes before the look at the response: the transfer was stopped on purpose, and its own error
  // would hide the reason.
  if (too_large) return std::unexpected(url + ": the update manifest is larger than 1 MiB");
  if (!response) return std::unexpected(url + ": " + failure_text(response.error(), ""));
  if (response->status == 204) return std::string();
  if (!response->ok()) return std::unexpected(url + ": HTTP status " + std::to_string(response->status));
  return body;
}

// Used after the download and again before the installation, so both apply the same key, signature
// and size limit.
std::expected<void, std::string> verify(const UpdaterConfig& config, const Release& release, const fs::path& file) {
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  return verify_file(file, *signature, *key, config.max_package_bytes);
}

}  // namespace

std::vector<std::string> endpoints_from_environment(std::vector<std::string> configured) {
  const auto text = env::get("ZENTIL_UPDATER_ENDPOINTS").value_or("");
  std::vector<std::string> endpoints;
  std::string current;
  // The added comma ends the last address, so no extra step is needed after the loop. With "a, b"
  // the comma stores a, the space finds nothing to store, and the added comma stores b.
  for (char c : text + ",") {
    if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\n') {
      if (!current.empty()) endpoints.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  return endpoints.empty() ? configured : endpoints;
}

// There are three outcomes: an error when no endpoint gave a usable answer, an empty optional when
// there is no update, and a Release. The first endpoint with a usable answer decides, so a "no
// update" from it also ends the search.
std::expected<std::optional<Release>, std::string> check_for_update(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return std::unexpected(std::string("no update endpoints are configured"));
  std::string failures;
  for (const auto& configured : config.endpoints) {
    const auto url = expand_endpoint(configured, config.current_version, config.target);
    auto body = fetch_manifest(config, url);
    if (body && body->empty()) return std::optional<Release>{};
    std::expected<std::optional<Release>, std::string> release =
        body ? read_manifest(*body, config.current_version, config.target) : std::unexpected(body.error());
    if (release) return release;
    // A manifest that was fetched but can't be read gives an error without its address, so the
    // address is added here; a failed fetch keeps its text as it is.
    failures += (failures.empty() ? "" : "; ") + (body ? url + ": " : std::string()) + release.error();
  }
  return std::unexpected("Could not fetch a valid release JSON from the remote (" + failures + ")");
}

std::expected<fs::path, std::string> download_update(const UpdaterConfig& config, const Release& release,
                                                     const DownloadEvents& events) {
  if (auto ok = check_address(release.url, "the update package address"); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  fs::create_directories(config.download_dir, ec);
  if (ec) return std::unexpected("cannot create the download folder " + config.download_dir.string() + ": " + ec.message());
  const fs::path final_path = config.download_dir / ("zentil-" + release.version + ".tar.gz");
  // The random part keeps two downloads of the same version from writing into one file. The final
  // name appears only after verification.
  const fs::path part = config.download_dir / ("zentil-" + release.version + "." + random::token(16) + ".part");
  // Removes the partial file on each early return. The output stream is declared later and so is
  // closed before this runs; after the rename the path is cleared and nothing is removed.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      if (!path.empty()) fs::remove(path, ignored);
    }
  } cleanup{part};

  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected("cannot write the download into " + config.download_dir.string());

  http::Request request;
  request.url = release.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.timeout = config.download_timeout;
  request.connect_timeout = std::chrono::milliseconds(15'000);
  long status = 0;
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  std::string refusal;
  bool started = false;
  // Runs for each hop, so the status and length of a redirect are overwritten by those of the
  // reply that carries the package.
  request.on_head = [&](const http::Head& head) {
    status = head.status;
    declared = content_length(head.headers);
  };
  request.on_data = [&](std::string_view piece) {
    if (status < 200 || status > 299) return true;  // an error page; read it, then fail on the status
    if (!started) {
      started = true;
      // Stops before the started event and before a byte is written, so the caller hears of no
      // download that can't succeed.
      if (declared && *declared > config.max_package_bytes) {
        refusal = "the update package is too large (" + std::to_string(*declared) + " bytes; the limit is " +
                  mib(config.max_package_bytes) + ")";
        return false;
      }
      if (events.started) events.started(declared);
    }
    received += piece.size();
    // Needed besides the check of the declared length, which may be absent or smaller than what is
    // sent.
    if (received > config.max_package_bytes) {
      refusal = "the update package is larger than " + mib(config.max_package_bytes);
      return false;
    }
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out) {
      refusal = "cannot write the download into " + config.download_dir.string();
      return false;
    }
    if (events.progress) events.progress(piece.size());
    return true;
  };
  // Release downloads are commonly redirected to a file host.
  auto response = send_checked(request, "the update package address");
  // Looked at before the response, because a callback that stops the transfer leaves the real
  // reason here.
  if (!refusal.empty()) return std::unexpected(refusal);
  if (!response) return std::unexpected(failure_text(response.error(), "the update download failed: "));
  if (!response->ok()) return std::unexpected("the update download failed with HTTP status " + std::to_string(response->status));
  // No data came with a successful status. If no length or a length of zero was declared, the
  // started event is still sent, and the check for zero bytes below then refuses the package.
  if (!started) {
    if (declared && *declared > 0) return std::unexpected(std::string("the update download ended before its data"));
    if (events.started) events.started(declared);
  }
  if (declared && received != *declared)
    return std::unexpected("the update download is incomplete (" + std::to_string(received) + " of " +
                           std::to_string(*declared) + " bytes)");
  if (received == 0) return std::unexpected(std::string("the update package is empty"));
  // The last buffered bytes are written only on closing, so a full disk may show up just here. It
  // must also happen before verify reads the file.
  out.close();
  if (!out) return std::unexpected("cannot write the download into " + config.download_dir.string());
  // Means that all bytes have arrived, not that the package was accepted; the signature is checked
  // after it, so an error can still follow.
  if (events.finished) events.finished();

  if (auto ok = verify(config, release, part); !ok) return std::unexpected("the update was refused: " + ok.error());
  // Both names are in the same folder, and an earlier download of the same version is replaced.
  fs::rename(part, final_path, ec);
  if (ec) return std::unexpected("cannot keep the downloaded update: " + ec.message());
  cleanup.path.clear();
  return final_path;
}

std::expected<void, std::string> install_update(const UpdaterConfig& config, const Release& release, const fs::path& package) {
  // The file may have changed on disk since it was downloaded.
  if (auto ok = verify(config, release, package); !ok) return std::unexpected("the update was refused: " + ok.error());
  // Without a folder there is nothing to replace, so this stops before install_package is called
  // with an empty path.
  if (config.install_dir.empty()) return std::unexpected(std::string("the installed folder is unknown"));
  return install_package(package, config.install_dir, config.executable, config.archive_limits);
}

}  // namespace zentil::framework::updater
