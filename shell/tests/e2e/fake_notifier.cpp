// A notification service for end-to-end tests: owns org.freedesktop.Notifications on the session
// bus, answers Notify with a fresh id and, a moment later, reports a click on it
// (ActionInvoked with the "default" action), as a user clicking the notification would.
#include <gio/gio.h>

#include <cstdio>
#include <string_view>

namespace {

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
</node>)XML";

struct Click {
  GDBusConnection* bus;
  guint32 id;
};

guint32 next_id = 1;

gboolean click(gpointer data) {
  auto* c = static_cast<Click*>(data);
  g_dbus_connection_emit_signal(c->bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", c->id, "default"), nullptr);
  delete c;
  return G_SOURCE_REMOVE;
}

void on_call(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string_view name = method;
  if (name == "Notify") {
    const guint32 id = next_id++;
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    g_timeout_add(300, click, new Click{bus, id});
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "zentil", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main() {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
  auto on_bus = [](GDBusConnection* bus, const gchar*, gpointer data) {
    auto* info = static_cast<GDBusNodeInfo*>(data);
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
  };
  auto on_lost = [](GDBusConnection*, const gchar*, gpointer) {
    std::fprintf(stderr, "fake notifier: the notification service name is taken\n");
  };
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE, on_bus, nullptr,
                 on_lost, node, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
