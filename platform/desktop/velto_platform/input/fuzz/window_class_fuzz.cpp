// A window's class names (WM_CLASS, set by any program: instance and class, split at the first
// NUL) as the paste reads them: never crashes, answers one of its three forms, and gives the
// same answer for the names in capitals.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velto_platform/input/terminal_paste.hpp"

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velto_platform::input::FocusedPaste;
  using velto_platform::input::PasteKeys;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\0');
  const std::string_view instance = text.substr(0, cut);
  const std::string_view klass = cut == std::string_view::npos ? std::string_view{} : text.substr(cut + 1);
  const FocusedPaste how = velto_platform::input::paste_for_window_class(instance, klass);
  const bool known = how == FocusedPaste{} || how == FocusedPaste{PasteKeys::ShiftInsert, true} ||
                     how == FocusedPaste{PasteKeys::ControlShiftV, false};
  if (!known) {
    std::fprintf(stderr, "an unexpected paste form\n");
    std::abort();
  }
  if (velto_platform::input::paste_for_window_class(upper_ascii(instance), upper_ascii(klass)) != how) {
    std::fprintf(stderr, "the answer depends on the names' case\n");
    std::abort();
  }
  return 0;
}
