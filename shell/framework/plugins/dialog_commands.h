#pragma once

// "plugin:dialog|…" over the desktop's dialogs:
//   open ({options: {title, defaultPath, filters, directory, multiple}}) -> path, [paths] or null
//   save ({options: {title, defaultPath, filters}})                      -> path or null
//   message (MessageArguments)                                           -> the chosen button's label
//   ask (AskArguments), confirm (ConfirmArguments)                       -> bool
// The message boxes' arguments are records (dialog_arguments.h); a field of the wrong type is refused.

#include "framework/app.h"
#include "framework/dialogs.h"

#include <memory>

namespace zentil::framework::plugins {

// The picker request an "open" or "save" call asks for; the error is the page's error text.
std::expected<FileDialogRequest, std::string> file_dialog_request(const nlohmann::json& args, bool save);

void register_dialog_commands(const AppHandle& app, std::shared_ptr<Dialogs> dialogs);

}  // namespace zentil::framework::plugins
