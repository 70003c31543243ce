#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/http_types.h"

namespace agentry::http {

// Method + path template ("/session/{sessionID}/message") to handler.
class Router {
 public:
  using Handler = std::function<Response(Request&)>;

  void add(std::string method, std::string pattern, Handler handler);
  // Runs the matching handler; unknown routes are 404, failures inside a handler 500.
  Response dispatch(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

std::vector<std::string> split_path(const std::string& path);

}  // namespace agentry::http
