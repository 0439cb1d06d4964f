// For the compositor tests: prints the first editable text of the program with the given process
// id, as AT-SPI reads it: "F " (it has the keyboard focus) or "- ", then its text. Nothing when
// the program has none. It runs in the test's desktop session, so that libatspi, which keeps one
// connection for its process, reaches that session's accessibility bus.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

struct Entry {
  std::string text;
  bool found = false;
  bool focused = false;
};

namespace {

// The first editable text under `a`: what it holds and whether it has the keyboard focus.
Entry editable_text(AtspiAccessible* a, int depth) {
  if (!a || depth > 30) return {};
  GError* e = nullptr;
  if (AtspiEditableText* editable = atspi_accessible_get_editable_text_iface(a)) {
    g_object_unref(editable);
    if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
      Entry out;
      out.found = true;
      if (AtspiStateSet* states = atspi_accessible_get_state_set(a)) {
        out.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        g_object_unref(states);
      }
      gchar* t = atspi_text_get_text(text, 0, -1, &e);
      g_clear_error(&e);
      g_object_unref(text);
      out.text = t ? t : "";
      g_free(t);
      return out;
    }
  }
  const int n = atspi_accessible_get_child_count(a, &e);
  g_clear_error(&e);
  for (int i = 0; i < n; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &e);
    g_clear_error(&e);
    Entry t = editable_text(child, depth + 1);
    if (child) g_object_unref(child);
    if (t.found) return t;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto pid = static_cast<guint>(std::strtoul(argv[1], nullptr, 10));
  if (atspi_init() > 1) return 1;
  AtspiAccessible* desktop = atspi_get_desktop(0);
  GError* e = nullptr;
  const int n = atspi_accessible_get_child_count(desktop, &e);
  g_clear_error(&e);
  Entry found;
  for (int i = 0; i < n && !found.found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
    g_clear_error(&e);
    if (!app) continue;
    if (atspi_accessible_get_process_id(app, &e) == pid) found = editable_text(app, 0);
    g_clear_error(&e);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  if (found.found) std::printf("%c %s", found.focused ? 'F' : '-', found.text.c_str());
  return 0;
}
