// The inverse text normalisation entry and the whole normalisation stage over arbitrary
// text: no input may crash, hang, overflow or leak, the stage never degrades, and every
// edit of its log points at its own written text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "itn/itn.hpp"
#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/normalize/editlog.hpp"
#include "velto_core/normalize/options.hpp"
#include "velto_core/normalize/stage.hpp"

namespace {

using namespace velto_core;

using velto_base::testing::fuzz_fail;

const normalize::NormalizeOptions& options(bool variant) {
  static const normalize::NormalizeOptions standard = [] {
    config::AppConfig settings;
    settings.vocabulary = {{"kube cuddle", "kubectl"}, {"acme", "ACME"}, {"five", "fifteen"}, {"dot", "period"}};
    settings.snippets = {{"my sig", "Best,\nAnn"}, {"twenty", "20 (twenty)"}};
    return normalize::normalize_options_from_settings(settings);
  }();
  static const normalize::NormalizeOptions other = [] {
    normalize::NormalizeOptions o = standard;
    o.email_without_cue = true;
    o.measure_units_as_words = true;
    o.decimal_leading_zero = false;
    o.pad_hour_12h = true;
    o.uppercase_meridiem = false;
    o.thousands_separator = U'\u202F';
    o.digit_group_separator = U' ';
    return o;
  }();
  return variant ? other : standard;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the option set; the rest is the transcript.
  const bool variant = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  (void)itn::itn_normalize(text);

  const auto out = normalize::stage::run_normalize_stage(text, options(variant));
  if (out.degraded) fuzz_fail("the stage degraded");
  std::size_t previous = 0;
  for (const auto& e : out.edits) {
    if (e.output_range.start < previous) fuzz_fail("edits out of order");
    previous = e.output_range.start;
    if (e.output_range.end > out.text.size() || e.output_range.start > e.output_range.end) fuzz_fail("edit outside the text");
    if (std::string_view(out.text).substr(e.output_range.start, e.output_range.length()) != e.written) {
      fuzz_fail("edit does not point at its written text");
    }
  }
  // Cleanup may hand back anything: the original, the normalised text, or a mix.
  (void)normalize::editlog::reassert_normalized_spans(text, out.edits);
  (void)normalize::editlog::reassert_normalized_spans(out.text, out.edits);
  return 0;
}
