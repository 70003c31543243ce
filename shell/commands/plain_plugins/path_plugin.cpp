/*
 * Binds the page's path commands to bodies that check their arguments, do the path arithmetic and
 * answer with JSON or an error text. The arithmetic is lexical: ".." is cancelled on the text
 * without following links. Results that are paths go through one normalising helper, so they share
 * a form without a trailing slash, while is_absolute and extname read the path as given.
 */
#include "path_plugin.h"

#include <filesystem>

namespace zentil::commands {
namespace {

namespace fs = std::filesystem;

// Lexically normal, without a trailing separator (except the root); "." for nothing.
std::string normal(const fs::path& p) {
  // Normalising can itself leave a trailing slash: "a/b/.." becomes "a/", which the loop cuts to
  // "a". The size check keeps "/" whole.
  std::string s = p.lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

std::expected<std::vector<std::string>, std::string> texts(const PluginCall& call, std::string_view key) {
  const auto& v = arg_or_null(call.args, key);
  if (!v.is_array())
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string())
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command + "`: expected a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// A body of a command that takes one "path".
template <typename Body>
DeclaredCommandGroup<"path">::Body with_path(Body body) {
  // The argument is checked before the body runs, so a body can rely on having a string, though it
  // may be empty.
  return [body = std::move(body)](const PluginCall& call) -> CommandResult {
    auto path = arg_text(call, "path");
    if (!path) return std::unexpected(path.error());
    return body(call, *path);
  };
}

CommandResult resolve_or_join(const PluginCall& call, bool resolve) {
  auto parts = texts(call, "paths");
  if (!parts) return std::unexpected(parts.error());
  std::error_code ec;
  fs::path p = resolve ? fs::current_path(ec) : fs::path();
  // Appending an absolute part discards what came before it, so joining "a", "/b" and "c" gives
  // "/b/c". With no parts, or just empty ones, join answers ".".
  for (const auto& part : *parts)
    if (!part.empty()) p /= part;
  return Json(normal(p));
}

}  // namespace

PathPlugin::PathPlugin(AppIdentity app) {
  bind<"resolve_directory">([app = std::move(app)](const PluginCall& call) -> CommandResult {
    const auto& dir = arg_or_null(call.args, "directory");
    if (!dir.is_string())
      return std::unexpected(std::string("invalid args `directory` for command `resolve_directory`: expected a folder name"));
    auto base = resolve_base_folder(dir.get<std::string>(), app);
    if (!base) return std::unexpected(base.error());
    const auto& sub = arg_or_null(call.args, "path");
    // Without a non-empty string in "path", the answer is the base folder itself.
    if (sub.is_string() && !sub.get<std::string>().empty()) {
      const fs::path rel(sub.get<std::string>());
      // Appending an absolute path would replace the base folder entirely, so it is refused before
      // the join.
      if (rel.is_absolute()) return std::unexpected("Path must be relative to the folder: " + rel.string());
      return Json(normal(*base / rel));
    }
    return Json(normal(*base));
  });
  bind<"resolve">([](const PluginCall& call) { return resolve_or_join(call, true); });
  bind<"join">([](const PluginCall& call) { return resolve_or_join(call, false); });
  bind<"normalize">(with_path([](const PluginCall&, const std::string& path) -> CommandResult {
    return Json(normal(fs::path(path)));
  }));
  bind<"is_absolute">(with_path([](const PluginCall&, const std::string& path) -> CommandResult {
    return Json(fs::path(path).is_absolute());
  }));
  bind<"dirname">(with_path([](const PluginCall&, const std::string& path) -> CommandResult {
    // Normalising first makes "a/b/" count as "a/b", whose parent is "a"; the raw path would give
    // "a/b".
    const fs::path n(normal(fs::path(path)));
    // The root is its own parent: "/" answers "/". A single relative name such as "a" has an empty
    // parent and is an error.
    if (!n.has_relative_path()) return Json(n.generic_string());
    const auto parent = n.parent_path();
    if (parent.empty()) return std::unexpected("Path has no parent: " + path);
    return Json(parent.generic_string());
  }));
  bind<"basename">(with_path([](const PluginCall& call, const std::string& path) -> CommandResult {
    std::string name = fs::path(normal(fs::path(path))).filename().string();
    const auto& ext = arg_or_null(call.args, "ext");
    if (ext.is_string()) {
      const auto& e = ext.get_ref<const std::string&>();
      // The suffix is compared as plain text, dot included: "b.txt" with ".txt" gives "b", with
      // "txt" it gives "b.". A name equal to the suffix is kept, so the result is not emptied.
      if (!e.empty() && name.size() > e.size() && name.ends_with(e)) name.resize(name.size() - e.size());
    }
    if (name.empty() || name == "/") return std::unexpected("Path has no file name: " + path);
    return Json(name);
  }));
  bind<"extname">(with_path([](const PluginCall&, const std::string& path) -> CommandResult {
    const auto ext = fs::path(path).extension().string();
    // The extension still has its dot here, so size 1 means a name like "a." and size 0 a name
    // like "a" or ".profile". "a.tar.gz" answers "gz".
    if (ext.size() <= 1) return std::unexpected("Path has no extension: " + path);
    return Json(ext.substr(1));
  }));
}

}  // namespace zentil::commands
