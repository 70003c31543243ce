/*
 * Runs real shell children through the process layer and checks output pieces, exit status,
 * environment, start errors, time limits and kills. Tests that stream output collect it in a
 * callback under a mutex, then wait for the exit and for the output separately before comparing.
 * Whether a process has ended is read from /proc, because the processes in question are not direct
 * children of the test and cannot be waited for.
 */
#include "zentil/common/process.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
namespace proc = zentil::process;

namespace {

// The script travels as one argument, so quotes, pipes and redirections in it are read by the
// shell and not by the process layer.
proc::SpawnOptions sh(const std::string& script) { return {.program = "/bin/sh", .args = {"-c", script}}; }

// Gone or a zombie waiting for whoever adopted it.
bool dead(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the program name, which may itself contain spaces or parentheses, so
  // the last ')' is the one to find. In "42 (sh) Z 1" it sits at index 6 and the state at 8.
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

// Polls every 10 ms and returns at the first sighting of a dead process, so a generous limit costs
// time only on failure.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (dead(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

}  // namespace

TEST(ProcessOutput, SplitsPiecesAtLineFeedElseCarriageReturn) {
  struct Case {
    // The escapes stay as text until the shell's printf expands them, for example \377 into the
    // byte 0xFF. A bare % would be taken as a conversion.
    const char* printf_format;  // written in one go
    std::vector<std::string> pieces;
  } cases[] = {
      {"a\\nb\\n", {"a\n", "b\n"}},
      {"crlf\\r\\nnext\\r\\n", {"crlf\r\n", "next\r\n"}},
      {"no end", {"no end"}},
      {"bar\\r", {"bar\r"}},
      {"x\\ry\\n", {"x\ry\n"}},  // a line feed in the buffer wins over an earlier return
      {"\\377bad\\n", {"\xFF" "bad\n"}},
  };
  for (const auto& c : cases) {
    // Declared ahead of child and so destroyed after it, because the callback holds references to
    // both.
    std::mutex m;
    std::vector<std::string> got;
    auto child = proc::spawn(sh(std::string("printf '") + c.printf_format + "'"),
                             [&](proc::Stream s, std::string_view piece) {
                               EXPECT_EQ(s, proc::Stream::Stdout);
                               std::lock_guard lock(m);
                               got.emplace_back(piece);
                             });
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ((*child)->wait().code, 0);
    // The exit status can be known before the last output has been delivered, so the pieces are
    // compared only after this second wait.
    ASSERT_TRUE((*child)->wait_output_for(5s));
    std::lock_guard lock(m);
    EXPECT_EQ(got, c.pieces) << c.printf_format;
  }
}

// Bytes held over between reads join the next piece; a line that never ends is handed on in
// bounded pieces rather than held whole.
TEST(ProcessOutput, LinesAcrossReadsJoinAndEndlessLinesStayBounded) {
  std::mutex m;
  std::vector<std::string> got;
  // The pauses push the writes into separate reads: "ab" has no line end and is held until "c\n"
  // completes it, while "d\r" is handed on at its carriage return before "e\n" arrives.
  auto child = proc::spawn(sh("printf 'ab'; sleep 0.3; printf 'c\\nd\\r'; sleep 0.3; printf 'e\\n';"
                              "head -c 3000000 /dev/zero | tr '\\0' x; printf 'end\\n'"),
                           [&](proc::Stream, std::string_view piece) {
                             std::lock_guard lock(m);
                             got.emplace_back(piece);
                           });
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ((*child)->wait().code, 0);
  ASSERT_TRUE((*child)->wait_output_for(5s));
  std::lock_guard lock(m);
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0], "abc\n");
  EXPECT_EQ(got[1], "d\r");
  EXPECT_EQ(got[2], "e\n");
  std::string flood;
  for (size_t i = 3; i < got.size(); ++i) {
    // The limit may be overshot by up to 8192 bytes, so the bound is the sum of the two.
    EXPECT_LE(got[i].size(), proc::kMaxPendingLine + 8192) << "piece " << i;
    flood += got[i];
  }
  EXPECT_EQ(flood, std::string(3000000, 'x') + "end\n");
  // Cutting 3,000,004 bytes into pieces within the bound takes more than 3,000,000 divided by it;
  // the 3 stands for the short pieces before the flood.
  EXPECT_GT(got.size(), 3u + 3000000 / (proc::kMaxPendingLine + 8192));
}

TEST(ProcessRun, CollectsBothStreamsExitCodeAndEnvironment) {
  ::setenv("ZENTIL_PROC_KEEP", "kept", 1);
  ::setenv("ZENTIL_PROC_DROP", "dropped", 1);
  ::setenv("ZENTIL_PROC_OVER", "user", 1);
  // The form ${NAME-unset} prints "unset" only for a variable that does not exist, so a variable
  // merely emptied would not pass as removed.
  auto options = sh("echo \"$ZENTIL_PROC_KEEP ${ZENTIL_PROC_DROP-unset} $ZENTIL_PROC_OVER\"; echo err >&2; exit 3");
  options.env = {{"ZENTIL_PROC_OVER", "ours"}};
  options.env_remove = {"ZENTIL_PROC_DROP"};
  auto result = proc::run(options, {.newline_after_each_piece = true});
  ASSERT_TRUE(result) << result.error();
  // One line feed comes from echo and the second from newline_after_each_piece.
  EXPECT_EQ(result->stdout_bytes, "kept unset ours\n\n");
  EXPECT_EQ(result->stderr_bytes, "err\n\n");
  EXPECT_EQ(result->status.code, 3);
  EXPECT_FALSE(result->status.success());
  EXPECT_FALSE(result->timed_out);
}

TEST(ProcessRun, StartFailuresCarryTheSystemText) {
  // The process id in the name keeps test runs going on at the same time out of each other's
  // folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zentil-proc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);

  auto missing = proc::run({.program = dir / "missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  // Mode 0644 has no execute bit at all, so the start is refused even for root.
  auto denied = proc::run({.program = plain});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Permission denied (os error 13)");
  // A bare name is looked up on PATH, and a failed lookup has to read the same as a missing full
  // path.
  auto unknown = proc::run({.program = "zentil-no-such-program-on-path"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No such file or directory (os error 2)");
  std::filesystem::remove_all(dir);
}

TEST(ProcessRun, TimeLimitKillsTheWholeGroup) {
  const auto begin = std::chrono::steady_clock::now();
  // The shell prints the id of its background sleep and then blocks in wait, so both are alive
  // when the limit strikes. Killing the shell alone would leave the sleep running.
  auto result = proc::run(sh("sleep 30 & echo $!; wait"), {.limit = 300ms});
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->timed_out);
  EXPECT_EQ(result->status.signal, SIGKILL);
  // Far below the 30 s sleep, which shows that run did not sit out the background process.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  const pid_t background = std::stoi(result->stdout_bytes);
  EXPECT_TRUE(gone_within(background, 3s)) << "the background sleep outlived the kill";
}

TEST(ProcessChild, KillEndsGroupAndIsHarmlessAfterExit) {
  auto child = proc::spawn(sh("sleep 30"), nullptr);
  ASSERT_TRUE(child);
  // An empty result means the child is still running, so the kill below hits a live process.
  EXPECT_FALSE((*child)->wait_for(50ms));
  (*child)->kill();
  auto status = (*child)->wait_for(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  (*child)->kill();  // already reaped: nothing happens
}

TEST(ProcessChild, ChildrenDieWithTheApplicationEvenOnSigkill) {
  // The helper is our child; its own child is spawned through the process layer.
  std::mutex m;
  std::string out;
  auto helper = proc::spawn({.program = ZENTIL_ORPHAN_HELPER}, [&](proc::Stream, std::string_view piece) {
    std::lock_guard lock(m);
    out.append(piece);
  });
  ASSERT_TRUE(helper) << helper.error();
  pid_t grandchild = 0;
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    std::lock_guard lock(m);
    // The id may arrive in parts, so it is parsed only once its line feed is there; otherwise "12"
    // of "1234" could be taken for the whole.
    if (out.find('\n') != std::string::npos) grandchild = std::stoi(out);
  }
  ASSERT_GT(grandchild, 0);
  // Signal 0 delivers nothing and only tests that the process exists, so the later check cannot
  // pass on one that never ran.
  ASSERT_EQ(::kill(grandchild, 0), 0);
  ::kill((*helper)->pid(), SIGKILL);
  // SIGKILL gives the helper no chance to clean up, so the grandchild's end cannot depend on code
  // run by the helper.
  EXPECT_TRUE(gone_within(grandchild, 3s)) << "the grandchild outlived its killed parent";
}
