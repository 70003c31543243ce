// A stand-in for `agentry-cli` in tests, driven by the JSON scenario file named by
// FAKE_AGENTRY_SCENARIO. Every run appends {"argv", "env"} as one line to the scenario's
// "record" file; "serve" also appends {"auth": header} for every health request.
//
// Scenario: {"record": path,
//            "debug_config": {"stdout": text, "invalid_utf8": bool, "hang": bool},
//            "serve": {"lines": [{"stream": "stdout"|"stderr", "text": t}], "repeat": n,
//                      "invalid_utf8_line": "stdout"|"stderr", "exit_code": n, "ready_after_ms": n,
//                      "status": n, "listen": bool, "hang": bool}}
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include "zentil/common/text.h"

// POSIX has programs declare this variable themselves.
extern char** environ;

namespace {

using nlohmann::json;

// Filled once in main before any connection thread starts and only read afterwards, so the threads
// need no lock for it.
json scenario;

// Opens in append mode for each entry, so successive runs of the program add to one file. The
// replace handler matters because arguments and environment may hold invalid UTF-8, on which dump
// would throw by default.
void record(const json& entry) {
  std::ofstream out(scenario.value("record", "/dev/null"), std::ios::app);
  out << entry.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Output to a pipe is fully buffered, so without the flush the text would stay in this process
// while it waits or be lost when it is killed.
void write_all(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

void answer(int fd, const json& serve, std::chrono::steady_clock::time_point start) {
  std::string request;
  char buf[4096];
  // A request may arrive in several pieces, so reading goes on until the blank line that ends the
  // headers. A closed connection or an error ends it with whatever came so far.
  while (request.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  std::string auth;
  const auto lowered = zentil::text::ascii_lower(request);
  if (auto at = lowered.find("\r\nauthorization:"); at != std::string::npos) {
    // 16 is the length of the searched text: 2 for the line break, 13 for the name and 1 for the
    // colon. The position was found in the lowered copy, but the value is cut from the original
    // because Base64 credentials depend on case.
    const auto begin = request.find_first_not_of(' ', at + 16);
    auth = request.substr(begin, request.find("\r\n", begin) - begin);
  }
  record({{"auth", auth}, {"target", request.substr(0, request.find("\r\n"))}});
  // Comes after the record, so a test can see that the request arrived although no reply follows
  // for an hour.
  if (serve.value("hang", false)) {
    std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Counted from the server's start, not from the request. With 200, a request handled at 150 ms
  // gets 503 and one at 250 ms gets the scenario's status.
  const auto ready_at = start + std::chrono::milliseconds(serve.value("ready_after_ms", 0));
  const int status = std::chrono::steady_clock::now() >= ready_at ? serve.value("status", 200) : 503;
  const std::string body = "{\"healthy\":true}";
  const std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  [[maybe_unused]] auto w = ::write(fd, reply.data(), reply.size());
  ::close(fd);
}

int serve(const std::string& host, int port) {
  const json serve = scenario.value("serve", json::object());
  const auto start = std::chrono::steady_clock::now();
  for (const auto& line : serve.value("lines", json::array()))
    write_all(line.value("stream", "stdout") == "stderr" ? stderr : stdout, line.value("text", ""));
  for (int i = 0; i < serve.value("repeat", 0); ++i) write_all(stdout, "line " + std::to_string(i) + "\n");
  if (serve.contains("invalid_utf8_line"))
    write_all(serve["invalid_utf8_line"] == "stdout" ? stdout : stderr, "bad \xFF\xFE bytes\r\n");
  // Placed after all output, so a server that dies at start still leaves lines for the failure
  // report.
  if (serve.contains("exit_code")) return serve["exit_code"].get<int>();
  // Keeps the process alive without a listener: probes find nothing, yet the child does not count
  // as exited.
  if (!serve.value("listen", true)) {
    for (;;) pause();
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets a new run bind the same port while closed connections of an earlier one still linger in
  // the kernel.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    write_all(stderr, "fake server cannot listen\n");
    return 3;
  }
  for (;;) {
    const int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) continue;
    // Each connection gets its own thread and its own copy of the settings, so a hanging request
    // does not stop later ones from being accepted.
    std::thread(answer, client, serve, start).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("FAKE_AGENTRY_SCENARIO");
  if (path == nullptr) return 2;
  std::ifstream in(path);
  // With exceptions turned off, bad JSON or an unreadable file yields a discarded value, which
  // ends the program with code 2.
  scenario = json::parse(in, nullptr, false);
  if (scenario.is_discarded()) return 2;

  json args = json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  json env = json::object();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first "=" only, since values may contain more: "A=b=c" is recorded as "A" with
    // "b=c".
    const auto eq = entry.find('=');
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Written before the command is looked at, so runs that hang, fail or name an unknown command
  // are recorded too.
  record({{"argv", args}, {"env", env}});

  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "debug" && argc > 2 && std::string(argv[2]) == "config") {
    const json config = scenario.value("debug_config", json::object());
    if (config.value("hang", false)) {
      for (;;) pause();
    }
    write_all(stdout, config.value("stdout", ""));
    if (config.value("invalid_utf8", false)) write_all(stdout, "\xFF");
    return 0;
  }
  if (command == "serve") {
    std::string host = "127.0.0.1";
    int port = 0;
    // Options are read as name and value pairs after the command; the bound drops a last name that
    // has no value.
    for (int i = 2; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--hostname") host = argv[i + 1];
      if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    }
    return serve(host, port);
  }
  return 1;
}
