#include "zentil/common/url.h"

namespace zentil::url {

Handle parse(const std::string& text, unsigned int flags) {
  Handle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace zentil::url
