#pragma once

// The command line of agentry-cli.

#include <iosfwd>
#include <string>
#include <vector>

namespace agentry {

// `agentry-cli serve|debug config|--version`; returns the exit status.
int run_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace agentry
