// What the desktop's shortcut services send (KDE's keys and change signals, the portal's list of
// shortcuts and its key signals) as their readers take it: any value of any type, written as
// GVariant text or as the serialised bytes D-Bus carries. No input may crash, hang or leak; a
// value of another type reads as nothing; a key KDE sends that reads as a chord is that chord
// again when written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_platform/hotkeys/kglobalaccel_shortcuts.hpp"
#include "velto_platform/hotkeys/shortcut_answers.hpp"

namespace {

namespace sa = velto_platform::hotkeys;

constexpr const char* kAnswerTypes[] = {"ai", "a(ai)", "(asai)", "(asa(ai))", "(ssx)", "a(sa{sv})", "(osta{sv})", "(oa(sa{sv}))"};

void read_everything(GVariant* v) {
  for (int key : sa::kde_keys(v)) {
    if (auto chord = sa::chord_of_qt_key(key)) {
      const auto again = sa::qt_key_of(*chord);
      if (!again || sa::chord_of_qt_key(*again) != chord) velto_base::testing::fuzz_fail("a KDE key read as a chord writes back as another");
    }
  }
  (void)sa::kde_change(v);
  (void)sa::kde_key_signal(v);
  (void)sa::portal_triggers(v);
  (void)sa::portal_key_signal(v);
  (void)sa::portal_change(v);
}

// A GLib critical is a misuse of a value (reading it as a type it is not): the target fails.
void fail_on_criticals() {
  static const bool installed = [] {
    g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                        velto_base::testing::fuzz_fail(message ? message : "a GLib critical");
                      },
                      nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fail_on_criticals();
  if (size < 1) return 0;
  // The first byte names the type ("0" to "7" in the seeds).
  const char* type = kAnswerTypes[data[0] % std::size(kAnswerTypes)];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  // As text, as a person or a test writes a value (GLib's text reader takes UTF-8 only).
  GVariant* parsed = g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)
                         ? g_variant_parse(G_VARIANT_TYPE(type), body.c_str(), body.c_str() + body.size(), nullptr, nullptr)
                         : nullptr;
  if (parsed) {
    // The text reader's value is ours already (not floating).
    read_everything(parsed);
    g_variant_unref(parsed);
  }
  // As D-Bus carries it: bytes that need not be in normal form.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GVariant* wire = g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE);
  g_variant_ref_sink(wire);
  read_everything(wire);
  g_variant_unref(wire);
  g_bytes_unref(bytes);
  return 0;
}
