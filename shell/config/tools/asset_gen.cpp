// Build-time generator of the embedded asset table.
//   zentil_asset_gen <built page folder> <output folder>
// Writes asset_table_data.cpp, page_assets.bin and page_assets.S; files whose content is
// unchanged are left alone, and nothing is compressed again while the page folder is unchanged.

#include "config/asset_table_builder.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace zentil::config;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream b;
  b << in.rdbuf();
  return b.str();
}

// Leaving an equal file untouched keeps its modification time, so a build system that goes by time
// does not rebuild what depends on it.
void write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_file(p) == text) return;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Describes the page folder by one line per file with path, size and modification time. The
// contents are not read, which keeps the check cheap, but a touched file with the same bytes also
// counts as a change.
std::string manifest_of(const fs::path& folder) {
  std::ostringstream m;
  std::error_code ec;
  // An existing folder without files gives an empty text, so the two states differ in the
  // manifest.
  if (!fs::is_directory(folder, ec)) return "none\n";
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::ostringstream line;
    line << fs::relative(it->path(), folder).generic_string() << ' ' << it->file_size() << ' '
         << it->last_write_time().time_since_epoch().count();
    lines.push_back(line.str());
  }
  // Directory iteration has no fixed order; sorting makes equal folders give equal manifests.
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) m << l << '\n';
  return m.str();
}

}  // namespace

// Exits with 0 on success or when there is nothing to do, 1 when the build throws, and 2 on wrong
// usage.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zentil_asset_gen <page folder> <output folder>\n";
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path out = argv[2];
  fs::create_directories(out);
  // A new generator rewrites everything once, even for an unchanged page.
  std::error_code ec;
  // If the time cannot be read, the call returns a fixed minimum value, and the manifest then
  // depends on the page folder alone.
  const auto self_time = fs::last_write_time(fs::canonical("/proc/self/exe", ec), ec);
  const std::string manifest =
      "generator " + std::to_string(self_time.time_since_epoch().count()) + "\n" + manifest_of(folder);
  const fs::path manifest_path = out / "page_assets.manifest";
  const bool outputs_exist = fs::exists(out / "asset_table_data.cpp") && fs::exists(out / "page_assets.bin") &&
                             fs::exists(out / "page_assets.S");
  // All three outputs must exist as well, so deleting one forces a new run even when the manifest
  // matches.
  if (outputs_exist && fs::exists(manifest_path) && read_file(manifest_path) == manifest) return 0;

  try {
    const auto started = std::chrono::steady_clock::now();
    auto table = build_asset_table(read_page_folder(folder));
    write_if_changed(out / "page_assets.bin", table.blob);
    write_if_changed(out / "asset_table_data.cpp", asset_table_source(table));
    // The path goes into the assembly as given, so a relative output folder is resolved when the
    // assembler runs.
    write_if_changed(out / "page_assets.S", asset_blob_assembly((out / "page_assets.bin").string()));
    // Written last: if the build throws, the old manifest stays and the new page state is not
    // recorded as done.
    write_if_changed(manifest_path, manifest);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "page assets: " << table.entries.size() << " files, " << table.distinct_streams
              << " streams, " << table.raw_total << " bytes packed into " << table.blob.size() << " in "
              << ms.count() << " ms" << std::endl;
    // A page that was not built is reported but is no error; the empty table still compiles.
    if (table.entries.empty()) std::cout << "page assets: " << folder << " has no built page" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "zentil_asset_gen: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
