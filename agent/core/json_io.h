#pragma once

// JSON in and out, and the server's own files: strict and lenient parsing with a depth limit,
// one wire form, one file form, private folders and atomic writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace agentry {

using json = nlohmann::json;

// Strict JSON (one value, white space around it only). Nesting deeper than `max_depth`
// is refused so a hostile body cannot exhaust the stack later on.
std::expected<json, std::string> parse_json(std::string_view text, int max_depth = 256);

// JSON with // and /* */ comments and trailing commas, as people write configuration.
std::expected<json, std::string> parse_jsonc(std::string_view text, int max_depth = 256);

// Compact form for the wire; invalid UTF-8 in strings is replaced, never thrown.
std::string to_wire(const json& value);

// The form of the agent's own files: two-space indentation, keys in byte order, LF, no
// final line feed.
std::string to_pretty(const json& value);

// The whole of a regular file; anything else (FIFO, device, folder) is an error, never a wait.
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// Like create_directories, but folders it makes are 0700: what the server keeps is private.
std::error_code create_private_directories(const std::filesystem::path& dir);
// Drops group and other permissions of an existing file or folder of ours (not a link).
void make_owner_only(const std::filesystem::path& path);

// zentil::write_atomic after creating the missing folders owner-only: a reader or a crash
// never sees half a file. `owner_only` makes it 0600; otherwise the file keeps its mode.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& file,
                                                   std::string_view content,
                                                   bool owner_only = false);

// Copies a file that could not be used to `<name>.bak-<unix seconds>` and prints a warning.
void back_up_unreadable(const std::filesystem::path& file, std::string_view reason);

}  // namespace agentry
