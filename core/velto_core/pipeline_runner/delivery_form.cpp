/*
 * Sorts the result of a text delivery into pasted, left on the clipboard or failed, and renders
 * that verdict as one log phrase.
 */
#include "velto_core/pipeline_runner/delivery_form.hpp"

#include <fmt/format.h>

namespace velto_core::pipeline_runner {

InjectionForm injection_form_of(const std::expected<void, inject::InjectError>& delivered) {
  if (delivered) return InjectPasted{};
  const auto& e = delivered.error();
  // Both conditions must hold: a failed paste that did not leave its text on the clipboard counts
  // as failed, because the user has nothing to paste by hand.
  if (const auto* p = std::get_if<inject::PasteFailed>(&e); p && p->text_left_on_clipboard) {
    return InjectClipboardFallback{p->message, p->keys_unavailable ? trace::ClipboardFallbackCause::AccessibilityOff
                                                                   : trace::ClipboardFallbackCause::PasteKeystrokeFailed};
  }
  return InjectFailed{inject::inject_error_message(e)};
}

std::string injection_form_text(const InjectionForm& form) {
  if (std::holds_alternative<InjectPasted>(form)) return "pasted";
  if (const auto* c = std::get_if<InjectClipboardFallback>(&form)) {
    return fmt::format("clipboard ({}: {})", trace::name_of(c->cause), c->message);
  }
  // std::get throws on any other alternative, so a new form needs its own branch above.
  return fmt::format("failed ({})", std::get<InjectFailed>(form).message);
}

}  // namespace velto_core::pipeline_runner
