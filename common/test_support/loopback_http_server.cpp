#include "loopback_http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace zentil::test {
namespace {

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : handler_(std::move(handler)), listener_([this](int fd) { serve(fd); }) {}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackHttpServer::serve(int fd) {
  auto received = read_request(fd);
  if (!received) {
    ::close(fd);
    return;
  }
  const ReceivedRequest& req = *received;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  ScriptedReply reply = handler_(req);
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (reply.close_without_reply) {
    ::close(fd);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "Connection: close\r\n";
  if (reply.chunks.empty()) {
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" +
           (reply.truncate_body ? reply.body.substr(0, reply.body.size() / 2) : reply.body);
    write_all(fd, out);
  } else {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    bool alive = write_all(fd, out);
    for (const auto& chunk : reply.chunks) {
      if (!alive || listener_.stopping()) break;
      alive = write_chunk(fd, chunk);
      if (reply.chunk_delay.count() > 0) std::this_thread::sleep_for(reply.chunk_delay);
    }
    if (alive) write_all(fd, "0\r\n\r\n");
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace zentil::test
