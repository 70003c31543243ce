/*
 * Runs each HTTP request of the page on its own libcurl thread and hands the result over in steps.
 * "fetch" checks the arguments, registers a request handle and a body handle and starts the
 * thread; "fetch_send" then yields the response head with the body's rid, and repeated
 * "fetch_read_body" calls drain the body. Page calls and the thread meet in Transfer, under its
 * mutex: whichever side comes second answers the Reply, so a call that is too early is parked
 * there. Cancelling and destroying the plugin both go through cancel().
 */
#include "http_plugin.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base64.h"
#include "zentil/common/env.h"
#include "zentil/common/http_client.h"

namespace zentil::commands {
namespace {

constexpr std::size_t kMaxRequestBody = 64u << 20;
// Checked before a chunk is appended, so the buffer can exceed this by up to one chunk.
constexpr std::size_t kMaxUnread = 8u << 20;
constexpr int kDefaultRedirects = 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trim(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::string(t);
}

bool is_http_url(std::string_view url) {
  const auto l = lower(std::string(url.substr(0, 8)));
  return l.starts_with("http://") || l.starts_with("https://");
}

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;
  Headers headers;
};

// State of one request, shared by its thread and the page's calls. The request fields are set
// before the thread starts and afterwards belong to it; the fields from the mutex to the waiters
// are guarded by m.
struct Transfer {
  // What the page asked for.
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  long connect_timeout_ms = 0;
  int redirects_left = kDefaultRedirects;
  // Not owned, and read again on the transfer's thread at each redirect, so it has to outlive the
  // transfer.
  const AccessScope* scope = nullptr;

  std::mutex m;
  std::condition_variable cv;
  bool cancelled = false;
  bool finished = false;
  std::optional<std::string> error;
  std::optional<ResponseHead> head;
  std::string unread;
  std::vector<Reply> head_waiters;
  std::optional<Reply> read_waiter;
  // Both rids are set before the thread starts and do not change, so the callbacks can use them
  // freely.
  std::uint64_t request_rid = 0;
  std::uint64_t body_rid = 0;

  // The current response, while its headers arrive.
  ResponseHead current;
  bool current_is_redirect = false;
};

// A type of its own, so that the table's type check tells a body rid from a request rid. It also
// keeps the Transfer alive after the request handle is closed.
struct BodyHandle {
  std::shared_ptr<Transfer> transfer;
};

// Headers go out as a list of pairs rather than an object, so repeated names such as set-cookie
// survive in order.
Json head_json(const ResponseHead& head, std::uint64_t body_rid) {
  Json headers = Json::array();
  for (const auto& [k, v] : head.headers) headers.push_back(Json::array({k, v}));
  Json out;
  out["status"] = head.status;
  out["statusText"] = head.status_text;
  out["url"] = head.url;
  out["headers"] = std::move(headers);
  out["rid"] = body_rid;
  return out;
}

}  // namespace

// What the transfers of one plugin have in common: cookies and DNS results through a curl share,
// plus the count of running threads. Each thread holds a shared_ptr to it, so the share outlives
// the easy handles attached to it.
struct HttpPlugin::Shared {
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the value libcurl passes to the lock callbacks.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex m;
  std::condition_variable cv;
  int live = 0;
  // Weak, so that this list does not keep finished transfers and their buffers alive.
  std::vector<std::weak_ptr<Transfer>> transfers;

  Shared() {
    // Global initialisation is per process, while several Shared objects may be made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
      static_cast<Shared*>(u)->locks[d].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<Shared*>(u)->locks[d].unlock();
    });
  }
  ~Shared() { curl_share_cleanup(share); }
};

namespace {

// With t.m held: answer a waiting read when there is something to say.
void deliver_read(Transfer& t, ResourceTable& resources) {
  if (!t.read_waiter) return;
  // Buffered data goes before the end or an error: if the connection breaks with 10 bytes unread,
  // this read gets the 10 bytes and the next one gets the error.
  if (!t.unread.empty()) {
    Json out;
    out["data"] = base64_encode(t.unread);
    out["done"] = false;
    t.unread.clear();
    // Wakes on_body, which may be waiting for the buffer to drain.
    t.cv.notify_all();
    auto w = std::move(*t.read_waiter);
    t.read_waiter.reset();
    w.answer(std::move(out));
    return;
  }
  if (!t.finished) return;
  auto w = std::move(*t.read_waiter);
  t.read_waiter.reset();
  // The final answer, end or error, closes the body handle, so a further read is told that the
  // body is closed.
  resources.close(t.body_rid);
  if (t.error) {
    w.answer(std::unexpected(*t.error));
  } else {
    Json out;
    out["data"] = "";
    out["done"] = true;
    w.answer(std::move(out));
  }
}

// With t.m held.
void finish(Transfer& t, ResourceTable& resources, std::optional<std::string> error) {
  // The first outcome stands; a later call changes nothing.
  if (t.finished) return;
  t.finished = true;
  t.error = std::move(error);
  // With no one waiting, the request handle stays open so that a later "fetch_send" can still
  // fetch the error.
  if (!t.head && !t.head_waiters.empty()) {
    resources.close(t.request_rid);
    for (auto& w : t.head_waiters) w.answer(std::unexpected(t.error.value_or("Request ended without a response")));
    t.head_waiters.clear();
  }
  deliver_read(t, resources);
  t.cv.notify_all();
}

struct CallbackContext {
  Transfer* t;
  ResourceTable* resources;
  std::string status_line;
};

// Called by libcurl once per header line, on the transfer's thread. A status line starts a new
// response, the blank line ends its headers and decides what becomes of it. Returning anything
// other than n would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  Transfer& t = *ctx->t;
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t.current = ResponseHead{};
    t.current.url = t.url;
    ctx->status_line = trim(line);
    // "HTTP/1.1 200 OK": the code, then the reason.
    auto first = ctx->status_line.find(' ');
    // For "HTTP/1.1 200 OK" the spaces are at 8 and 12, so atol reads 200 and the text is "OK".
    // "HTTP/2 204" has no second space and leaves the text empty.
    if (first != std::string::npos) {
      auto second = ctx->status_line.find(' ', first + 1);
      t.current.status = std::atol(ctx->status_line.c_str() + first + 1);
      if (second != std::string::npos) t.current.status_text = ctx->status_line.substr(second + 1);
    }
    return n;
  }
  if (trim(line).empty()) {
    // An interim response such as 100 is not the answer; the final status line follows and resets
    // current.
    if (t.current.status >= 100 && t.current.status < 200) return n;
    bool has_location = false;
    for (const auto& [k, v] : t.current.headers) has_location = has_location || k == "location";
    const long s = t.current.status;
    // With no redirects left, the redirect response itself goes to the page: maxRedirections 0
    // turns a 302 into an ordinary head with status 302.
    t.current_is_redirect = has_location && t.redirects_left > 0 &&
                            (s == 301 || s == 302 || s == 303 || s == 307 || s == 308);
    if (!t.current_is_redirect) {
      std::lock_guard lock(t.m);
      t.head = t.current;
      // The request handle lives until the page has been given the head.
      if (!t.head_waiters.empty()) ctx->resources->close(t.request_rid);
      for (auto& w : t.head_waiters) w.answer(head_json(*t.head, t.body_rid));
      t.head_waiters.clear();
    }
    return n;
  }
  if (auto colon = line.find(':'); colon != std::string_view::npos)
    t.current.headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
  return n;
}

// Buffers the body for the page. Blocking here keeps libcurl from reading the socket, which slows
// the server down instead of growing the buffer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  Transfer& t = *ctx->t;
  const size_t n = size * count;
  // The page does not see the body of a redirect that is followed.
  if (t.current_is_redirect) return n;
  std::unique_lock lock(t.m);
  // Hold the transfer while the page has not read what came before.
  t.cv.wait(lock, [&] { return t.cancelled || t.unread.size() < kMaxUnread; });
  // Accepting fewer bytes than offered makes curl_easy_perform fail; run_transfer then finds the
  // flag and reports the cancellation.
  if (t.cancelled) return 0;
  t.unread.append(data, n);
  deliver_read(t, *ctx->resources);
  return n;
}

// A non-zero result aborts the transfer. This covers the phases in which on_body is not running,
// such as connecting or waiting for headers.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* ctx = static_cast<CallbackContext*>(user);
  std::lock_guard lock(ctx->t->m);
  return ctx->t->cancelled ? 1 : 0;
}

// Thread body: one pass of the loop per hop, each with a fresh easy handle, until finish() records
// the outcome. The shared_ptr parameters keep everything the callbacks touch alive, even when the
// page has closed its handles.
void run_transfer(std::shared_ptr<Transfer> tp, std::shared_ptr<HttpPlugin::Shared> shared,
                  std::shared_ptr<ResourceTable> resources) {
  Transfer& t = *tp;
  // NO_PROXY wins over no_proxy when both are set.
  const std::string no_proxy =
      http::with_loopback_bypass(env::get("NO_PROXY").value_or(env::get("no_proxy").value_or("")));
  for (;;) {
    CURL* c = curl_easy_init();
    CallbackContext ctx{&t, resources.get(), {}};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for timeouts, which would not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SHARE, shared->share);
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect must come back to this loop, where its target is checked before it is contacted.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);
    if (t.connect_timeout_ms > 0) curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, t.connect_timeout_ms);
    if (t.method == "GET") {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (t.method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
      // Changes just the method word; whether a body is sent depends on POSTFIELDS below.
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, t.method.c_str());
    }
    if (t.body) {
      // libcurl keeps this pointer without copying, so t.body must stay unchanged until the
      // transfer is over. The explicit size lets the body contain zero bytes.
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, t.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body->size()));
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : t.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // A name without a value removes the header: libcurl would otherwise add "Expect:
    // 100-continue" to larger bodies and wait for the server's consent.
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(c);
    char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    // The address belongs to the easy handle, so it is copied before the cleanup.
    const std::string next = redirect != nullptr ? redirect : "";
    const std::string transport = error[0] != 0 ? error : curl_easy_strerror(rc);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);

    std::lock_guard lock(t.m);
    // Tested before rc, because a cancelled transfer also ends with a libcurl error whose text
    // would hide the reason. A call that looked up the transfer just before cancel() closed the
    // handles is answered here too.
    if (t.cancelled) return finish(t, *resources, std::string("Request cancelled"));
    if (rc != CURLE_OK) return finish(t, *resources, "error sending request for url (" + t.url + "): " + transport);
    if (!t.current_is_redirect) return finish(t, *resources, std::nullopt);

    // Follow the redirect ourselves so that its target meets the same rules as the first URL.
    if (next.empty() || !is_http_url(next) || (t.scope != nullptr && !scope_allows_url(*t.scope, next)))
      return finish(t, *resources, "url not allowed on the configured scope: " + next);
    const long s = t.current.status;
    // POST answered by 302 becomes GET without a body; PUT answered by 302, and any method
    // answered by 307 or 308, is repeated with its body. HEAD stays HEAD.
    if (s == 303 || ((s == 301 || s == 302) && t.method == "POST")) {
      if (t.method != "HEAD") t.method = "GET";
      t.body.reset();
    }
    t.url = next;
    --t.redirects_left;
    t.current_is_redirect = false;
  }
}

// Ends the page's side at once and asks the thread to stop. The caller must hold its own
// reference: closing both handles can drop the table's last ones while t.m is still locked.
// Repeating it is harmless, as closing an unknown rid just returns false.
void cancel(Transfer& t, ResourceTable& resources) {
  std::lock_guard lock(t.m);
  t.cancelled = true;
  // A thread blocked in on_body on a full buffer makes no progress checks, so it has to be woken.
  t.cv.notify_all();
  if (!t.finished) {
    // Pending calls end now; the transfer's thread stops at its next progress check.
    for (auto& w : t.head_waiters) w.answer(std::unexpected(std::string("Request cancelled")));
    t.head_waiters.clear();
    if (t.read_waiter) {
      t.read_waiter->answer(std::unexpected(std::string("Request cancelled")));
      t.read_waiter.reset();
    }
  }
  resources.close(t.request_rid);
  resources.close(t.body_rid);
}

}  // namespace

HttpPlugin::HttpPlugin(std::shared_ptr<ResourceTable> resources)
    : shared_(std::make_shared<Shared>()), resources_(std::move(resources)) {}

// Cancels what still runs and blocks until the last thread has signed off. The transfers are
// collected first, so that shared_->m is not held while cancel() takes each transfer's own mutex.
HttpPlugin::~HttpPlugin() {
  std::vector<std::shared_ptr<Transfer>> running;
  {
    std::lock_guard lock(shared_->m);
    for (auto& w : shared_->transfers)
      if (auto t = w.lock()) running.push_back(std::move(t));
  }
  for (auto& t : running) cancel(*t, *resources_);
  std::unique_lock lock(shared_->m);
  shared_->cv.wait(lock, [&] { return shared_->live == 0; });
}

// Checks the whole configuration before anything is registered, so a refused request leaves no
// handle behind. The result is the request rid; the page learns the body rid from the head.
CommandResult HttpPlugin::start(const PluginCall& call) {
  const auto& config = arg_or_null(call.args, "clientConfig");
  if (!config.is_object())
    return std::unexpected(std::string("invalid args `clientConfig` for command `fetch`: expected an object"));
  auto t = std::make_shared<Transfer>();
  const auto& url = arg_or_null(config, "url");
  if (!url.is_string()) return std::unexpected(std::string("invalid args `clientConfig` for command `fetch`: missing url"));
  t->url = url.get<std::string>();
  if (!is_http_url(t->url)) return std::unexpected("url not allowed on the configured scope: " + t->url);
  if (call.scope != nullptr && !scope_allows_url(*call.scope, t->url))
    return std::unexpected("url not allowed on the configured scope: " + t->url);
  const auto& method = arg_or_null(config, "method");
  t->method = method.is_string() ? method.get<std::string>() : "GET";
  for (auto& ch : t->method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The method is written into the request line, where a blank or line break would end it early.
  if (t->method.empty() || t->method.find_first_of(" \r\n\t") != std::string::npos)
    return std::unexpected("Invalid HTTP method: " + t->method);
  for (const auto& h : arg_or_null(config, "headers")) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return std::unexpected(std::string("invalid args `clientConfig` for command `fetch`: headers must be [name, value] pairs"));
    const auto name = h[0].get<std::string>();
    const auto value = h[1].get<std::string>();
    // A line break would begin another header, and a colon would end the name early.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("Invalid header: " + name);
    const auto l = lower(name);
    // The transfer sets these itself.
    if (l == "host" || l == "content-length" || l == "transfer-encoding" || l == "connection") continue;
    t->headers.emplace_back(name, value);
  }
  const auto& data = arg_or_null(config, "data");
  if (data.is_string()) {
    const auto& text = data.get_ref<const std::string&>();
    // Estimates the decoded size, three bytes per four characters, to refuse before decoding:
    // 89,478,488 characters give 67,108,866, just over the 67,108,864 allowed.
    if (text.size() / 4 * 3 > kMaxRequestBody)
      return std::unexpected("Request body is too large (limit " + std::to_string(kMaxRequestBody >> 20) + " MiB)");
    auto bytes = base64_decode(text);
    if (!bytes) return std::unexpected(std::string("Request body is not valid base64"));
    t->body = std::move(*bytes);
  } else if (data.is_array()) {
    // Bytes as a list of numbers are accepted too.
    if (data.size() > kMaxRequestBody)
      return std::unexpected("Request body is too large (limit " + std::to_string(kMaxRequestBody >> 20) + " MiB)");
    std::string bytes;
    bytes.reserve(data.size());
    for (const auto& b : data) {
      // One value outside 0 to 255, such as 256 or -1, refuses the whole request rather than being
      // cut to a byte.
      if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
        return std::unexpected(std::string("Request body must be bytes"));
      bytes += static_cast<char>(b.get<int>());
    }
    t->body = std::move(bytes);
  }
  const auto& connect = arg_or_null(config, "connectTimeout");
  // Capped at 3,600,000 ms, one hour. Zero, negative or non-integer values leave 0, for which
  // run_transfer sets no timeout of its own.
  if (connect.is_number_integer() && connect.get<long long>() > 0)
    t->connect_timeout_ms = static_cast<long>(std::min<long long>(connect.get<long long>(), 3'600'000));
  const auto& redirects = arg_or_null(config, "maxRedirections");
  // -5 becomes 0 and 500 becomes 100; without an integer the default of 20 stays.
  if (redirects.is_number_integer())
    t->redirects_left = static_cast<int>(std::clamp<long long>(redirects.get<long long>(), 0, 100));
  t->scope = call.scope;
  t->request_rid = resources_->add_typed(t);
  t->body_rid = resources_->add_typed(std::make_shared<BodyHandle>(BodyHandle{t}));

  {
    std::lock_guard lock(shared_->m);
    // Counted before the thread exists, so the destructor cannot see zero while a transfer is
    // about to start.
    ++shared_->live;
    std::erase_if(shared_->transfers, [](const auto& w) { return w.expired(); });
    shared_->transfers.push_back(t);
  }
  // Captures the shared parts and not the plugin, because the thread's last steps may overlap the
  // end of the destructor.
  std::thread([t, shared = shared_, resources = resources_] {
    run_transfer(t, shared, resources);
    std::lock_guard lock(shared->m);
    --shared->live;
    shared->cv.notify_all();
  }).detach();
  return Json(t->request_rid);
}

// Each path either answers the reply or parks it in the Transfer. All commands but "fetch" need a
// rid, so an unknown command without one gets the rid error.
void HttpPlugin::handle(PluginCall call, Reply reply) {
  const auto& c = call.command;
  if (c == "fetch") return reply.answer(start(call));
  auto rid = arg_u64(call, "rid");
  if (!rid) return reply.answer(std::unexpected(rid.error()));

  if (c == "fetch_send") {
    auto t = resources_->get<Transfer>(*rid);
    if (!t) return reply.answer(std::unexpected("Request " + std::to_string(*rid) + " is not pending"));
    std::lock_guard lock(t->m);
    // The head may arrive before the page asks for it. Handing it over closes the request handle,
    // so a second "fetch_send" finds nothing pending.
    if (t->head) {
      resources_->close(*rid);
      return reply.answer(head_json(*t->head, t->body_rid));
    }
    if (t->finished) {
      resources_->close(*rid);
      return reply.answer(std::unexpected(t->error.value_or("Request ended without a response")));
    }
    t->head_waiters.push_back(std::move(reply));
    return;
  }
  if (c == "fetch_read_body") {
    auto body = resources_->get<BodyHandle>(*rid);
    if (!body) return reply.answer(std::unexpected("Response body " + std::to_string(*rid) + " is closed"));
    Transfer& t = *body->transfer;
    std::lock_guard lock(t.m);
    if (t.read_waiter) return reply.answer(std::unexpected(std::string("A read of this body is already pending")));
    // Parked first even when data is ready: deliver_read then answers at once, or leaves it for
    // on_body or finish().
    t.read_waiter = std::move(reply);
    deliver_read(t, *resources_);
    return;
  }
  if (c == "fetch_cancel") {
    // An unknown or already closed rid is no error, so the page may cancel after the request has
    // ended.
    if (auto t = resources_->get<Transfer>(*rid)) cancel(*t, *resources_);
    return reply.answer(Json(nullptr));
  }
  if (c == "fetch_cancel_body") {
    if (auto body = resources_->get<BodyHandle>(*rid)) cancel(*body->transfer, *resources_);
    return reply.answer(Json(nullptr));
  }
  reply.answer(std::unexpected(unknown_plugin_command_text(name(), c)));
}

}  // namespace zentil::commands
