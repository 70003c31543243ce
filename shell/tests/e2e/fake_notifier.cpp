// A notification service for end-to-end tests: owns org.freedesktop.Notifications on the session
// bus and answers Notify with a fresh id. By default it reports a click on each notification a
// moment later (ActionInvoked with the "default" action), as a user clicking it would.
//   zentil_fake_notifier [--record FILE]
// With --record it clicks nothing by itself: each Notify is appended to FILE as one JSON line
// {"id", "app_name", "app_icon", "summary", "body", "actions", "desktop_entry"}, and the test clicks
// through the method Click(id, action) of the interface ai.zentil.test.Notifications on the same
// object, e.g. `gdbus call --session --dest org.freedesktop.Notifications --object-path
// /org/freedesktop/Notifications --method ai.zentil.test.Notifications.Click 1 default`.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
// Serves both as the interface of the signals and as the bus name the program claims.
constexpr const char* kInterface = "org.freedesktop.Notifications";

// GDBus checks incoming arguments against these types before on_call runs. The signature of Notify
// must therefore stay in step with the format string in record().
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="ai.zentil.test.Notifications">
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

// Owns a copy of the action text, because a delayed click fires after the call that caused it has
// ended.
struct Click {
  GDBusConnection* bus;
  guint32 id;
  std::string action;
};

guint32 next_id = 1;
std::string record_file;  // empty: click every notification by itself

// A null destination broadcasts the signal, so every listener on the bus that subscribed to it
// gets it.
void emit_click(const Click& c) {
  g_dbus_connection_emit_signal(c.bus, nullptr, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", c.id, c.action.c_str()), nullptr);
}

// Takes over the Click allocated by on_call and frees it. Returning G_SOURCE_REMOVE makes the
// timer fire once; a second run would use freed memory.
gboolean click_later(gpointer data) {
  auto* c = static_cast<Click*>(data);
  emit_click(*c);
  delete c;
  return G_SOURCE_REMOVE;
}

// A JSON string: quotes and backslashes escaped, everything outside printable ASCII as \uXXXX.
std::string json_text(const char* text) {
  std::string out = "\"";
  // A null text is written as an empty string. Stepping by whole characters needs valid UTF-8,
  // which D-Bus strings have to be.
  for (const char* p = text != nullptr ? text : ""; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar ch = g_utf8_get_char(p);
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch >= 0x20 && ch < 0x7f) {
      out += static_cast<char>(ch);
    } else {
      glong units = 0;
      g_autofree gunichar2* utf16 = g_ucs4_to_utf16(&ch, 1, nullptr, &units, nullptr);
      for (glong i = 0; utf16 != nullptr && i < units; ++i) {
        // A backslash, a u, four hex digits and the terminator take 7 of the 8 bytes.
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(utf16[i]));
        out += buf;
      }
    }
  }
  return out + "\"";
}

void record(guint32 id, GVariant* parameters) {
  const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  g_autoptr(GVariantIter) actions = nullptr;
  g_autoptr(GVariant) hints = nullptr;
  // The & strings point into the parameters and must not be freed, while the iterator and the
  // hints are new references released at scope end. The replaced id and the timeout are read only
  // because the format has to cover the whole tuple.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &app_icon, &summary, &body, &actions, &hints,
                &timeout);
  std::string line = "{\"id\":" + std::to_string(id) + ",\"app_name\":" + json_text(app_name) +
                     ",\"app_icon\":" + json_text(app_icon) + ",\"summary\":" + json_text(summary) +
                     ",\"body\":" + json_text(body) + ",\"actions\":[";
  const gchar* action = nullptr;
  bool first = true;
  // The list stays flat, in the order it was sent; with no actions it is written as [].
  while (g_variant_iter_next(actions, "&s", &action)) {
    line += (first ? "" : ",") + json_text(action);
    first = false;
  }
  const gchar* entry = nullptr;
  line += "],\"desktop_entry\":";
  // A hint that is missing or not a string is written as null, which a test can tell from an empty
  // name.
  line += g_variant_lookup(hints, "desktop-entry", "&s", &entry) ? json_text(entry) : "null";
  line += "}\n";
  // The file is opened, flushed and closed for each record, so a test reading it meanwhile finds
  // the line without waiting for this program to end. Earlier content is kept.
  std::ofstream(record_file, std::ios::app) << line << std::flush;
}

// Handles the calls of both interfaces. Each branch answers its invocation exactly once, as a
// caller left without a reply would wait until its timeout.
void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar* interface, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view name = method;
  if (std::string_view(interface) == "ai.zentil.test.Notifications" && name == "Click") {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The id is not compared with those handed out, so a test can also click a notification that
    // was never shown.
    emit_click(Click{bus, id, action});
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Notify") {
    // A new id is given even when the call asks to replace an earlier notification.
    const guint32 id = next_id++;
    // Recorded before the reply, so the line is already in the file when the sender learns its id.
    if (!record_file.empty()) record(id, parameters);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    // The click waits 300 ms so that the sender can first receive the id from the reply and match
    // the signal to it.
    if (record_file.empty()) g_timeout_add(300, click_later, new Click{bus, id, "default"});
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "zentil", "1", "1.2"));
  } else {
    // CloseNotification ends here: it gets an empty reply, and no NotificationClosed signal
    // follows.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Stops one short of the end because the option needs a value; a lone --record at the end is
  // ignored and clicks stay automatic.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--record") record_file = argv[i + 1];
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Static, so the lambda below can use it without a capture; a capturing lambda would not convert
  // to the C callback type.
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  // Runs when the bus connection is there but before the name is requested, so the object can
  // already answer when the first caller finds the name.
  auto on_bus = [](GDBusConnection* bus, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    for (int i = 0; info->interfaces[i] != nullptr; ++i)
      g_dbus_connection_register_object(bus, kPath, info->interfaces[i], &vtable, nullptr, nullptr, nullptr);
  };
  auto on_lost = [](GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "fake notifier: the notification service name is taken\n");
  };
  // The replace flag takes the name from a running service only if that service allows it. The
  // parsed node is handed on to on_bus.
  g_bus_own_name(G_BUS_TYPE_SESSION, kInterface, G_BUS_NAME_OWNER_FLAGS_REPLACE, on_bus, nullptr, on_lost, node,
                 nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Nothing quits this loop, so the program serves until it is killed from outside.
  g_main_loop_run(loop);
  return 0;
}
