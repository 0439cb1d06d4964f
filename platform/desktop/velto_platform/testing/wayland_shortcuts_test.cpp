// The global shortcut backends in a real desktop run headless: KDE's global shortcut service in
// KWin, registered and triggered through it with the keys a person presses (through the
// remote-desktop portal's keyboard), each press and release once, and the key the user gives
// the shortcut in KDE's settings followed; and the desktop portal's shortcuts through the real
// portal, whose desktop half (which no desktop of Debian 12 has for a program like ours) is the
// test's own.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include "velto_platform/desktop/bus_thread.hpp"
#include "velto_platform/hotkeys/kglobalaccel_shortcuts.hpp"
#include "velto_platform/hotkeys/portal_shortcuts.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/testing/private_wayland.hpp"

namespace velto_platform::hotkeys {
namespace {

using namespace std::chrono_literals;
using testing::Compositor;
using testing::eventually;
using testing::PrivateWayland;

// What a shortcut's handler heard.
struct Heard {
  std::mutex mu;
  std::vector<KeyEdgeKind> edges;
  ShortcutHandler handler() {
    return [this](KeyEdgeKind k, Instant) {
      std::lock_guard lock(mu);
      edges.push_back(k);
    };
  }
  std::vector<KeyEdgeKind> now() {
    std::lock_guard lock(mu);
    return edges;
  }
};

// The keyboard of a person at KWin: the remote-desktop portal's, as the desktop hands it out.
std::shared_ptr<input::CodeKeyboard> kwin_keyboard(const PrivateWayland& session) {
  auto offer = input::probe_remote_desktop_portal();
  if (!offer) return nullptr;
  auto k = input::open_portal_keyboard(*offer, {session.root() / "token", 2000ms});
  if (auto why = input::portal_keyboard_ready(*k, 20s)) {
    ADD_FAILURE() << *why;
    return nullptr;
  }
  return k;
}

// Presses the keys in order, holds them, lets go in reverse.
void chord(input::CodeKeyboard& k, std::vector<std::uint32_t> codes, std::chrono::milliseconds hold) {
  for (auto c : codes) ASSERT_TRUE(k.key_code(c, true));
  std::this_thread::sleep_for(hold);
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) ASSERT_TRUE(k.key_code(*it, false));
}

const Chord kCtrlShiftSpace{modifier::Control | modifier::Shift, KeyCode::Space};
const Chord kCtrlAltK{modifier::Control | modifier::Alt, KeyCode::KeyK};

TEST(KdeShortcuts, RegisteredAndTriggeredThroughKGlobalAccel) {
  PrivateWayland session(Compositor::Kwin);
  if (!session.up()) GTEST_SKIP() << session.why_not();
  session.enter();
  ASSERT_TRUE(kglobalaccel_in_compositor());
  auto shortcuts = open_kglobalaccel_shortcuts();
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  Heard dictate;
  int changes = 0;
  (*shortcuts)->on_change([&] { ++changes; });
  ASSERT_TRUE((*shortcuts)->register_chord(kCtrlShiftSpace, {"dictate", "Start and stop dictation"}, dictate.handler()));
  const auto facts = (*shortcuts)->facts();
  EXPECT_TRUE(facts.releases && facts.desktop_picks && facts.momentary);
  EXPECT_EQ((*shortcuts)->triggers(),
            (std::vector<ShortcutTrigger>{{"dictate", "Start and stop dictation", "Ctrl+Shift+Space"}}));
  EXPECT_GE(changes, 1);

  // Held long enough for the keyboard to repeat: one press, then one release.
  auto keys = kwin_keyboard(session);
  ASSERT_TRUE(keys);
  chord(*keys, {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}, 1200ms);
  ASSERT_TRUE(eventually([&] { return dictate.now().size() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(dictate.now(), (std::vector<KeyEdgeKind>{KeyEdgeKind::Pressed, KeyEdgeKind::Released}));

  // Another program's shortcut keeps its key.
  auto other = open_kglobalaccel_shortcuts({"org.example.other", "Other"});
  ASSERT_TRUE(other) << other.error();
  ASSERT_TRUE((*other)->register_chord(kCtrlAltK, {"other", "Something else"}, [](KeyEdgeKind, Instant) {}));
  auto taken = (*shortcuts)->register_chord(kCtrlAltK, {"markdown", "Markdown"}, [](KeyEdgeKind, Instant) {});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), chord_taken_text(kCtrlAltK));

  // The user gives the shortcut Ctrl+Alt+D in System Settings (which sets it as a foreign
  // shortcut): Velto hears the new key and follows it.
  const int changes_before = changes;
  const int ctrl_alt_d = 0x04000000 | 0x08000000 | 0x44;
  ASSERT_TRUE(session.run({"gdbus", "call", "--session", "--dest", "org.kde.kglobalaccel", "--object-path", "/kglobalaccel",
                           "--method", "org.kde.KGlobalAccel.setForeignShortcut",
                           "['ai.velto.app', 'dictate', 'Velto', 'Start and stop dictation']",
                           "[" + std::to_string(ctrl_alt_d) + "]"}));
  ASSERT_TRUE(eventually([&] { return changes > changes_before; }, 5s));
  EXPECT_EQ((*shortcuts)->triggers().front().trigger, "Ctrl+Alt+D");
  chord(*keys, {KEY_LEFTCTRL, KEY_LEFTALT, KEY_D}, 100ms);
  ASSERT_TRUE(eventually([&] { return dictate.now().size() >= 4; }, 5s));

  // Let go: the key does nothing for Velto any more.
  ASSERT_TRUE((*shortcuts)->unregister_chord(kCtrlShiftSpace));
  EXPECT_TRUE((*shortcuts)->triggers().empty());
  chord(*keys, {KEY_LEFTCTRL, KEY_LEFTALT, KEY_D}, 100ms);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(dictate.now().size(), 4u);

  // Taken again, as the cancel key is on each dictation: the key its own inactive action keeps
  // is no other program's, and it works again.
  const Chord escape{0, KeyCode::Escape};
  Heard cancel;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto again = (*shortcuts)->register_chord(escape, {"cancel", "Cancel dictation"}, cancel.handler());
    ASSERT_TRUE(again) << again.error();
    chord(*keys, {KEY_ESC}, 50ms);
    ASSERT_TRUE(eventually([&] { return cancel.now().size() >= 2u * (round + 1); }, 5s));
    ASSERT_TRUE((*shortcuts)->unregister_chord(escape));
  }
}


// The desktop's half of the shortcut portal (org.freedesktop.impl.portal.GlobalShortcuts), as a
// desktop that binds shortcuts for a program does: it binds what it is asked with the preferred
// triggers (or, like KDE 5.27 for a program without an app id, binds nothing), and presses and
// releases a shortcut when the test says, as it would for a key it saw.
class ShortcutsDesktop {
 public:
  explicit ShortcutsDesktop(bool binds) : binds_(binds) {
    auto t = desktop::BusThread::start("test-portal-desktop");
    if (!t) return;
    thread_ = std::move(*t);
    thread_->run([this] {
      // A connection of its own: the portal must tell its desktop half from its caller.
      GError* error = nullptr;
      gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      bus_ = address ? g_dbus_connection_new_for_address_sync(
                           address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                           nullptr, nullptr, &error)
                     : nullptr;
      g_free(address);
      g_clear_error(&error);
      if (!bus_) return;
      static const char* kXml = R"xml(<node><interface name="org.freedesktop.impl.portal.GlobalShortcuts">
        <method name="CreateSession"><arg type="o" direction="in"/><arg type="o" direction="in"/>
          <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
          <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
        <method name="BindShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
          <arg type="a(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
          <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
        <method name="ListShortcuts"><arg type="o" direction="in"/><arg type="o" direction="in"/>
          <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/></method>
        <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
        <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
        <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
        <property name="version" type="u" access="read"/>
      </interface><interface name="org.freedesktop.impl.portal.Session"><method name="Close"/>
        <signal name="Closed"/><property name="version" type="u" access="read"/></interface></node>)xml";
      node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable{&ShortcutsDesktop::call, &ShortcutsDesktop::property, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/org/freedesktop/portal/desktop", node_->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_bus_own_name_on_connection(bus_, "org.freedesktop.impl.portal.desktop.velto", G_BUS_NAME_OWNER_FLAGS_NONE,
                                   nullptr, nullptr, nullptr, nullptr);
    });
  }
  ~ShortcutsDesktop() {
    if (!thread_) return;
    thread_->run([this] {
      if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
      }
      if (node_) g_dbus_node_info_unref(node_);
    });
  }

  // The portal file that makes it the desktop's half for XDG_CURRENT_DESKTOP=velto.
  static void write_portal_file(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "velto.portal") << "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.velto\n"
                                           "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts\nUseIn=velto\n";
  }

  void emit(const char* signal, const std::string& id) {
    thread_->run([&] {
      std::string session;
      {
        std::lock_guard lock(mu_);
        session = session_;
      }
      g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                    g_variant_new("(ost@a{sv})", session.c_str(), id.c_str(), guint64{0},
                                                  g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                                    nullptr);
    });
  }
  // The user gave `id` another key in the desktop's settings.
  void change(const std::string& id, const std::string& trigger) {
    thread_->run([&] {
      std::string session;
      {
        std::lock_guard lock(mu_);
        session = session_;
      }
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
      GVariantBuilder props;
      g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(id.c_str()));
      g_variant_builder_add(&props, "{sv}", "trigger_description", g_variant_new_string(trigger.c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), g_variant_builder_end(&props));
      g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.impl.portal.GlobalShortcuts", "ShortcutsChanged",
                                    g_variant_new("(oa(sa{sv}))", session.c_str(), &list), nullptr);
    });
  }
  // Each BindShortcuts it was asked: the ids and preferred triggers, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> binds() {
    std::lock_guard lock(mu_);
    return binds_asked_;
  }

 private:
  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<ShortcutsDesktop*>(data);
    const std::string_view m = method;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (m == "CreateSession") {
      const gchar* session = nullptr;
      g_variant_get_child(params, 1, "&o", &session);
      // The session's object, which the portal closes when Velto does; it stays until the end.
      static const GDBusInterfaceVTable session_vtable{
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* inv, gpointer) { g_dbus_method_invocation_return_value(inv, nullptr); },
          &ShortcutsDesktop::property, nullptr, {}};
      g_dbus_connection_register_object(self->bus_, session, self->node_->interfaces[1], &session_vtable, nullptr,
                                        nullptr, nullptr);
      std::lock_guard lock(self->mu_);
      self->session_ = session ? session : "";
    } else if (m == "BindShortcuts") {
      GVariant* asked = g_variant_get_child_value(params, 2);
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
      std::vector<std::pair<std::string, std::string>> seen;
      GVariantIter it;
      g_variant_iter_init(&it, asked);
      const gchar* id = nullptr;
      GVariant* props = nullptr;
      while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
        const gchar* preferred = "";
        const gchar* description = "";
        (void)g_variant_lookup(props, "preferred_trigger", "&s", &preferred);
        (void)g_variant_lookup(props, "description", "&s", &description);
        seen.emplace_back(id, preferred);
        if (self->binds_) {
          GVariantBuilder given;
          g_variant_builder_init(&given, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&given, "{sv}", "description", g_variant_new_string(description));
          g_variant_builder_add(&given, "{sv}", "trigger_description", g_variant_new_string(preferred));
          g_variant_builder_add(&list, "(s@a{sv})", id, g_variant_builder_end(&given));
        }
        g_variant_unref(props);
      }
      g_variant_unref(asked);
      {
        std::lock_guard lock(self->mu_);
        self->binds_asked_.push_back(std::move(seen));
      }
      g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&list));
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", 0u, g_variant_builder_end(&results)));
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(1);
  }

  const bool binds_;
  std::unique_ptr<desktop::BusThread> thread_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::mutex mu_;
  std::string session_;
  std::vector<std::vector<std::pair<std::string, std::string>>> binds_asked_;
};

// The real portal in the session, with the test's desktop half as the desktop's.
std::unique_ptr<testing::SessionProgram> start_portal(const PrivateWayland& session) {
  const auto dir = session.root() / "portals";
  ShortcutsDesktop::write_portal_file(dir);
  return session.start({"/usr/libexec/xdg-desktop-portal", "--replace"},
                       {"XDG_DESKTOP_PORTAL_DIR=" + dir.string(), "XDG_CURRENT_DESKTOP=velto"}, session.root() / "portal.log");
}

TEST(PortalShortcuts, BoundTogetherWithTheChordsAsPreferredTriggersAndPressedAndReleased) {
  PrivateWayland session(Compositor::Sway);
  if (!session.up()) GTEST_SKIP() << session.why_not();
  session.enter();
  ShortcutsDesktop desktop(true);
  auto portal = start_portal(session);
  ASSERT_TRUE(eventually([] { return probe_shortcuts_portal().has_value(); }, 10s)) << session.log();
  auto shortcuts = open_portal_shortcuts(*probe_shortcuts_portal());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  std::atomic<int> changes{0};
  (*shortcuts)->on_change([&] { ++changes; });
  Heard dictate;
  ASSERT_TRUE((*shortcuts)->register_chord(kCtrlShiftSpace, {"dictate", "Start and stop dictation"}, dictate.handler()));
  ASSERT_TRUE((*shortcuts)->register_chord({modifier::Alt | modifier::Shift, KeyCode::KeyM},
                                           {"meeting", "Start and stop a meeting"}, [](KeyEdgeKind, Instant) {}));
  ASSERT_TRUE(eventually([&] { return changes.load() > 0; }, 10s));
  // One request for both, each with the user's chord as what it prefers.
  EXPECT_EQ(desktop.binds(), (std::vector<std::vector<std::pair<std::string, std::string>>>{
                                 {{"dictate", "CTRL+SHIFT+space"}, {"meeting", "ALT+SHIFT+m"}}}));
  EXPECT_EQ((*shortcuts)->triggers(), (std::vector<ShortcutTrigger>{{"dictate", "Start and stop dictation", "CTRL+SHIFT+space"},
                                                                   {"meeting", "Start and stop a meeting", "ALT+SHIFT+m"}}));
  const auto facts = (*shortcuts)->facts();
  EXPECT_TRUE(facts.releases && facts.desktop_picks && !facts.momentary && !facts.bound_nothing);

  // Activated is the press, Deactivated the release; a repeated activation adds nothing.
  desktop.emit("Activated", "dictate");
  desktop.emit("Activated", "dictate");
  desktop.emit("Deactivated", "dictate");
  ASSERT_TRUE(eventually([&] { return dictate.now().size() >= 2; }, 5s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(dictate.now(), (std::vector<KeyEdgeKind>{KeyEdgeKind::Pressed, KeyEdgeKind::Released}));

  // The user gave it another key in the desktop's settings.
  const int before = changes.load();
  desktop.change("dictate", "Super+D");
  ASSERT_TRUE(eventually([&] { return changes.load() > before; }, 5s));
  EXPECT_EQ((*shortcuts)->triggers().front().trigger, "Super+D");
}

// Where the portal answers and binds nothing (KDE 5.27 for a program without an app id), the
// backend says so, so that the program falls back on the desktop's own shortcut settings.
TEST(PortalShortcuts, APortalThatBindsNothingSaysSo) {
  PrivateWayland session(Compositor::Sway);
  if (!session.up()) GTEST_SKIP() << session.why_not();
  session.enter();
  ShortcutsDesktop desktop(false);
  auto portal = start_portal(session);
  ASSERT_TRUE(eventually([] { return probe_shortcuts_portal().has_value(); }, 10s)) << session.log();
  auto shortcuts = open_portal_shortcuts(*probe_shortcuts_portal());
  ASSERT_TRUE(shortcuts) << shortcuts.error();
  ASSERT_TRUE((*shortcuts)->register_chord(kCtrlShiftSpace, {"dictate", "Start and stop dictation"}, [](KeyEdgeKind, Instant) {}));
  ASSERT_TRUE(eventually([&] { return (*shortcuts)->facts().bound_nothing; }, 10s));
  EXPECT_EQ((*shortcuts)->triggers().front().trigger, "");
}

}  // namespace
}  // namespace velto_platform::hotkeys
