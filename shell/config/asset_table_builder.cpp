#include "config/asset_table_builder.h"

#include "config/content_type.h"
#include "config/perfect_hash.h"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

namespace zentil::config {
namespace {

std::string compress(const std::string& bytes, bool text, int quality) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// Finds displacement pairs for every bucket, biggest buckets first. False when this seed fails.
bool place_keys(const std::vector<std::uint64_t>& hashes, std::uint32_t buckets, BuiltAssetTable& t) {
  const auto n = static_cast<std::uint32_t>(hashes.size());
  std::vector<std::vector<std::uint32_t>> members(buckets);
  std::vector<HashParts> parts(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    parts[i] = split_hash(hashes[i], buckets, n);
    members[parts[i].bucket].push_back(i);
  }
  std::vector<std::uint32_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](auto a, auto b) { return members[a].size() > members[b].size(); });
  std::vector<bool> taken(n, false);
  t.displacements.assign(2 * static_cast<size_t>(buckets), 0);
  t.slots.assign(n, 0);
  std::vector<std::uint32_t> chosen;
  for (auto b : order) {
    if (members[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        chosen.clear();
        bool ok = true;
        for (auto i : members[b]) {
          const auto s = displaced_slot(parts[i], d1, d2, n);
          if (taken[s] || std::find(chosen.begin(), chosen.end(), s) != chosen.end()) {
            ok = false;
            break;
          }
          chosen.push_back(s);
        }
        if (!ok) continue;
        for (size_t k = 0; k < chosen.size(); ++k) {
          taken[chosen[k]] = true;
          t.slots[chosen[k]] = members[b][k];
        }
        t.displacements[2 * b] = d1;
        t.displacements[2 * b + 1] = d2;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

std::string c_string(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

AssetTableData BuiltAssetTable::view() const {
  AssetTableData d;
  d.seed = seed;
  d.entries = entries.data();
  d.count = static_cast<std::uint32_t>(entries.size());
  d.displacements = displacements.data();
  d.buckets = buckets;
  d.slots = slots.data();
  d.blob = reinterpret_cast<const unsigned char*>(blob.data());
  return d;
}

std::vector<SourceFile> read_page_folder(const std::filesystem::path& folder) {
  std::vector<SourceFile> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return files;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const auto relative = std::filesystem::relative(it->path(), folder).generic_string();
    files.push_back({"/" + relative, buffer.str()});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return files;
}

BuiltAssetTable build_asset_table(std::vector<SourceFile> files, int quality) {
  BuiltAssetTable t;
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  std::unordered_map<std::string, std::pair<std::uint64_t, std::uint32_t>> streams;  // bytes -> offset, size
  for (const auto& f : files) {
    t.keys.push_back(f.key);
    t.content_types.push_back(content_type_for(f.key, f.bytes));
    t.raw_total += f.bytes.size();
    auto it = streams.find(f.bytes);
    if (it == streams.end()) {
      const std::string& type = t.content_types.back();
      const bool text = type.starts_with("text/") || type.find("json") != std::string::npos ||
                        type.find("svg") != std::string::npos;
      const std::string packed = compress(f.bytes, text, quality);
      it = streams.emplace(f.bytes, std::make_pair(std::uint64_t(t.blob.size()),
                                                   static_cast<std::uint32_t>(packed.size())))
               .first;
      t.blob += packed;
      ++t.distinct_streams;
    }
    t.entries.push_back({nullptr, nullptr, it->second.first, it->second.second,
                         static_cast<std::uint32_t>(f.bytes.size())});
  }
  for (size_t i = 0; i < t.entries.size(); ++i) {
    t.entries[i].key = t.keys[i].c_str();
    t.entries[i].content_type = t.content_types[i].c_str();
  }
  const auto n = static_cast<std::uint32_t>(files.size());
  if (n == 0) return t;
  t.buckets = std::max<std::uint32_t>(1, (n + 4) / 5);
  for (std::uint64_t seed = 1;; ++seed) {
    std::vector<std::uint64_t> hashes;
    for (const auto& k : t.keys) hashes.push_back(asset_key_hash(k, seed));
    if (place_keys(hashes, t.buckets, t)) {
      t.seed = seed;
      break;
    }
    if (seed > 1000) throw std::runtime_error("no perfect hash found for the asset keys");
  }
  return t;
}

std::string asset_table_source(const BuiltAssetTable& t) {
  std::ostringstream out;
  out << "// Generated from the built page by zentil_asset_gen. Do not edit.\n"
      << "#include \"config/asset_table.h\"\n\n"
      << "extern \"C\" const unsigned char zentil_page_assets_blob[];\n\n"
      << "namespace zentil::config {\nnamespace {\n";
  if (t.entries.empty()) {
    out << "}  // namespace\n\nconst AssetTableData& embedded_asset_table() {\n"
        << "  static const AssetTableData table{};\n  return table;\n}\n\n}  // namespace zentil::config\n";
    return out.str();
  }
  out << "const AssetEntry kEntries[] = {\n";
  for (const auto& e : t.entries)
    out << "    {" << c_string(e.key) << ", " << c_string(e.content_type) << ", " << e.offset << "ULL, "
        << e.stored_size << "u, " << e.raw_size << "u},\n";
  out << "};\nconst std::uint32_t kDisplacements[] = {";
  for (size_t i = 0; i < t.displacements.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << t.displacements[i] << "u,";
  out << "\n};\nconst std::uint32_t kSlots[] = {";
  for (size_t i = 0; i < t.slots.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << t.slots[i] << "u,";
  out << "\n};\n}  // namespace\n\n"
      << "const AssetTableData& embedded_asset_table() {\n"
      << "  static const AssetTableData table{" << t.seed << "ULL, kEntries, " << t.entries.size()
      << "u, kDisplacements, " << t.buckets << "u, kSlots, zentil_page_assets_blob};\n"
      << "  return table;\n}\n\n}  // namespace zentil::config\n";
  return out.str();
}

std::string asset_blob_assembly(const std::string& blob_path) {
  return "    .section .rodata.zentil_page_assets,\"a\"\n"
         "    .global zentil_page_assets_blob\n"
         "    .type zentil_page_assets_blob, @object\n"
         "    .balign 16\n"
         "zentil_page_assets_blob:\n"
         "    .incbin \"" + blob_path + "\"\n"
         "    .byte 0\n"
         "    .section .note.GNU-stack,\"\",@progbits\n";
}

}  // namespace zentil::config
