/*
 * Funnels unrecoverable errors from the whole process into one hook, or standard error when no
 * hook is installed. Code that fails on purpose enters through fatal, while exceptions caught at a
 * boundary enter through report_exception or guard_main. The hook and the main thread's id are
 * atomics, as panics may arise on several threads at once.
 */
#include "framework/panic.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace zentil::framework {
namespace {

std::atomic<PanicHook> g_hook{nullptr};
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

void set_panic_hook(PanicHook hook) { g_hook.store(hook); }

void report_panic(const PanicReport& report) {
  // One load serves both the test and the call, so a concurrent set_panic_hook cannot swap in null
  // between them.
  if (auto hook = g_hook.load()) {
    hook(report);
    return;
  }
  std::cerr << "panic: " << report.message << " at " << report.location.file_name() << ":"
            << report.location.line() << ":" << report.location.column() << std::endl;
}

std::string panic_message(std::exception_ptr error) {
  if (!error) return "Unknown panic";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? std::string(text) : std::string("Unknown panic");
  } catch (...) {
    return "Unknown panic";
  }
}

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

// Until mark_main_thread has run, the stored id matches no running thread, so fatal throws instead
// of ending the process.
bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  // _Exit flushes nothing itself, so buffered output must be written out first.
  std::fflush(nullptr);
  std::_Exit(status);
}

void fatal(const std::string& message, std::source_location location) {
  report_panic({message, location});
  if (on_main_thread()) end_process(101);
  throw FatalError(message, location);
}

void report_exception(std::exception_ptr error, std::source_location where) {
  try {
    if (error) std::rethrow_exception(error);
    return;
  } catch (const FatalError&) {
    return;  // already reported where it was raised
  } catch (...) {
  }
  report_panic({panic_message(error), where});
}

void guard_main(const std::function<void()>& body, std::source_location where) {
  try {
    body();
  } catch (...) {
    report_exception(std::current_exception(), where);
    end_process(101);
  }
}

}  // namespace zentil::framework
