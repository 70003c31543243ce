/*
 * Runs set-up, package install and cancel against real processes, with shell scripts in place of
 * uv and Python. A test prepares a PythonSandbox, picks a step to fail or stall through
 * FAKE_UV_FAIL or FAKE_UV_SLOW, calls the command and compares the result, the events and the
 * logged uv arguments. The events are compared as whole strings, so a new field, another order or
 * a longer number form breaks the tests. The last cancel test uses a second thread, since a set-up
 * blocks its caller.
 */
#include "python_setup.h"

#include <gtest/gtest.h>

#include <thread>

#include "python_fixture.h"

using namespace std::chrono_literals;
using zentil::python::test::PythonSandbox;

namespace zentil::python {
namespace {

// Events in the form the sandbox records them: name, space, JSON.
const std::string kInstall =
    R"(python-setup-progress {"stage":"install","message":"Installing Python...","progress":0.1,"done":false,"error":null})";
const std::string kVenv =
    R"(python-setup-progress {"stage":"venv","message":"Creating virtual environment...","progress":0.4,"done":false,"error":null})";
const std::string kPackages =
    R"(python-setup-progress {"stage":"packages","message":"Installing base packages...","progress":0.6,"done":false,"error":null})";
const std::string kVerify =
    R"(python-setup-progress {"stage":"verify","message":"Verifying installation...","progress":0.9,"done":false,"error":null})";
const std::string kDone =
    R"(python-setup-progress {"stage":"done","message":"Python environment ready!","progress":1.0,"done":true,"error":null})";
const std::string kCancelled =
    R"(python-setup-progress {"stage":"cancelled","message":"Installation cancelled","progress":0.0,"done":false,"error":"Installation cancelled by user"})";

// True when the process is gone or is a zombie, which has ended but has not been collected by its
// parent.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter stands two places after the closing parenthesis of the name: "42 (uv) Z 1"
  // gives 'Z'. Searching from the end copes with names that contain parentheses themselves.
  return line[line.rfind(')') + 2] == 'Z';
}

}  // namespace

TEST(PythonSetup, FullRunSendsTheFiveEventsAndRunsUvInOrder) {
  PythonSandbox box;
  box.install_uv();
  auto status = setup_python_env(box.ctx);
  ASSERT_TRUE(status) << status.error();
  const std::string venv = box.env_dir().string();
  EXPECT_EQ(record::to_json(*status).dump(), R"({"installed":true,"python_path":")" + venv +
                                R"(/bin/python","version":"Python 3.12.8","uv_available":true})");
  EXPECT_EQ(box.sent(), (std::vector<std::string>{kInstall, kVenv, kPackages, kVerify, kDone}));
  // "--version" appears twice because uv is checked before the first step and again by the final
  // status check.
  EXPECT_EQ(box.uv_runs(), (std::vector<std::string>{
                               "--version",
                               "python install 3.12",
                               "venv " + venv + " --python 3.12 --clear",
                               "pip install --python " + venv +
                                   " numpy pandas openpyxl xlrd matplotlib requests chardet python-docx",
                               "--version",
                           }));
  const auto console = box.console();
  for (const std::string& line :
       {"🐍 Installing Python 3.12 via uv...\n✅ Python installed\n📦 Creating venv at " + venv +
            "\n✅ Virtual environment created\n",
        std::string("📦 Installing base packages: [\"numpy\", \"pandas\", \"openpyxl\", \"xlrd\", \"matplotlib\", "
                    "\"requests\", \"chardet\", \"python-docx\"]\n✅ Base packages installed\n"),
        std::string("🎉 Python environment setup complete\n")})
    EXPECT_NE(console.find(line), std::string::npos) << line;
}

TEST(PythonSetup, FailuresStopAfterTheEventThatOpenedTheStep) {
  struct Case {
    // The fake uv compares this with its first argument, so "python" hits "python install 3.12"
    // and "pip" the package step.
    const char* fail;
    std::string error;
    // How many events were sent by then. A failing "--version" gives 0, as uv is checked before
    // the first event.
    size_t events;
  } cases[] = {
      {"python", "Failed to install Python: uv command failed: python went wrong\n\n", 1},
      {"venv", "Failed to create venv: uv command failed: venv went wrong\n\n", 2},
      {"pip", "Failed to install packages: uv command failed: pip went wrong\n\n", 3},
      {"--version", "uv 工具不可用，请重新安装 Zentil。", 0},
  };
  for (const auto& c : cases) {
    // A new sandbox per case also clears the FAKE_UV_FAIL set by the case before.
    PythonSandbox box;
    box.install_uv();
    ::setenv("FAKE_UV_FAIL", c.fail, 1);
    EXPECT_EQ(setup_python_env(box.ctx).error(), c.error) << c.fail;
    const std::vector<std::string> all{kInstall, kVenv, kPackages};
    // Takes the first c.events entries: for "venv" that is 2, so kInstall and kVenv.
    EXPECT_EQ(box.sent(), std::vector<std::string>(all.begin(), all.begin() + static_cast<long>(c.events))) << c.fail;
  }
}

TEST(PythonSetup, FailedVerificationStillAnswersTheStatus) {
  PythonSandbox box;
  // A "venv" that leaves no interpreter behind, and no Python on the system.
  box.install_uv(std::string(test::kFakeUv).replace(std::string(test::kFakeUv).find("venv) "), 6, "nothing) "));
  // With its label renamed, "venv" matches no case and the script still exits 0, so every uv step
  // passes and only the verification can notice.
  auto status = setup_python_env(box.ctx);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->installed);
  EXPECT_EQ(box.sent().back(),
            R"(python-setup-progress {"stage":"verify","message":"Installation verification failed","progress":0.9,"done":false,"error":"安装验证失败，请重试"})");
  EXPECT_NE(box.console().find("❌ Python environment setup verification failed\n"), std::string::npos);
}

TEST(PythonSetup, HomeLostBeforeTheVenvStep) {
  PythonSandbox box;
  // This uv succeeds at everything and needs no HOME, so the missing home shows up only when the
  // venv step asks for the directory.
  box.install_uv("exit 0");
  ::unsetenv("HOME");
  EXPECT_EQ(setup_python_env(box.ctx).error(), "Cannot determine home directory");
  // The venv event is there because it is sent before the directory is worked out.
  EXPECT_EQ(box.sent(), (std::vector<std::string>{kInstall, kVenv}));
}

TEST(PythonPackages, InstallNeedsTheEnvironmentAndPassesNamesUnchanged) {
  PythonSandbox box;
  box.install_uv();
  EXPECT_EQ(install_python_packages(box.ctx, {"scipy"}).error(), "Python environment not set up. Run setup first.");
  // The folder is checked before uv is started, so the refusal leaves no run in the log.
  EXPECT_TRUE(box.uv_runs().empty());

  // An empty folder is enough, as the command tests only that the directory exists.
  std::filesystem::create_directories(box.env_dir());
  // The second space belongs to the name " seaborn"; names are neither trimmed nor checked.
  EXPECT_EQ(install_python_packages(box.ctx, {"scipy", " seaborn"})->get<std::string>(), "Installed: scipy,  seaborn");
  // An empty list is no error: uv still runs, with no names after the path.
  EXPECT_EQ(install_python_packages(box.ctx, {})->get<std::string>(), "Installed: ");
  const std::string venv = box.env_dir().string();
  EXPECT_EQ(box.uv_runs(), (std::vector<std::string>{"pip install --python " + venv + " scipy  seaborn",
                                                     "pip install --python " + venv}));
  ::setenv("FAKE_UV_FAIL", "pip", 1);
  // The uv error comes through without the "Failed to install packages: " prefix that the set-up
  // adds.
  EXPECT_EQ(install_python_packages(box.ctx, {"x"}).error(), "uv command failed: pip went wrong\n\n");
  EXPECT_TRUE(box.sent().empty());
}

TEST(PythonCancel, RemovesTheEnvironmentAndAlwaysSendsCancelled) {
  PythonSandbox box;
  auto nothing = cancel_python_setup(box.ctx);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->is_null());
  // With no environment on disk the "Removed partial installation" line is left out, yet the
  // command succeeds.
  EXPECT_EQ(box.console(), "🗑️  Canceling Python installation and cleaning up...\n"
                           "✅ Python installation cancelled and cleaned up\n");
  box.make_venv("echo Python 3.12.8");
  ASSERT_TRUE(cancel_python_setup(box.ctx));
  EXPECT_FALSE(std::filesystem::exists(box.env_dir()));
  EXPECT_NE(box.console().find("✅ Removed partial installation at: " + box.env_dir().string() + "\n"), std::string::npos);
  EXPECT_EQ(box.sent(), (std::vector<std::string>{kCancelled, kCancelled}));
}

TEST(PythonCancel, RefusesToDeleteWithoutAnAbsoluteHome) {
  // Both values lead to a relative path: the empty one to ".zentil/python-env", the other to
  // "relative/home/.zentil/python-env".
  for (const char* home : {"", "relative/home"}) {
    PythonSandbox box;
    ::setenv("HOME", home, 1);
    EXPECT_EQ(cancel_python_setup(box.ctx).error(), "Cannot determine home directory") << home;
    EXPECT_TRUE(box.sent().empty());
  }
}

TEST(PythonCancel, EndsTheRunningUvBeforeRemovingAndStopsTheSetup) {
  PythonSandbox box;
  box.install_uv();
  ::setenv("FAKE_UV_SLOW", "pip", 1);
  // Written by the runner thread, so it may be read only after join().
  std::optional<std::expected<PythonStatus, std::string>> setup;
  std::thread runner([&] { setup = setup_python_env(box.ctx); });
  const auto pid_file = box.root / "uv.log.pid";
  // Waits up to 500 times 10 ms, about 5 s, for the set-up to reach the pip step, where the fake
  // uv writes its process id and then sleeps.
  for (int i = 0; i < 500 && !std::filesystem::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
  // The shell creates the file before echo fills it, so a short pause lets the number arrive.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  pid_t uv_pid = 0;
  std::ifstream(pid_file) >> uv_pid;
  ASSERT_GT(uv_pid, 0);

  // A second set-up while one runs is refused.
  EXPECT_EQ(setup_python_env(box.ctx).error(), "Python setup is already running");

  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(cancel_python_setup(box.ctx));
  runner.join();
  // The stalled script would sleep for 30 s, so ending within 5 s shows that it was stopped and
  // not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  EXPECT_TRUE(dead(uv_pid));
  EXPECT_FALSE(std::filesystem::exists(box.env_dir()));
  EXPECT_EQ(setup->error(), "Installation cancelled by user");
  // The set-up sends nothing itself when cancelled: no verify event follows, and the last one
  // comes from the cancel command.
  EXPECT_EQ(box.sent(), (std::vector<std::string>{kInstall, kVenv, kPackages, kCancelled}));

  // Afterwards a new set-up may run.
  ::unsetenv("FAKE_UV_SLOW");
  // Shows that the slot was freed on the cancelled path and that the earlier cancel does not count
  // against work started later.
  EXPECT_TRUE(setup_python_env(box.ctx));
}

}  // namespace zentil::python
