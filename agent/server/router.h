#pragma once

// Dispatch of requests to route handlers by method and path template; failures become error
// replies, never escape.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "server/http_types.h"

namespace agentry::http {

// Method + path template ("/session/{sessionID}/message") to handler.
class Router {
 public:
  using Handler = std::function<Response(Request&)>;

  using ErrorForm = std::function<Response(const Failure&)>;

  void add(std::string method, std::string pattern, Handler handler);
  // Failures the router answers itself under paths starting with `prefix` take this form
  // (the routes there use the same); `{name, data:{message}}` records everywhere else.
  void error_form(std::string prefix, ErrorForm form);
  // Runs the matching handler; unknown routes are 404, failures inside a handler 500.
  Response dispatch(Request& request) const;

 private:
  Response failure(const Request& request, const Failure& failure) const;

  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
  std::vector<std::pair<std::string, ErrorForm>> error_forms_;
};

std::vector<std::string> split_path(const std::string& path);

}  // namespace agentry::http
