// Notifications through org.freedesktop.Notifications, with the "default" action for clicks, the
// app's icon and its menu entry (the "desktop-entry" hint).

#include "framework/notifier.h"
#include "framework/gtk/gobject_ptr.h"

#include <gio/gio.h>

#include <filesystem>
#include <map>

namespace zentil::framework {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Sends each notification with a blocking D-Bus call and keeps its click callback under the id the
// server returns, until a signal for that id arrives. The bus connection is opened on first use.
class DesktopNotifier : public Notifier {
 public:
  explicit DesktopNotifier(NotifierIdentity identity) : identity_(std::move(identity)) {
    std::error_code ec;
    if (!identity_.icon_file.empty() && std::filesystem::is_regular_file(identity_.icon_file, ec)) {
      g_autofree gchar* uri = g_filename_to_uri(std::filesystem::absolute(identity_.icon_file, ec).c_str(), nullptr, nullptr);
      if (uri != nullptr) app_icon_ = uri;
    }
    // Without a usable icon file the desktop entry's name serves as the icon name.
    if (app_icon_.empty()) app_icon_ = identity_.desktop_entry;
  }
  ~DesktopNotifier() override {
    // The subscription holds a bare `this`, so it must end before the object does.
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  bool available() override {
    if (!connect()) return false;
    // Any reply proves that a server answers; the caller may be blocked for up to two seconds.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus_.get(), kBusName, kPath, kBusName, "GetServerInformation",
                                                            nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    return reply != nullptr;
  }

  bool show(const std::string& title, const std::string& body, std::function<void()> on_click) override {
    if (!connect()) return false;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions go in pairs of key and label: "default" is the key, "Open" its label.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!identity_.desktop_entry.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(identity_.desktop_entry.c_str()));
    g_autoptr(GError) error = nullptr;
    // The 0 asks for a new notification rather than replacing one, and -1 leaves the display time
    // to the server. g_variant_new consumes both builders, and the call consumes the resulting
    // tuple, so none of them is freed here.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_.get(), kBusName, kPath, kBusName, "Notify",
        g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), 0u, app_icon_.c_str(), title.c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return false;
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    if (on_click) clicks_[id] = std::move(on_click);
    return true;
  }

 private:
  // A failed attempt leaves `bus_` empty, so the next call tries again. Success subscribes once,
  // for all signals of the notification interface.
  bool connect() {
    if (bus_) return true;
    bus_ = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus_) return false;
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kBusName, kBusName, nullptr, kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &DesktopNotifier::on_signal, this,
                                                       nullptr);
    return true;
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                        GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifier*>(data);
    const std::string name = signal != nullptr ? signal : "";
    // The type is checked first because g_variant_get needs a format that matches the value.
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      auto it = self->clicks_.find(id);
      // The signals can also concern notifications of other programs, whose ids are not in the
      // map.
      if (it == self->clicks_.end()) return;
      // Taken out of the map before the call, so it runs at most once and may itself call show(),
      // which changes the map.
      auto click = std::move(it->second);
      self->clicks_.erase(it);
      if (click) click();
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0, reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // Frees the callback of a notification closed without a click; after a click the id is
      // already gone and this does nothing.
      self->clicks_.erase(id);
    }
  }

  NotifierIdentity identity_;
  std::string app_icon_;  // a file:// address, else a theme icon name
  gtk::GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  std::map<guint32, std::function<void()>> clicks_;
};

}  // namespace

std::shared_ptr<Notifier> make_desktop_notifier(NotifierIdentity identity) {
  return std::make_shared<DesktopNotifier>(std::move(identity));
}

}  // namespace zentil::framework
