#pragma once

// URLs parsed by libcurl's URL API (the same parser the transfers use), with the handle owned.

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace zentil::url {

struct CurluDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURLU, CurluDeleter>;

// The parsed URL, or null when curl does not accept the text (flags: CURLU_* of curl_url_set).
Handle parse(const std::string& text, unsigned int flags = 0);

// One part as curl gives it (flags: CURLU_* of curl_url_get); nothing when the part is absent.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0);

}  // namespace zentil::url
