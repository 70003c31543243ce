/*
 * Creates key pairs, turns them into text files and back, and signs data with them. The key and
 * signature records share one layout: a two-letter algorithm tag, the 8-byte key id, then the key
 * or signature, encoded as base64 below a comment line. generate() and read_secret_key_file() also
 * start libsodium, so a pair for sign() should come from one of them.
 */
#pragma once

// Development signing of update packages in minisign's formats, with libsodium: a key pair, and
// "ED" (BLAKE2b-512 prehashed) or legacy "Ed" signatures with a signed trusted comment. The secret
// key file is our own unencrypted form and never leaves the build folder.

#include <sodium.h>

#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace zentil::update_signing {

struct KeyPair {
  // Random rather than derived from the key; it is copied into each signature so a verifier can
  // tell which key to use.
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
};

inline std::string base64(const void* data, size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, sodium_base64_VARIANT_ORIGINAL);
  // The reserved length includes the closing null that libsodium writes. Three bytes reserve 5
  // characters, of which 4 are kept.
  out.resize(std::strlen(out.c_str()));
  return out;
}

inline std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  // Runs from the last byte to the first, printing the id as a little-endian number: bytes 01 02
  // up to 08 give 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    text += digits[id[static_cast<size_t>(i)] >> 4];
    text += digits[id[static_cast<size_t>(i)] & 15];
  }
  return text;
}

inline KeyPair generate() {
  // A library that is already running returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  KeyPair k;
  crypto_sign_keypair(k.public_key.data(), k.secret_key.data());
  randombytes_buf(k.key_id.data(), k.key_id.size());
  return k;
}

// The minisign public-key file.
inline std::string public_key_file(const KeyPair& k) {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(k.key_id.data()), k.key_id.size());
  raw.append(reinterpret_cast<const char*>(k.public_key.data()), k.public_key.size());
  return "untrusted comment: minisign public key " + key_id_text(k.key_id) + "\n" + base64(raw.data(), raw.size()) + "\n";
}

inline std::string secret_key_file(const KeyPair& k) {
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(k.key_id.data()), k.key_id.size());
  raw.append(reinterpret_cast<const char*>(k.secret_key.data()), k.secret_key.size());
  return "untrusted comment: zentil development update secret key (unencrypted)\n" + base64(raw.data(), raw.size()) + "\n";
}

inline std::optional<KeyPair> read_secret_key_file(const std::string& text) {
  if (sodium_init() < 0) return std::nullopt;
  // The comment line is skipped unchecked, but its line break must be there.
  const auto nl = text.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  std::string line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // Exactly 74 bytes: 2 for the tag, 8 for the id and 64 for the key. Longer input does not fit
  // and fails to decode; shorter input is caught by the length check.
  unsigned char raw[2 + 8 + crypto_sign_SECRETKEYBYTES];
  size_t len = 0;
  if (sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != sizeof raw || raw[0] != 'E' || raw[1] != 'd')
    return std::nullopt;
  KeyPair k;
  std::memcpy(k.key_id.data(), raw + 2, 8);
  std::memcpy(k.secret_key.data(), raw + 10, crypto_sign_SECRETKEYBYTES);
  // The file does not store the public key separately; an Ed25519 secret key in libsodium's form
  // contains it.
  crypto_sign_ed25519_sk_to_pk(k.public_key.data(), k.secret_key.data());
  return k;
}

// The minisign signature file of `data`.
inline std::string sign(const KeyPair& k, const std::string& data, const std::string& trusted_comment,
                        bool prehashed = true) {
  std::array<unsigned char, 64> sig{};
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    // Hashes the data to 64 bytes, and the signature then covers that digest instead of the data.
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), k.secret_key.data());
  } else {
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         k.secret_key.data());
  }
  // The tag tells the verifier whether to hash first, so it has to agree with the branch taken
  // above.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(k.key_id.data()), k.key_id.size());
  line.append(reinterpret_cast<const char*>(sig.data()), sig.size());
  // The second signature covers the first one plus the trusted comment, which ties the comment to
  // this very signature. The comment must stay on one line, as the file is read line by line.
  std::string global_message(reinterpret_cast<const char*>(sig.data()), sig.size());
  global_message += trusted_comment;
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), k.secret_key.data());
  return "untrusted comment: signature from zentil development key\n" + base64(line.data(), line.size()) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(global.data(), global.size()) + "\n";
}

inline std::optional<std::string> read_file(const std::string& path) {
  // Binary mode keeps line endings untouched, so the signature covers the exact bytes on disk. An
  // empty file yields an empty string, not a missing value.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zentil::update_signing
