// Message boxes and file pickers of the desktop, on GTK 4.

#include "framework/dialogs.h"
#include "framework/gtk/gobject_ptr.h"

#include <gtk/gtk.h>

namespace zentil::framework {
namespace {

// The application's active window, else its first one, as the dialog's parent.
GtkWindow* parent_window() {
  // The list belongs to GTK and is only read here, so it is not released.
  GListModel* list = gtk_window_get_toplevels();
  GtkWindow* first = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
    // The list keeps its own reference, so the window outlives ours.
    GtkWindow* window = gtk::GObjectPtr<GtkWindow>::adopt(GTK_WINDOW(g_list_model_get_item(list, i))).get();
    // Message boxes are toplevels too; skipping them keeps a new dialog from hanging on one that
    // may soon be destroyed.
    if (GTK_IS_DIALOG(window)) continue;
    if (gtk_window_is_active(window)) return window;
    if (first == nullptr) first = window;
  }
  // Null when there is no window other than dialogs; the new dialog then opens without a parent.
  return first;
}

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
    case MessageKind::Info: break;
  }
  return GTK_MESSAGE_INFO;
}

// Lives on the heap from message() until the response handler takes it over and frees it. The
// count is stored because the request may be gone by then.
struct MessageJob {
  std::function<void(std::optional<std::size_t>)> done;
  std::size_t count = 0;
};

struct PickJob {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

// Both methods show a dialog and return at once; the answer comes later through done, called from
// the response handler after the dialog has been destroyed. done must hold a function, since it is
// called without a check.
class GtkDialogs : public Dialogs {
 public:
  // A button's index in the request serves as its response id, so the answer maps straight back to
  // the caller's list.
  void message(const MessageDialogRequest& request, std::function<void(std::optional<std::size_t>)> done) override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const auto flags = request.modal ? GTK_DIALOG_MODAL : GTK_DIALOG_DESTROY_WITH_PARENT;
    // The title and text go through "%s" so that a percent sign in them is printed and not read as
    // a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(), flags, message_type(request.kind),
                                               GTK_BUTTONS_NONE, "%s", request.title.c_str());
    if (!request.message.empty())
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    std::vector<std::string> buttons = request.buttons;
    // An empty list still gets one button; the default response below, the last index, would
    // otherwise come out as -1.
    if (buttons.empty()) buttons.emplace_back("OK");
    for (std::size_t i = 0; i < buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    // The last button is the default one: with three buttons the ids are 0, 1 and 2, and 2 answers
    // the Enter key.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(buttons.size() - 1));
    auto* job = new MessageJob{std::move(done), buttons.size()};
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       std::unique_ptr<MessageJob> job(static_cast<MessageJob*>(data));
                       gtk_window_destroy(GTK_WINDOW(d));
                       // Closing the dialog without a button gives one of GTK's negative response
                       // ids, which leaves this empty. With two buttons, 0 and 1 pass the test and
                       // -4 does not.
                       std::optional<std::size_t> chosen;
                       if (response >= 0 && static_cast<std::size_t>(response) < job->count)
                         chosen = static_cast<std::size_t>(response);
                       job->done(chosen);
                     }),
                     job);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_present(GTK_WINDOW(dialog));
  }

  void pick(const FileDialogRequest& request,
            std::function<void(std::optional<std::vector<std::string>>)> done) override {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool save = request.mode == FileDialogRequest::Mode::Save;
    const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parent_window(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    if (!save) gtk_file_chooser_set_select_multiple(fc, request.multiple ? TRUE : FALSE);
    // A default path that is an existing folder is opened itself. Any other path opens its parent
    // and, when saving, also fills in the name: /home/u/notes.txt gives the folder /home/u and the
    // name notes.txt.
    if (request.default_path && !request.default_path->empty()) {
      g_autoptr(GFile) file = g_file_new_for_path(request.default_path->c_str());
      const bool is_dir = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr) == G_FILE_TYPE_DIRECTORY;
      if (is_dir) {
        gtk_file_chooser_set_current_folder(fc, file, nullptr);
      } else {
        g_autoptr(GFile) folder = g_file_get_parent(file);
        if (folder != nullptr) gtk_file_chooser_set_current_folder(fc, folder, nullptr);
        if (save) {
          g_autofree char* base = g_file_get_basename(file);
          gtk_file_chooser_set_current_name(fc, base);
        }
      }
    }
    for (const auto& f : request.filters) {
      auto filter = gtk::GObjectPtr<GtkFileFilter>::adopt(gtk_file_filter_new());
      gtk_file_filter_set_name(filter.get(), f.name.c_str());
      // Extensions are given without the leading dot, as in png; GTK matches them whatever their
      // case.
      for (const auto& ext : f.extensions) gtk_file_filter_add_suffix(filter.get(), ext.c_str());
      gtk_file_chooser_add_filter(fc, filter.get());
    }
    auto* job = new PickJob{std::move(done)};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                       std::unique_ptr<PickJob> job(static_cast<PickJob*>(data));
                       // Stays empty when the user cancels; an accepted choice gives a list, even
                       // if nothing ends up in it.
                       std::optional<std::vector<std::string>> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         paths.emplace();
                         g_autoptr(GListModel) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(d));
                         for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
                           g_autoptr(GFile) file = G_FILE(g_list_model_get_item(files, i));
                           g_autofree char* path = g_file_get_path(file);
                           // A file that has no local path is left out of the answer.
                           if (path != nullptr) paths->emplace_back(path);
                         }
                       }
                       // The chooser's own reference, made with it in pick(), ends here.
                       auto chooser = gtk::GObjectPtr<GtkNativeDialog>::adopt(d);
                       gtk_native_dialog_destroy(d);
                       job->done(std::move(paths));
                     }),
                     job);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs() { return std::make_shared<GtkDialogs>(); }

}  // namespace zentil::framework
