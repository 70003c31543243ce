#pragma once

// Diagnostics of both programs: one line per call, levels, standard error by default.
//
// - Lines never interleave: every line is written whole under one process-wide mutex.
// - The level comes from ZENTIL_LOG (debug, info, warn, error, off), read at the first call;
//   unset or unknown means info.
// - Not for what the product prints on purpose (console lines with emoji, the agent
//   lifecycle's lines, the panic text, a command's own output): those keep their own streams.
// - A secret goes in only through `redact`.

#include <sstream>
#include <string>
#include <string_view>

namespace zentil::log {

enum class Level { Debug, Info, Warn, Error, Off };

bool enabled(Level level);
// "[warn] message\n" to the sink, if the level is enabled.
void write(Level level, std::string_view message);

// For tests: the level in force and where lines go (nullptr: standard error again).
void set_level(Level level);
void set_sink(std::ostream* sink);

// The first 4 characters of a secret, then "…"; nothing of a secret that short.
std::string redact(std::string_view secret);

template <typename... Parts>
void at(Level level, const Parts&... parts) {
  if (!enabled(level)) return;
  std::ostringstream line;
  (line << ... << parts);
  write(level, line.str());
}

template <typename... Parts>
void debug(const Parts&... parts) { at(Level::Debug, parts...); }
template <typename... Parts>
void info(const Parts&... parts) { at(Level::Info, parts...); }
template <typename... Parts>
void warn(const Parts&... parts) { at(Level::Warn, parts...); }
template <typename... Parts>
void error(const Parts&... parts) { at(Level::Error, parts...); }

}  // namespace zentil::log
