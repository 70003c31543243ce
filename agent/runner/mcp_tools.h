#pragma once

// Tools of connected tool servers as tools of the loop, named `<server>_<tool>` (mcp_tool_name
// in core/mcp.h). An adapter reads the server's current description and schema at each use and
// is offered only while its server is connected.

#include <memory>
#include <string>

#include "agentry/tools/tool.h"
#include "core/mcp.h"

namespace agentry::runner {

std::shared_ptr<const tools::Tool> make_mcp_tool(McpManager& manager, McpTool tool);

}  // namespace agentry::runner
