/*
 * Checks how the home directory, the managed environment and the system interpreters decide the
 * reported Python status. One test sets HOME and USERPROFILE step by step, so its steps depend on
 * their order. The others build a PythonSandbox, put shell scripts in place of interpreters, run
 * check_python_status on the sandbox's context, and compare the returned status and the captured
 * console text.
 */
#include "python_status.h"

#include <gtest/gtest.h>

#include "python_fixture.h"

using zentil::python::test::PythonSandbox;

namespace zentil::python {

TEST(PythonPaths, HomeRules) {
  ::setenv("HOME", "/h", 1);
  ::setenv("USERPROFILE", "/u", 1);
  EXPECT_EQ(get_python_env_dir().value(), "/h/.zentil/python-env");
  EXPECT_EQ(venv_python_path().value(), "/h/.zentil/python-env/bin/python");
  ::setenv("HOME", "", 1);  // set but empty still counts
  // An empty HOME is joined as it is and gives a relative path; USERPROFILE is still /u here and
  // is not consulted.
  EXPECT_EQ(get_python_env_dir().value(), ".zentil/python-env");
  ::unsetenv("HOME");
  EXPECT_EQ(get_python_env_dir().value(), "/u/.zentil/python-env");
  ::setenv("USERPROFILE", "\xFF", 1);
  // The byte 0xFF can't occur in UTF-8, so a USERPROFILE that is set but unreadable as text ends
  // in the same error as no variable at all.
  EXPECT_EQ(get_python_env_dir().error(), "Cannot determine home directory");
  ::unsetenv("USERPROFILE");
  // The error from the directory lookup comes out of both path functions with its text unchanged.
  EXPECT_EQ(venv_python_path().error(), "Cannot determine home directory");
  EXPECT_EQ(get_python_path().error(), "Cannot determine home directory");
}

TEST(PythonStatusCheck, DetectionMatrix) {
  // The table stores only the c_str() pointers of these two strings, so they must live as long as
  // the loop over it.
  const std::string stub_fails = "exit 1";
  // Prints the bare number, while the expected status reads "Python 3.11.4": the prefix is added
  // by the check when the interpreter doesn't print it.
  const std::string py311 = "echo 3.11.4";
  struct Case {
    const char* name;
    const char* force;            // ZENTIL_FORCE_NO_PYTHON or nullptr
    const char* venv;             // managed interpreter script or nullptr
    const char* python3;          // system python3 script or nullptr
    const char* python;           // system python script or nullptr
    bool uv;
    std::string json;             // the status, with {ENV} for the managed interpreter's path
    std::vector<std::string> lines;  // expected among the console lines
  } cases[] = {
      {"forced, no venv", "1", nullptr, "echo Python 3.10.2", nullptr, true,
       R"({"installed":false,"python_path":null,"version":null,"uv_available":true})",
       {"✅ uv available: uv 0.5.0 (fake)", "🔍 Checking Python status... (uv_available: true)",
        "⚠️  [DEBUG] ZENTIL_FORCE_NO_PYTHON=1 — pretending Python is not installed"}},
      {"forced, venv present", "1", "echo Python 3.12.8", nullptr, nullptr, true,
       R"({"installed":true,"python_path":"{ENV}","version":"Python 3.12.8","uv_available":true})",
       {"✅ Found Zentil Python: {ENV} (version: Some(\"Python 3.12.8\"))"}},
      {"force must be exactly 1", "true", nullptr, "echo Python 3.10.2", nullptr, false,
       R"({"installed":true,"python_path":"{PATH}/python3","version":"Python 3.10.2","uv_available":false})",
       {"🔍 Checking system Python...", "✅ Found system Python at: {PATH}/python3 (version: Python 3.10.2)"}},
      {"venv silent and failing", nullptr, "exit 3", nullptr, nullptr, true,
       R"({"installed":true,"python_path":"{ENV}","version":null,"uv_available":true})",
       {"✅ Found Zentil Python: {ENV} (version: None)"}},
      {"venv version on stderr", nullptr, "echo 'Python 3.12.8 \"x\"' >&2", nullptr, nullptr, true,
       R"({"installed":true,"python_path":"{ENV}","version":"Python 3.12.8 \"x\"","uv_available":true})",
       {"✅ Found Zentil Python: {ENV} (version: Some(\"Python 3.12.8 \\\"x\\\"\"))"}},
      {"python3 stub, python works", nullptr, nullptr, stub_fails.c_str(), py311.c_str(), true,
       R"({"installed":true,"python_path":"{PATH}/python","version":"Python 3.11.4","uv_available":true})",
       {"⚠️  Python at {PATH}/python3 exists but cannot execute code",
        "✅ Found system Python at: {PATH}/python (version: Python 3.11.4)"}},
      {"nothing", nullptr, nullptr, nullptr, nullptr, true,
       R"({"installed":false,"python_path":null,"version":null,"uv_available":true})",
       {"⚠️  No system Python found", "❌ No Python installation found"}},
      {"probe prints nothing", nullptr, nullptr, "exit 0", nullptr, true,
       R"({"installed":false,"python_path":null,"version":null,"uv_available":true})",
       {"❌ No Python installation found"}},
  };
  // Each row gets a fresh sandbox, because an interpreter left over from one row would count as
  // installed in the next.
  for (const auto& c : cases) {
    PythonSandbox box;
    if (c.uv) box.install_uv();
    if (c.force) ::setenv("ZENTIL_FORCE_NO_PYTHON", c.force, 1);
    if (c.venv) box.make_venv(c.venv);
    if (c.python3) box.system_python("python3", c.python3);
    if (c.python) box.system_python("python", c.python);
    // Expected texts can't hold real paths, since those are known only once the row's sandbox
    // exists. With this, {PATH}/python3 becomes the python3 inside the sandbox's path folder.
    auto fill = [&](std::string text) {
      // The search starts again from the beginning after each replacement, so a path that
      // contained its own placeholder would loop forever.
      for (auto [key, value] : {std::pair{std::string("{ENV}"), (box.env_dir() / "bin/python").string()},
                                std::pair{std::string("{PATH}"), (box.root / "path").string()}})
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
      return text;
    };
    auto status = check_python_status(box.ctx);
    // Stops the test on an error, because the status is dereferenced below; error() is evaluated
    // only when the assertion fails.
    ASSERT_TRUE(status) << c.name << ": " << status.error();
    // Comparing the serialised text also pins the order of the fields and that missing values
    // appear as null.
    EXPECT_EQ(record::to_json(*status).dump(), fill(c.json)) << c.name;
    const auto console = box.console();
    // The added newline ties the expected text to the end of a console line, so trailing extra
    // words fail; the start of the line is not tied.
    for (const auto& line : c.lines) EXPECT_NE(console.find(fill(line) + "\n"), std::string::npos) << c.name << "\n" << console;
    // Holds for the first row only: the second has a managed interpreter and the third sets "true"
    // instead of "1". There the managed environment must not even be announced as being looked at.
    if (c.force && std::string(c.force) == "1" && !c.venv) {
      EXPECT_EQ(console.find("Checking Zentil venv"), std::string::npos) << c.name;
    }
  }
}

TEST(PythonStatusCheck, NoHomeFailsAfterTheUvCheck) {
  PythonSandbox box;
  box.install_uv();
  ::unsetenv("HOME");
  EXPECT_EQ(check_python_status(box.ctx).error(), "Cannot determine home directory");
  // The uv line is already on the console when the home lookup fails, which fixes the order of the
  // two steps.
  EXPECT_TRUE(box.console().starts_with("✅ uv available: "));
}

TEST(PythonStatusCheck, ManagedPathOnlyWhenTheEnvironmentExists) {
  PythonSandbox box;
  box.system_python("python3", "echo Python 3.10.2");
  EXPECT_TRUE(check_python_status(box.ctx)->installed);
  // A system interpreter makes the status installed, but get_python_path answers for the managed
  // environment alone.
  EXPECT_EQ(get_python_path().error(), "Python environment not set up");
  box.make_venv("echo Python 3.12.8");
  EXPECT_EQ(get_python_path().value(), (box.env_dir() / "bin/python").string());
}

TEST(PythonStatusCheck, HangingInterpreterIsStoppedAtTheLimit) {
  PythonSandbox box;
  // The script sleeps 30 seconds and the limit is 0.3, so the bound of 5 seconds below tells a
  // stopped probe from one that was waited for, with room for a slow machine.
  box.ctx.probe_limit = std::chrono::milliseconds(300);
  box.system_python("python3", "/bin/sleep 30");
  box.system_python("python", "echo Python 3.11.4");
  const auto begin = std::chrono::steady_clock::now();
  auto status = check_python_status(box.ctx);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  // A python3 that runs out of time counts as unusable, and the search goes on to python.
  EXPECT_EQ(status->version, "Python 3.11.4");
  // The sandbox's limit was shortened above, so the default is checked on a context of its own.
  EXPECT_EQ(PythonContext{}.probe_limit, std::chrono::seconds(10));
}

}  // namespace zentil::python
