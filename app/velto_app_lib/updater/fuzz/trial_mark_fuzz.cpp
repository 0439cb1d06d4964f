// The update's trial mark over arbitrary bytes: no input may crash, hang or leak, the answer is
// the same each time, and a mark with a start recorded reads back as that start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "velto_app_lib/updater/update_trial.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velto_app_lib::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto a = trial_attempt_from_text(text);
  const auto b = trial_attempt_from_text(text);
  if (a.has_value() != b.has_value()) std::abort();
  if (a && (a->pid != b->pid || a->start_ticks != b->start_ticks || a->since_boot_ms != b->since_boot_ms)) std::abort();
  const auto known = trial_attempt_from_text(R"({"attempt":{"pid":7,"start_ticks":8,"since_boot_ms":9}})");
  if (!known || known->pid != 7 || known->start_ticks != 8 || known->since_boot_ms != 9) std::abort();
  return 0;
}
