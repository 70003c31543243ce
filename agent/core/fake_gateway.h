#pragma once

// A connector that talks to no service, for tests and real-window checks of the bot dialog.
// The server uses it only when started with AGENTRY_IM_FAKE=1. Weixin signs in through the
// whole QR-code sequence: start shows a code (waiting_scan); each later look at the login
// status moves one step, to scanned and then confirmed, and only then is it connected. A
// section with `"fail": true` refuses to start.

#include "core/gateway.h"

namespace agentry {

GatewayFactory fake_gateways();

}  // namespace agentry
