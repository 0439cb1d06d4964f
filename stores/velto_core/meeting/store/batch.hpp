#pragma once
// A meeting's transcript rows read for one optimistic edit (also the meeting's timeline in
// memory), the seq counter they share, and the orders the transcript is read in.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/store/transcript_view.hpp"

namespace velto_core::meeting::store {

// The next free seq of a meeting, shared by a batch and every copy of it.
using SeqCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

struct UtteranceBatch {
  std::string meeting_id;
  SeqCounter next_seq;
  std::vector<Utterance> utterances;  // by track, then start of samples
  std::vector<Revision> revisions;    // as read, then those applied to the batch
  std::map<std::uint64_t, std::uint32_t> base_revisions;  // seq to revision of every row read

  // A fresh seq for a new row (fetch-and-add).
  std::uint64_t take_seq() const { return next_seq->fetch_add(1); }
};

// The meeting id and a counter that starts above every seq the rows, the revisions and the
// revisions' parts use (and above `also`, seqs of rows that could not be read); 1 when none,
// and 1 again when the largest is the largest u64.
std::pair<std::string, SeqCounter> seq_counter_from_rows(std::string_view meeting_id, const std::vector<Utterance>& utterances,
                                                          const std::vector<Revision>& revisions,
                                                          const std::vector<std::uint64_t>& also = {});

// The batch over the rows: base revisions from every row (a later repeated seq wins), rows
// stably sorted by track then start of samples, revisions in the order given.
UtteranceBatch utterance_batch_new(std::pair<std::string, SeqCounter> counter, std::vector<Utterance> utterances,
                                   std::vector<Revision> revisions);

// Transcript order: start of host_ms, then track (microphone first), then seq; stable.
std::vector<std::reference_wrapper<const Utterance>> utterances_in_order(const std::vector<Utterance>& utterances);
std::vector<std::reference_wrapper<const UtteranceRowView>> utterances_in_order(std::span<const UtteranceRowView> utterances);
std::vector<UtteranceId> utterances_sorted_copy(const std::vector<Utterance>& utterances);

// The system speaker labels ("sys-" and a number) the attributed and corrected utterances
// name, in transcript order of first appearance, each once.
std::vector<std::string> system_speaker_labels_in_order(const std::vector<Utterance>& utterances);
std::vector<std::string> system_speaker_labels_in_order(std::span<const UtteranceRowView> utterances);

// N for "sys-" followed by a u32 decimal N (one leading "+" allowed); none for anything else
// and for N = 4294967295, the placeholder of an unidentified speaker.
std::optional<std::uint32_t> system_speaker_index(std::string_view label);

}  // namespace velto_core::meeting::store
