#pragma once
// What one text delivery came to, as the dictation's trace and the user's notice see it: typed
// in, left on the clipboard (the paste keys failed), or not delivered at all.
#include <expected>
#include <string>

#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/inject.hpp"

namespace velto_core::pipeline_runner {

using InjectionForm = decltype(InjectionResult::form);

// A paste whose keys failed leaves the text on the clipboard; anything else undelivered failed.
InjectionForm injection_form_of(const std::expected<void, inject::InjectError>& delivered);

// The log form: "pasted", "clipboard (cause: reason)" or "failed (error)".
std::string injection_form_text(const InjectionForm& form);

}  // namespace velto_core::pipeline_runner
