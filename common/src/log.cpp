/*
 * Writes lines of the form "[level] message" to standard error or a sink set by the caller, with
 * an atomic threshold to filter them and one mutex to keep lines from different threads apart.
 */
#include "zentil/common/log.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "zentil/common/env.h"
#include "zentil/common/text.h"

namespace zentil::log {
namespace {

Level from_environment() {
  const auto value = text::ascii_lower(text::trim(env::get("ZENTIL_LOG").value_or("")));
  if (value == "debug") return Level::Debug;
  if (value == "warn" || value == "warning") return Level::Warn;
  if (value == "error") return Level::Error;
  if (value == "off" || value == "none") return Level::Off;
  return Level::Info;
}

std::atomic<Level>& current() {
  // The environment is read once, at first use; after that only set_level changes the threshold.
  static std::atomic<Level> level{from_environment()};
  return level;
}

std::mutex& line_mutex() {
  static std::mutex m;
  return m;
}

std::ostream* sink = nullptr;  // guarded by line_mutex()

const char* name(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Off: break;
  }
  return "off";
}

}  // namespace

bool enabled(Level level) { return level != Level::Off && level >= current().load(); }

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = std::string("[") + name(level) + "] ";
  line.append(message);
  line.push_back('\n');
  std::lock_guard lock(line_mutex());
  std::ostream& out = sink != nullptr ? *sink : std::cerr;
  out << line << std::flush;
}

void set_level(Level level) { current() = level; }

// The stream is not owned and must outlive its use here; null goes back to std::cerr.
void set_sink(std::ostream* out) {
  std::lock_guard lock(line_mutex());
  sink = out;
}

std::string redact(std::string_view secret) {
  // A prefix of four bytes would show such a short secret whole; abcdefgh becomes abcd….
  if (secret.size() <= 4) return "…";
  return std::string(secret.substr(0, 4)) + "…";
}

}  // namespace zentil::log
