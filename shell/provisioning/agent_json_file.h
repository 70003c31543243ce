#pragma once

// Reading and writing the agent's JSON files (auth.json, agentry.json): loaded strictly,
// written whole in the indented form (members sorted, two spaces) and atomically, and backed up
// before content that cannot be kept is replaced.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace zentil::provisioning {

struct LoadedJson {
  bool missing = false;                // no file (its metadata cannot be read)
  std::optional<nlohmann::json> value;  // absent when the file exists but does not parse
  std::string text;                    // the file's content as read
};

// Error: the cause (system message, or "stream did not contain valid UTF-8").
std::expected<LoadedJson, std::string> load_json_file(const std::filesystem::path& path);

// Copies the file's old content to "<name>.bak-<unix seconds>" beside it and prints one warning
// line to `err`, so that replacing the file loses nothing. Error: the cause.
std::expected<std::filesystem::path, std::string> back_up_file(const std::filesystem::path& path,
                                                               const std::string& text, std::ostream& err);

// The indented form of the agent's files. Error: the serialiser's text.
std::expected<std::string, std::string> to_indented_text(const nlohmann::json& value);

// Replaces the file whole through a temporary file in the same folder. `mode` is applied to the
// new file; std::nullopt keeps the mode of the file it replaces (0644 less the umask for a new
// one). A link at `path` is written through: its target is replaced. Creates
// no folder. Error: the cause.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, const std::string& text,
                                                       std::optional<mode_t> mode);

// Creates the folder with its missing parents. Error: the cause.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

}  // namespace zentil::provisioning
