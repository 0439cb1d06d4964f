#pragma once
// Written-form rendering: each detected span written in its written form, and the spoken-
// form pass that splices the results into the text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/normalize/detect.hpp"
#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize {

// The spoken-form pass: detection, rendering and one edit per replacement.
PassResult render_spoken_forms(std::string_view text, const NormalizeOptions& options);

}  // namespace velto_core::normalize

namespace velto_core::normalize::render {

struct RenderedSpan {
  std::string written;
  std::optional<std::string> itn_written;
  EditSource source = EditSource::SpokenForm;
};

std::optional<RenderedSpan> render_written_forms(std::string_view text, const std::vector<detect::SpokenToken>& tokens,
                                                 const detect::SpokenSpan& span, const NormalizeOptions& options);

std::string format_grouped(const NormalizeOptions& options, std::uint64_t n);
std::string format_number_value(const detect::Amount& amount, const NormalizeOptions& options);
std::string alnum_core_lowercase(std::string_view word);
std::string_view span_text(std::string_view text, const std::vector<detect::SpokenToken>& tokens,
                           const detect::SpokenSpan& span);

}  // namespace velto_core::normalize::render
