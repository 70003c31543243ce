/*
 * Chooses a uv program, runs it to its end with fixed download sources, and turns the outcome into
 * text or an error. check_uv_available goes through run_uv, which asks locate_uv for the program
 * first. When the context carries jobs, run_uv offers them the started child and withdraws it once
 * the run is over.
 */
#include "uv_runner.h"

#include "python_jobs.h"
#include "zentil/common/process.h"
#include "zentil/common/text.h"
#include "zentil/common/utf8.h"

namespace zentil::python {
std::expected<UvProgram, std::string> locate_uv(const PythonContext& ctx) {
  if (ctx.sidecar_dir) {
    auto bundled = *ctx.sidecar_dir / "uv";
    std::error_code error;
    // With the error code overload, a folder that can't be examined counts as having no uv instead
    // of throwing, and the search goes on to PATH.
    if (std::filesystem::exists(bundled, error)) return UvProgram{std::move(bundled), false};
  }
  if (auto found = process::find_in_path("uv")) return UvProgram{*found, true};
  if (!ctx.sidecar_dir) return std::unexpected("Failed to create uv sidecar command: " + ctx.sidecar_dir.error());
  // Neither beside the executable nor on PATH: running the bundled name gives the system's text.
  return UvProgram{*ctx.sidecar_dir / "uv", false};
}

std::expected<std::string, std::string> run_uv(const PythonContext& ctx, const std::vector<std::string>& args,
                                               std::optional<std::uint64_t> generation) {
  auto program = locate_uv(ctx);
  if (!program) return std::unexpected(program.error());
  process::SpawnOptions command{.program = program->path, .args = args};
  command.env = {{"UV_PYTHON_INSTALL_MIRROR", kUvPythonInstallMirror}, {"UV_INDEX_URL", kUvIndexUrl}};

  std::shared_ptr<process::Child> tracked;
  // The output gains a newline after each piece, so a version line ends in two; callers that want
  // the bare text have to trim it.
  process::RunOptions options{.newline_after_each_piece = true};
  if (ctx.jobs) {
    const auto work = generation.value_or(ctx.jobs->generation());
    options.on_started = [&](const std::shared_ptr<process::Child>& child) {
      if (ctx.jobs->track(child, work)) tracked = child;
    };
  }
  auto run = process::run(command, options);
  // Comes before the returns below, so a failed run is withdrawn from the jobs as well.
  if (tracked) ctx.jobs->untrack(tracked);
  // An empty result means uv could not be run at all; a uv that ran and failed is worded
  // differently on the next line.
  if (!run) return std::unexpected("Failed to run uv: " + run.error());
  // Bytes that are not valid UTF-8 are replaced instead of failing the conversion, so uv's message
  // still reaches the caller.
  if (!run->status.success()) return std::unexpected("uv command failed: " + utf8::from_lossy(run->stderr_bytes));
  return utf8::from_lossy(run->stdout_bytes);
}

bool check_uv_available(const PythonContext& ctx) {
  auto version = run_uv(ctx, {"--version"});
  if (version) {
    // run_uv doesn't tell which program it used, so the lookup is repeated just to word the line.
    const auto program = locate_uv(ctx);
    const auto origin = program && program->from_path ? " (from PATH: " + program->path.string() + ")" : std::string();
    // Trimming turns "uv 0.5.0\n\n" into one line, with the origin directly after the version.
    ctx.print("✅ uv available: " + std::string(text::trim(*version)) + origin + "\n");
    return true;
  }
  ctx.print("⚠️  uv not available: " + version.error() + "\n");
  return false;
}

}  // namespace zentil::python
