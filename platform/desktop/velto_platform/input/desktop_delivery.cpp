/*
 * Works out how dictated text reaches other programs, in three steps run in order: probe the
 * session, turn its answers into a plan, then open what the plan chose. Planning reads nothing but
 * the offer it is given, so made-up offers are enough to test it. Opening works on a copy of the
 * plan and marks a backend unavailable there when it does not open, replacing its sentence with
 * the reason. The clipboard is opened before the keys, and the choice of the reason for each
 * sentence depends on that order.
 */
#include "velto_platform/input/desktop_delivery.hpp"

#include <cstdlib>

#include "velto_platform/input/kwin_active_window.hpp"
#include "velto_platform/input/x11_input.hpp"

namespace velto_platform::input {

namespace {

// An unavailable keyboard leaves the switch and is then told apart by the session: under Wayland
// the text can still wait on the clipboard, otherwise there is no session to type into. X11
// desktops do not get that far, because plan_delivery has given them XTest. Each text must stay
// one sentence that ends in a full stop, with no full stop and space inside; the test checks this.
std::string keys_limit(KeysBackend keys, const SessionOffer& offer) {
  switch (keys) {
    case KeysBackend::VirtualKeyboard:
      return "Velto sends only the paste keys through the compositor's virtual keyboard, so a program that does not "
             "paste with them does not get your text (it stays on the clipboard).";
    case KeysBackend::Portal:
      if (offer.remote_desktop && offer.remote_desktop->keeps_permission()) {
        return "The desktop's remote-desktop portal sends keys only once you have allowed it; Velto keeps that "
               "permission for its later starts.";
      }
      return "The desktop's remote-desktop portal cannot remember its permission, so the desktop may ask again each "
             "time Velto starts.";
    case KeysBackend::XTest: return "XTest's keys reach only the programs of this X display.";
    case KeysBackend::Unavailable: break;
  }
  if (offer.wayland) {
    return "This desktop lets no program send keys to other programs' windows (it has no virtual keyboard and no "
           "remote-desktop portal), so your text stays on the clipboard: paste it with Ctrl+V.";
  }
  return "There is no desktop session to send keys to, so your text cannot be typed.";
}

// The two flags matter to one backend each: focus_known picks the wording for DataControl, wayland
// the wording for X11.
std::string clipboard_limit(ClipboardBackend clipboard, bool wayland, bool focus_known) {
  switch (clipboard) {
    case ClipboardBackend::DataControl:
      if (focus_known) {
        return "The compositor does not say which program fetched your text, so the earlier clipboard comes back "
               "after the first fetch that follows the paste keys.";
      }
      return "The compositor does not say which program has the focus, so a terminal gets the paste keys chosen in "
             "Settings, and the earlier clipboard comes back after the first fetch that follows them.";
    case ClipboardBackend::X11:
      if (wayland) {
        return "The clipboard goes through XWayland, which shares it with Wayland programs but does not say which of "
               "them has the focus, so a terminal gets the paste keys chosen in Settings.";
      }
      return "A previous clipboard that is offered only in pieces (very large content) cannot be read back, and is not "
             "put back.";
    case ClipboardBackend::Unavailable: break;
  }
  return "This desktop offers no clipboard that Velto can set for other programs, so dictated text cannot be "
         "delivered.";
}

}  // namespace

// There is no default case, so a compiler that checks switches over enums can point out a new
// backend that has no name here.
std::string_view keys_backend_name(KeysBackend keys) {
  switch (keys) {
    case KeysBackend::VirtualKeyboard: return "virtual_keyboard";
    case KeysBackend::Portal: return "remote_desktop_portal";
    case KeysBackend::XTest: return "xtest";
    case KeysBackend::Unavailable: break;
  }
  return "unavailable";
}

std::string_view clipboard_backend_name(ClipboardBackend clipboard) {
  switch (clipboard) {
    case ClipboardBackend::DataControl: return "data_control";
    case ClipboardBackend::X11: return "x11";
    case ClipboardBackend::Unavailable: break;
  }
  return "unavailable";
}

SessionOffer probe_session() {
  SessionOffer offer;
  // An empty WAYLAND_DISPLAY counts as unset. When the variable is set but the probe gives
  // nothing, wayland stays empty too, and the plan then goes by the X display alone.
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) {
    if (auto g = probe_wayland_globals()) offer.wayland = std::move(*g);
  }
  // The portal's keyboard serves only a Wayland session; asking starts the portal on the bus.
  if (offer.wayland) offer.remote_desktop = probe_remote_desktop_portal();
  // Asked under Wayland as well, since XWayland may be the only clipboard there.
  offer.x_display = x11_display_answers();
  // The bus is asked about KWin only once a Wayland compositor has answered; on plain X11 the plan
  // takes the focus as known without it.
  offer.kwin_scripting = offer.wayland && kwin_scripting_offered();
  return offer;
}

// Keys and clipboard are chosen independently, so one may be unavailable while the other works.
// For example, KWin offering data control, a portal with a keyboard and its scripting, but no
// virtual keyboard, gets Portal, DataControl, and both focus flags true.
DeliveryPlan plan_delivery(const SessionOffer& offer) {
  DeliveryPlan plan;
  if (offer.wayland) {
    const auto& g = *offer.wayland;
    // A Wayland session never falls back to XTest, even with x_display true, because those keys
    // would reach only the X programs. Without a virtual keyboard or a portal keyboard the keys
    // stay Unavailable.
    if (g.has("zwp_virtual_keyboard_manager_v1")) {
      plan.keys = KeysBackend::VirtualKeyboard;
    } else if (offer.remote_desktop && offer.remote_desktop->keyboard()) {
      plan.keys = KeysBackend::Portal;
    }
    if (g.has("zwlr_data_control_manager_v1")) {
      plan.clipboard = ClipboardBackend::DataControl;
      plan.focus_known = g.has("zwlr_foreign_toplevel_manager_v1");
      // KWin's script is the second choice, used when the compositor offers no window list;
      // focus_from_kwin later tells open_delivery to start it.
      if (!plan.focus_known && offer.kwin_scripting) plan.focus_known = plan.focus_from_kwin = true;
    } else if (offer.x_display) {
      // XWayland's clipboard is the compositor's: a Wayland program pastes what an X one holds.
      plan.clipboard = ClipboardBackend::X11;
    }
  } else if (offer.x_display) {
    plan.keys = KeysBackend::XTest;
    plan.clipboard = ClipboardBackend::X11;
    plan.focus_known = true;
  }
  // The sentences come last because they depend on the final choices, focus_known included.
  plan.keys_limit = keys_limit(plan.keys, offer);
  plan.clipboard_limit = clipboard_limit(plan.clipboard, offer.wayland.has_value(), plan.focus_known);
  return plan;
}

// A backend that does not open is no error for the caller: its pointer stays empty and the reason
// goes into failures. The keys are tried even when the clipboard failed.
Delivery open_delivery(const DeliveryPlan& plan, const DeliveryOptions& options) {
  Delivery out;
  out.plan = plan;
  switch (plan.clipboard) {
    case ClipboardBackend::DataControl:
      // The KWin script is written and loaded only if the plan relies on it. A script that does
      // not start yields the same null as a plan without KWin, and the clipboard is opened all the
      // same.
      if (auto c = open_wayland_clipboard(plan.focus_from_kwin ? watch_kwin_active_window(options.private_folder.string())
                                                               : nullptr)) {
        out.clipboard = *c;
      } else {
        out.failures.push_back(c.error());
      }
      break;
    case ClipboardBackend::X11:
      if (auto c = open_x11_clipboard()) {
        out.clipboard = *c;
      } else {
        out.failures.push_back(c.error());
      }
      break;
    case ClipboardBackend::Unavailable: break;
  }
  switch (plan.keys) {
    case KeysBackend::VirtualKeyboard:
      if (auto k = open_wayland_keyboard()) {
        out.keyboard = *k;
      } else {
        out.failures.push_back(k.error());
      }
      break;
    case KeysBackend::Portal: {
      // Asked only when the plan chose it, which needs the offer it was chosen from.
      if (auto offer = probe_remote_desktop_portal()) {
        // This returns before the user has answered the portal, so a refusal is not among the
        // failures here; it comes out of the first key sent.
        out.keyboard = open_portal_keyboard(*offer, options.portal);
      } else {
        out.failures.push_back("the desktop portal no longer answers");
      }
      break;
    }
    case KeysBackend::XTest:
      if (auto k = open_x11_keyboard()) {
        out.keyboard = *k;
      } else {
        out.failures.push_back(k.error());
      }
      break;
    case KeysBackend::Unavailable: break;
  }
  // The second condition leaves a plan that never had a clipboard with its own sentence, and
  // ensures that failures is not empty. The clipboard's error was pushed first, so front() is the
  // right one even if the keys failed too.
  if (!out.clipboard && plan.clipboard != ClipboardBackend::Unavailable) {
    out.plan.clipboard = ClipboardBackend::Unavailable;
    out.plan.clipboard_limit = "Velto could not open this desktop's clipboard (" + out.failures.front() +
                               "), so dictated text cannot be delivered.";
  }
  // The keys' error was pushed last, hence back(). With two failures, front() is the clipboard's
  // and back() the keys'; with one, both name the same entry.
  if (!out.keyboard && plan.keys != KeysBackend::Unavailable) {
    out.plan.keys = KeysBackend::Unavailable;
    out.plan.keys_limit = "Velto could not open this desktop's keys (" + out.failures.back() +
                          "), so your text stays on the clipboard: paste it with Ctrl+V.";
  }
  return out;
}

}  // namespace velto_platform::input
