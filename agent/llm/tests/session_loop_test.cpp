// Scenarios: what a prompt produces — parts, tool calls, attachments, titles.

#include "core/clock.h"
#include "loop_scenario.h"

using namespace loop_test;

// The reference run for a plain answer: it fixes the event order clients rely on, then the stored
// message, then the request that was sent. Other scenarios check only what differs from it.
TEST_F(LoopScenario, TextOnlyAnswer) {
  provider.script("main", {fake::text("Hel"), fake::text("lo"), fake::finish("stop"), fake::usage(120, 7, 20, 2)});
  json reply = send(text_prompt("Say hello"));
  const std::string user_id = reply["info"]["id"];
  ASSERT_TRUE(finished());

  auto evs = all();
  // The user's message and text come out before the session turns busy, and the assistant message
  // is marked completed before the session turns idle. A client that stops listening at
  // session.idle has therefore seen the whole turn.
  expect_in_order(evs, {
      {"message.updated", [&](const json& p) { return p["info"]["id"] == user_id; }, "user message"},
      {"message.part.updated", [&](const json& p) { return p["part"]["messageID"] == user_id; }, "user text"},
      {"session.updated"},
      {"session.status", [](const json& p) { return status_is(p, "busy"); }},
      {"message.updated", [&](const json& p) { return assistant(p) && p["info"]["parentID"] == user_id; }, "assistant"},
      {"message.part.updated", [](const json& p) { return part_is(p, "step-start"); }},
      {"message.part.updated", [](const json& p) { return part_is(p, "text"); }},
      {"message.part.updated", [](const json& p) { return part_is(p, "text") && p["part"]["text"] == "Hello" && p["part"]["time"].contains("end"); }, "final text"},
      {"message.part.updated", [](const json& p) { return part_is(p, "step-finish") && p["part"]["reason"] == "stop"; }},
      {"message.updated", [](const json& p) { return assistant(p) && p["info"]["time"].contains("completed"); }, "completed"},
      {"session.updated"},
      {"session.status", [](const json& p) { return status_is(p, "idle"); }},
      {"session.idle"},
  });
  for (const auto& e : evs) {
    EXPECT_NE(e.type, "session.error");
    // Events carry the working directory, by which a listener can tell projects apart.
    EXPECT_EQ(e.directory, dir.string()) << e.type;
  }

  auto messages = stored();
  ASSERT_EQ(messages.size(), 2u);
  const json& a = messages[1].info;
  EXPECT_EQ(a["finish"], "stop");
  EXPECT_EQ(a["cost"], 0);
  // The usage numbers overlap on the wire and are stored without overlap: 120 prompt tokens less
  // 20 cached give 100 input, and 7 completion tokens less 2 for reasoning give 5 output.
  EXPECT_EQ(a["tokens"], json({{"input", 100}, {"output", 5}, {"reasoning", 2}, {"cache", {{"read", 20}, {"write", 0}}}}));
  EXPECT_EQ(a["providerID"], "fake");
  EXPECT_EQ(a["modelID"], "text-model");
  EXPECT_EQ(a["path"]["cwd"], dir.string());

  auto req = provider.requests("main").at(0);
  EXPECT_EQ(req.body["model"], "text-model");
  EXPECT_EQ(req.body["stream"], true);
  EXPECT_EQ(req.body["stream_options"]["include_usage"], true);
  EXPECT_EQ(req.body["max_tokens"], 16384);
  EXPECT_EQ(req.body["messages"][0]["role"], "system");
  // A prompt with a single text part is sent as a plain string, not as an array of content parts.
  EXPECT_EQ(req.body["messages"][1], json({{"role", "user"}, {"content", "Say hello"}}));
  // The four tools are read, list, glob and grep.
  EXPECT_EQ(req.body["tools"].size(), 4u);
  EXPECT_EQ(req.headers["authorization"], "Bearer sk-test");
}

// Reasoning can arrive in a field of its own or inside a think block in the text. Both must end up
// as the same two parts, so the rows share one expected result.
TEST_F(LoopScenario, ReasoningComesBeforeText) {
  struct Case {
    const char* name;
    std::string model;
    std::vector<fake::FakeAction> script;
  };
  // The think block is split in the middle of its content, and the closing tag shares a chunk with
  // the first letters of the answer. The blank lines after the tag are dropped: the text part is
  // "Answer", with no leading newlines.
  const std::vector<Case> cases = {
      {"reasoning field", "text-model", {fake::reasoning("**Plan** the reply"), fake::text("Answer"), fake::finish("stop")}},
      {"think block", "thinker", {fake::text("<think>**Plan** the"), fake::text(" reply</think>\n\nAns"), fake::text("wer"), fake::finish("stop")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    provider.script("main", c.script);
    send(text_prompt("Think first", c.model));
    ASSERT_TRUE(finished());
    auto messages = stored();
    ASSERT_EQ(messages.size(), 2u);
    std::vector<std::pair<std::string, std::string>> kinds;
    // Leaves out the step-start and step-finish parts, which carry no text to compare.
    for (const auto& p : messages[1].parts)
      if (p["type"] == "text" || p["type"] == "reasoning") kinds.emplace_back(p["type"], p["text"]);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{{"reasoning", "**Plan** the reply"}, {"text", "Answer"}}));
    for (const auto& p : messages[1].parts) {
      if (p["type"] == "reasoning") {
        // The reasoning part has to be closed when the answer takes over.
        EXPECT_TRUE(p["time"].contains("end"));
      }
    }
  }
}

// Follows one tool call all the way: arguments arriving in pieces, the state changes seen by
// clients, the stored part, and the call and its result in the next request.
TEST_F(LoopScenario, SplitToolCallRunsAndIsFedBack) {
  // Keeps the three argument pieces apart in time; the checks below want at least three pending
  // updates, each longer than the one before.
  provider.set_chunk_delay(60ms);
  provider.script("main", {fake::tool_call("read", R"({"filePath":"a.txt","limit":2})", 3, "call_1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("It starts with one."), fake::finish("stop")});
  json reply = send(text_prompt("What is in a.txt?"));
  ASSERT_TRUE(finished());

  std::vector<std::string> raws;
  std::vector<std::string> statuses;
  for (const auto& e : all()) {
    if (e.type != "message.part.updated" || !part_is(e.properties, "tool")) continue;
    const json& state = e.properties["part"]["state"];
    // Collapses runs of the same status, since pending is published once per argument piece and
    // only the transitions matter here.
    if (statuses.empty() || statuses.back() != state["status"]) statuses.push_back(state["status"]);
    if (state["status"] == "pending") raws.push_back(state["raw"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "running", "completed"}));
  ASSERT_GE(raws.size(), 3u);
  for (size_t i = 1; i < raws.size(); ++i) EXPECT_GT(raws[i].size(), raws[i - 1].size());
  EXPECT_EQ(raws.back(), R"({"filePath":"a.txt","limit":2})");

  auto messages = stored();
  // The prompt, the step that called the tool, and the step that answered. Each step is its own
  // assistant message, and both point to the same prompt.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].info["parentID"], reply["info"]["id"]);
  EXPECT_EQ(messages[2].info["parentID"], reply["info"]["id"]);
  // The provider's "tool_calls" is stored with a hyphen.
  EXPECT_EQ(messages[1].info["finish"], "tool-calls");
  // Stays null if no tool part was stored; indexing a non-const null json yields null again, so
  // the checks then fail without crashing.
  json tool_part;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool") tool_part = p;
  EXPECT_EQ(tool_part["callID"], "call_1");
  EXPECT_EQ(tool_part["state"]["title"], "a.txt");
  EXPECT_EQ(tool_part["state"]["input"], json({{"filePath", "a.txt"}, {"limit", 2}}));

  auto second = provider.requests("main").at(1).body["messages"];
  // System, user, assistant with the call, tool result: four at the least, and the last two are
  // read from the end.
  ASSERT_GE(second.size(), 4u);
  const json& call_msg = second[second.size() - 2];
  EXPECT_EQ(call_msg["role"], "assistant");
  EXPECT_EQ(call_msg["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(call_msg["tool_calls"][0]["function"]["name"], "read");
  // Parsed before comparing, so key order and spacing in the argument string do not matter.
  EXPECT_EQ(json::parse(call_msg["tool_calls"][0]["function"]["arguments"].get<std::string>()),
            json({{"filePath", "a.txt"}, {"limit", 2}}));
  const json& result = second.back();
  EXPECT_EQ(result["role"], "tool");
  EXPECT_EQ(result["tool_call_id"], "call_1");
  // Line numbers are padded to five digits. With limit 2 the second line is present and the third
  // is not.
  EXPECT_NE(result["content"].get<std::string>().find("00002| two"), std::string::npos);
  EXPECT_EQ(result["content"].get<std::string>().find("00003|"), std::string::npos);
}

// Calls made in one step run one after another: c1 must be completed before c2 is running. Their
// results go back in the order of the calls.
TEST_F(LoopScenario, TwoToolCallsInOneStepRunInOrder) {
  provider.script("main", {fake::tool_call("glob", R"({"pattern":"*.txt"})", 1, "c1"),
                           fake::tool_call("grep", R"({"pattern":"^two$"})", 2, "c2"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Both files contain two."), fake::finish("stop")});
  send(text_prompt("Which files mention two?"));
  ASSERT_TRUE(finished());
  auto tool_state = [](const std::string& call, const std::string& status) {
    // Captures by copy because the returned predicate outlives the temporary strings made for the
    // arguments.
    return [=](const json& p) {
      return part_is(p, "tool") && p["part"]["callID"] == call && p["part"]["state"]["status"] == status;
    };
  };
  expect_in_order(all(), {{"message.part.updated", tool_state("c1", "running")},
                          {"message.part.updated", tool_state("c1", "completed")},
                          {"message.part.updated", tool_state("c2", "running")},
                          {"message.part.updated", tool_state("c2", "completed")}});
  auto messages = stored();
  json grep_output;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool" && p["tool"] == "grep") grep_output = p["state"]["output"];
  EXPECT_EQ(grep_output, "Found 2 matches\na.txt:2: two\nb.txt:2: two\n");
  auto second = provider.requests("main").at(1).body["messages"];
  EXPECT_EQ(second[second.size() - 2]["tool_call_id"], "c1");
  // Each result is its own tool message, tied to its call by id.
  EXPECT_EQ(second.back()["tool_call_id"], "c2");
}

// The page's view of a streamed part: complete records replace the text, deltas must continue it.
struct Reassembled {
  std::string text;
  size_t units = 0;  // UTF-16 length of `text`
  // How many events replaced the text and how many continued it.
  int completes = 0, deltas = 0;
  size_t bytes = 0;  // text carried by all events
  // Where each delta claimed to start, kept in order so that a test can compare the positions.
  std::vector<size_t> offsets;
};

// Counts UTF-16 units in valid UTF-8. Each byte that is not a continuation byte starts a character
// and adds one; a lead byte from 0xF0 up starts a four-byte character, which needs a surrogate
// pair and adds one more. An "a" followed by a four-byte emoji gives 1 + 2 = 3.
size_t utf16_length(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += ((c & 0xC0) != 0x80) + (c >= 0xF0);
  return n;
}

// Replays the updates of one text part as a client would. Callers must pass the events of a single
// part in the order they were published, since each delta is checked against the length built up
// so far.
Reassembled reassemble(const std::vector<json>& events) {
  Reassembled r;
  for (const auto& p : events) {
    if (p.contains("delta")) {
      EXPECT_FALSE(p["part"].contains("text"));
      const std::string delta = p["delta"];
      // A lost, repeated or reordered delta shows up here as an offset that differs from the
      // current length. A delta that came first would have to start at 0.
      EXPECT_EQ(p["offset"].get<size_t>(), r.units) << "delta does not continue the text";
      r.offsets.push_back(p["offset"]);
      r.text += delta;
      r.units += utf16_length(delta);
      r.bytes += delta.size();
      ++r.deltas;
    } else {
      r.text = p["part"]["text"];
      // Sets the position from the new text, so the next delta is measured from this record and
      // not from the deltas before it.
      r.units = utf16_length(r.text);
      r.bytes += r.text.size();
      ++r.completes;
    }
  }
  return r;
}

// Runs the same kind of stream under different throttle settings and checks that the updates
// rebuild the exact text, within limits on the number of events and the bytes sent.
TEST_F(LoopScenario, StreamedTextGoesOutAsDeltasBetweenCompleteRecords) {
  struct Case {
    const char* name;
    // `throttle` spaces the updates out. `complete_every` is the time after which another complete
    // record may be due: 30 s outlasts these streams, leaving one at each end, while 0 leaves only
    // the doubling of the text to decide.
    std::chrono::milliseconds throttle, complete_every;
    std::vector<std::string> chunks;
    // With no throttle this is one update per chunk plus the closing record: 30 + 1 = 31 for the
    // words and 4 + 1 = 5 for the last row.
    int max_events;
  };
  std::vector<std::string> words;
  for (int i = 0; i < 30; ++i) words.push_back("w" + std::to_string(i) + " ");
  const std::vector<Case> cases = {
      {"throttled", 200ms, 30'000ms, words, 15},
      {"every chunk, complete only at the ends", 0ms, 30'000ms, words, 31},
      {"every chunk, complete whenever the text doubled", 0ms, 0ms, words, 31},
      {"characters beyond one byte", 0ms, 30'000ms, {"a\xF0\x9F\x98\x80", "\xC3\xA9", "\xE4\xB8\xAD" "b", "c"}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    const std::string id = session["id"];
    agentry::llm::LoopOptions options;
    options.text_throttle = c.throttle;
    options.complete_every = c.complete_every;
    start(options);
    // Throttling needs a stream that takes time: 30 chunks at 10 ms last about 300 ms, so a 200 ms
    // throttle must merge many of them.
    provider.set_chunk_delay(c.throttle.count() ? 10ms : 0ms);
    std::vector<fake::FakeAction> script;
    std::string full;
    for (const auto& chunk : c.chunks) {
      script.push_back(fake::text(chunk));
      full += chunk;
    }
    script.push_back(fake::finish("stop"));
    provider.script("main", script);
    send(text_prompt("stream"));
    // Waits for this session's own idle event; the events of earlier rows are not cleared here, so
    // matching on the type alone could end the wait too soon.
    ASSERT_TRUE(events.wait_for(
        [&](const RecordedEvent& e) { return e.type == "session.idle" && e.properties.value("sessionID", "") == id; }, kDeadline));
    ASSERT_TRUE(loop->wait_idle(id, kDeadline));
    std::vector<json> updates;
    // The prompt's text is published as a text part as well, so parts belonging to the first
    // stored message are skipped.
    for (const auto& e : all())
      if (e.type == "message.part.updated" && part_is(e.properties, "text") && e.properties["part"]["sessionID"] == id &&
          e.properties["part"]["messageID"] != stored()[0].info["id"])
        updates.push_back(e.properties);
    ASSERT_GE(updates.size(), 2u);
    EXPECT_LE(updates.size(), static_cast<size_t>(c.max_events));
    EXPECT_FALSE(updates.front().contains("delta")) << "the part starts with a complete record";
    EXPECT_FALSE(updates.back().contains("delta")) << "and ends with one";
    EXPECT_TRUE(updates.back()["part"]["time"].contains("end"));
    // The byte limit below follows from the sizes: the deltas add up to at most one copy and the
    // closing record is another. Complete records sent on doubling grow like 1, 2, 4 and so on, so
    // together they stay under about two copies more.
    const Reassembled r = reassemble(updates);
    EXPECT_EQ(r.text, full);
    // Updates go to one part throughout; a new id would appear to a client as a second answer.
    for (const auto& u : updates) EXPECT_EQ(u["part"]["id"], updates.back()["part"]["id"]);
    // Deltas plus complete records carry at most three copies of the answer (four when complete
    // records are due whenever the text doubled).
    EXPECT_LE(r.bytes, (c.complete_every == 0ms ? 4 : 3) * full.size());
    const auto messages = stored();
    ASSERT_EQ(messages.size(), 2u);
    for (const auto& part : messages[1].parts) {
      if (part["type"] == "text") {
        EXPECT_EQ(part["text"], full) << "the store keeps the whole text";
      }
    }
    if (std::string(c.name) == "characters beyond one byte") {
      // The first chunk goes out as a complete record of 3 units, so the first delta starts at 3.
      // The accented letter adds 1, giving 4; the next chunk, a three-byte character and "b", adds
      // 2, giving 6. Byte offsets would have been 5, 7 and 11.
      EXPECT_EQ(r.offsets, (std::vector<size_t>{3, 4, 6})) << "offsets count UTF-16 units";
    }
    if (c.complete_every == 0ms) {
      EXPECT_GT(r.completes, 2);
    } else {
      // Just the opening and the closing record; everything between them went out as deltas.
      EXPECT_EQ(r.completes, 2);
    }
  }
}

// When text trickles in, small pieces are held back until there are enough bytes or enough time
// has passed, so a slow model does not cause a flood of tiny events.
TEST_F(LoopScenario, ASlowStreamGathersSmallDeltas) {
  const std::string id = session["id"];
  agentry::llm::LoopOptions options;
  options.text_throttle = 20ms;
  options.delta_bytes = 64;
  // Counted in throttle intervals: 5 times 20 ms is the 100 ms a small delta may be held.
  options.delta_wait = 5;
  start(options);
  provider.set_chunk_delay(10ms);
  std::vector<fake::FakeAction> script;
  std::string full;
  // Each chunk is 7 bytes, so 60 of them make 420 bytes spread over about 600 ms.
  for (int i = 0; i < 60; ++i) {
    const std::string chunk = "word" + std::to_string(i % 10) + "  ";
    script.push_back(fake::text(chunk));
    full += chunk;
  }
  script.push_back(fake::finish("stop"));
  provider.script("main", script);
  const auto began = std::chrono::steady_clock::now();
  send(text_prompt("stream"));
  ASSERT_TRUE(loop->wait_idle(id, kDeadline));
  const auto took = std::chrono::steady_clock::now() - began;
  std::vector<json> updates;
  for (const auto& e : all())
    if (e.type == "message.part.updated" && part_is(e.properties, "text") && e.properties["part"]["messageID"] != stored()[0].info["id"])
      updates.push_back(e.properties);
  const Reassembled r = reassemble(updates);
  EXPECT_EQ(r.text, full);
  EXPECT_EQ(r.completes, 2);
  // Every delta either holds delta_bytes or waited its 100 ms: a delta every 20 ms would be
  // several times this many.
  const auto waits = std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 100;
  // For a 600 ms run this allows 420 / 64 = 6 full deltas, 6 waits and 1 left over, 13 in all,
  // against some 30 at one per 20 ms. The measured time is used, so a slow machine gets a higher
  // limit.
  EXPECT_LE(r.deltas, static_cast<int>(full.size() / 64 + waits + 1)) << "over " << waits * 100 << " ms";
  // Without this, a loop that sent no deltas at all would pass the upper limit.
  EXPECT_GE(r.deltas, 1);
}

// What a user attaches is turned into text for the model on arrival: a line range of a file, a
// file that is not text, a directory and an agent mention. The reply shows the parts made from
// them, and the request shows what the model gets to read.
TEST_F(LoopScenario, AttachedFilesAndAgentMentionsBecomeSyntheticText) {
  provider.script("main", {fake::text("ok"), fake::finish("stop")});
  std::ofstream(dir / "report.docx") << "PK\x03\x04 zipped";
  fs::create_directories(dir / "notes");
  std::ofstream(dir / "notes" / "todo.md") << "- x\n";
  json body = text_prompt("Explain these lines");
  // A client clock a little ahead: ids made here must still sort after the client's.
  auto client_id = [](int64_t ahead_ms, int counter) {
    char hex[16];
    // The milliseconds are shifted left by 12 bits to make room for the counter, and the result is
    // cut to 48 bits, which is 12 hex digits. Two ids from the same millisecond thus still sort by
    // counter.
    const auto value = static_cast<unsigned long long>((agentry::now_ms() + ahead_ms) * 4096 + counter) & 0xFFFFFFFFFFFFull;
    std::snprintf(hex, sizeof hex, "%012llx", value);
    return std::string("prt_") + hex + "abcdefghijklmn";
  };
  body["parts"][0]["id"] = client_id(5000, 1);
  // This part brings its own id from a clock 5 s ahead, while the ones below have none. Ids
  // generated for them from the local time alone would sort before it and put the parts out of
  // order.
  body["parts"].push_back({{"id", client_id(5000, 2)}, {"type", "file"}, {"mime", "text/plain"},
                           {"filename", "a.txt"}, {"url", "file://" + (dir / "a.txt").string() + "?start=2&end=3"}});
  body["parts"].push_back({{"type", "file"}, {"mime", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
                           {"filename", "report.docx"}, {"url", "file://" + (dir / "report.docx").string()}});
  body["parts"].push_back({{"type", "file"}, {"mime", "text/plain"}, {"filename", "notes"}, {"url", "file://" + (dir / "notes").string()}});
  body["parts"].push_back({{"type", "agent"}, {"name", "explore"}, {"source", {{"value", "@explore"}, {"start", 0}, {"end", 8}}}});
  json reply = send(body);
  ASSERT_TRUE(finished());
  std::vector<std::string> synthetic;
  for (const auto& p : reply["parts"])
    if (p.value("synthetic", false)) synthetic.push_back(p["text"]);
  // Two for the line range (the call and the content), one for the document, two for the directory
  // and one for the agent: 2 + 1 + 2 + 1 = 6.
  ASSERT_EQ(synthetic.size(), 6u);
  EXPECT_NE(synthetic[0].find("Called the Read tool"), std::string::npos);
  // The range is inclusive at both ends, and the lines keep their numbers from the file.
  EXPECT_EQ(synthetic[1], "<file>\n00002| two\n00003| three\n</file>");
  EXPECT_NE(synthetic[2].find("report.docx"), std::string::npos);
  EXPECT_NE(synthetic[2].find("not a text file"), std::string::npos);
  EXPECT_NE(synthetic[3].find("Called the list tool"), std::string::npos);
  EXPECT_NE(synthetic[4].find("todo.md"), std::string::npos);
  EXPECT_EQ(synthetic[5], "Use the task tool with subagent_type `explore` for the request above.");
  // Parts sort by id in the order they were given, each synthetic part after its source.
  for (size_t i = 1; i < reply["parts"].size(); ++i)
    EXPECT_LT(reply["parts"][i - 1]["id"].get<std::string>(), reply["parts"][i]["id"].get<std::string>());

  // Message 0 is the system prompt, so the user's message is at index 1.
  const std::string sent = content_text(provider.requests("main").at(0).body["messages"][1]["content"]);
  EXPECT_NE(sent.find("Explain these lines"), std::string::npos);
  EXPECT_NE(sent.find("00002| two\n00003| three"), std::string::npos);
  EXPECT_EQ(sent.find("00001|"), std::string::npos);
  EXPECT_EQ(sent.find("00004|"), std::string::npos);
  // The document's bytes must not reach the model; only the note about it does.
  EXPECT_EQ(sent.find("zipped"), std::string::npos);
}

// The same prompt goes to a model without image input and to one with it. The first gets a note in
// place of the picture, the second the unchanged data URL.
TEST_F(LoopScenario, ImagesReachOnlyModelsThatSeeThem) {
  const std::string url = "data:image/png;base64,iVBORw0KGgo=";
  for (const std::string model : {"text-model", "Pro/moonshotai/Kimi-K2.5"}) {
    SCOPED_TRACE(model);
    session = records.create_session(dir.string());
    events.clear();
    provider.script("main", {fake::text("seen"), fake::finish("stop")});
    json body = text_prompt("What is this?", model);
    body["parts"].push_back({{"type", "file"}, {"mime", "image/png"}, {"filename", "shot.png"}, {"url", url}});
    send(body);
    ASSERT_TRUE(finished());
    // Takes the latest request, since those of the earlier model are still recorded.
    json content = provider.requests("main").back().body["messages"][1]["content"];
    if (model == "text-model") {
      ASSERT_TRUE(content.is_string());
      EXPECT_NE(content.get<std::string>().find("cannot see images"), std::string::npos);
      // Checks that the encoded image is really gone, not merely accompanied by the note.
      EXPECT_EQ(content.dump().find("base64"), std::string::npos);
    } else {
      ASSERT_TRUE(content.is_array());
      // Index 0 holds the question's text, and the image follows as its own content part.
      EXPECT_EQ(content[1], json({{"type", "image_url"}, {"image_url", {{"url", url}}}}));
    }
  }
}

// The title comes from a separate request after the first prompt. Only the first line of the reply
// is used, without its quotes; if the request fails, the first line of the prompt serves instead.
TEST_F(LoopScenario, TitleAfterTheFirstTurn) {
  struct Case {
    const char* name;
    std::vector<fake::FakeAction> title_reply;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"model title", {fake::text("\"Fix the login bug\"\nextra"), fake::finish("stop")}, "Fix the login bug"},
      {"failing title call", {fake::http_error(500, "down")}, "Please fix the login bug"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session = records.create_session(dir.string());
    events.clear();
    const size_t titles_before = provider.requests("title").size();
    provider.script("title", c.title_reply);
    provider.script("main", {fake::text("On it."), fake::finish("stop")});
    send(text_prompt("Please fix the login bug\nIt fails on submit."));
    ASSERT_TRUE(finished());
    // The title has its own request, so its update is waited for separately from the end of the
    // turn.
    ASSERT_TRUE(events.wait_for([&](const RecordedEvent& e) {
      return e.type == "session.updated" && e.properties["info"]["title"] == c.title;
    }, kDeadline));
    EXPECT_EQ(records.session(session["id"])->value("title", ""), c.title);
    // The second turn asks for no title.
    provider.script("main", {fake::text("Again."), fake::finish("stop")});
    events.clear();
    send(text_prompt("more"));
    ASSERT_TRUE(finished());
    // Counted after two turns: the one request belongs to the first, also in the row where it
    // failed.
    EXPECT_EQ(provider.requests("title").size() - titles_before, 1u);
    auto title_request = provider.requests("title").back().body;
    // The title model is given the whole prompt, although the fallback uses just its first line.
    EXPECT_EQ(title_request["messages"][1]["content"], "Please fix the login bug\nIt fails on submit.");
  }
}

// Three kinds of bad call in one step: arguments cut off in the middle of the JSON, a tool that
// does not exist, and a path leading out of the working directory. Each becomes an error on its
// own part, and the run goes on so that the model can react.
TEST_F(LoopScenario, BadToolCallsAreReportedToTheModel) {
  provider.script("main", {fake::tool_call("read", "{\"filePath\": ", 1, "c1"), fake::tool_call("delete_all", "{}", 1, "c2"),
                           fake::tool_call("read", R"({"filePath":"../../etc/passwd"})", 1, "c3"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Sorry."), fake::finish("stop")});
  send(text_prompt("go"));
  ASSERT_TRUE(finished());
  auto messages = stored();
  ASSERT_EQ(messages.size(), 3u);
  // Keyed by call id. A missing call reads as an empty string, in which find() fails, so the check
  // reports it.
  std::map<std::string, std::string> errors;
  for (const auto& p : messages[1].parts)
    if (p["type"] == "tool") errors[p["callID"]] = p["state"].value("error", "");
  EXPECT_NE(errors["c1"].find("Invalid arguments for the read tool"), std::string::npos) << errors["c1"];
  EXPECT_NE(errors["c2"].find("Unknown tool: delete_all"), std::string::npos) << errors["c2"];
  EXPECT_NE(errors["c3"].find("outside the working directory"), std::string::npos) << errors["c3"];
  auto second = provider.requests("main").at(1).body["messages"];
  // rfind with position 0 matches only at the start, which makes this a prefix test.
  EXPECT_EQ(second.back()["content"].get<std::string>().rfind("Error: ", 0), 0u);
  EXPECT_EQ(messages[2].info["finish"], "stop");
}

// Guards against a model stuck in a loop. The call ids differ from step to step, so it is the tool
// and its input that count as identical; the third such call is refused, and no fourth request is
// made.
TEST_F(LoopScenario, RepeatedIdenticalCallsStopTheRun) {
  for (int i = 0; i < 3; ++i)
    provider.script("main", {fake::tool_call("read", R"({"filePath":"a.txt"})", 1, "c" + std::to_string(i)), fake::finish("tool_calls")});
  send(text_prompt("loop"));
  ASSERT_TRUE(finished());
  auto messages = stored();
  // The prompt and three assistant steps, the last of which, at index 3, holds the refused call.
  ASSERT_EQ(messages.size(), 4u);
  json third;
  for (const auto& p : messages[3].parts)
    if (p["type"] == "tool") third = p["state"];
  EXPECT_EQ(third["status"], "error");
  EXPECT_NE(third["error"].get<std::string>().find("three times in a row"), std::string::npos);
  EXPECT_EQ(provider.requests("main").size(), 3u);
  EXPECT_TRUE(events.wait_for_type("session.idle", kDeadline));
}

// With two steps allowed, the second request carries no tools and its system prompt says that this
// is the last step, so the model has to answer in text.
TEST_F(LoopScenario, LastAllowedStepOffersNoTools) {
  agentry::llm::LoopOptions options;
  options.max_steps = 2;
  start(options);
  provider.script("main", {fake::tool_call("list", "{}", 1, "c1"), fake::finish("tool_calls")});
  provider.script("main", {fake::text("Summary without tools."), fake::finish("stop")});
  json body = text_prompt("explore");
  // A false entry withdraws a tool for this prompt: of the four, grep is gone from the first
  // request.
  body["tools"] = {{"grep", false}};
  send(body);
  ASSERT_TRUE(finished());
  auto requests = provider.requests("main");
  ASSERT_EQ(requests.size(), 2u);
  std::vector<std::string> offered;
  for (const auto& t : requests[0].body["tools"]) offered.push_back(t["function"]["name"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"glob", "list", "read"}));
  EXPECT_FALSE(requests[1].body.contains("tools"));
  EXPECT_NE(requests[1].body["messages"][0]["content"].get<std::string>().find("last step"), std::string::npos);
}

// The message is stored and nothing runs: no status event and no request, not even one for a
// title, as requests() is read here without naming a script.
TEST_F(LoopScenario, NoReplyStoresWithoutRunning) {
  json body = text_prompt("just a note");
  body["noReply"] = true;
  send(body);
  EXPECT_EQ(stored().size(), 1u);
  for (const auto& e : all()) EXPECT_NE(e.type, "session.status");
  EXPECT_TRUE(provider.requests().empty());
}

namespace {

// Changes the session's records while the run goes on, as another route or writer would.
class ChangeTool final : public agentry::tools::Tool {
 public:
  explicit ChangeTool(std::function<void()> change) : change_(std::move(change)) {}
  std::string name() const override { return "change"; }
  std::string description() const override { return "Changes the session."; }
  json parameters() const override { return {{"type", "object"}}; }
  std::expected<agentry::tools::ToolResult, std::string> execute(const json&, const agentry::tools::ToolContext&) const override {
    // Runs inside the tool call, so the change falls after the first request was sent and before
    // the second is built.
    change_();
    return agentry::tools::ToolResult{.title = "changed", .output = "changed"};
  }

 private:
  std::function<void()> change_;
};

}  // namespace

// The run keeps the session's messages between steps; what someone else changed meanwhile
// still reaches the next step.
TEST_F(LoopScenario, ChangesFromOutsideTheRunReachTheNextStep) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string seen;
  };
  const std::vector<Case> cases = {
      {"the prompt's text rewritten",
       [this] {
         // The first part of the oldest message is the prompt's own text; it keeps its id, so
         // saving it replaces the old text.
         json part = records.messages(session["id"]).front().parts.front();
         part["text"] = "rewritten elsewhere";
         records.save_part(part);
       },
       "rewritten elsewhere"},
      {"a message added",
       [this] {
         // A newly drawn ascending id places the message behind those already in the session.
         const json info = {{"id", agentry::global_ids().ascending("msg")}, {"sessionID", session["id"]},
                            {"role", "user"}, {"time", {{"created", 1}}}, {"agent", "build"},
                            {"model", {{"providerID", "fake"}, {"modelID", "text-model"}}}};
         records.save_message(info);
         records.save_part({{"id", agentry::global_ids().ascending("prt")}, {"sessionID", session["id"]},
                            {"messageID", info["id"]}, {"type", "text"}, {"text", "added elsewhere"}});
       },
       "added elsewhere"},
  };
  // The tool is added once and holds a reference to this pointer, so each row only has to redirect
  // it. It must point to a row before send(), because the tool dereferences it without a check.
  const Case* current = nullptr;
  tools.add(std::make_shared<ChangeTool>([&current] { current->change(); }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    session = records.create_session(dir.string());
    provider.script("main", {fake::tool_call("change", "{}", 1, "c1"), fake::finish("tool_calls")});
    provider.script("main", {fake::text("Seen."), fake::finish("stop")});
    send(text_prompt("the original prompt"));
    ASSERT_TRUE(finished());
    // Searches the last request as one string, so it does not matter which message carries the new
    // text.
    const std::string next = provider.requests("main").back().body["messages"].dump();
    EXPECT_NE(next.find(c.seen), std::string::npos) << next;
    // With its quotes the pattern matches the tool's output as a whole string; the tool's name,
    // "change", would not satisfy it.
    EXPECT_NE(next.find("\"changed\""), std::string::npos) << "the run's own records are there too";
  }
}
