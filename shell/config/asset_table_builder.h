#pragma once

// Builds the asset table from the files of the built page: Brotli-compresses each distinct file
// once, lets identical files share one stream, and finds a perfect hash over the keys. Used by
// the build-time generator and by tests.

#include "config/asset_table.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zentil::config {

struct SourceFile {
  std::string key;  // "/index.html"
  std::string bytes;
};

struct BuiltAssetTable {
  std::uint64_t seed = 0;
  std::vector<std::string> keys;
  std::vector<std::string> content_types;
  std::vector<AssetEntry> entries;  // key and content_type point into the vectors above
  std::vector<std::uint32_t> displacements;
  std::uint32_t buckets = 0;
  std::vector<std::uint32_t> slots;
  std::string blob;
  std::uint64_t raw_total = 0;
  std::uint32_t distinct_streams = 0;

  AssetTableData view() const;
};

// Every regular file under `folder` with its key; an absent folder gives none.
std::vector<SourceFile> read_page_folder(const std::filesystem::path& folder);

BuiltAssetTable build_asset_table(std::vector<SourceFile> files, int quality = 11);

// C++ source that defines embedded_asset_table() over the blob symbols of the assembly file.
std::string asset_table_source(const BuiltAssetTable& table);
// Assembly that embeds `blob_path` with .incbin.
std::string asset_blob_assembly(const std::string& blob_path);

}  // namespace zentil::config
