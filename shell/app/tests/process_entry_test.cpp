/*
 * Tests the helpers that run around process start and a fatal error: the proxy exclusion list, the
 * folder variables derived from XDG settings, and the panic texts. The environment tests change
 * the real process environment, so each first creates an EnvGuard that puts the old values back
 * when the test ends. The panic tests compare exact strings, and one of them diverts std::cerr to
 * read what the hook prints.
 */
#include "app/panic_hook.h"
#include "app/program_main.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

using namespace zentil::app;

namespace {

// Restores the variables a test changes.
class EnvGuard {
 public:
  // Values are captured here, so the guard must be built before the test's first setenv. The loop
  // reads names_ because the parameter has already been moved from.
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      // The value is copied into a string because a later setenv may invalidate the pointer from
      // getenv. An unset variable is kept as nullopt, which differs from one set to an empty
      // string.
      const char* v = std::getenv(n.c_str());
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      else ::unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST(LoopbackNoProxy, TrimsJoinsAndAppendsMissingLoopbackEntries) {
  // In the second case blanks are trimmed, the empty item is dropped and LOCALHOST counts as
  // localhost, so only the two addresses are added. An entry with a port or a leading dot does not
  // count as the plain name, and duplicates already in the input stay.
  const std::pair<std::string, std::string> cases[] = {
      {"", "127.0.0.1,localhost,::1"},
      {" corp.example , ,LOCALHOST", "corp.example,LOCALHOST,127.0.0.1,::1"},
      {"127.0.0.1, localhost ,::1", "127.0.0.1,localhost,::1"},
      {"::1,::1", "::1,::1,127.0.0.1,localhost"},
      {"localhost:8080,.localhost,127.0.0.1:1", "localhost:8080,.localhost,127.0.0.1:1,127.0.0.1,localhost,::1"},
      {",,,", "127.0.0.1,localhost,::1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(loopback_no_proxy_value(in), out) << "'" << in << "'";
}

TEST(LoopbackNoProxy, BothVariablesAreRewrittenIndependently) {
  EnvGuard guard({"NO_PROXY", "no_proxy"});
  ::setenv("NO_PROXY", "corp.example", 1);
  ::unsetenv("no_proxy");
  ensure_loopback_no_proxy("NO_PROXY");
  ensure_loopback_no_proxy("no_proxy");
  EXPECT_STREQ(std::getenv("NO_PROXY"), "corp.example,127.0.0.1,localhost,::1");
  EXPECT_STREQ(std::getenv("no_proxy"), "127.0.0.1,localhost,::1");
  ::setenv("no_proxy", "\xff\xfe", 1);  // not UTF-8: counts as empty
  ensure_loopback_no_proxy("no_proxy");
  EXPECT_STREQ(std::getenv("no_proxy"), "127.0.0.1,localhost,::1");
}

TEST(WindowsFolderVariables, FilledFromXdgOnlyWhenMissing) {
  EnvGuard guard({"APPDATA", "LOCALAPPDATA", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"});
  ::setenv("HOME", "/home/u", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("APPDATA");
  ::setenv("LOCALAPPDATA", "/kept", 1);
  ::unsetenv("USERPROFILE");
  set_windows_folder_variables();
  EXPECT_STREQ(std::getenv("APPDATA"), "/cfg");
  EXPECT_STREQ(std::getenv("LOCALAPPDATA"), "/kept");
  EXPECT_STREQ(std::getenv("USERPROFILE"), "/home/u");
  ::unsetenv("LOCALAPPDATA");
  // With both LOCALAPPDATA and XDG_DATA_HOME unset, the value falls back to .local/share under
  // HOME.
  set_windows_folder_variables();
  EXPECT_STREQ(std::getenv("LOCALAPPDATA"), "/home/u/.local/share");
}

TEST(PanicTexts, ConsoleLineAndMessageBoxText) {
  // The location is captured once, so the report and the expected text share the same line and
  // column.
  const auto where = std::source_location::current();
  const zentil::framework::PanicReport report{"main window config missing", where};
  const std::string location =
      " at " + std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
  EXPECT_EQ(panic_console_line(report), "Zentil panic: main window config missing" + location + "\n");
  EXPECT_EQ(panic_box_text(report),
            "Zentil encountered an error and needs to close.\n\nError: main window config missing" + location +
                "\n\nPlease report this issue on GitHub.");
  EXPECT_STREQ(kPanicBoxTitle, "Zentil Error");

  // Without a display the hook writes the console line only and returns.
  std::ostringstream captured;
  // The old buffer goes back before the comparison and before captured is destroyed, otherwise
  // std::cerr would keep a dangling buffer.
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  panic_dialog_hook(report);
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(), panic_console_line(report));
}

TEST(PanicTexts, MessageIsTheTextPayloadElseUnknownPanic) {
  using zentil::framework::panic_message;
  // Throws the payload and passes the caught exception to panic_message. Both returns must be
  // std::string, since the lambda's return type is deduced.
  auto of = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return panic_message(std::current_exception());
    }
    return std::string("not thrown");
  };
  EXPECT_EQ(of([] { throw std::runtime_error("Failed to create window"); }), "Failed to create window");
  EXPECT_EQ(of([] { throw std::string("owned text"); }), "owned text");
  // A thrown literal arrives as const char*, a different payload type from the std::string above,
  // so each needs its own case.
  EXPECT_EQ(of([] { throw "fixed text"; }), "fixed text");
  EXPECT_EQ(of([] { throw 42; }), "Unknown panic");
  EXPECT_EQ(panic_message(nullptr), "Unknown panic");
}
