// The interface's record readers over arbitrary bytes: the first byte picks the reader, the
// rest is the JSON. No input may crash, hang or leak; a refusal is a non-empty text that never
// carries the own server's typed key; a value read is written back by its canonical name and
// reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/records/credits.hpp"
#include "velto_app_lib/records/local_profile_records.hpp"
#include "velto_app_lib/records/own_server_credential.hpp"
#include "velto_app_lib/records/release_feature.hpp"
#include "velto_app_lib/records/setup_signal.hpp"
#include "velto_base/testing/fuzz_fail.hpp"

namespace {

namespace json = velto_base::json;
namespace rec = velto_app_lib::records;

using velto_base::testing::fuzz_fail;

template <class E>
void choice_round_trip(const json::Value& v) {
  auto r = rec::read_choice<E>(v);
  if (!r) {
    if (r.error().message.empty()) fuzz_fail("an empty refusal");
    return;
  }
  const auto name = rec::choice_name(*r);
  auto again = rec::choice_from_name<E>(name);
  if (!again || *again != *r) fuzz_fail("a canonical name does not read back: " + std::string(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto value = json::parse(text);
  if (!value) return 0;
  switch (pick % 11) {
    case 0: choice_round_trip<rec::CleanupProvider>(*value); break;
    case 1: choice_round_trip<rec::SystemPane>(*value); break;
    case 2: choice_round_trip<rec::ComputeBackend>(*value); break;
    case 3: choice_round_trip<rec::AppPage>(*value); break;
    case 4: {
      auto r = rec::read_setup_signal(*value);
      if (!r && r.error().message.empty()) fuzz_fail("an empty setup signal refusal");
      break;
    }
    case 5: {
      auto r = rec::read_own_server_credential(*value);
      if (r) break;
      // The typed key must not shape the refusal: with every key text swapped for another,
      // the refusal reads the same.
      if (value->is_object()) {
        json::Value swapped = *value;
        for (auto& m : swapped.mutable_members()) {
          if (m.key == "secret" && m.value.is_string()) m.value = json::Value::string("other text");
        }
        auto again = rec::read_own_server_credential(swapped);
        if (again || again.error().message != r.error().message) fuzz_fail("a refusal depends on the typed key: " + r.error().message);
      }
      break;
    }
    case 6: {
      auto r = rec::read_credit_source(*value);
      if (!r) break;
      auto written = json::to_text(*r);
      if (!written) fuzz_fail("the writer refused read rows");
      auto back = json::from_text<std::vector<rec::CreditSource>>(*written);
      if (!back || *back != *r) fuzz_fail("credit rows do not read back: " + *written);
      break;
    }
    case 7: {
      auto r = rec::read_stored_verdicts(*value);
      if (!r) break;
      auto back = json::parse(rec::write_stored_verdicts(*r));
      if (!back) fuzz_fail("stored verdicts are not JSON");
      auto again = rec::read_stored_verdicts(*back);
      if (!again || *again != *r) fuzz_fail("stored verdicts do not read back");
      break;
    }
    case 8: {
      auto r = rec::read_machine_facts(*value);
      if (!r) break;
      auto written = json::to_text(*r);
      if (!written) fuzz_fail("the writer refused machine facts");
      auto again = json::from_text<rec::MachineFacts>(*written);
      if (!again || *again != *r) fuzz_fail("machine facts do not read back: " + *written);
      break;
    }
    case 9: {
      auto r = rec::read_release_feature(*value);
      if (!r) break;
      auto written = json::to_text(*r);
      if (!written) break;  // a non-finite number kept whole has no JSON form
      auto back = json::parse(*written);
      if (!back || !rec::read_release_feature(*back)) fuzz_fail("release features do not read back: " + *written);
      break;
    }
    default: choice_round_trip<rec::MeetingAudioRetention>(*value); break;
  }
  return 0;
}
