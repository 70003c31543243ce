#include "http_request_reader.h"

#include <sys/socket.h>

#include <cstdlib>

#include "zentil/common/text.h"

namespace zentil::test {

std::string ReceivedRequest::header(const std::string& name) const {
  const auto key = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return {};
}

std::optional<ReceivedRequest> read_request(int fd) {
  std::string data;
  char buf[16384];
  size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(n));
    header_end = data.find("\r\n\r\n");
  }
  ReceivedRequest req;
  const std::string head = data.substr(0, header_end);
  const size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  const auto sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  size_t content_length = 0;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    const std::string line = head.substr(pos, e - pos);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = text::ascii_lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") content_length = std::strtoul(value.c_str(), nullptr, 10);
      req.headers.emplace_back(std::move(name), std::move(value));
    }
    pos = e + 2;
  }
  req.body = data.substr(header_end + 4);
  while (req.body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<size_t>(n));
  }
  return req;
}

}  // namespace zentil::test
