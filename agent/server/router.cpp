/*
 * Matches a request's method and path against the added routes in the order they were added, and
 * runs the first that fits both. Paths and patterns go through the same splitter, so they compare
 * segment by segment. When no route fits or a handler throws a standard exception, the answer
 * takes the error form of the path's prefix, or the default record.
 */
#include "server/router.h"

#include <exception>
#include <iostream>

namespace agentry::http {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < path.size()) {
    // Skipping slashes drops empty segments, so "/a//b/" and "a/b" both give "a", "b".
    if (path[pos] == '/') {
      ++pos;
      continue;
    }
    auto end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    out.push_back(path.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

void Router::add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

void Router::error_form(std::string prefix, ErrorForm form) {
  error_forms_.emplace_back(std::move(prefix), std::move(form));
}

// The first added prefix that fits wins, so a longer prefix must be added before a shorter one
// that covers it.
Response Router::failure(const Request& request, const Failure& failure) const {
  for (const auto& [prefix, form] : error_forms_)
    if (request.path.starts_with(prefix)) return form(failure);
  return error_reply(failure);
}

Response Router::dispatch(Request& request) const {
  // Segments are split before decoding so an encoded "/" stays inside its segment.
  std::vector<std::string> segments;
  for (auto& raw : split_path(request.path)) segments.push_back(percent_decode(raw).value_or(raw));
  bool path_known = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segments.size()) continue;
    // Fresh for each route, so values from a partial match never reach another route's handler.
    std::map<std::string, std::string> params;
    bool match = true;
    for (size_t i = 0; i < segments.size() && match; ++i) {
      const auto& want = route.segments[i];
      if (want.size() > 2 && want.front() == '{' && want.back() == '}')
        params[want.substr(1, want.size() - 2)] = segments[i];
      else
        match = want == segments[i];
    }
    if (!match) continue;
    // Remembers that the path fits some route, which makes the final answer 405 instead of 404
    // when only the method differs.
    path_known = true;
    if (route.method != request.method) continue;
    request.params = std::move(params);
    try {
      return route.handler(request);
    } catch (const std::exception& e) {
      std::cerr << "request " << request.method << " " << request.path << " failed: " << e.what()
                << std::endl;
      return failure(request, unknown_error(e.what()));
    }
  }
  if (path_known)
    return failure(request, {405, "MethodNotAllowedError",
                             request.method + " is not allowed on " + request.path});
  return failure(request, not_found("No route for " + request.method + " " + request.path));
}

}  // namespace agentry::http
