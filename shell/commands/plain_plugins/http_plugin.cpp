/*
 * Carries out the page's fetch on one thread per request and answers through replies that can be
 * completed later. start checks the arguments, registers two handles for one Transfer and launches
 * run_transfer. send and read_body answer from what has arrived, or leave their Reply in the
 * Transfer for the thread to complete. The Transfer's mutex guards what both sides use, and its
 * condition variable holds the thread back when the page reads slowly. The page must take the head
 * through the request handle first, because the head carries the body handle. The destructor
 * cancels running transfers and waits for their threads to report their end.
 */
#include "http_plugin.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base64.h"
#include "zentil/common/http_client.h"
#include "zentil/common/text.h"

namespace zentil::commands {
namespace {

// Applies to the body after base64 decoding.
constexpr std::size_t kMaxRequestBody = 64u << 20;
// The transfer's thread pauses once this many bytes wait for the page.
constexpr std::size_t kMaxUnread = 8u << 20;
constexpr int kDefaultRedirects = 20;

using Headers = std::vector<std::pair<std::string, std::string>>;

bool is_http_url(std::string_view url) {
  return text::istarts_with(url, "http://") || text::istarts_with(url, "https://");
}

struct ResponseHead {
  long status = 0;
  std::string status_text;
  std::string url;
  Headers headers;
};

// Owned jointly by its thread and its two handles. start fills in the request part before the
// thread exists.
struct Transfer {
  // What the page asked for.
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  long connect_timeout_ms = 0;
  int redirects_left = kDefaultRedirects;
  // Not owned: it must outlive the transfer, since redirect targets are checked against it after
  // start has returned. Null means no scope check.
  const AccessScope* scope = nullptr;

  http::CancelToken cancel_token;
  // Guards cancelled, finished, error, head, unread and the waiters.
  std::mutex m;
  std::condition_variable cv;
  // cancelled asks the thread to stop; finished is set by finish, once the outcome is settled.
  bool cancelled = false;
  bool finished = false;
  std::optional<std::string> error;
  std::optional<ResponseHead> head;
  std::string unread;
  std::vector<Reply> head_waiters;
  // At most one read waits at a time, whereas several calls may wait for the head.
  std::optional<Reply> read_waiter;
  std::uint64_t request_rid = 0;
  std::uint64_t body_rid = 0;

  // The current response's status, and whether it is a redirect this transfer follows.
  long current_status = 0;
  // Used only by run_transfer and the callbacks it passes to the client, hence without the mutex.
  bool current_is_redirect = false;
};

// A second handle of its own type on the same transfer, so the request handle can be closed while
// the body is still being read.
struct BodyHandle {
  std::shared_ptr<Transfer> transfer;
};

Json head_json(const ResponseHead& head, std::uint64_t body_rid) {
  Json headers = Json::array();
  // Pairs instead of an object keep repeated names, such as several set-cookie headers, and their
  // order.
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

// Held by the plugin and by each transfer thread, so a thread can still report its end here. live
// counts threads that have not yet done so; the weak pointers keep no ended transfer alive.
struct HttpPlugin::Shared {
  std::shared_ptr<http::CookieJar> cookies = std::make_shared<http::CookieJar>();
  std::mutex m;
  std::condition_variable cv;
  int live = 0;
  std::vector<std::weak_ptr<Transfer>> transfers;
};

namespace {

// With t.m held: answer a waiting read when there is something to say.
void deliver_read(Transfer& t, ResourceTable& resources) {
  if (!t.read_waiter) return;
  // Unread bytes go before the end or an error: if the connection breaks after some data, this
  // read gets the data and the next one the error.
  if (!t.unread.empty()) {
    Json out;
    out["data"] = base64_encode(t.unread);
    out["done"] = false;
    t.unread.clear();
    // Wakes on_body, which may be waiting for room.
    t.cv.notify_all();
    auto w = std::move(*t.read_waiter);
    t.read_waiter.reset();
    w.answer(std::move(out));
    return;
  }
  // Nothing to say yet: the reply stays until on_body, finish or cancel takes it.
  if (!t.finished) return;
  auto w = std::move(*t.read_waiter);
  t.read_waiter.reset();
  // The last answer also closes the body handle, so a later read is told that the body is closed.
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
  // Calls waiting for the head fail only if none came. After a head, the error reaches the page
  // through its body reads.
  if (!t.head && !t.head_waiters.empty()) {
    resources.close(t.request_rid);
    for (auto& w : t.head_waiters) w.answer(std::unexpected(t.error.value_or("Request ended without a response")));
    t.head_waiters.clear();
  }
  deliver_read(t, resources);
  t.cv.notify_all();
}

// At the end of a response head: a redirect this transfer follows is kept to itself, any other
// head is the answer the page waits for.
void on_head(Transfer& t, ResourceTable& resources, const http::Head& head) {
  bool has_location = false;
  // Matches lower-case header names only.
  for (const auto& [k, v] : head.headers) has_location = has_location || k == "location";
  const long s = head.status;
  t.current_status = s;
  // With no redirects left, a 302 is not followed but becomes the page's answer, as with
  // maxRedirections 0.
  t.current_is_redirect = has_location && t.redirects_left > 0 &&
                          (s == 301 || s == 302 || s == 303 || s == 307 || s == 308);
  if (t.current_is_redirect) return;
  std::lock_guard lock(t.m);
  t.head = ResponseHead{.status = s, .status_text = head.reason, .url = t.url, .headers = head.headers};
  // The request handle lives until the page has been given the head.
  if (!t.head_waiters.empty()) resources.close(t.request_rid);
  for (auto& w : t.head_waiters) w.answer(head_json(*t.head, t.body_rid));
  t.head_waiters.clear();
}

bool on_body(Transfer& t, ResourceTable& resources, std::string_view bytes) {
  // A followed redirect's body is dropped, but its transfer goes on to its end so that the next
  // hop can start.
  if (t.current_is_redirect) return true;
  std::unique_lock lock(t.m);
  // Hold the transfer while the page has not read what came before.
  t.cv.wait(lock, [&] { return t.cancelled || t.unread.size() < kMaxUnread; });
  // Cancelling ends the wait as well, and nothing more is stored then.
  if (t.cancelled) return false;
  // The limit was checked before this piece was added, so unread can pass 8 MiB by one piece.
  t.unread.append(bytes);
  deliver_read(t, resources);
  return true;
}

void run_transfer(std::shared_ptr<Transfer> tp, std::shared_ptr<HttpPlugin::Shared> shared,
                  std::shared_ptr<ResourceTable> resources) {
  Transfer& t = *tp;
  // One pass for each hop. Only a followed redirect reaches the end of the loop; every other
  // outcome returns through finish.
  for (;;) {
    http::Request request{.method = t.method, .url = t.url, .headers = t.headers, .body = t.body};
    request.timeout = std::chrono::milliseconds(0);
    request.connect_timeout = std::chrono::milliseconds(t.connect_timeout_ms);
    request.decompress = true;
    request.cookies = shared->cookies;
    request.cancel = &t.cancel_token;
    request.on_head = [&](const http::Head& head) { on_head(t, *resources, head); };
    request.on_data = [&](std::string_view bytes) { return on_body(t, *resources, bytes); };
    auto sent = http::send(request);

    // Taken only after send returns, because on_head and on_body lock the same mutex while it
    // runs.
    std::lock_guard lock(t.m);
    // Checked before the client's own error, so a cancelled transfer is reported as cancelled.
    if (t.cancelled) return finish(t, *resources, std::string("Request cancelled"));
    if (!sent)
      return finish(t, *resources, "error sending request for url (" + t.url + "): " + sent.error().message);
    if (!t.current_is_redirect) return finish(t, *resources, std::nullopt);

    // Follow the redirect ourselves so that its target meets the same rules as the first URL.
    const std::string& next = sent->redirect_url;
    // A refused target ends the transfer with an error. The redirect's head was never stored, so
    // calls waiting for the head fail with it.
    if (next.empty() || !is_http_url(next) || (t.scope != nullptr && !scope_allows_url(*t.scope, next)))
      return finish(t, *resources, "url not allowed on the configured scope: " + next);
    const long s = t.current_status;
    // A 303, or a 301 or 302 after POST, continues as GET without a body, though HEAD stays HEAD.
    // A PUT answered by 302, or a POST answered by 307, is repeated with its body.
    if (s == 303 || ((s == 301 || s == 302) && t.method == "POST")) {
      if (t.method != "HEAD") t.method = "GET";
      t.body.reset();
    }
    t.url = next;
    // With maxRedirections 1 the first redirect brings this to 0, and a second one is handed to
    // the page.
    --t.redirects_left;
    t.current_is_redirect = false;
  }
}

void cancel(Transfer& t, ResourceTable& resources) {
  std::lock_guard lock(t.m);
  // Set under the mutex before the wake-up, so a thread waiting in on_body is sure to see it.
  t.cancelled = true;
  t.cancel_token.cancel();
  t.cv.notify_all();
  // Answering and removing the waiters here means that finish, which the thread reaches later,
  // finds none to answer twice.
  if (!t.finished) {
    // Pending calls end now; the transfer's thread stops at once.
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
    : shared_(std::make_shared<Shared>()), resources_(std::move(resources)) {
  bind<"fetch">([this](PluginCall call, Reply reply) { reply.answer(start(call)); });
  // The other commands name a handle ("rid").
  const auto on_rid = [](auto body) {
    return [body](PluginCall call, Reply reply) {
      auto rid = arg_u64(call, "rid");
      if (!rid) return reply.answer(std::unexpected(rid.error()));
      body(*rid, std::move(reply));
    };
  };
  bind<"fetch_send">(on_rid([this](std::uint64_t rid, Reply reply) { send(rid, std::move(reply)); }));
  bind<"fetch_read_body">(on_rid([this](std::uint64_t rid, Reply reply) { read_body(rid, std::move(reply)); }));
  bind<"fetch_cancel">(on_rid([resources = resources_](std::uint64_t rid, Reply reply) {
    // An unknown or closed handle is no error: cancelling answers null either way.
    if (auto t = resources->get<Transfer>(rid)) cancel(*t, *resources);
    reply.answer(Json(nullptr));
  }));
  bind<"fetch_cancel_body">(on_rid([resources = resources_](std::uint64_t rid, Reply reply) {
    if (auto body = resources->get<BodyHandle>(rid)) cancel(*body->transfer, *resources);
    reply.answer(Json(nullptr));
  }));
}

HttpPlugin::~HttpPlugin() {
  std::vector<std::shared_ptr<Transfer>> running;
  {
    // Only collects the transfers. They are cancelled after this lock is released, so it is never
    // held together with a transfer's own mutex.
    std::lock_guard lock(shared_->m);
    for (auto& w : shared_->transfers)
      if (auto t = w.lock()) running.push_back(std::move(t));
  }
  for (auto& t : running) cancel(*t, *resources_);
  std::unique_lock lock(shared_->m);
  shared_->cv.wait(lock, [&] { return shared_->live == 0; });
}

// All checks come before the handles and the thread, so a refused fetch leaves nothing behind.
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
  // Upper case is needed later too: the redirect rules compare with "POST" and "HEAD".
  for (auto& ch : t->method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (t->method.empty() || t->method.find_first_of(" \r\n\t") != std::string::npos)
    return std::unexpected("Invalid HTTP method: " + t->method);
  // A missing list is null, which iterates as empty.
  for (const auto& h : arg_or_null(config, "headers")) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return std::unexpected(std::string("invalid args `clientConfig` for command `fetch`: headers must be [name, value] pairs"));
    const auto name = h[0].get<std::string>();
    const auto value = h[1].get<std::string>();
    // A line break would start another header line, and a colon would move the end of the name.
    if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
      return std::unexpected("Invalid header: " + name);
    const auto l = text::ascii_lower(name);
    // The transfer sets these itself.
    if (l == "host" || l == "content-length" || l == "transfer-encoding" || l == "connection") continue;
    t->headers.emplace_back(name, value);
  }
  const auto& data = arg_or_null(config, "data");
  if (data.is_string()) {
    const auto& text = data.get_ref<const std::string&>();
    // Checked before decoding, at 3 bytes for 4 characters: 89,478,488 characters give 67,108,866,
    // just over the limit of 67,108,864.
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
      // Values such as -1, 256 or 1.5 are refused instead of being cut to a byte.
      if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
        return std::unexpected(std::string("Request body must be bytes"));
      bytes += static_cast<char>(b.get<int>());
    }
    t->body = std::move(bytes);
  }
  const auto& connect = arg_or_null(config, "connectTimeout");
  // Capped at one hour; a missing, zero or negative value leaves 0.
  if (connect.is_number_integer() && connect.get<long long>() > 0)
    t->connect_timeout_ms = static_cast<long>(std::min<long long>(connect.get<long long>(), 3'600'000));
  const auto& redirects = arg_or_null(config, "maxRedirections");
  // Kept within 0 to 100: -1 becomes 0 and 500 becomes 100.
  if (redirects.is_number_integer())
    t->redirects_left = static_cast<int>(std::clamp<long long>(redirects.get<long long>(), 0, 100));
  t->scope = call.scope;
  // Both handles must exist before the thread starts, because the head it delivers names the body
  // handle.
  t->request_rid = resources_->add_typed(t);
  t->body_rid = resources_->add_typed(std::make_shared<BodyHandle>(BodyHandle{t}));

  {
    std::lock_guard lock(shared_->m);
    // Counted before the thread starts, so the destructor also waits for one that has not begun to
    // run.
    ++shared_->live;
    std::erase_if(shared_->transfers, [](const auto& w) { return w.expired(); });
    shared_->transfers.push_back(t);
  }
  // Captures shared pointers and not this, so the thread does not depend on the plugin object.
  std::thread([t, shared = shared_, resources = resources_] {
    run_transfer(t, shared, resources);
    std::lock_guard lock(shared->m);
    --shared->live;
    shared->cv.notify_all();
  }).detach();
  return Json(t->request_rid);
}

void HttpPlugin::send(std::uint64_t rid, Reply reply) {
  auto t = resources_->get<Transfer>(rid);
  if (!t) return reply.answer(std::unexpected("Request " + std::to_string(rid) + " is not pending"));
  std::lock_guard lock(t->m);
  // The head comes before the finished check: a short response may have ended before this call,
  // and its head must still be given out.
  if (t->head) {
    resources_->close(rid);
    return reply.answer(head_json(*t->head, t->body_rid));
  }
  if (t->finished) {
    resources_->close(rid);
    return reply.answer(std::unexpected(t->error.value_or("Request ended without a response")));
  }
  // Answered later by on_head, finish or cancel, whichever comes first.
  t->head_waiters.push_back(std::move(reply));
}

void HttpPlugin::read_body(std::uint64_t rid, Reply reply) {
  auto body = resources_->get<BodyHandle>(rid);
  if (!body) return reply.answer(std::unexpected("Response body " + std::to_string(rid) + " is closed"));
  Transfer& t = *body->transfer;
  std::lock_guard lock(t.m);
  // A second read would replace the waiting reply, which would then never be answered.
  if (t.read_waiter) return reply.answer(std::unexpected(std::string("A read of this body is already pending")));
  t.read_waiter = std::move(reply);
  // Answers at once if bytes are unread or the transfer has ended; otherwise the reply stays in
  // place.
  deliver_read(t, *resources_);
}

}  // namespace zentil::commands
