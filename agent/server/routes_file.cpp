/*
 * Serves folder listings, file contents, file status and file search for the directory chosen for
 * the request. The handlers capture nothing and take all they need from the request. Most answers
 * are JSON; the raw route sends the file's bytes under its own MIME type.
 */
#include <algorithm>

#include "server/routes.h"

#include "core/files.h"

namespace agentry::http {

void add_file_routes(Router& router, App&) {
  router.add("GET", "/file", [](Request& req) {
    return reply(list_files(req.directory, req.query_value("path").value_or("")));
  });
  router.add("GET", "/file/content", [](Request& req) {
    const auto path = req.query_value("path");
    if (!path || path->empty()) return error_reply(bad_request("path is required"));
    return reply(read_file_content(req.directory, *path));
  });
  router.add("GET", "/file/status", [](Request& req) { return json_reply(file_status(req.directory)); });
  router.add("GET", "/file/raw", [](Request& req) {
    const auto path = req.query_value("path");
    if (!path || path->empty()) return text_reply(400, "path is required");
    auto raw = read_raw_file(req.directory, *path);
    // The page shows the body of a failure as it is, so it is short text.
    if (!raw) return text_reply(raw.error().status, raw.error().message);
    Response r;
    r.content_type = raw->mime;
    // The bytes are moved, so a large file is not copied into the response.
    r.body = std::move(raw->bytes);
    return r;
  });
  router.add("GET", "/find/file", [](Request& req) {
    size_t limit = 50;
    if (auto text = req.query_value("limit")) {
      try {
        // Clamped while still signed, so -3 becomes 1 and not a huge size_t; 5000 becomes 1000.
        // Text without a leading number, or one too large for long, throws and gets the 400 below.
        limit = std::clamp<long>(std::stol(*text), 1, 1000);
      } catch (const std::exception&) {
        return error_reply(bad_request("limit must be a number"));
      }
    }
    const bool only_dirs = req.query_value("type").value_or("") == "directory";
    return json_reply(find_files(req.directory, req.query_value("query").value_or(""),
                                 query_flag(req, "dirs", true), only_dirs, limit));
  });
}

}  // namespace agentry::http
