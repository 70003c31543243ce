#pragma once

// Events of the application's run, as the event loop hands them to the application.

#include "framework/window.h"

#include <string>

namespace zentil::framework {

enum class RunEventKind {
  Ready,          // the event loop runs and the set-up step has finished
  ExitRequested,  // the last window closed or an exit was asked for; `exit_code` set
  Exit,           // the event loop has ended; the process ends after the handlers
  WindowEvent,    // `window_label` and `window_event` set
};

struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  std::string window_label;
  WindowEvent window_event{WindowEventKind::Focused};
};

}  // namespace zentil::framework
