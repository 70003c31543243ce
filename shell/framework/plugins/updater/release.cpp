/*
 * Decides from a manifest's text whether there is a newer version for this machine, and which
 * addresses may be used. It makes no requests itself; libcurl serves only to take addresses apart.
 * read_manifest is the centre: it compares versions first, then picks the package entry for the
 * target, and passes that entry's address through check_address before returning a Release.
 * current_target supplies the target name that read_manifest looks up and expand_endpoint inserts.
 */
#include "framework/plugins/updater/release.h"

#include "zentil/common/json_strict.h"
#include "zentil/common/semver.h"
#include "zentil/common/text.h"
#include "zentil/common/url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zentil::framework::updater {
namespace {

// A part the address does not have comes back as an empty string.
std::string part(CURLU* url, CURLUPart which) { return zentil::url::part(url, which).value_or(""); }

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "[::1]" || host == "::1" || host.starts_with("127.");
}

// A field of another type counts as absent: "version": 2 gives an empty string rather than an
// exception.
std::string text_field(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Removes one letter at most, so "v1.4.0" becomes "1.4.0".
std::string without_v(std::string version) {
  if (!version.empty() && (version.front() == 'v' || version.front() == 'V')) version.erase(0, 1);
  return version;
}

}  // namespace

// Chosen at compile time: a 32-bit x86 build reports "linux-i686" even on a 64-bit system. The
// result must match a key under "platforms" exactly.
std::string current_target() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#elif defined(__arm__)
  const char* arch = "armv7";
#else
  const char* arch = "unknown";
#endif
  return std::string("linux-") + arch;
}

std::expected<void, std::string> check_address(std::string_view url, std::string_view what) {
  const std::string text(url);
  // Text without "://" is refused before it is parsed, so no scheme is ever assumed for it.
  const auto parsed = text.find("://") == std::string::npos ? nullptr : zentil::url::parse(text);
  if (!parsed)
    return std::unexpected(std::string(what) + " is not a valid address with a scheme: " + text);
  // This message leaves the address out, unlike the others here, because it would show the
  // credentials.
  if (!part(parsed.get(), CURLUPART_USER).empty() || !part(parsed.get(), CURLUPART_PASSWORD).empty())
    return std::unexpected(std::string(what) + " must not carry credentials");
  const auto scheme = zentil::text::ascii_lower(part(parsed.get(), CURLUPART_SCHEME));
  const auto host = zentil::text::ascii_lower(part(parsed.get(), CURLUPART_HOST));
  if (scheme == "https") return {};
  if (scheme == "http" && is_loopback(host)) return {};
  return std::unexpected(std::string(what) + " must use https: " + text);
}

std::string expand_endpoint(std::string endpoint, std::string_view current_version, std::string_view target) {
  // "linux-x86_64" gives "x86_64". Without a dash, find returns npos, adding 1 wraps to 0, and the
  // whole target is used.
  const auto arch = target.substr(target.find('-') + 1);
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"{{current_version}}", current_version}, {"{{target}}", target}, {"{{arch}}", arch}};
  for (const auto& [name, value] : fields) {
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // cannot loop forever.
    for (auto at = endpoint.find(name); at != std::string::npos; at = endpoint.find(name, at + value.size()))
      endpoint.replace(at, name.size(), value);
  }
  return endpoint;
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body, std::string_view current_version,
                                                                 std::string_view target) {
  auto parsed = json::parse_strict(body, 32);
  if (!parsed) return std::unexpected("the update manifest is not valid JSON: " + parsed.error().describe());
  const auto& manifest = *parsed;
  if (!manifest.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));

  Release release;
  release.version = without_v(text_field(manifest, "version"));
  auto offered = SemVer::parse(release.version);
  if (!offered) return std::unexpected("the update manifest's version is not a version: " + offered.error());
  auto running = SemVer::parse(current_version);
  if (!running) return std::unexpected("the running version is not a version: " + running.error());
  // An equal or older version is a success with nothing in it. It returns before the package
  // fields are read, so a manifest without this target is an error only when it offers something
  // newer.
  if (*offered <= *running) return std::optional<Release>{};

  release.current_version = std::string(current_version);
  release.notes = text_field(manifest, "notes");
  release.pub_date = text_field(manifest, "pub_date");
  // Starts at the top level and moves to the target's entry when "platforms" exists. From then on
  // a top-level "url" or "signature" is not used as a fallback.
  const nlohmann::json* package = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return std::unexpected(std::string("the update manifest's platforms are not an object"));
    auto entry = platforms->find(std::string(target));
    if (entry == platforms->end() || !entry->is_object())
      return std::unexpected("the update manifest has no package for " + std::string(target));
    package = &*entry;
  }
  release.url = text_field(*package, "url");
  release.signature = text_field(*package, "signature");
  // Callers can rely on both being non-empty in a returned Release. The signature's format is not
  // examined here.
  if (release.url.empty() || release.signature.empty())
    return std::unexpected("the update manifest has no package address and signature for " + std::string(target));
  if (auto ok = check_address(release.url, "the update package address"); !ok) return std::unexpected(ok.error());
  release.raw = manifest;
  return release;
}

}  // namespace zentil::framework::updater
