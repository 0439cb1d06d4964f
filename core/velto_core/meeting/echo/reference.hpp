#pragma once
// The echo stage's far-end reference: the system track's blocks travel from the system fan to
// the microphone fan's echo stage over a bounded channel, land in a history kept by absolute
// sample index, and a list of missed ranges tells whether reference the stage stepped
// without arrived after all.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_core/meeting/tracks/fan.hpp"

namespace velto_core::meeting::echo {

inline constexpr std::size_t kReferenceChannelBlocks = 4096;
// 65.536 s plus 3 s of reference.
inline constexpr std::uint64_t kReferenceLimit = 1'096'576;
inline constexpr std::size_t kMissedLimit = 8567;

struct ReferenceBlock {
  std::vector<float> samples;
  std::uint64_t index = 0;
  std::uint64_t host_ms = 0;
  std::uint64_t epoch = 0;
  bool synthesized = false;
};

// Shared by the system fan's sender and the microphone fan's stage; each flag is set once by
// one side and read by the other.
struct ReferenceLink {
  std::atomic<std::uint64_t> drops{0};
  std::atomic<bool> reference_finished{false};
  std::atomic<bool> stage_finished{false};
};

// The system track's side: every delivered block is offered, never waiting.
class ReferenceSender final : public tracks::FanReferenceTap {
 public:
  ReferenceSender(velto_base::thread::Sender<ReferenceBlock> tx, std::shared_ptr<ReferenceLink> link)
      : tx_(std::move(tx)), link_(std::move(link)) {}
  void offer(const TrackBlock& block) override;
  void set_epoch(std::uint64_t epoch_ms) override { epoch_ = epoch_ms; }
  void finish() override;
  const std::shared_ptr<ReferenceLink>& link() const { return link_; }
  std::uint64_t epoch() const { return epoch_; }

 private:
  velto_base::thread::Sender<ReferenceBlock> tx_;
  std::shared_ptr<ReferenceLink> link_;
  std::uint64_t epoch_ = 0;
};

// The reference history by absolute sample index, its full capacity allocated up front.
struct ReferenceRing {
  std::vector<float> samples;  // circular, capacity kReferenceLimit
  std::size_t head = 0;        // slot of the oldest retained sample
  std::uint64_t held = 0;
  std::uint64_t start = 0;
  std::uint64_t limit = kReferenceLimit;
  std::int64_t evicted_below = INT64_MIN;
  bool started = false;

  ReferenceRing() : samples(kReferenceLimit, 0.0f) {}
  std::uint64_t end() const { return start + held; }
};

void reference_ring_insert(ReferenceRing& ring, std::uint64_t index, std::span<const float> samples);
// Zeros where the history holds nothing; `index` may lie below zero or past the end.
void reference_ring_read(const ReferenceRing& ring, std::int64_t index, std::span<float> out);
// `out[n]` is the history at `position + n * rate`, between its samples by a windowed sinc that
// reaches kResampleReach samples to each side: a reference resampled to the loudspeaker's clock.
inline constexpr std::int64_t kResampleReach = 16;
void reference_ring_read_at(const ReferenceRing& ring, double position, double rate, std::span<float> out);

struct MissedRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool arrived_later = false;
};
using MissedReferenceList = std::deque<MissedRange>;

// Both return how many missed ranges left the list with their reference arrived later.
std::uint64_t missed_reference_record(MissedReferenceList& list, std::int64_t start, std::int64_t end);
std::uint64_t missed_reference_settle(MissedReferenceList& list, std::int64_t start, std::int64_t end, bool synthesized,
                                      std::uint64_t history_end);

struct ReferenceTiming {
  std::uint64_t end_index = 0;
  std::uint64_t host_ms = 0;
};

struct ReferenceInput {
  velto_base::thread::Receiver<ReferenceBlock> receiver;
  std::optional<std::uint64_t> epoch;
  std::optional<ReferenceTiming> timing;
  ReferenceRing history;
  MissedReferenceList missed;
  std::shared_ptr<ReferenceLink> link;
  bool seen = false;
  bool disconnected = false;
};

// Index arithmetic of the stage: signed and saturating, so no sum wraps into the ring.
std::int64_t to_i64(std::uint64_t v);
std::int64_t sat_add(std::int64_t a, std::int64_t b);

}  // namespace velto_core::meeting::echo
