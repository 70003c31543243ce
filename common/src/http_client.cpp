#include "zentil/common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "zentil/common/env.h"

namespace zentil::http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

struct Transfer {
  CURL* curl;
  const Request* request;
  Response* response;
  bool aborted_by_caller = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->request->on_data) {
    if (!t->request->on_data(std::string_view(data, n))) {
      t->aborted_by_caller = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // A new status line (after a redirect or a 100 Continue) starts a fresh header set.
  if (line.starts_with("HTTP/")) {
    t->response->headers.clear();
  } else if (trim(line).empty()) {
    if (t->request->on_head) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      t->request->on_head(status, t->response->headers);
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(lower(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  const auto key = lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return std::nullopt;
}

std::string with_loopback_bypass(std::string_view no_proxy) {
  std::vector<std::string> entries;
  size_t start = 0;
  while (start <= no_proxy.size()) {
    auto end = no_proxy.find(',', start);
    if (end == std::string_view::npos) end = no_proxy.size();
    auto piece = trim(no_proxy.substr(start, end - start));
    if (!piece.empty()) entries.emplace_back(piece);
    start = end + 1;
  }
  for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
    bool present = std::any_of(entries.begin(), entries.end(),
                               [&](const std::string& e) { return lower(e) == host; });
    if (!present) entries.emplace_back(host);
  }
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  return joined;
}

std::expected<Response, std::string> send(const Request& request) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected("failed to create an HTTP client");
  CURL* c = curl.get();

  Response response;
  Transfer transfer{c, &request, &response};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  const std::string no_proxy =
      with_loopback_bypass(env::get("NO_PROXY").value_or(env::get("no_proxy").value_or("")));
  curl_easy_setopt(c, CURLOPT_NOPROXY, request.bypass_proxy ? "*" : no_proxy.c_str());

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }

  curl_slist* raw_headers = nullptr;
  for (const auto& [k, v] : request.headers) raw_headers = curl_slist_append(raw_headers, (k + ": " + v).c_str());
  // libcurl adds "Expect: 100-continue" to larger bodies; our servers answer directly.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  std::string userpwd;
  if (request.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
  }

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    if (transfer.aborted_by_caller) return std::unexpected("request cancelled");
    std::string text = error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(rc));
    return std::unexpected(text);
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace zentil::http
