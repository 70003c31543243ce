/*
 * Exercises the asset table from source files to served bodies, without the generator or the
 * embedded page. Each table test builds a Fixture, which compresses the files in memory and puts
 * an EmbeddedAssets over the result, then looks up keys or request paths. The path and content
 * type rules are also tested alone, so a failure there can be told apart from one in hashing or
 * compression.
 */
#include "config/asset_table.h"
#include "config/asset_table_builder.h"
#include "config/content_type.h"

#include <gtest/gtest.h>

#include <set>

using namespace zentil::config;

namespace {

std::string body_of(const zentil::framework::Asset& a) { return std::string(a.body.begin(), a.body.end()); }

// The member order matters: data points into built, and assets refers to data, so they must be
// initialised in this sequence. A copied or moved Fixture would have an assets member that still
// refers to the data of the source object.
struct Fixture {
  BuiltAssetTable built;
  AssetTableData data;
  EmbeddedAssets assets;
  // Quality 5 keeps the tests quicker than the default of 11; the unpacked bytes are the same.
  explicit Fixture(std::vector<SourceFile> files)
      : built(build_asset_table(std::move(files), 5)), data(built.view()), assets(data) {}
};

}  // namespace

TEST(AssetPaths, QueryTrailingSlashAndIndexRules) {
  struct Case {
    std::string path;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"/", {"/index.html"}},
      {"", {"/index.html"}},
      {"/index.html", {"/index.html", "/index.html.html", "/index.html/index.html"}},
      {"/docs/", {"/docs", "/docs.html", "/docs/index.html", "/index.html"}},
      {"/assets/a.js?v=3#x", {"/assets/a.js", "/assets/a.js.html", "/assets/a.js/index.html", "/index.html"}},
      {"/a%20b.css", {"/a b.css", "/a b.css.html", "/a b.css/index.html", "/index.html"}},
      {"about", {"/about", "/about.html", "/about/index.html", "/index.html"}},
      {"/?q=1", {"/index.html"}},
  };
  for (const auto& c : cases) {
    auto keys = asset_lookup_candidates(c.path);
    // Cases with one expected key check only the first candidate, so more may follow it. The
    // others must match the whole list in order.
    if (c.keys.size() == 1) {
      ASSERT_FALSE(keys.empty());
      EXPECT_EQ(keys.front(), c.keys.front()) << c.path;
    } else {
      EXPECT_EQ(keys, c.keys) << c.path;
    }
  }
}

TEST(ContentTypes, ByExtensionElseByContent) {
  const std::pair<std::string, std::string> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-CNNBRVUw.js", "text/javascript"},
      {"/assets/index.CSS", "text/css"},
      {"/sprite.svg", "image/svg+xml"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/bg.jpg", "image/jpeg"},
      {"/im-bot-icon.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/KaTeX_Main.woff2", "font/woff2"},
      {"/Inter.ttf", "font/ttf"},
      {"/alert-01.aac", "audio/aac"},
      {"/onig.wasm", "application/wasm"},
  };
  // The body "x" is plain text, so a missing extension would show up here as "text/plain".
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path, "x"), type) << path;
  EXPECT_EQ(content_type_for("/_headers", "/*.js\n  Content-Type: text/javascript\n"), "text/plain");
  // The explicit length keeps the bytes after the NUL; without it the string would end at "PNG".
  EXPECT_EQ(content_type_for("/blob", std::string("\x89PNG\0\x01", 6)), "application/octet-stream");
}

TEST(AssetTable, ServesFilesWithRulesTypesAndSharedStreams) {
  const std::string js = "export const answer = 42;\n";
  Fixture f({{"/index.html", "<!doctype html><div id=root></div>"},
             {"/assets/a.js", js},
             {"/assets/copy-of-a.js", js},
             {"/about.html", "<p>about</p>"},
             {"/docs/index.html", "<p>docs</p>"},
             {"/_headers", "/*.js\n  Content-Type: text/javascript\n"},
             {"/empty.txt", ""},
             {"/font.woff2", std::string("wOF2\0\x01\x02", 7)}});

  EXPECT_EQ(f.assets.size(), 8u);
  // Eight files give seven streams, because a.js and its copy have the same bytes.
  EXPECT_EQ(f.built.distinct_streams, 7u);
  // Both entries must point at the same place in the blob, while each keeps its own key.
  EXPECT_EQ(f.assets.find("/assets/a.js")->offset, f.assets.find("/assets/copy-of-a.js")->offset);

  struct Case {
    std::string path;
    std::string key;
    std::string type;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/session/ses_01?tab=review", "/index.html", "text/html"},
      {"/assets/a.js", "/assets/a.js", "text/javascript"},
      {"/assets/copy-of-a.js", "/assets/copy-of-a.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/_headers", "/_headers", "text/plain"},
      {"/font.woff2", "/font.woff2", "font/woff2"},
      {"/empty.txt", "/empty.txt", "text/plain"},
      {"/Assets/A.js", "/index.html", "text/html"},  // keys are compared byte for byte
  };
  // Paths that match no file, such as "/session/ses_01?tab=review", end at the last candidate,
  // "/index.html", so the page can handle its own routes.
  for (const auto& c : cases) {
    auto asset = f.assets.get(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->key, c.key) << c.path;
    EXPECT_EQ(asset->content_type, c.type) << c.path;
  }
  EXPECT_EQ(body_of(*f.assets.get("/assets/a.js")), js);
  EXPECT_EQ(body_of(*f.assets.get("/assets/copy-of-a.js")), js);
  EXPECT_EQ(body_of(*f.assets.get("/font.woff2")), std::string("wOF2\0\x01\x02", 7));
  // An empty file must come back as an asset with an empty body, not as a missing one.
  EXPECT_EQ(f.assets.get("/empty.txt")->body.size(), 0u);
}

TEST(AssetTable, PerfectHashFindsEveryKeyAndNothingElse) {
  std::vector<SourceFile> files;
  // i % 50 gives the bodies "0" to "49", so 700 keys share 50 streams.
  for (int i = 0; i < 700; ++i) files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", std::to_string(i % 50)});
  Fixture f(std::move(files));
  std::set<std::uint32_t> slots(f.built.slots.begin(), f.built.slots.end());
  // slots holds 700 entry indexes; 700 different values mean that each entry has exactly one slot.
  EXPECT_EQ(slots.size(), 700u);
  for (int i = 0; i < 700; ++i) {
    const auto key = "/assets/chunk-" + std::to_string(i) + ".js";
    const auto* entry = f.assets.find(key);
    ASSERT_NE(entry, nullptr) << key;
    EXPECT_EQ(std::string(entry->key), key);
  }
  // An absent key still hashes to an occupied slot, so null is possible only if the lookup
  // compares the stored key as well.
  for (int i = 700; i < 800; ++i) EXPECT_EQ(f.assets.find("/assets/chunk-" + std::to_string(i) + ".js"), nullptr);
  EXPECT_EQ(f.built.distinct_streams, 50u);
}

TEST(AssetTable, AnEmptyTableServesNothing) {
  // With no files the build returns before it sets buckets, so count and buckets stay 0. A lookup
  // has to stop before it takes a hash modulo either of them.
  Fixture f({});
  EXPECT_EQ(f.assets.find("/index.html"), nullptr);
  EXPECT_FALSE(f.assets.get("/"));
  // The generated source must define the accessor even for an empty table, or callers would not
  // link.
  EXPECT_NE(asset_table_source(f.built).find("embedded_asset_table"), std::string::npos);
}
