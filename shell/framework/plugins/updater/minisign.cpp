/*
 * Turns minisign text into keys and signatures and checks a file against them. Both parsers take
 * the same path: unwrap yields plain minisign text, lines_of splits it, and base64_decode gives
 * the binary fields, which are cut at fixed offsets. Parsing proves only the layout; verify_file
 * does the cryptographic work, comparing key ids, then checking the file's signature, then the one
 * over the trusted comment. libsodium is started on first use through ready().
 */
#include "framework/plugins/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace zentil::framework::updater {
namespace {

// The static runs sodium_init once, even with several threads, and remembers a failure for the
// rest of the process. A result of 1 means it was already initialised, hence the test for zero or
// above.
bool ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Unlike text::trim, line breaks go only at the end: a minisign file that starts with an empty
// line is not minisign text.
std::string trim_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

// Blank lines are dropped, so the parsers can insist on an exact line count: "a\r\n\r\nb\n" gives
// "a" and "b".
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = trim_blanks(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    // Steps past the line break. At the last line `end` is the text's size, so `start` goes beyond
    // it and the loop ends.
    start = end + 1;
  }
  return lines;
}

// The file's own text, or the file's text in Base64.
std::expected<std::string, std::string> unwrap(std::string_view text, const char* what) {
  // Decoded text is returned unchecked; the callers' line checks catch Base64 of something else.
  // The Base64 form has to be a single line, because the decoder is told to ignore no characters.
  const auto trimmed = trim_blanks(text);
  if (trimmed.starts_with("untrusted comment:")) return trimmed;
  auto decoded = base64_decode(trimmed);
  if (!decoded) return std::unexpected(std::string(what) + " is neither minisign text nor Base64 of it");
  return *decoded;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  if (!ready()) return std::unexpected(std::string("the crypto library could not start"));
  // Four characters carry three bytes, and the extra 3 leave room for an incomplete group: 56
  // characters get 45 bytes of space for at most 42 of data.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  // Given an end pointer, libsodium reports success even when it stops at a character it cannot
  // decode. Comparing `end` with the end of the text is what rejects trailing garbage.
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(std::string("invalid Base64"));
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  ready();
  // The length from libsodium includes a terminating NUL, so 3 bytes need 5 characters here and
  // the result is cut back to 4.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  // minisign prints the little-endian number.
  for (int i = 7; i >= 0; --i) {
    // High half first, then low: the bytes 01 02 03 04 05 06 07 08 print as "0807060504030201".
    text += digits[id[static_cast<size_t>(i)] >> 4];
    text += digits[id[static_cast<size_t>(i)] & 15];
  }
  return text;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto file = unwrap(text, "the update public key");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(std::string("the update public key is not a minisign public key"));
  auto raw = base64_decode(lines[1]);
  // 42 bytes: a 2-byte algorithm name, an 8-byte key id and a 32-byte key. The size test comes
  // before the copies at offsets 2 and 10, which rely on it.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
    return std::unexpected(std::string("the update public key is not a minisign Ed25519 key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  auto file = unwrap(text, "the update signature");
  if (!file) return std::unexpected(file.error());
  const auto lines = lines_of(*file);
  constexpr std::string_view kTrusted = "trusted comment:";
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, in that order. The untrusted one is only recognised by its prefix and then dropped.
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return std::unexpected(std::string("the update signature is not a minisign signature"));
  auto raw = base64_decode(lines[1]);
  // 74 bytes: a 2-byte algorithm name, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the update signature line is malformed"));
  Signature sig;
  const auto algorithm = raw->substr(0, 2);
  // The two names differ only in case, so this comparison must stay case-sensitive.
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm == "Ed") {
    sig.prehashed = false;
  } else {
    return std::unexpected(std::string("the update signature uses an unknown algorithm"));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // These bytes go into the message that the global signature covers, so a change to the trimming
  // here can make a good signature fail.
  sig.trusted_comment = trim_blanks(std::string_view(lines[2]).substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return std::unexpected(std::string("the update signature's global signature is malformed"));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, const Signature& signature,
                                             const PublicKey& key, std::uint64_t legacy_limit) {
  if (!ready()) return std::unexpected(std::string("the crypto library could not start"));
  // Key ids are not secret and prove nothing by themselves. The comparison gives a wrong key its
  // own message instead of a plain mismatch.
  if (signature.key_id != key.key_id)
    return std::unexpected("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                           ", expected " + key_id_text(key.key_id) + ")");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the update package " + file.string());

  bool valid = false;
  if (signature.prehashed) {
    crypto_generichash_state state;
    // No key and the largest output size, 64 bytes, which makes this plain BLAKE2b-512.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      // The last read usually comes up short and sets the stream's fail state, yet its bytes still
      // count. A file of 150000 bytes is hashed as 65536, 65536 and 18928.
      if (in.gcount() > 0)
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // The loop also ends on a read error; bad() tells that apart from the normal end of the file.
    if (in.bad()) return std::unexpected("cannot read the update package " + file.string());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    valid = crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) == 0;
  } else {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    // Checked before the buffer is allocated, so the limit also bounds memory use.
    if (ec || size > legacy_limit) return std::unexpected(std::string("the update package is too large for a legacy signature"));
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // Catches a file that became shorter after its size was taken.
    if (static_cast<std::uint64_t>(in.gcount()) != size) return std::unexpected("cannot read the update package " + file.string());
    valid = crypto_sign_verify_detached(signature.signature.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                        bytes.size(), key.key.data()) == 0;
  }
  if (!valid) return std::unexpected(std::string("the update package's signature does not match it"));

  // The signed message is the 64 raw signature bytes followed by the comment, so a comment of 10
  // characters makes 74 bytes. This ties the comment to this one signature, and it cannot be moved
  // to another package.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the update signature's trusted comment does not verify"));
  return {};
}

}  // namespace zentil::framework::updater
