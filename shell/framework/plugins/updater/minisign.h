#pragma once

// Minisign signatures of update packages, checked with libsodium.
//
// The public key is the text of a minisign public-key file (comment line, then the key line), or
// that text in Base64 as the configuration carries it. A signature is the text of a minisign
// signature file, or that text in Base64 as an update manifest carries it. "ED" signatures cover
// the BLAKE2b-512 digest of the file, legacy "Ed" signatures the file itself; both also carry a
// global signature over the trusted comment, which must verify too.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentil::framework::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
std::expected<Signature, std::string> parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks `file` against the signature; reads the file in pieces for "ED" signatures. Legacy
// signatures need the whole file in memory, so they are accepted up to `legacy_limit` bytes.
std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key, std::uint64_t legacy_limit = 64ull << 20);

// Base64 (standard alphabet, padded) in both directions, through libsodium.
std::expected<std::string, std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace zentil::framework::updater
