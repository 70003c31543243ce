/*
 * Drives the file and find routes of a test server over HTTP, in one test that runs from browsing
 * to searching. The tree is written before the first request, and every request carries the same
 * directory header, which makes the project folder the base for relative paths.
 */
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace agentry::testing {
namespace {

TEST(AgentFileRoutes, BrowseReadRawAndFind) {
  TestServer server;
  const auto& root = server.root();
  root.write("project/docs/报告.docx", std::string("PK\3\4binary", 10));
  root.write("project/notes.md", "# Notes\n");
  // Lies beside the project folder, so "../secret.txt" names a real file and the 403 below cannot
  // be mistaken for a missing one.
  root.write("secret.txt", "outside");
  const std::string dir = server.project().string();
  const std::vector<std::pair<std::string, std::string>> header = {{"x-agentry-directory", dir}};

  auto listing = server.get("/file?path=", header).json_body();
  // Must stop the test on failure, since the next line indexes the first entry.
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0]["name"], "docs");

  auto content = server.get("/file/content?path=notes.md", header).json_body();
  EXPECT_EQ(content["content"], "# Notes\n");

  // Raw bytes, also with an unencoded non-ASCII directory header.
  auto raw = server.get("/file/raw?path=" + url_encode("docs/报告.docx"), header);
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, std::string("PK\3\4binary", 10));
  EXPECT_EQ(raw.header("Content-Type"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");

  struct Refusal {
    const char* target;
    int status;
    bool text;
  } refusals[] = {{"/file/raw?path=missing.pdf", 404, true},
                  {"/file/raw?path=../secret.txt", 403, true},
                  {"/file/content?path=../secret.txt", 403, false},
                  {"/file?path=../", 403, false},
                  {"/file/content", 400, false}};
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.target);
    auto reply = server.get(r.target, header);
    EXPECT_EQ(reply.status, r.status);
    // rfind with position 0 is a prefix test, so a charset after "text/plain" still matches; only
    // the raw route is expected to refuse in plain text.
    EXPECT_EQ(reply.header("Content-Type").rfind("text/plain", 0) == 0, r.text);
    EXPECT_EQ(reply.body.find("outside\n"), std::string::npos);
  }

  auto found = server.get("/find/file?query=notes&dirs=false&limit=50", header).json_body();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0], "notes.md");
  auto dirs = server.get("/find/file?query=doc&type=directory", header).json_body();
  EXPECT_EQ(dirs, json({"docs/"}));
  // An empty query still yields results, cut here to the limit of 1.
  EXPECT_EQ(server.get("/find/file?query=&limit=1", header).json_body().size(), 1u);
  EXPECT_EQ(server.get("/file/status", header).json_body(), json::array());
}

}  // namespace
}  // namespace agentry::testing
