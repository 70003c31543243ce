/*
 * Serves files embedded in the program. A request path becomes a list of candidate keys, each is
 * looked up with one probe of a perfect hash table, and the first hit is unpacked with Brotli.
 */
#include "config/asset_table.h"

#include "config/perfect_hash.h"

#include <brotli/decode.h>

#include <cstring>

namespace zentil::config {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" gives 4 * 16 + 1 = 65, "A". An incomplete or invalid escape, such as "%2" at the end,
// stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> asset_lookup_candidates(std::string_view request_path) {
  std::string_view path = request_path;
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string decoded = percent_decode(path);
  if (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  if (decoded.empty()) decoded = "index.html";
  const std::string key = decoded.front() == '/' ? decoded : "/" + decoded;
  // "/docs/?x" tries "/docs", "/docs.html", "/docs/index.html" and last "/index.html", so an
  // unknown path still gets the start page.
  std::vector<std::string> out{key, key + ".html", key + "/index.html"};
  if (key != "/index.html") out.push_back("/index.html");
  return out;
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  // An empty table has no slot to look at.
  if (table_.count == 0) return nullptr;
  const auto parts = split_hash(asset_key_hash(key, table_.seed), table_.buckets, table_.count);
  const auto slot = displaced_slot(parts, table_.displacements[2 * parts.bucket],
                                   table_.displacements[2 * parts.bucket + 1], table_.count);
  const AssetEntry& entry = table_.entries[table_.slots[slot]];
  // The hash leads unknown keys to some slot as well, so only this comparison tells whether the
  // key is present.
  return key == entry.key ? &entry : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::unpack(const AssetEntry& entry) const {
  // The spare byte also lets data one byte too long decode, and the size check then rejects it.
  std::vector<std::uint8_t> out(entry.raw_size + 1);  // never empty: the decoder needs a buffer
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(entry.stored_size, table_.blob + entry.offset, &decoded, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.raw_size)
    return std::nullopt;
  out.resize(decoded);
  return out;
}

std::optional<framework::Asset> EmbeddedAssets::get(std::string_view request_path) const {
  for (const auto& key : asset_lookup_candidates(request_path)) {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) continue;
    auto body = unpack(*entry);
    // An entry that fails to unpack ends the search, so the start page is not served in its place.
    if (!body) return std::nullopt;
    return framework::Asset{entry->key, entry->content_type, std::move(*body)};
  }
  return std::nullopt;
}

}  // namespace zentil::config
