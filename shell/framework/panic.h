#pragma once

// Unrecoverable errors ("panics"): one process-wide hook reports them on the failing thread.
// On the main thread the process then ends with status 101; elsewhere only the failing task or
// thread ends, through a FatalError that its wrapper catches.

#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace zentil::framework {

struct PanicReport {
  std::string message;
  std::source_location location;
};

using PanicHook = void (*)(const PanicReport&);

// Replaces the hook; nothing else is called for a panic once a hook is installed.
void set_panic_hook(PanicHook hook);
// Calls the installed hook (or writes a plain line to standard error when none is installed).
void report_panic(const PanicReport& report);

// The panic message of a caught exception: its text when it carries one, else "Unknown panic".
std::string panic_message(std::exception_ptr error);

// Raised by `fatal` off the main thread after the hook has already reported it.
class FatalError : public std::runtime_error {
 public:
  FatalError(const std::string& message, std::source_location location)
      : std::runtime_error(message), location_(location) {}
  std::source_location location() const { return location_; }

 private:
  std::source_location location_;
};

// Reports `message` through the hook, then ends the main thread's process with status 101 or
// throws FatalError on any other thread.
[[noreturn]] void fatal(const std::string& message,
                        std::source_location location = std::source_location::current());

// Reports an exception caught at the top of a task or callback unless `fatal` reported it.
void report_exception(std::exception_ptr error, std::source_location where);

// The thread that runs the event loop; set once at start-up.
void mark_main_thread();
bool on_main_thread();

// Flushes the standard streams and ends the process at once, without running destructors.
[[noreturn]] void end_process(int status);

// Runs `body` and turns an escaping exception into a panic of the main thread (status 101).
// Used at every boundary where C callbacks enter our code.
void guard_main(const std::function<void()>& body,
                std::source_location where = std::source_location::current());

}  // namespace zentil::framework
