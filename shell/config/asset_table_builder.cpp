#include "config/asset_table_builder.h"

#include "config/content_type.h"
#include "config/perfect_hash.h"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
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

  // Identical files share one stream: find the distinct contents in key order.
  std::unordered_map<std::string_view, std::uint32_t> stream_of;  // content -> stream index
  std::vector<std::uint32_t> file_stream;
  std::vector<const SourceFile*> distinct;
  for (const auto& f : files) {
    t.keys.push_back(f.key);
    t.content_types.push_back(content_type_for(f.key, f.bytes));
    t.raw_total += f.bytes.size();
    auto [it, fresh] = stream_of.try_emplace(f.bytes, static_cast<std::uint32_t>(distinct.size()));
    if (fresh) distinct.push_back(&f);
    file_stream.push_back(it->second);
  }

  // Compress the distinct files on a few threads; the blob keeps their order, so the output
  // does not depend on the thread count.
  std::vector<std::string> packed(distinct.size());
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto worker = [&] {
    for (size_t i = next++; i < distinct.size(); i = next++) {
      try {
        const auto type = content_type_for(distinct[i]->key, distinct[i]->bytes);
        const bool text = type.starts_with("text/") || type.find("json") != std::string::npos ||
                          type.find("svg") != std::string::npos;
        // The slowest level is kept for files of ordinary size; for the few very large ones it
        // would cost minutes of build time for a few per cent.
        const int level = distinct[i]->bytes.size() > (2u << 20) ? std::min(quality, 9) : quality;
        packed[i] = compress(distinct[i]->bytes, text, level);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        failure = std::current_exception();
      }
    }
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads && i < distinct.size(); ++i) pool.emplace_back(worker);
  worker();
  for (auto& th : pool) th.join();
  if (failure) std::rethrow_exception(failure);

  std::vector<std::uint64_t> offsets;
  for (const auto& p : packed) {
    offsets.push_back(t.blob.size());
    t.blob += p;
  }
  t.distinct_streams = static_cast<std::uint32_t>(packed.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto s = file_stream[i];
    t.entries.push_back({nullptr, nullptr, offsets[s], static_cast<std::uint32_t>(packed[s].size()),
                         static_cast<std::uint32_t>(files[i].bytes.size())});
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
