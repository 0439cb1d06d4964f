// The interface's readers: named values, the setup signal, the own server's credential and the
// credits, each with the exact text a refusal carries.
#include <gtest/gtest.h>

#include <string>

#include "velto_app_lib/records/choices.hpp"
#include "velto_app_lib/records/credits.hpp"
#include "velto_app_lib/records/local_profile_records.hpp"
#include "velto_app_lib/records/own_server_credential.hpp"
#include "velto_app_lib/records/release_feature.hpp"
#include "velto_app_lib/records/setup_signal.hpp"

namespace velto_app_lib::records {
namespace {

namespace tel = velto_core::telemetry;

// A text that does not parse marks the test as failed and then carries on with an empty value.
// ASSERT_TRUE is no option here, because it returns without a value and so works only in void
// functions.
json::Value value_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value{};
}

// Reduces a result to one string so that accepted and refused input fit in the same table. Success
// is only "ok": what was read is not compared.
template <class T>
std::string outcome(const json::Result<T>& r) {
  return r ? std::string("ok") : r.error().message;
}

// Adds the canonical name on success, so an alternative spelling shows what it was mapped to:
// "open_ai" gives "ok openai".
template <class E>
std::string choice_outcome(std::string_view text) {
  auto r = read_choice<E>(value_of(text));
  return r ? "ok " + std::string(choice_name(*r)) : r.error().message;
}

// Pins down the two accepted forms, a name or a map with that name as its single key, for several
// choice types, together with the full list of names a refusal prints. Adding or reordering a
// choice that appears in such a list changes the expected text here.
TEST(InterfaceChoices, ReadByNameOrSingleKeyMapAndWriteTheCanonicalName) {
  struct Case {
    std::string got, want;
  };
  // The calls run while the array is being built, so each row already holds its outcome. In a map
  // the value must be null: {"thirty_days":1} is refused as "expected unit", while an empty or
  // two-key map is refused as a whole. Matching is case-sensitive, as the "OpenAI" and "CUDA" rows
  // show.
  const Case cases[] = {
      {choice_outcome<CleanupMode>(R"("local")"), "ok local"},
      {choice_outcome<CleanupMode>(R"({"local":null})"), "ok local"},
      {choice_outcome<CleanupMode>(R"("fast")"), "unknown variant `fast`, expected one of `off`, `local`, `cloud`, `own_server`"},
      {choice_outcome<CleanupMode>("3"), "invalid type: integer `3`, expected string or map"},
      {choice_outcome<CleanupMode>("null"), "invalid type: null, expected string or map"},
      {choice_outcome<CleanupMode>("[\"local\"]"), "invalid type: sequence, expected string or map"},
      {choice_outcome<CleanupProvider>(R"("open_ai")"), "ok openai"},
      {choice_outcome<CleanupProvider>(R"("OpenAI")"),
       "unknown variant `OpenAI`, expected one of `open_router`, `openrouter`, `open_ai`, `openai`, `anthropic`"},
      {choice_outcome<SystemPane>(R"("meetingAudio")"), "ok meetingAudio"},
      {choice_outcome<SystemPane>(R"("calendar")"),
       "unknown variant `calendar`, expected one of `microphone`, `accessibility`, `notifications`, `meetingAudio`, "
       "`calendars`, `keyboard`, `storage`"},
      {choice_outcome<SetupStep>(R"("mode")"),
       "unknown variant `mode`, expected one of `welcome`, `dictation_and_meetings`, `models`, `keys`, `try_it`, "
       "`how_to_use`"},
      {choice_outcome<HoldToTalkKey>(R"("")"),
       "unknown variant ``, expected one of `fn`, `right_ctrl`, `right_alt`, `numpad_enter`"},
      {choice_outcome<MeetingAudioRetention>(R"({"thirty_days":null})"), "ok thirty_days"},
      {choice_outcome<MeetingAudioRetention>(R"({"thirty_days":1})"), "invalid type: integer `1`, expected unit"},
      {choice_outcome<MeetingAudioRetention>("{}"), "invalid value: map, expected map with a single key"},
      {choice_outcome<MeetingAudioRetention>(R"({"thirty_days":null,"ninety_days":null})"),
       "invalid value: map, expected map with a single key"},
      {choice_outcome<ComputeBackend>(R"("CUDA")"),
       "unknown variant `CUDA`, expected one of `cpu`, `vulkan`, `metal`, `cuda`, `rocm`"},
      {choice_outcome<ComputeBackend>(R"({"cuda":null})"), "ok cuda"},
      {choice_outcome<SpeedVerdict>(R"({"stays":null})"), "ok stays"},
      {choice_outcome<AppPage>(R"("settings_about")"), "ok settings_about"},
      {choice_outcome<FeatureIcon>(R"("calendar")"), "ok calendar"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Flattens a signal to its kind and the numeric values of its enums. The expected strings
// therefore depend on enumerator order: "step 2 0" is screen models, third in its list after
// welcome and dictation_and_meetings, with event reached, first in its own.
std::string signal_outcome(std::string_view text) {
  auto r = read_setup_signal(value_of(text));
  if (!r) return r.error().message;
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        // if constexpr is needed because the alternatives have different members: the branches not
        // taken are discarded for each type, where a plain if would have to compile them all.
        if constexpr (std::is_same_v<S, tel::SetupSignal::Step>) {
          return "step " + std::to_string(int(s.screen)) + " " + std::to_string(int(s.event));
        } else if constexpr (std::is_same_v<S, tel::SetupSignal::Try>) {
          return "try " + std::to_string(int(s.result));
        } else if constexpr (std::is_same_v<S, tel::SetupSignal::Permission>) {
          return "permission " + std::to_string(int(s.permission)) + " " + std::to_string(int(s.state));
        } else {
          // Takes whatever is not Step, Try or Permission. A further alternative in the variant
          // would land here and compile only if it also had tier and result.
          return "download " + std::to_string(int(s.tier)) + " " + std::to_string(int(s.result));
        }
      },
      r->value);
}

// Covers both shapes of the record, the object and the array, and which complaint wins when
// several things are wrong.
TEST(SetupSignalReader, ReadsTheTaggedRecordInNameOrder) {
  struct Case {
    std::string_view in, want;
  };
  // Members that belong to another kind are ignored, even with a wrong type, as with "tier":5 on a
  // step, and the kind may come last. A field's value may be a single-key map, but the kind must
  // be a string. In arrays the length counts the elements after the kind: ["step","welcome"] has
  // length 1 where 2 are needed, and one element too many is refused too. The names are not those
  // of SystemPane: here it is meeting_audio, there meetingAudio.
  const Case cases[] = {
      {R"({"event":"reached","kind":"step","screen":"models","tier":5})", "step 2 0"},
      {R"({"kind":"try","result":"recovered_manually","screen":"x"})", "try 3"},
      {R"({"result":"short_on_space","tier":"meeting_notes","kind":"download"})", "download 2 4"},
      {R"({"kind":"download","tier":"meeting_notes","result":{"ready":null}})", "download 2 0"},
      {R"({"kind":"permission","permission":"meeting_audio"})", "missing field `state`"},
      {R"({"kind":"permission","permission":"meetingAudio","state":"granted"})",
       "unknown variant `meetingAudio`, expected one of `microphone`, `accessibility`, `meeting_audio`"},
      {R"({"kind":"Step","screen":"models","event":"next"})",
       "unknown variant `Step`, expected one of `step`, `try`, `permission`, `download`"},
      {R"({"kind":{"step":null},"screen":"models","event":"next"})", "invalid type: map, expected variant identifier"},
      {R"({"screen":"models","event":"next"})", "missing field `kind`"},
      // A wrong kind first, then fields in name order: `event` sorts before `screen`.
      {R"({"kind":"step","screen":"skipped","event":"welcome"})",
       "unknown variant `welcome`, expected one of `reached`, `next`, `back`, `later`, `resumed`, `skipped`"},
      {R"({"kind":"step","screen":"nope"})",
       "unknown variant `nope`, expected one of `welcome`, `dictation_and_meetings`, `models`, `keys`, `try_it`, "
       "`how_to_use`"},
      {R"(["try","no_speech"])", "try 4"},
      {R"(["step","welcome"])", "invalid length 1, expected struct variant SetupSignal::Step with 2 elements"},
      {R"(["try"])", "invalid length 0, expected struct variant SetupSignal::Try with 1 element"},
      {R"(["try","failed","skipped"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["step","welcome","next","back"])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `kind`"},
      {"null", "invalid type: null, expected internally tagged enum SetupSignal"},
      {R"("step")", "invalid type: string \"step\", expected internally tagged enum SetupSignal"},
  };
  // The input is appended to a failure, which identifies the row.
  for (const auto& c : cases) EXPECT_EQ(signal_outcome(c.in), c.want) << c.in;
}

// Checks the reader's result and its refusals, then that the writer drops the key.
TEST(OwnServerCredentialReader, ReadsTheKindAndKeepsTheKeyOutOfEveryText) {
  struct Case {
    std::string_view in, want;
  };
  // "ok" is followed by the kind's number and the secret, so "ok 1 " ends in a space: the kind is
  // UseSaved and the secret, though present in the first row's input, was not kept. Unknown
  // members are skipped, and the secret may come before the kind.
  const Case cases[] = {
      {R"({"kind":"useSaved","secret":"sk-1"})", "ok 1 "},
      {R"({"kind":"useSaved"})", "ok 1 "},
      {R"({"a":1,"kind":"none","b":[2]})", "ok 0 "},
      {R"({"secret":"sk-2","kind":"replace"})", "ok 2 sk-2"},
      {R"({"kind":"replace"})", "missing field `secret`"},
      {R"({"secret":"sk-3"})", "missing field `kind`"},
      {R"({"kind":"Replace","secret":"sk-4"})", "unknown variant `Replace`, expected one of `none`, `useSaved`, `replace`"},
      {R"({"kind":"none","kind":"none"})", "duplicate field `kind`"},
      {R"({"kind":"replace","secret":"sk-5","secret":"sk-6"})", "duplicate field `secret`"},
      {R"({"kind":"replace","secret":7})", "invalid type: integer `7`, expected a string"},
      {R"({"kind":7})", "invalid type: integer `7`, expected variant identifier"},
      {R"(["replace","sk-7"])", "ok 2 sk-7"},
      {"[]", "missing field `kind`"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum OwnServerCredential"},
  };
  for (const auto& c : cases) {
    auto r = read_own_server_credential(value_of(c.in));
    const std::string got = r ? "ok " + std::to_string(int(r->kind)) + " " + r->secret : r.error().message;
    EXPECT_EQ(got, c.want) << c.in;
    // The string keys in the table share this prefix, so one search covers them. The comparison
    // above already fixes the exact text; this one also catches an expected text that was itself
    // changed to include a key.
    if (!r) { EXPECT_EQ(got.find("sk-"), std::string::npos) << got; }
  }
  json::Writer w;
  // Written with a key in place, so its absence from the output is the writer's doing and not the
  // result of an empty secret.
  OwnServerCredentialCodec::write(w, OwnServerCredential{OwnServerCredential::Kind::Replace, "sk-8"});
  EXPECT_EQ(*std::move(w).finish(), R"({"kind":"replace"})");
}

// Starts with the credits document the program carries, then tries small hand-written rows. The
// first half depends on that document's content, so editing the credits can require a change here.
TEST(CreditsReader, TheCarriedDocumentReadsAndRowsFollowTheirForm) {
  auto doc = read_credits_document(credits_document());
  // ASSERT, not EXPECT, because the lines below dereference the result.
  ASSERT_TRUE(doc) << doc.error().text();
  EXPECT_FALSE(doc->models.empty());
  EXPECT_FALSE(doc->software.empty());
  int shorts = 0;
  // Iterates over pointers to the two lists, so neither is copied.
  for (const auto* list : {&doc->models, &doc->software}) {
    for (const auto& row : *list) {
      // has_value() adds 0 or 1, so shorts ends as the number of rows in both lists that have a
      // short licence name.
      shorts += row.license_short.has_value();
      // The closed set of licence text names. A credit that uses another name fails here until the
      // name is added, and the message gives the row's name.
      EXPECT_TRUE(row.text == "MIT" || row.text == "Apache-2.0" || row.text == "CC-BY-4.0" || row.text == "MPL-2.0" ||
                  row.text == "NVIDIA-Open-Model-License")
          << row.name;
    }
  }
  EXPECT_EQ(shorts, 2);
  EXPECT_TRUE(credits_document().ends_with("}\n"));

  struct Case {
    std::string_view in, want;
  };
  // An object may leave out the notice and may carry unknown members such as version. An array
  // must have all six elements, with null for the absent ones, so five are refused. When both name
  // and job are missing, name is the one reported.
  const Case cases[] = {
      {"[]", "ok"},
      {R"([{"name":"a","job":"b","license":"MIT","text":"MIT","notice":null,"version":"1"}])", "ok"},
      {R"([["a","b","MIT",null,"MIT",null]])", "ok"},
      {R"([["a","b","MIT",null,"MIT"]])", "invalid length 5, expected struct CreditSource with 6 elements"},
      {R"([{"name":"a","job":"b","license":"MIT"}])", "missing field `text`"},
      {R"([{"license":"MIT","text":"MIT"}])", "missing field `name`"},
      {R"([{"name":"a","name":"a","job":"b","license":"MIT","text":"MIT"}])", "duplicate field `name`"},
      {R"([3])", "invalid type: integer `3`, expected struct CreditSource"},
      {R"({"models":[]})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_credit_source(value_of(c.in))), c.want) << c.in;
  // The reply's key spelling is no alternative name of the document's.
  auto camel = read_credit_source(value_of(R"([{"name":"a","job":"b","license":"MIT","licenseShort":"M","text":"MIT"}])"));
  // Reading succeeds because licenseShort is skipped as an unknown member. The assertion also
  // guards the element access that follows.
  ASSERT_TRUE(camel);
  EXPECT_EQ((*camel)[0].license_short, std::nullopt);
}

// Covers the readers for machine facts, adapters, backend probes and stored verdicts, then a round
// trip of the verdict file and the comparison of machine facts.
TEST(LocalProfileReaders, MachineFactsProbesAndStoredVerdicts) {
  struct Case {
    std::string got, want;
  };
  // ram_gb may be missing from an object, but the array form needs all four elements. 4294967296
  // is 2^32, one above the largest u32, and is refused as a value, whereas 16.0 is refused as a
  // type although it is whole. Likewise -1 is a bad value for a u64 and 12.5 a bad type. A
  // verdict's key may be an array of five, but the entry around it must be an object.
  const Case cases[] = {
      {outcome(read_machine_facts(value_of(R"({"apple_silicon":false,"adapters":[]})"))), "ok"},
      {outcome(read_machine_facts(value_of(R"({"adapters":[]})"))), "missing field `apple_silicon`"},
      {outcome(read_machine_facts(value_of(R"({"apple_silicon":true})"))), "missing field `adapters`"},
      {outcome(read_machine_facts(value_of(R"([false,[],null,16])"))), "ok"},
      {outcome(read_machine_facts(value_of(R"([false,[]])"))), "invalid length 2, expected struct MachineFacts with 4 elements"},
      {outcome(read_machine_facts(value_of(R"({"apple_silicon":false,"adapters":[],"ram_gb":4294967296})"))),
       "invalid value: integer `4294967296`, expected u32"},
      {outcome(read_machine_facts(value_of(R"({"apple_silicon":false,"adapters":[],"ram_gb":16.0})"))),
       "invalid type: floating point `16.0`, expected u32"},
      {outcome(read_gpu_adapters(value_of(R"([{"dedicated_mib":8192,"software":false,"extra":{"a":1}}])"))), "ok"},
      {outcome(read_gpu_adapters(value_of(R"([{"dedicated_mib":8192}])"))), "missing field `software`"},
      {outcome(read_backend_probe(value_of(R"({"backend":"cpu"})"))), "ok"},
      {outcome(read_backend_probe(value_of(R"({"device":"gpu0"})"))), "missing field `backend`"},
      {outcome(read_backend_probe(value_of(R"({"backend":{"cuda":1}})"))), "invalid type: integer `1`, expected unit"},
      {outcome(read_stored_verdicts(value_of("[]"))), "ok"},
      {outcome(read_stored_verdicts(value_of(
           R"([{"key":["m","cleanup/v3","cpu",null,"b11382"],"verdict":{"stays":null},"note":{"x":[1]}}])"))),
       "ok"},
      {outcome(read_stored_verdicts(value_of(R"([{"key":["m","p","cpu","b11382"],"verdict":"meets"}])"))),
       "invalid length 4, expected struct SpeedCheckKey with 5 elements"},
      {outcome(read_stored_verdicts(value_of(R"([["k","meets"]])"))), "invalid type: sequence, expected struct StoredVerdict"},
      {outcome(read_stored_verdicts(value_of(R"([{"key":["m","p","cpu",null,"r"],"verdict":"Meets"}])"))),
       "unknown variant `Meets`, expected one of `meets`, `cleanup_to_small`, `move_up`, `stays`"},
      // The times are looked at after the key and verdict are whole.
      {outcome(read_stored_verdicts(value_of(R"([{"short_ms":12.5,"verdict":"meets"}])"))), "missing field `key`"},
      {outcome(read_stored_verdicts(value_of(R"([{"short_ms":12.5,"key":["m","p","cpu",null,"r"],"verdict":"meets"}])"))),
       "invalid type: floating point `12.5`, expected u64"},
      {outcome(read_stored_verdicts(value_of(R"([{"long_ms":-1,"key":["m","p","cpu",null,"r"],"verdict":"meets"}])"))),
       "invalid value: integer `-1`, expected u64"},
      {outcome(read_stored_verdicts(value_of(R"([{"long_ms":1,"long_ms":2,"key":["m","p","cpu",null,"r"],"verdict":"meets"}])"))),
       "duplicate field `long_ms`"},
      {outcome(read_stored_verdicts(value_of("{}"))), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

  // Leaves the device and the second time empty on purpose, so that the text below shows how
  // absent values are written.
  const std::vector<StoredVerdict> stored = {
      {{"glimra-2b", "cleanup/v3", LocalBackend::Vulkan, std::nullopt, "b11382"}, SpeedVerdict::MoveUp, 120, std::nullopt}};
  const std::string file = write_stored_verdicts(stored);
  // Compares the whole text, so member order counts as well. The key is written as an object with
  // names although the reader also takes an array, and absent values appear as null.
  EXPECT_EQ(file, R"([{"key":{"model":"glimra-2b","prompt":"cleanup/v3","backend":"vulkan","device":null,"runtime":"b11382"},)"
                  R"("verdict":"move_up","short_ms":120,"long_ms":null}])");
  auto back = read_stored_verdicts(value_of(file));
  ASSERT_TRUE(back);
  // Reading the written text must give back an equal list, empty optionals included.
  EXPECT_EQ(*back, stored);

  auto a = read_machine_facts(value_of(R"({"apple_silicon":false,"adapters":[{"dedicated_mib":1,"software":false},)"
                                       R"({"dedicated_mib":2,"software":true}]})"));
  // The same two adapters as in a, listed the other way round.
  auto b = read_machine_facts(value_of(R"({"apple_silicon":false,"adapters":[{"dedicated_mib":2,"software":true},)"
                                       R"({"dedicated_mib":1,"software":false}]})"));
  ASSERT_TRUE(a && b);
  // Adapter order is part of equality: the same hardware reported in another order counts as
  // different facts.
  EXPECT_NE(*a, *b);
}

// Reads each text and writes the result again, so the expected string is either the normalised
// JSON or the refusal.
TEST(ReleaseFeatureReader, TakesIconAndPaneAsTheyCome) {
  struct Case {
    std::string_view in, want;
  };
  // icon accepts nested JSON and pane an unknown name, and both come out unchanged; absent ones
  // are written as null and the unknown member x is dropped. In the array form the last element
  // may be left out: three elements are enough, two are refused with a message that speaks of 4,
  // and a fifth gives "trailing characters".
  const Case cases[] = {
      {R"([{"title":"T","body":"B"}])", R"([{"icon":null,"title":"T","body":"B","pane":null}])"},
      {R"([{"icon":[1,{"a":2.5}],"title":"T","body":"B","pane":"nowhere","x":1}])",
       R"([{"icon":[1,{"a":2.5}],"title":"T","body":"B","pane":"nowhere"}])"},
      {R"([[null,"Title","Body"]])", R"([{"icon":null,"title":"Title","body":"Body","pane":null}])"},
      {R"([[null,"Title"]])", "invalid length 2, expected struct ManifestFeature with 4 elements"},
      {R"([[null,"T","B",null,5]])", "trailing characters"},
      {R"([{"title":"T"}])", "missing field `body`"},
      {R"([{"title":"T","title":"U","body":"B"}])", "duplicate field `title`"},
      {R"([7])", "invalid type: integer `7`, expected struct ManifestFeature"},
      {"[]", "[]"},
      {"{}", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_release_feature(value_of(c.in));
    // If writing fails, the text becomes "refused", which no row expects, so such a failure shows
    // up as a mismatch.
    std::string got = r ? json::to_text(*r).value_or("refused") : r.error().message;
    EXPECT_EQ(got, c.want) << c.in;
  }
}

}  // namespace
}  // namespace velto_app_lib::records
