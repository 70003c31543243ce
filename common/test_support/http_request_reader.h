#pragma once

// Reads one HTTP/1.1 request from a connected socket, for the scripted loopback servers of the
// tests (the plain loopback server, the fake model provider): the head, then as many body bytes
// as Content-Length says. No chunked request bodies, no keep-alive.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zentil::test {

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first value of the header, or "" when there is none.
  std::string header(const std::string& name) const;
};

// Nothing when the peer closes before the head is complete; a body cut short is kept as it came.
std::optional<ReceivedRequest> read_request(int fd);

}  // namespace zentil::test
