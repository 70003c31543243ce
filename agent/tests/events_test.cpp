/*
 * Checks the server's event stream from the list of event types through to what a client reads.
 * Most tests start a server, publish on its bus and read the result back over HTTP with an
 * EventReader; two drive an EventBus directly, where sequence numbers and subscription handles can
 * be controlled. Numbered events carry an id made of the bus's run id and a sequence number, which
 * a returning client sends as Last-Event-ID to get what it missed. The remaining tests cover how
 * subscriptions end: a released handle, a full backlog or a closed connection.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <thread>

#include "support/test_support.h"

namespace agentry::testing {
namespace {

using namespace std::chrono_literals;

// Checked while compiling, so a changed event name stops the build instead of failing a run.
static_assert(events::session_idle == std::string_view("session.idle"));
static_assert(EventType("message.part.updated") == events::message_part_updated);

// The page's event union is the list's, and the list names each type once.
TEST(AgentEvents, CommittedUnionMatchesTheList) {
  std::set<std::string_view> types;
  for (const auto& e : event_type_list) EXPECT_TRUE(types.insert(e.type).second) << e.type << " is listed twice";
  const std::string text = render_event_union();
  // Opened as binary so the comparison is byte for byte, line endings included.
  std::ifstream file(AGENTRY_EVENTS_FILE, std::ios::binary);
  ASSERT_TRUE(file) << AGENTRY_EVENTS_FILE;
  const std::string committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(committed, text) << "web/src/client/events.ts differs from the event list: refresh it with "
                               "`cmake --build <build folder> --target web_refresh_generated` and commit it";
  // Refreshing the committed file would satisfy the comparison above whatever the list says; these
  // lines pin the shapes themselves.
  EXPECT_NE(text.find("import type { FileDiff, Message, Part, PermissionRequest, Project, Pty, QuestionRequest, "
                      "Session, SessionStatus, Todo } from \"./types\"\n"),
            std::string::npos);
  EXPECT_NE(text.find("  | { type: \"message.part.updated\"; properties: { part: Part; truncated?: true } | "
                      "{ part: Part; delta: string; offset: number } }\n"),
            std::string::npos);
  // The page's stream item is the union itself, not a looser record.
  EXPECT_NE(text.find("export type EventPayload = AgentEvent\n"), std::string::npos);
}

TEST(AgentEvents, StreamShapeAndHeartbeat) {
  TestServer server({.heartbeat = 100ms});
  EventReader events(server.port(), {{"Origin", "zentil-ui://localhost"}});
  ASSERT_EQ(events.status(), 200);
  auto first = events.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->data["payload"]["type"], "server.connected");
  // The greeting has no id, so it gives a client nothing to resume from; the published event below
  // does.
  EXPECT_TRUE(first->id.empty());

  server.app().bus().publish("/some/dir", "vcs.branch.updated", {{"branch", "dev"}});
  auto event = events.next_of("vcs.branch.updated");
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->id.empty());
  EXPECT_EQ(event->data, json({{"directory", "/some/dir"},
                               {"payload", {{"type", "vcs.branch.updated"}, {"properties", {{"branch", "dev"}}}}}}));
  // Heartbeats arrive as stream comments, not events. One is due every 100 ms, and other items may
  // come first, so up to five reads of 1 s each are allowed.
  bool heartbeat = false;
  for (int i = 0; i < 5 && !heartbeat; ++i) {
    auto next = events.next(1s);
    heartbeat = next && next->comment;
  }
  EXPECT_TRUE(heartbeat);
}

TEST(AgentEvents, ReconnectReplaysWhatWasMissed) {
  TestServer server;
  auto& bus = server.app().bus();
  std::string last_id;
  {
    EventReader events(server.port());
    bus.publish(std::nullopt, "lsp.updated", {{"n", 1}});
    auto one = events.next_of("lsp.updated");
    ASSERT_TRUE(one);
    last_id = one->id;
  }
  // Published while no reader is connected. The third event names a directory, to show that replay
  // keeps it.
  bus.publish(std::nullopt, "lsp.updated", {{"n", 2}});
  bus.publish("/d", "lsp.updated", {{"n", 3}});

  EventReader again(server.port(), {{"Last-Event-ID", last_id}});
  auto two = again.next_of("lsp.updated");
  auto three = again.next_of("lsp.updated");
  ASSERT_TRUE(two && three);
  EXPECT_EQ(two->data["payload"]["properties"]["n"], 2);
  EXPECT_EQ(three->data["payload"]["properties"]["n"], 3);
  EXPECT_EQ(three->data["directory"], "/d");
  // After the replay the same connection must go on with live events.
  bus.publish(std::nullopt, "lsp.updated", {{"n", 4}});
  auto four = again.next_of("lsp.updated");
  ASSERT_TRUE(four);
  EXPECT_EQ(four->data["payload"]["properties"]["n"], 4);

  // An id from another run of the server (or long gone) cannot be replayed: full refresh.
  for (const char* stale : {"00000000-5", "garbage", "zz-1"}) {
    SCOPED_TRACE(stale);
    EventReader old(server.port(), {{"Last-Event-ID", stale}});
    auto refresh = old.next_of("global.disposed");
    EXPECT_TRUE(refresh);
  }
}

TEST(AgentEvents, BusReplayWindowAndGap) {
  // Room for three events: the five published get sequence numbers 1 to 5, and 3, 4 and 5 remain.
  // Resuming after 3 replays 4 and 5; after 1 there is a gap, because 2 is gone; 99 was never
  // issued, so it is a gap too; after 5 nothing was missed.
  EventBus bus(3);
  for (int i = 0; i < 5; ++i) bus.publish(std::nullopt, "lsp.updated", {{"n", i}});
  auto recent = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-3");
  EXPECT_FALSE(recent.gap);
  ASSERT_EQ(recent.replay.size(), 2u);
  EXPECT_EQ(recent.replay[0].seq, 4u);
  auto too_old = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-1");
  EXPECT_TRUE(too_old.gap);
  auto future = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-99");
  EXPECT_TRUE(future.gap);
  auto none = bus.subscribe([](const BusEvent&) {}, bus.run_id() + "-5");
  EXPECT_FALSE(none.gap);
  EXPECT_TRUE(none.replay.empty());
  // Subscriptions that reported a gap count as well; each lasts until its handle is released.
  EXPECT_EQ(bus.subscriber_count(), 4u);
  recent.handle.reset();
  EXPECT_EQ(bus.subscriber_count(), 3u);
}

// A connection that closes while an event is handed to it drops its last reference inside the
// sink; that used to lock the bus a second time on the same thread and hang the server.
TEST(AgentEvents, SinkReleasingSubscriptionsDoesNotDeadlock) {
  EventBus bus;
  std::shared_ptr<void> own, other;
  auto first = bus.subscribe([&](const BusEvent&) {
    own.reset();
    other.reset();
  });
  auto second = bus.subscribe([](const BusEvent&) {});
  // Moved, not copied: a reference left in `first` or `second` would keep the subscription alive,
  // and the resets inside the sink would release nothing.
  own = std::move(first.handle);
  other = std::move(second.handle);
  std::promise<void> done;
  auto finished = done.get_future();
  // Publishing runs on a detached thread so that a deadlock shows up as a timeout here instead of
  // hanging the test.
  std::thread([&] {
    bus.publish(std::nullopt, "lsp.updated", json::object());
    done.set_value();
  }).detach();
  if (finished.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "publish deadlocked";
    // The stuck thread still uses this function's locals, so returning would destroy the bus
    // beneath it. Leaving the process at once runs no destructors.
    std::_Exit(1);
  }
  EXPECT_EQ(bus.subscriber_count(), 0u);
  int seen = 0;
  auto later = bus.subscribe([&](const BusEvent&) { ++seen; });
  bus.publish(std::nullopt, "lsp.updated", json::object());
  EXPECT_EQ(seen, 1);
}

TEST(AgentEvents, SlowSubscriberIsDroppedWithoutHoldingOthersBack) {
  TestServer server({.max_subscriber_backlog = 1024 * 1024});
  EventReader slow(server.port(), {}, /*read_nothing=*/true);
  EventReader fast(server.port());
  ASSERT_TRUE(fast.next());  // server.connected
  // The silent one gets no reply it could wait for; wait until the server has taken it on.
  for (int i = 0; i < 250 && server.app().bus().subscriber_count() < 2; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server.app().bus().subscriber_count(), 2u);
  const int total = 300;
  std::atomic<int> received{0};
  std::atomic<bool> stopped{false};
  std::thread reader([&] {
    while (received < total) {
      // Five seconds without an event ends the reader; `stopped` then releases the publisher from
      // its pacing wait.
      auto e = fast.next_of("lsp.updated", 5s);
      if (!e) break;
      ++received;
    }
    stopped = true;
  });
  const std::string payload(32 * 1024, 'x');
  // Paced by the reader (a few events ahead at most, far under its backlog limit) so a loaded
  // machine cannot make it the slow one; the silent one's backlog still passes the limit.
  for (int i = 0; i < total; ++i) {
    // At i = 20 this waits until 12 events were received, so at most 8 are unread before the
    // publish and 9 after it, about 288 KiB against the 1 MiB limit. The wait gives up after about
    // 30 s.
    for (int w = 0; w < 3000 && !stopped && received < i - 8; ++w) std::this_thread::sleep_for(10ms);
    server.app().bus().publish(std::nullopt, "lsp.updated", {{"blob", payload}});
    std::this_thread::sleep_for(1ms);
  }
  reader.join();
  EXPECT_EQ(received, total) << "the reading subscriber got everything";
  // The drop need not be complete when the last publish returns, so the count is polled for up to
  // about 5 s.
  for (int i = 0; i < 250 && server.app().bus().subscriber_count() > 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.app().bus().subscriber_count(), 1u) << "the one that never read was dropped";
}

TEST(AgentEvents, VanishedClientIsForgotten) {
  TestServer server;
  {
    EventReader events(server.port());
    // Reading the greeting first makes sure the subscription exists before it is counted and the
    // connection is closed.
    ASSERT_TRUE(events.next());
    EXPECT_EQ(server.app().bus().subscriber_count(), 1u);
  }
  for (int i = 0; i < 100 && server.app().bus().subscriber_count() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(server.app().bus().subscriber_count(), 0u);
  EXPECT_EQ(server.get("/global/health").status, 200);
}

}  // namespace
}  // namespace agentry::testing
