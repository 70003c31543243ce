/*
 * Turns the page's dialog commands into requests to the shared Dialogs object and sends the user's
 * choice back as JSON. A handler reads its arguments first and answers bad ones with an error;
 * good ones go to the main thread through on_main, where the dialog is opened. The request is
 * copied into the callbacks, so its reply can still be used after the handler has returned.
 * Two-button boxes put the confirming button last, so index 1 means yes.
 */
#include "framework/plugins/dialog_commands.h"

#include "framework/plugins/dialog_arguments.h"
#include "framework/plugins/page_command.h"

namespace zentil::framework::plugins {
namespace {

// A missing key and a value of another type both give the fallback, so a numeric title is ignored,
// not refused.
std::string text_or(const nlohmann::json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Only a JSON true counts; 1 and "true" read as false.
bool flag(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Shows a message box with `buttons` (the confirming one last) and answers through `answer`.
template <typename Arguments>
void show_message(const AppHandle& app, const Request& request, const std::shared_ptr<Dialogs>& dialogs,
                  const Arguments& args, std::vector<std::string> buttons,
                  std::function<nlohmann::json(std::optional<std::size_t>)> answer) {
  MessageDialogRequest message;
  message.title = args.title.value_or(app.config().product_name);
  message.message = args.message;
  message.kind = args.kind.value_or(MessageKind::Info);
  message.buttons = std::move(buttons);
  message.parent_label = request.window_label;
  // The closure holds copies because it may run after this function has returned, when `args` and
  // `request` are gone.
  on_main(app, request, [dialogs, message, request, answer] {
    dialogs->message(message, [request, answer](std::optional<std::size_t> chosen) { request.reply.ok(answer(chosen)); });
  });
}

}  // namespace

// Missing `options` means all defaults, while `options` that is present but not an object, null
// included, is an error.
std::expected<FileDialogRequest, std::string> file_dialog_request(const nlohmann::json& args, bool save) {
  const nlohmann::json options = args.is_object() && args.contains("options") ? args["options"] : nlohmann::json::object();
  if (!options.is_object()) return std::unexpected(std::string("invalid args `options`: expected an object"));
  FileDialogRequest request;
  request.mode = save ? FileDialogRequest::Mode::Save : FileDialogRequest::Mode::Open;
  request.title = text_or(options, "title", "");
  // An empty path leaves default_path unset, the same as no path at all.
  if (auto path = text_or(options, "defaultPath", ""); !path.empty()) request.default_path = path;
  // A save call ignores both flags, so with multiple set to true it still answers one path and not
  // an array.
  request.directory = !save && flag(options, "directory");
  request.multiple = !save && flag(options, "multiple");
  // A `filters` value that is not an array is skipped, but an entry that is not an object fails
  // the whole call.
  if (auto it = options.find("filters"); it != options.end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) return std::unexpected(std::string("invalid args `filters`: expected objects"));
      FileFilter filter{text_or(f, "name", ""), {}};
      // Entries that are not strings are dropped: ["png", 3] leaves just "png". A filter without
      // extensions is kept with an empty list.
      if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
        for (const auto& e : *ext)
          if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

void register_dialog_commands(const AppHandle& app, std::shared_ptr<Dialogs> dialogs) {
  // Works in two steps: the outer call fixes `save`, and the lambda it returns is the handler to
  // bind.
  const auto picker_of = [app, dialogs](bool save) {
    return [app, dialogs, save](Request& request) {
      auto picker = file_dialog_request(request.args, save);
      if (!picker) return request.reply.error(picker.error());
      // Set here because file_dialog_request sees the arguments but not the calling window.
      picker->parent_label = request.window_label;
      on_main(app, request, [dialogs, picker = *picker, request] {
        dialogs->pick(picker, [request, multiple = picker.multiple](std::optional<std::vector<std::string>> paths) {
          // A cancelled dialog and an empty list both answer null; this check also keeps front()
          // below from running on an empty list.
          if (!paths || paths->empty()) return request.reply.ok(nullptr);
          // The shape follows the request, not the number chosen: one path picked with multiple
          // set is still an array, ["/a"] and not "/a".
          request.reply.ok(multiple ? nlohmann::json(*paths) : nlohmann::json(paths->front()));
        });
      });
    };
  };
  bind_plugin_command<"dialog|open">(app.router(), picker_of(false));
  bind_plugin_command<"dialog|save">(app.router(), picker_of(true));
  bind_plugin_command<"dialog|message">(app.router(), [app, dialogs](Request& request) {
    auto args = record::from_json<MessageArguments>(request.args);
    if (!args) return request.reply.error("invalid args: " + args.error());
    const std::string ok = args->ok_button_label.value_or("Ok");
    // With a single button the index adds nothing, so closing the box without a choice answers the
    // label too.
    show_message(app, request, dialogs, *args, {ok}, [ok](std::optional<std::size_t>) { return nlohmann::json(ok); });
  });
  bind_plugin_command<"dialog|ask">(app.router(), [app, dialogs](Request& request) {
    auto args = record::from_json<AskArguments>(request.args);
    if (!args) return request.reply.error("invalid args: " + args.error());
    // No is index 0 and Yes is index 1. An empty optional never equals 1, so a box closed without
    // a choice answers false.
    show_message(app, request, dialogs, *args,
                 {args->no_button_label.value_or("No"), args->yes_button_label.value_or("Yes")},
                 [](std::optional<std::size_t> chosen) { return nlohmann::json(chosen == 1u); });
  });
  bind_plugin_command<"dialog|confirm">(app.router(), [app, dialogs](Request& request) {
    auto args = record::from_json<ConfirmArguments>(request.args);
    if (!args) return request.reply.error("invalid args: " + args.error());
    // The order matters as in ask: Cancel is 0 and Ok is 1, the index tested below.
    show_message(app, request, dialogs, *args,
                 {args->cancel_button_label.value_or("Cancel"), args->ok_button_label.value_or("Ok")},
                 [](std::optional<std::size_t> chosen) { return nlohmann::json(chosen == 1u); });
  });
}

}  // namespace zentil::framework::plugins
