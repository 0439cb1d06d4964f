#pragma once
// The repair pass: stretches whose live text is missing or damaged are decoded again from the
// audio at rest with a fresh stream of the meeting model and stored as repair revisions.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_core/meeting/passes/revisions.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/meeting/tracks/manifest.hpp"
#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::meeting::passes {

// A fresh stream of the meeting's loaded streaming model.
using StreamOpener = std::function<std::expected<std::unique_ptr<velto_asr::StreamingAsrEngine>, velto_asr::AsrError>()>;

struct DecodeRequest {
  MeetingTrack track = MeetingTrack::Microphone;
  Range range;
};

struct DecodedStretch {
  std::string raw_text;
  std::string text;
  store::NormalizeFacts normalize;
  std::vector<Range> unrecoverable;
  std::uint64_t start = 0;
  std::uint64_t read_end = 0;
  std::uint64_t samples_read = 0;
  std::optional<std::string> note;
};

// Lower case, words joined by single spaces.
std::string fold_for_compare(std::string_view text);

struct FinalizeCheck {
  std::string tail;
  std::optional<std::string> note;
};
// What the final transcript adds to the text the stream's partial results already gave.
FinalizeCheck check_finalize_stream(std::string_view fed, std::string_view final_text);

[[nodiscard]] std::expected<DecodedStretch, std::string> redecode_span(const DecodeRequest& request, const tracks::SpoolAtRest& spool,
                                                                       const StreamOpener& open_stream,
                                                                       const normalize::NormalizeOptions& normalize);

using Redecode = std::function<std::expected<DecodedStretch, std::string>(const DecodeRequest&)>;

// One span's repair with the store's moved-row check (at most 3 attempts). Adds the references
// of attributed utterances whose samples moved to `settle` (each once) and answers whether the
// span's revisions were stored.
bool store_repair_span(store::MeetingStore& meetings, std::string_view meeting_id, const RepairSpan& span, const Redecode& redecode,
                       const AnchorTables& anchors, std::string_view decode_failure_message, std::vector<UtteranceId>& settle);

struct RepairPassInput {
  std::string meeting_id;
  store::MeetingStoreHandle store;
  AnchorTables anchors;
  std::vector<RepairSpan> spans;
  bool microphone_feed_finished = true;
  bool system_feed_finished = true;
  bool writer_drained = true;
  tracks::SpoolAtRest spool;
  StreamOpener open_stream;
  normalize::NormalizeOptions normalize;
};

// The number of spans stored; the references for the refine are appended to `settle`.
std::uint64_t run_repair_pass(RepairPassInput input, std::vector<UtteranceId>& settle);

}  // namespace velto_core::meeting::passes
