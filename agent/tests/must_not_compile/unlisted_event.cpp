// An event type the list does not have.
#include "core/event_bus.h"

namespace agentry {

void publish_misspelt(EventBus& bus) { bus.publish(std::nullopt, "session.idel", json::object()); }

}  // namespace agentry
