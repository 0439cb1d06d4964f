#pragma once
// The meeting-audio check: listens to the system's output for a moment and says whether the
// meeting's system track would carry sound.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <string_view>

#include "velto_core/capture/track_capture.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::live {

enum class MeetingAudioVerdict : std::uint8_t { OpenFailed, NoPackets, AllZero, Signal };
std::string_view meeting_audio_verdict_name(MeetingAudioVerdict verdict);

// `opened`: the capture gave packet statistics; `peak`: the largest absolute sample heard.
MeetingAudioVerdict decide_meeting_audio(bool opened, std::uint64_t packets, float peak);

inline constexpr const char* kFinishRecordingFirst = "Finish the meeting or dictation first.";
inline constexpr const char* kOutputSentNoAudio = "The sound output device sent no audio.";
inline constexpr std::chrono::milliseconds kMeetingAudioListen{2500};

// Blocking: captures the system's output through `host` for `listen`.
[[nodiscard]] std::expected<MeetingAudioVerdict, std::string> listen_to_meeting_audio(velto_core::capture::AudioHostPtr host,
                                                                                       velto_core::capture::TrackSelection selection,
                                                                                       std::chrono::milliseconds listen);

// The command: refuses while anything records, else listens and remembers whether sound came.
[[nodiscard]] std::expected<void, std::string> test_meeting_audio(shell::App& app, std::chrono::milliseconds listen = kMeetingAudioListen);

// Whether the last check of this run heard sound; none before the first.
std::optional<bool> meeting_audio_heard();

}  // namespace velto_app_lib::meeting::live
