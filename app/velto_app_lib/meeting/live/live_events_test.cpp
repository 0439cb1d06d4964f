/*
 * Fixes the exact text the pages receive: the JSON of each payload and the four refusal sentences.
 * The records are built by hand and compared as whole strings, so a renamed, reordered or missing
 * key fails just as a wrong value does. No app is needed, since only the serialising and the
 * lookups are exercised.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "velto_app_lib/meeting/live/live_events.hpp"
#include "velto_base/testing/record_text.hpp"

namespace velto_app_lib::meeting::live {
namespace {

using velto_base::testing::record_text;

TEST(LiveEvents, PayloadsWriteEveryKeyInOrder) {
  // The fields are filled by position, so a field added in the middle of a record shifts these
  // values. The empty optionals here must come out as null and not vanish from the text.
  MeetingPhaseEvent quiet{"01HX", std::nullopt, true, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt};
  // Remaining and elapsed time differ on purpose: with 61000 and 25000 a swap of the two shows up
  // in the text.
  MeetingPhaseEvent warned{"01HX", MeetingViewPhase::Paused, true, "No sound.", MeetingWarning{MeetingWarningKind::SystemAudioSilent, std::string(kCantHearTheCall)}, 61'000, 25'000, std::nullopt};
  // The percentage is an 8-bit integer, a type that some writers print as a character; it must
  // appear as the number 40.
  MeetingPhaseEvent notes{"01HX", MeetingViewPhase::Notes, false, std::nullopt, std::nullopt, std::nullopt, 0, std::uint8_t{40}};
  MeetingEndedEvent ended{"01HX", "The meeting ended.", std::nullopt, true, 90'000, 12, 1, {"01HX:3", "01HX:7"}};
  records::SpeakerView speaker{4, "Speaker 1", records::SpeakerBand::Identified, "Ann", "Ann B", "p1", 2, true, 3};
  records::UtteranceView row{"01HX:2", records::TrackKind::Loopback, 1000, 500, "Speaker 1", false, true, std::nullopt, std::nullopt, 0, "Hi"};
  records::GapView gap{records::TrackKind::Microphone, records::GapKind::CaptureLoss, 500, 1000, records::GapRepair::Pending};
  const std::pair<std::string, std::string> cases[] = {
      {record_text(quiet),
       R"({"meetingId":"01HX","phase":null,"live":true,"banner":null,"warning":null,"remainingMs":null,"elapsedMs":0,"notesPercent":null})"},
      {record_text(warned),
       R"({"meetingId":"01HX","phase":"paused","live":true,"banner":"No sound.","warning":{"kind":"system_audio_silent","short":"Can't hear the call"},"remainingMs":61000,"elapsedMs":25000,"notesPercent":null})"},
      {record_text(notes),
       R"({"meetingId":"01HX","phase":"notes","live":false,"banner":null,"warning":null,"remainingMs":null,"elapsedMs":0,"notesPercent":40})"},
      {record_text(ended),
       R"({"meetingId":"01HX","banner":"The meeting ended.","salvageTranscript":null,"storeSettled":true,"durationMs":90000,"utteranceCount":12,"gapCount":1,"stalePartialIds":["01HX:3","01HX:7"]})"},
      {record_text(speaker),
       R"({"localId":4,"label":"Speaker 1","band":"identified","displayName":"Ann","linkName":"Ann B","linkPersonId":"p1","turns":2,"remembered":true,"voiceprints":3})"},
      {record_text(records::MeetingTranscriptEvent::of(row)),
       R"({"kind":"utterance","row":{"id":"01HX:2","track":"loopback","atMs":1000,"durationMs":500,"label":"Speaker 1","provisional":false,"partial":true,"displayName":null,"linkName":null,"revision":0,"text":"Hi"}})"},
      {record_text(records::MeetingTranscriptEvent::of(gap)),
       R"({"kind":"gap","gap":{"track":"microphone","kind":"capture_loss","atMs":500,"lengthMs":1000,"repair":"pending"}})"},
      {meeting_start_refused_json({"The meeting speech model isn't downloaded yet.", RefusalExit::Models}),
       R"({"sentence":"The meeting speech model isn't downloaded yet.","exit":"models"})"},
  };
  // EXPECT rather than ASSERT lets the remaining payloads be checked after one has failed.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(LiveEvents, RefusalSentences) {
  const std::pair<MeetingRefusalKind, const char*> cases[] = {
      {MeetingRefusalKind::Wiping, "Velto is removing your data. Try again when it has finished."},
      {MeetingRefusalKind::AnotherMeeting, "A meeting is already being recorded."},
      {MeetingRefusalKind::DictationInFlight, "A dictation is in progress. Try again in a moment."},
      {MeetingRefusalKind::AsrBusy, "Transcription is busy. Try again in a moment."},
  };
  for (const auto& [kind, sentence] : cases) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(meeting_refusal_text(kind), (MeetingStartRefusal{sentence, RefusalExit::Dismiss})) << refusal_kind_name(kind);
    // Doubled braces give single ones in fmt. The sentence goes in unescaped, which holds as long
    // as no sentence contains a double quote or a backslash.
    EXPECT_EQ(meeting_start_refused_json(meeting_refusal_text(kind)), fmt::format(R"({{"sentence":"{}","exit":"dismiss"}})", sentence));
  }
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
