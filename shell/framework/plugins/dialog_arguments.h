/*
 * Declares the argument records of the three message box commands, each as plain members plus a
 * compile-time table tying the page's keys to those members. Reading a call and describing its
 * type to the page both work from that table, so the two cannot drift apart. In all three records
 * the text is the one required member, and title, kind and button labels are optional.
 */
#pragma once

// What the page sends to "plugin:dialog|message", "|ask" and "|confirm": one record each, read in
// one place (record::from_json) and described to the page from the same declaration
// (web/src/bridge/plugin-commands.ts). A label left out is the box's usual one.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "framework/dialogs.h"
#include "zentil/common/record.h"

// Specialized ahead of the records, since a specialization must be declared before anything
// instantiates the template for MessageKind.
template <>
struct zentil::record::Choices<zentil::framework::MessageKind> {
  static constexpr std::string_view type_name = "MessageKind";
  // The size is written out, so another text also needs a larger count.
  static constexpr std::array<std::string_view, 3> names = {"info", "warning", "error"};
};

namespace zentil::framework::plugins {

struct MessageArguments {
  std::string message;
  // The optional keeps a title that was left out distinct from an empty one.
  std::optional<std::string> title;
  std::optional<MessageKind> kind;
  std::optional<std::string> ok_button_label;

  // The "dialog|message" entry in plugin_commands names its arguments type with this same text, so
  // the two must change together.
  static constexpr std::string_view record_name = "MessageArguments";
  static constexpr bool record_from_page = true;
  // Keys are the page's camelCase spelling, members the C++ one: "okButtonLabel" fills
  // ok_button_label. A new member needs an entry here as well.
  static constexpr auto fields() {
    return std::tuple{record::field("message", &MessageArguments::message),
                      record::field("title", &MessageArguments::title),
                      record::field("kind", &MessageArguments::kind),
                      record::field("okButtonLabel", &MessageArguments::ok_button_label)};
  }
};

// "ask": a yes/no question.
struct AskArguments {
  std::string message;
  std::optional<std::string> title;
  std::optional<MessageKind> kind;
  std::optional<std::string> yes_button_label;
  std::optional<std::string> no_button_label;

  static constexpr std::string_view record_name = "AskArguments";
  static constexpr bool record_from_page = true;
  // The button keys differ from those of the other two records: this one has "yesButtonLabel" and
  // "noButtonLabel", and no "okButtonLabel".
  static constexpr auto fields() {
    return std::tuple{record::field("message", &AskArguments::message),
                      record::field("title", &AskArguments::title),
                      record::field("kind", &AskArguments::kind),
                      record::field("yesButtonLabel", &AskArguments::yes_button_label),
                      record::field("noButtonLabel", &AskArguments::no_button_label)};
  }
};

// "confirm": an ok/cancel question.
struct ConfirmArguments {
  std::string message;
  std::optional<std::string> title;
  std::optional<MessageKind> kind;
  std::optional<std::string> ok_button_label;
  std::optional<std::string> cancel_button_label;

  static constexpr std::string_view record_name = "ConfirmArguments";
  static constexpr bool record_from_page = true;
  static constexpr auto fields() {
    return std::tuple{record::field("message", &ConfirmArguments::message),
                      record::field("title", &ConfirmArguments::title),
                      record::field("kind", &ConfirmArguments::kind),
                      record::field("okButtonLabel", &ConfirmArguments::ok_button_label),
                      record::field("cancelButtonLabel", &ConfirmArguments::cancel_button_label)};
  }
};

}  // namespace zentil::framework::plugins
