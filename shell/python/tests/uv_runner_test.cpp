/*
 * Checks running uv with small scripts in its place: the text or error that comes back, the
 * arguments and environment passed on, and which program is chosen. Scripts are installed beside
 * the executable, on PATH or in both places; the tests then call run_uv, check_uv_available or
 * locate_uv and read the result, the console or the script's log.
 */
#include "uv_runner.h"

#include <gtest/gtest.h>

#include "python_fixture.h"

using zentil::python::test::PythonSandbox;

namespace zentil::python {

TEST(UvRunner, ExitCodeOutputAndErrorTexts) {
  // Each piece of output gets one more newline: "out\n" comes back as "out\n\n", and "a\r\nb" is
  // split after its newline into "a\r\n\n" and "b\n". No output stays empty. The byte 0xFF turns
  // into U+FFFD, and death by a signal is reported like a non-zero exit code.
  struct Case {
    const char* script;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {"exit 0", ""},
      {"echo out; echo err >&2", "out\n\n"},
      {"printf 'a\\r\\nb'", "a\r\n\nb\n"},
      {"exit 1", std::unexpected(std::string("uv command failed: "))},
      {"echo out; echo 'bad thing' >&2; exit 2", std::unexpected(std::string("uv command failed: bad thing\n\n"))},
      {"printf '\\377ok\\n'", "\xEF\xBF\xBDok\n\n"},
      {"kill -9 $$", std::unexpected(std::string("uv command failed: "))},
  };
  for (const auto& c : cases) {
    PythonSandbox box;
    box.install_uv(c.script);
    // None of the scripts reads its arguments, so "x" has no effect on the result.
    EXPECT_EQ(run_uv(box.ctx, {"x"}), c.result) << c.script;
  }
}

TEST(UvRunner, ArgumentsAndMirrorsWinOverTheUserEnvironment) {
  PythonSandbox box;
  box.install_uv();
  ::setenv("UV_INDEX_URL", "https://user.example/simple", 1);
  ::setenv("UV_PYTHON_INSTALL_MIRROR", "https://user.example/python", 1);
  ASSERT_TRUE(run_uv(box.ctx, {"pip", "install", "two words"}));
  // The log must show the built-in constants and not the user.example values set just before the
  // run.
  EXPECT_EQ(box.uv_log(), std::string("pip install two words\nmirror=") + kUvPythonInstallMirror +
                              " index=" + kUvIndexUrl + "\n");
  EXPECT_TRUE(std::string(kUvPythonInstallMirror).ends_with("/downloads/python"));
  EXPECT_TRUE(std::string(kUvIndexUrl).ends_with("/pypi/simple"));
}

TEST(UvRunner, AvailabilityCheck) {
  PythonSandbox box;
  EXPECT_FALSE(check_uv_available(box.ctx));
  // With no uv anywhere the bundled path is still tried, so the reason is the system's own text
  // for a missing file.
  EXPECT_EQ(box.console(), "⚠️  uv not available: Failed to run uv: No such file or directory (os error 2)\n");
  box.install_uv();
  EXPECT_TRUE(check_uv_available(box.ctx));
  // The console still holds the line of the failed check, so only its end is compared.
  EXPECT_TRUE(box.console().ends_with("✅ uv available: uv 0.5.0 (fake)\n"));

  box.ctx.sidecar_dir = std::unexpected(std::string("no executable path"));
  // PATH has no uv either, so the folder's error is reported before any process is started.
  EXPECT_EQ(run_uv(box.ctx, {"--version"}).error(), "Failed to create uv sidecar command: no executable path");
}

TEST(UvRunner, WithoutABundledUvTheOneOnPathRunsAndIsNamed) {
  PythonSandbox box;
  box.system_python("uv", zentil::python::test::kFakeUv);
  const auto on_path = (box.root / "path" / "uv").string();
  EXPECT_TRUE(check_uv_available(box.ctx));
  EXPECT_EQ(box.console(), "✅ uv available: uv 0.5.0 (fake) (from PATH: " + on_path + ")\n");
  ASSERT_TRUE(run_uv(box.ctx, {"pip", "list"}));
  // The availability check has run uv too, so the latest run is the one to look at.
  EXPECT_EQ(box.uv_runs().back(), "pip list");

  // Even a broken executable-folder lookup falls back to PATH.
  box.ctx.sidecar_dir = std::unexpected(std::string("no executable path"));
  EXPECT_EQ(locate_uv(box.ctx)->path, on_path);

  // A bundled uv wins over the one on PATH, and the line says nothing of PATH.
  box.ctx.sidecar_dir = box.root / "bin";
  box.install_uv("echo 'uv 9.9.9 (bundled)'");
  // This script prints a version of its own, so the output shows which of the two programs ran.
  EXPECT_EQ(run_uv(box.ctx, {"--version"}), "uv 9.9.9 (bundled)\n\n");
  EXPECT_FALSE(locate_uv(box.ctx)->from_path);
}

}  // namespace zentil::python
