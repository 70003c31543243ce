#pragma once

// The page's files compiled into the executable: one Brotli stream per distinct file, keys as
// absolute URL paths ("/index.html"), found through a perfect hash in constant time and unpacked
// on each request.

#include "framework/context.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentil::config {

struct AssetEntry {
  const char* key;
  const char* content_type;
  std::uint64_t offset;  // into the blob of compressed streams
  std::uint32_t stored_size;
  std::uint32_t raw_size;
};

struct AssetTableData {
  std::uint64_t seed = 0;
  const AssetEntry* entries = nullptr;
  std::uint32_t count = 0;
  const std::uint32_t* displacements = nullptr;  // d1, d2 for each bucket
  std::uint32_t buckets = 0;
  const std::uint32_t* slots = nullptr;  // entry index for each slot
  const unsigned char* blob = nullptr;
};

// The table generated from the built page (empty when the page was not built).
const AssetTableData& embedded_asset_table();

// The keys to try for a request path, in order: the path itself, with ".html", with
// "/index.html", then "/index.html". The query and fragment are dropped, percent escapes
// decoded, one trailing "/" removed, and an empty path means "index.html".
std::vector<std::string> asset_lookup_candidates(std::string_view request_path);

class EmbeddedAssets : public framework::AssetProvider {
 public:
  explicit EmbeddedAssets(const AssetTableData& table) : table_(table) {}
  std::uint32_t size() const { return table_.count; }
  // Exact key lookup, or null.
  const AssetEntry* find(std::string_view key) const;
  std::optional<std::vector<std::uint8_t>> unpack(const AssetEntry& entry) const;
  std::optional<framework::Asset> get(std::string_view request_path) const override;

 private:
  const AssetTableData& table_;
};

}  // namespace zentil::config
