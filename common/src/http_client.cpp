/*
 * Runs one blocking HTTP request per call on libcurl, with cancellation, stall detection and
 * streaming to callbacks. The send function sets up an easy handle, then drives it through a multi
 * handle in a loop on the calling thread; the header and body callbacks run inside that loop and
 * fill the response through a shared Transfer. Another thread may cancel through the token, which
 * sets a flag and wakes the loop's wait. A cookie jar can be shared between requests, with its own
 * locks guarding curl's shared data.
 */
#include "zentil/common/http_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "zentil/common/env.h"
#include "zentil/common/text.h"

namespace zentil::http {

using text::ascii_lower;
using text::trim;

namespace {

// Both the cookie jar and send come through here before any other curl call, and call_once keeps
// concurrent first uses from initialising curl twice.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Lives on the stack of send, and curl's callbacks reach it as their user pointer. The stall clock
// starts at construction, so time spent connecting counts as silence too.
struct Transfer {
  const Request* request;
  Response* response;
  bool aborted_by_caller = false;
  std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
};

// Connections are opened close-on-exec: processes the application's libraries spawn (the web
// view's own processes among them) must not inherit a connection to the agent server.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  if (t->request->on_data) {
    if (!t->request->on_data(std::string_view(data, n))) {
      // Returning fewer bytes than given makes curl fail the transfer with a write error; the flag
      // lets send report that as Aborted rather than as a transport failure.
      t->aborted_by_caller = true;
      return 0;
    }
  } else {
    t->response->body.append(data, n);
  }
  return n;
}

// Curl calls this once per complete header line, the blank line that ends a head included.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Response& r = *t->response;
  const size_t n = size * count;
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or a 100 Continue) starts a fresh head.
    r.headers.clear();
    r.reason.clear();
    r.status = 0;
    const auto status_line = trim(line);
    if (auto first = status_line.find(' '); first != std::string_view::npos) {
      // For "HTTP/1.1 404 Not Found" the first space is at 8, so the status is the three
      // characters from 9, and the reason starts after the space at 12. A line without a second
      // space leaves the reason empty.
      r.status = std::atol(std::string(status_line.substr(first + 1, 3)).c_str());
      if (auto second = status_line.find(' ', first + 1); second != std::string_view::npos)
        r.reason = std::string(status_line.substr(second + 1));
    }
  } else if (trim(line).empty()) {
    // Interim 1xx heads are not announced, but the head of a followed redirect is, so on_head may
    // run more than once for a request.
    if (t->request->on_head && (r.status < 100 || r.status >= 200))
      t->request->on_head(Head{.status = r.status, .reason = r.reason, .headers = r.headers});
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon only, so a value may contain more. Names are stored in lower case,
    // which Response::header relies on, and repeated headers stay separate entries.
    r.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

}  // namespace

// Lets CancelToken::cancel wake the wait of the transfer it is attached to, for that
// transfer's lifetime.
class TransferWake {
 public:
  // Without a token both constructor and destructor do nothing. The token's mutex orders this
  // against a cancel on another thread.
  TransferWake(CancelToken* token, CURLM* multi) : token_(token) {
    if (!token_) return;
    std::lock_guard lock(token_->mutex_);
    token_->multi_ = multi;
  }
  ~TransferWake() {
    if (!token_) return;
    std::lock_guard lock(token_->mutex_);
    // Cleared under the lock before the multi handle is destroyed, so a later cancel finds null
    // instead of a dangling handle.
    token_->multi_ = nullptr;
  }
  TransferWake(const TransferWake&) = delete;
  TransferWake& operator=(const TransferWake&) = delete;

 private:
  CancelToken* token_;
};

void CancelToken::cancel() {
  // The flag is set before the wake-up, so the woken loop sees it. If no transfer is attached yet,
  // send still finds the flag in its own checks.
  cancelled_ = true;
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// One mutex for each kind of data curl can share, indexed by the curl_lock_data value passed to
// the lock callbacks.
struct CookieJar::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
  global_init();
  CURLSH* share = curl_share_init();
  impl_->share = share;
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // The heap-allocated Impl keeps its address for the jar's lifetime, so curl can hold this
  // pointer.
  curl_share_setopt(share, CURLSHOPT_USERDATA, impl_.get());
  // The plus turns the captureless lambda into a plain function pointer, which a variadic call
  // such as curl_share_setopt needs.
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
    static_cast<Impl*>(u)->locks[d].lock();
  });
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
    static_cast<Impl*>(u)->locks[d].unlock();
  });
}

// Runs before impl_ is destroyed, so the mutexes still exist if curl locks during cleanup.
CookieJar::~CookieJar() { curl_share_cleanup(impl_->share); }

std::optional<std::string> Response::header(std::string_view name) const {
  const auto key = ascii_lower(name);
  // The first match wins when a header is repeated.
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
                               [&](const std::string& e) { return text::iequals(e, host); });
    if (!present) entries.emplace_back(host);
  }
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ',';
    joined += e;
  }
  return joined;
}

std::expected<Response, Error> send(const Request& request) {
  global_init();
  if (request.cancel && request.cancel->cancelled())
    return std::unexpected(Error{Error::Kind::Cancelled, "request cancelled"});
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(Error{Error::Kind::Transport, "failed to create an HTTP client"});
  CURL* c = easy.get();

  Response response;
  Transfer transfer{&request, &response};
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Keeps curl from using signals for timeouts, which would be unsafe in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  // Applies to redirects as well, so a server cannot lead the client to another scheme such as
  // file.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  const std::string no_proxy =
      with_loopback_bypass(env::get("NO_PROXY").value_or(env::get("no_proxy").value_or("")));
  curl_easy_setopt(c, CURLOPT_NOPROXY, request.bypass_proxy ? "*" : no_proxy.c_str());
  if (request.decompress) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  if (request.cookies) {
    curl_easy_setopt(c, CURLOPT_SHARE, request.cookies->impl().share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
  }

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // Curl keeps this pointer without copying, so the request's body must stay unchanged until
    // send returns. The explicit size lets it hold zero bytes.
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
  // Curl does not copy the list. It is declared before the attached guard below, so it is freed
  // only after the transfer has been removed.
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

  if (request.basic_auth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, request.basic_auth->first.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.basic_auth->second.c_str());
  }

  // The multi interface only for its wait, which a cancel can wake and which gives the ticks.
  if (curl_multi_add_handle(multi.get(), c) != CURLM_OK)
    return std::unexpected(Error{Error::Kind::Transport, "failed to start the HTTP request"});
  struct Attached {
    CURLM* multi;
    CURL* easy;
    // Removing an unfinished transfer closes its connection.
    ~Attached() { curl_multi_remove_handle(multi, easy); }
  } attached{multi.get(), c};
  // Declared last so that it is undone first: the token lets go, then the transfer is removed,
  // then the handles are freed.
  TransferWake wake(request.cancel, multi.get());

  const bool timed_waits = request.on_tick || request.stall_timeout.count() > 0;
  // Ticks and stall checks happen only between waits, so they need short ones; otherwise a second
  // is enough, as socket activity or a cancel ends the wait early.
  const int wait_ms = timed_waits ? 50 : 1000;
  CURLcode result = CURLE_OK;
  std::optional<Error> stopped;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      break;
    }
    // Checked before the first wait to catch a cancel that came before the token was attached and
    // so woke nothing.
    if (request.cancel && request.cancel->cancelled()) {
      stopped = Error{Error::Kind::Cancelled, "request cancelled"};
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    if (request.on_tick) request.on_tick();
    // With a stall limit of 200 ms and waits of up to 50 ms, silence is noticed soon after the
    // limit. Each header line or body chunk restarts the clock.
    if (request.stall_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - transfer.last_byte > request.stall_timeout) {
      stopped = Error{Error::Kind::Stalled,
                      "no data for " + std::to_string(request.stall_timeout.count()) + " ms"};
      break;
    }
    if (request.cancel && request.cancel->cancelled()) {
      stopped = Error{Error::Kind::Cancelled, "request cancelled"};
      break;
    }
  }
  // A stop decided in the loop goes first, because result still says CURLE_OK then.
  if (stopped) return std::unexpected(*stopped);
  if (result != CURLE_OK) {
    if (transfer.aborted_by_caller) return std::unexpected(Error{Error::Kind::Aborted, "request cancelled"});
    // The error buffer has the more specific text, but curl may leave it empty.
    std::string text = error[0] != 0 ? std::string(error) : std::string(curl_easy_strerror(result));
    return std::unexpected(Error{Error::Kind::Transport, std::move(text)});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (!request.follow_redirects) {
    char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    // The string belongs to the easy handle, so it is copied before that handle is freed.
    if (redirect != nullptr) response.redirect_url = redirect;
  }
  return response;
}

}  // namespace zentil::http
