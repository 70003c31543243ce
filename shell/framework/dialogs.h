#pragma once

// Native dialogs: message boxes with chosen buttons and file pickers. Calls are made on the main
// thread and answer through their callback, later, on the main thread. The GTK implementation
// lives in gtk/; tests script a fake.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zentil::framework {

enum class MessageKind { Info, Warning, Error };

struct MessageDialogRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::vector<std::string> buttons;  // left to right; the last one answers Enter
  std::string parent_label;          // the window it belongs to, when it has one
  // A modal box holds every other window of the application, their close buttons included.
  bool modal = true;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  enum class Mode { Open, Save } mode = Mode::Open;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;  // a folder, or a file (its name is proposed on save)
  std::vector<FileFilter> filters;
  std::string parent_label;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `done` gets the index of the chosen button, or nothing when the box was closed.
  virtual void message(const MessageDialogRequest& request, std::function<void(std::optional<std::size_t>)> done) = 0;
  // `done` gets the chosen paths, or nothing when the picker was cancelled.
  virtual void pick(const FileDialogRequest& request,
                    std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// The desktop's own dialogs (GtkMessageDialog, GtkFileChooserNative).
std::shared_ptr<Dialogs> make_gtk_dialogs();

}  // namespace zentil::framework
