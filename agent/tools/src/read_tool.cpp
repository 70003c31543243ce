/*
 * Reads one file for the model, as numbered text lines or as an image attachment. The path is
 * resolved first, then missing files, folders and irregular files are turned away before any
 * content is read. Images branch off ahead of the binary test, and what remains is read as a
 * window of lines, with a closing note on whether more follow. A missing file gets an error that
 * may name similar files from the same folder.
 */
#include <algorithm>
#include <cctype>
#include <sstream>

#include "agentry/tools/file_text.h"
#include "agentry/tools/path_guard.h"
#include "agentry/tools/read_only_tools.h"
#include "agentry/tools/regular_file.h"
#include "tool_support.h"
#include "zentil/common/text.h"

namespace agentry::tools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The limit of 5,242,880 bytes applies to the raw file. Base64 turns three bytes into four
// characters, so the attached data can reach about 7 million characters.
constexpr uintmax_t kMaxImageBytes = 5 * 1024 * 1024;

// Names in the same folder that resemble the missing one (never the missing name itself: a
// link whose target is gone is listed in its folder).
std::string suggestions(const fs::path& missing) {
  std::error_code ec;
  std::string want = zentil::text::ascii_lower(missing.filename().string());
  std::string stem = zentil::text::ascii_lower(missing.stem().string());
  std::vector<std::string> found;
  // Stops at three matches in directory order, so they are not ranked. A folder that cannot be
  // read gives no suggestions.
  for (fs::directory_iterator it(missing.parent_path(), ec), end; !ec && it != end && found.size() < 3; it.increment(ec)) {
    // Separate from ec, so an entry that cannot be examined is skipped without ending the loop.
    std::error_code sec;
    if (it->path().filename() == missing.filename() || !fs::exists(it->path(), sec)) continue;
    std::string name = zentil::text::ascii_lower(it->path().filename().string());
    // Matches either way round, ignoring case. A missing "Config.yaml" has the stem "config",
    // which finds "config.yml"; a missing "main_test.cpp" finds "test.cpp", because the wanted
    // name contains it.
    if (name.find(stem) != std::string::npos || want.find(name) != std::string::npos) found.push_back(it->path().string());
  }
  if (found.empty()) return {};
  std::string out = "\n\nDid you mean one of these?";
  for (const auto& f : found) out += "\n" + f;
  return out;
}

class ReadTool final : public Tool {
 public:
  std::string name() const override { return "read"; }
  std::string description() const override {
    return "Reads a file of the working directory. Returns numbered lines (\"00001| text\"), at most 2000 lines per "
           "call; use offset (1-based first line) and limit for longer files. Lines longer than 2000 characters are "
           "cut. Images are returned as attachments; other binary files cannot be read.";
  }
  json parameters() const override {
    return {{"type", "object"},
            {"properties",
             {{"filePath", {{"type", "string"}, {"description", "Path of the file, absolute or relative to the working directory"}}},
              {"offset", {{"type", "integer"}, {"minimum", 1}, {"description", "Line number to start from (1-based)"}}},
              {"limit", {{"type", "integer"}, {"minimum", 1}, {"description", "Number of lines to read (default 2000)"}}}}},
            {"required", json::array({"filePath"})}};
  }

  std::expected<std::vector<PermissionNeed>, std::string> permissions(const json& input,
                                                                     const ToolContext& ctx) const override {
    // execute does not rely on this step alone: resolve_for refuses a path outside the working
    // directory unless ctx.external_allowed is set.
    return detail::outside_needs(ctx, input, "filePath", false);
  }

  std::expected<ToolResult, std::string> execute(const json& input, const ToolContext& ctx) const override {
    std::string error;
    auto path_arg = detail::string_arg(input, "filePath", error);
    auto offset = detail::int_arg(input, "offset", error);
    auto limit = detail::int_arg(input, "limit", error);
    if (!error.empty()) return std::unexpected(error);
    if (!path_arg || path_arg->empty()) return std::unexpected("The 'filePath' parameter is required");
    // Must come before the casts to size_t below, where -1 would become a huge number.
    if ((offset && *offset < 1) || (limit && *limit < 1))
      return std::unexpected("'offset' and 'limit' must be positive line counts");
    auto path = resolve_for(ctx, *path_arg);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    const std::string shown = relative_display(ctx.directory, *path);
    if (!fs::exists(*path, ec)) {
      // fs::exists follows links, so a link to nothing also lands here. resolve_for returns the
      // link itself in that case, which lets this test tell it from a name that does not exist.
      if (fs::is_symlink(*path, ec))
        return std::unexpected("File not found: " + path->string() + " is a symbolic link to a missing target");
      return std::unexpected("File not found: " + path->string() + suggestions(*path));
    }
    if (fs::is_directory(*path, ec))
      return std::unexpected(path->string() + " is a directory. Use the list tool to see its contents.");
    // Stays ahead of the reads below, since opening a named pipe that has no writer can block.
    if (auto refusal = refuse_irregular(*path)) return std::unexpected(*refusal);

    // Tested before looks_binary, as image data would otherwise risk being refused as binary.
    if (auto mime = image_mime(*path)) {
      auto in = RegularFile::open(*path);
      if (!in) return std::unexpected(in.error());
      // The size is asked of the opened file, not of the path again, so the check concerns the
      // same file that is read.
      if ((*in)->size() > kMaxImageBytes)
        return std::unexpected("Image " + shown + " is too large to read (over 5 MB)");
      std::ostringstream bytes;
      bytes << (*in)->rdbuf();
      ToolResult r{.title = shown, .output = "Image read successfully"};
      r.attachments.push_back({{"type", "file"},
                               {"mime", *mime},
                               {"filename", path->filename().string()},
                               {"url", "data:" + *mime + ";base64," + base64_encode(bytes.str())}});
      return r;
    }
    if (looks_binary(*path)) return std::unexpected("Cannot read binary file: " + path->string());

    auto lines = read_numbered_lines(*path, offset ? static_cast<size_t>(*offset) : 1,
                                     limit ? static_cast<size_t>(*limit) : kDefaultReadLimit);
    if (!lines) return std::unexpected(lines.error());
    std::string out = "<file>\n" + lines->text;
    if (lines->more)
      out += "\n\n(File has more lines. Use 'offset' parameter to read beyond line " + std::to_string(lines->last) + ")";
    else
      out += "\n\n(End of file - total " + std::to_string(lines->total) + " lines)";
    out += "\n</file>";
    return ToolResult{.title = shown, .output = out,
                      .metadata = {{"preview", lines->text.substr(0, 2000)}, {"truncated", lines->more}}};
  }
};

}  // namespace

std::shared_ptr<const Tool> make_read_tool() { return std::make_shared<ReadTool>(); }

}  // namespace agentry::tools
