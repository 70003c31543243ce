#pragma once

// Process control for the page: "plugin:process|exit" ({code}) ends the application through
// the normal exit path; "plugin:process|restart" ends it and asks for a relaunch.

#include "framework/plugin.h"

namespace zentil::framework::plugins {

class ProcessPlugin : public Plugin {
 public:
  std::string name() const override { return "process"; }
  void setup(AppHandle& app) override;
};

}  // namespace zentil::framework::plugins
