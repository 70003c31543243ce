#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace agentry {

struct ProcessOutput {
  int exit_code = -1;
  std::string out;
};

// Runs a program (found on PATH) to completion, without a shell, with standard error
// discarded. Ended and reported as failure when it outlives `limit`.
std::expected<ProcessOutput, std::string> run_process(
    const std::vector<std::string>& args, const std::filesystem::path& cwd,
    std::chrono::milliseconds limit = std::chrono::seconds(10),
    size_t max_output = 16 * 1024 * 1024);

}  // namespace agentry
