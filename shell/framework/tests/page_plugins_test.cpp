/*
 * Sends window, webview, event and dialog commands through the app's router as a page would, then
 * checks both the answer and the effect. PageApp ties together a FakeBackend, one window labelled
 * "main" and ScriptedDialogs, and its call() turns a command name and JSON arguments into a
 * Request and hands back the CommandResult. Dialog tests queue the user's answers first, then
 * call, then look at the requests the dialogs recorded. Refused arguments must leave the window
 * and those records as they were.
 */
#include "framework/app.h"
#include "framework/plugins/dialog_commands.h"
#include "framework/plugins/event_commands.h"
#include "framework/plugins/webview_commands.h"
#include "framework/plugins/window_commands.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <deque>

using namespace zentil;
using namespace zentil::framework;
using zentil::testing::FakeBackend;
using zentil::testing::FakeWindow;
using plugins::kMaxZoom;
using plugins::kMinZoom;

namespace {

// Dialogs that answer from a script: each call takes the next scripted answer.
struct ScriptedDialogs : Dialogs {
  // Answers are taken from the front, one per dialog, and requests are stored in the same order,
  // so messages[0] goes with the first queued answer. A nullopt stands for a dialog closed without
  // a choice.
  std::deque<std::optional<std::size_t>> buttons;
  std::deque<std::optional<std::vector<std::string>>> picks;
  std::vector<MessageDialogRequest> messages;
  std::vector<FileDialogRequest> pickers;

  void message(const MessageDialogRequest& r, std::function<void(std::optional<std::size_t>)> done) override {
    messages.push_back(r);
    // front() on an empty deque is undefined behaviour, so a test has to queue an answer for each
    // box it lets open.
    auto answer = buttons.front();
    buttons.pop_front();
    // done runs before message returns, so the command can have its answer by the time call()
    // looks for it.
    done(answer);
  }
  void pick(const FileDialogRequest& r, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    pickers.push_back(r);
    auto answer = picks.front();
    picks.pop_front();
    done(answer);
  }
};

// An app with one window and the commands under test registered. Member order matters: the
// initializer of app runs make(), which sets backend, so backend must be declared first. Declared
// after app, its own nullptr initializer would wipe the pointer.
struct PageApp {
  FakeBackend* backend = nullptr;
  AppHandle app = make();
  std::shared_ptr<FakeWindow> window;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();

  PageApp() {
    std::string error;
    WindowBuildOptions options;
    options.config.label = "main";
    app.create_window(options, error);
    // The window is read from the backend after create_window has run, and the shared pointer lets
    // tests set and inspect its fields directly.
    window = backend->window;
    plugins::register_window_commands(app);
    plugins::register_webview_commands(app);
    plugins::register_event_commands(app);
    plugins::register_dialog_commands(app, dialogs);
  }

  // Takes the raw pointer before ownership of the backend moves into the app. The pointer owns
  // nothing, so it may be used only while the backend lives.
  AppHandle make() {
    auto fake = std::make_unique<FakeBackend>();
    fake->run_posted = true;
    backend = fake.get();
    AppContext context;
    // Message boxes that bring no title of their own are expected to show this name.
    context.config.product_name = "Zentil";
    return detached_app(std::move(context), std::move(fake));
  }

  // Dispatches one command as coming from the window "main". The Reply writes into a local
  // captured by reference, so commands used here have to answer before call() returns; if none has
  // arrived by then, the result is the error "no answer".
  CommandResult call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    std::optional<CommandResult> answer;
    Request request{command, std::move(args), Reply([&](CommandResult r) { answer = std::move(r); }), "main"};
    app.router().dispatch(std::move(request));
    return answer ? *answer : std::unexpected(std::string("no answer"));
  }
};

// Builds a failed CommandResult, so one EXPECT_EQ covers both that the command failed and the text
// it gave.
CommandResult error(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

TEST(WindowPlugins, WindowCommandsActOnTheNamedOrCallingWindow) {
  PageApp p;
  // Without a label the command acts on the calling window, which call() sets to "main"; the next
  // check names that window outright.
  EXPECT_EQ(p.call("plugin:window|is_focused"), nlohmann::json(false));
  p.window->focused = true;
  EXPECT_EQ(p.call("plugin:window|is_focused", {{"label", "main"}}), nlohmann::json(true));
  EXPECT_EQ(p.call("plugin:window|toggle_maximize"), nlohmann::json(nullptr));
  EXPECT_EQ(p.call("plugin:window|is_maximized"), nlohmann::json(true));
  EXPECT_EQ(p.call("plugin:window|toggle_maximize"), nlohmann::json(nullptr));
  EXPECT_FALSE(p.window->maximized);
  EXPECT_EQ(p.call("plugin:window|minimize"), nlohmann::json(nullptr));
  EXPECT_TRUE(p.window->minimized);
  // Both failures reach the page as error texts: the window turning down the drag, and a label
  // that matches no window.
  EXPECT_EQ(p.call("plugin:window|start_dragging"), error("the window cannot be dragged now"));
  EXPECT_EQ(p.call("plugin:window|show", {{"label", "other"}}), error("window not found: other"));
}

TEST(WindowPlugins, SizeInLogicalOrPhysicalUnitsAndDecorations) {
  struct Case {
    nlohmann::json value;
    int width, height;
  };
  // At the scale of 2.0 set below, physical sizes are halved, so 1000 x 600 becomes 500 x 300,
  // while logical ones pass unchanged. A size without a unit counts as logical, and 640.4 ends up
  // as 640.
  const Case cases[] = {
      {{{"Logical", {{"width", 1024}, {"height", 700}}}}, 1024, 700},
      {{{"Physical", {{"width", 1000}, {"height", 600}}}}, 500, 300},
      {{{"type", "Physical"}, {"data", {{"width", 900}, {"height", 700}}}}, 450, 350},
      {{{"width", 640.4}, {"height", 480}}, 640, 480},
  };
  PageApp p;
  p.backend->monitor = Monitor{"m", 0, 0, 3840, 2160, 2.0};
  for (const auto& c : cases) {
    ASSERT_EQ(p.call("plugin:window|set_size", {{"value", c.value}}), nlohmann::json(nullptr)) << c.value;
    EXPECT_EQ(p.window->width, c.width) << c.value;
    EXPECT_EQ(p.window->height, c.height) << c.value;
    // inner_size answers in physical pixels, so the logical size comes back doubled: 1024 x 700 is
    // reported as 2048 x 1400.
    EXPECT_EQ(p.call("plugin:window|inner_size"), (nlohmann::json{{"width", c.width * 2}, {"height", c.height * 2}}));
  }
  // Refused in turn: no value at all, a width of zero, a width given as text, and an unknown unit.
  // The width checked afterwards is still the 640 from the last accepted row.
  for (const auto& bad : {nlohmann::json::object(), nlohmann::json{{"value", {{"Logical", {{"width", 0}, {"height", 5}}}}}},
                          nlohmann::json{{"value", {{"width", "800"}, {"height", 600}}}},
                          nlohmann::json{{"value", {{"type", "Huge"}, {"data", {{"width", 1}, {"height", 1}}}}}}})
    EXPECT_FALSE(p.call("plugin:window|set_size", bad).has_value()) << bad;
  EXPECT_EQ(p.window->width, 640) << "a refused size changes nothing";
  EXPECT_EQ(p.call("plugin:window|is_decorated"), nlohmann::json(false));
  p.window->decorated = true;
  EXPECT_EQ(p.call("plugin:window|is_decorated"), nlohmann::json(true));
}

TEST(WindowPlugins, ZoomIsClampedAndMustBeANumber) {
  struct Case {
    nlohmann::json value;
    double zoom;
  };
  // Numbers out of range are moved to the nearest bound, not refused: 0.01 and -3 end at kMinZoom,
  // 400 at kMaxZoom.
  const Case cases[] = {{1.5, 1.5}, {0.01, kMinZoom}, {-3, kMinZoom}, {400, kMaxZoom}};
  PageApp p;
  for (const auto& c : cases) {
    ASSERT_EQ(p.call("plugin:webview|set_webview_zoom", {{"value", c.value}}), nlohmann::json(nullptr));
    EXPECT_DOUBLE_EQ(p.window->zoom, c.zoom) << c.value;
  }
  for (const auto& bad : {nlohmann::json("2"), nlohmann::json(nullptr)})
    EXPECT_FALSE(p.call("plugin:webview|set_webview_zoom", {{"value", bad}}).has_value()) << bad;
  EXPECT_DOUBLE_EQ(p.window->zoom, kMaxZoom) << "a refused value changes nothing";
}

TEST(EventPlugin, EmitReachesThePagesAndBadNamesAreRefused) {
  PageApp p;
  ASSERT_EQ(p.call("plugin:event|emit", {{"event", "python-setup-progress"}, {"payload", {{"step", "uv"}}}}),
            nlohmann::json(nullptr));
  // One emit leads to one script in the window, with the same text that event_dispatch_script
  // builds from the name and payload.
  ASSERT_EQ(p.window->scripts.size(), 1u);
  EXPECT_EQ(p.window->scripts[0], plugins::event_dispatch_script("python-setup-progress", {{"step", "uv"}}));
  // A target may be an object with a label or a bare string. A target that matches no window still
  // answers null but adds no script, so the count goes from 1 to 2, not 3.
  EXPECT_EQ(p.call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "a:b"}}),
            nlohmann::json(nullptr));
  EXPECT_EQ(p.call("plugin:event|emit_to", {{"target", "elsewhere"}, {"event", "a:b"}}), nlohmann::json(nullptr));
  EXPECT_EQ(p.window->scripts.size(), 2u) << "only the named window's page gets emit_to";
  EXPECT_FALSE(p.call("plugin:event|emit", {{"event", "bad name"}}).has_value());
  const auto first = p.call("plugin:event|listen", {{"event", "x"}});
  const auto second = p.call("plugin:event|listen", {{"event", "x"}});
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second) << "each listener has its own id";
}

TEST(DialogPlugin, PickersAndMessageBoxesAnswerWhatTheUserChose) {
  PageApp p;
  auto& d = *p.dialogs;
  // Three picks serve four picker commands: the fourth, whose options are the number 3, has to be
  // refused before a picker opens and asks for an answer.
  d.picks = {std::vector<std::string>{"/tmp/a.md", "/tmp/b.md"}, std::nullopt, std::vector<std::string>{"/tmp/out.txt"}};
  EXPECT_EQ(p.call("plugin:dialog|open",
                   {{"options", {{"multiple", true}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}}),
            (nlohmann::json{"/tmp/a.md", "/tmp/b.md"}));
  ASSERT_EQ(d.pickers.size(), 1u);
  EXPECT_TRUE(d.pickers[0].multiple);
  ASSERT_EQ(d.pickers[0].filters.size(), 1u);
  EXPECT_EQ(d.pickers[0].filters[0].extensions, std::vector<std::string>{"md"});
  EXPECT_EQ(p.call("plugin:dialog|open", {{"options", {{"directory", true}}}}), nlohmann::json(nullptr)) << "cancelled";
  EXPECT_TRUE(d.pickers[1].directory);
  // The dialog hands back a list with one path, but save answers with the path itself as text.
  EXPECT_EQ(p.call("plugin:dialog|save", {{"options", {{"defaultPath", "/tmp/out.txt"}}}}), nlohmann::json("/tmp/out.txt"));
  EXPECT_EQ(d.pickers[2].mode, FileDialogRequest::Mode::Save);
  EXPECT_FALSE(p.call("plugin:dialog|open", {{"options", 3}}).has_value());

  // The numbers index the buttons in the order shown, with the declining one first: 1 is "Yes" in
  // the first box, 0 is "Cancel" in the second. The plain message box answers with the button's
  // label, so its 0 comes back as "Ok".
  d.buttons = {1u, 0u, std::nullopt, 0u};
  EXPECT_EQ(p.call("plugin:dialog|ask", {{"message", "Delete?"}}), nlohmann::json(true));
  EXPECT_EQ(d.messages[0].buttons, (std::vector<std::string>{"No", "Yes"}));
  EXPECT_EQ(p.call("plugin:dialog|confirm", {{"message", "Sure?"}, {"okButtonLabel", "Go"}}), nlohmann::json(false));
  EXPECT_EQ(d.messages[1].buttons, (std::vector<std::string>{"Cancel", "Go"}));
  EXPECT_EQ(p.call("plugin:dialog|ask", {{"message", "Closed?"}}), nlohmann::json(false)) << "a closed box is a no";
  EXPECT_EQ(p.call("plugin:dialog|message", {{"message", "Done"}, {"kind", "error"}}), nlohmann::json("Ok"));
  EXPECT_EQ(d.messages[3].kind, MessageKind::Error);
  EXPECT_EQ(d.messages[3].title, "Zentil");
}

// The message boxes read their arguments as the declared records: each box's own label names,
// and a field of the wrong type is refused before any box is shown.
TEST(DialogPlugin, MessageBoxArgumentsAreReadAsTheirRecords) {
  PageApp p;
  auto& d = *p.dialogs;
  // These pick "Install", "Ok" and "Fine" in turn. None is left for the refused calls further
  // down.
  d.buttons = {1u, 1u, 0u};
  // ask takes its labels from the yes and no fields, so okButtonLabel has no effect on its
  // buttons.
  EXPECT_EQ(p.call("plugin:dialog|ask", {{"message", "Install?"}, {"yesButtonLabel", "Install"},
                                         {"noButtonLabel", "Later"}, {"okButtonLabel", "unused"}}),
            nlohmann::json(true));
  EXPECT_EQ(d.messages[0].buttons, (std::vector<std::string>{"Later", "Install"}));
  EXPECT_EQ(p.call("plugin:dialog|confirm", {{"message", "Sure?"}, {"cancelButtonLabel", "Back"}, {"title", nullptr}}),
            nlohmann::json(true));
  EXPECT_EQ(d.messages[1].buttons, (std::vector<std::string>{"Back", "Ok"}));
  EXPECT_EQ(d.messages[1].title, "Zentil") << "a null title is a missing one";
  EXPECT_EQ(p.call("plugin:dialog|message", {{"message", "Saved"}, {"okButtonLabel", "Fine"}, {"kind", "warning"}}),
            nlohmann::json("Fine"));
  EXPECT_EQ(d.messages[2].kind, MessageKind::Warning);

  // Each row breaks one rule, and the error names the field at fault. In the last row the
  // arguments as a whole are a string, so there is no field to name.
  const struct {
    const char* command;
    nlohmann::json args;
    const char* error;
  } refused[] = {
      {"plugin:dialog|message", {{"title", "t"}}, "invalid args: missing field `message`"},
      {"plugin:dialog|ask", {{"message", 5}}, "invalid args: invalid type for `message`: expected a string"},
      {"plugin:dialog|confirm", {{"message", "m"}, {"kind", "fatal"}},
       "invalid args: invalid type for `kind`: expected one of \"info\", \"warning\", \"error\""},
      {"plugin:dialog|ask", {{"message", "m"}, {"yesButtonLabel", true}},
       "invalid args: invalid type for `yesButtonLabel`: expected a string"},
      {"plugin:dialog|message", "text", "invalid args: invalid type: expected an object"},
  };
  for (const auto& c : refused) {
    const auto answer = p.call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
  }
  EXPECT_EQ(d.messages.size(), 3u) << "no box for refused arguments";
}
