#pragma once

#include <expected>
#include <string>

#include "core/json_io.h"

namespace agentry {

// An expected failure of an operation: the HTTP status, the error's name and its message
// (plus fields that belong to that error), as the page reads them.
struct Failure {
  int status = 500;
  std::string name = "UnknownError";
  std::string message;
  json data = json::object();
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline Failure bad_request(std::string message) {
  return {400, "BadRequestError", std::move(message)};
}
inline Failure not_found(std::string message) {
  return {404, "NotFoundError", std::move(message)};
}
inline Failure unknown_error(std::string message) {
  return {500, "UnknownError", std::move(message)};
}

}  // namespace agentry
