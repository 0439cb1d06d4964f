#pragma once
// The meeting's echo canceller: a two-stage network over 512-sample windows moved 128 samples
// at a time, the first stage masking the microphone's spectrum from the magnitudes of the
// microphone and the far-end reference, the second refining the masked window in the time
// domain. Output is overlap-added, so each step's 128 samples belong to the microphone
// samples that entered three steps earlier. Each stage carries a recurrent state of the shape its
// model declares: the published network's is [1, 2, 512, 2]; the generated one's second stage holds
// a partitioned filter of the room's first 300 ms and is longer.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace velto_core::meeting::echo {

inline constexpr std::size_t kAecShift = 128;
inline constexpr std::size_t kAecWindow = 512;
inline constexpr std::size_t kAecBins = 257;

// The two stage models carried in the program (see core/CMakeLists.txt).
std::span<const std::uint8_t> embedded_echo_stage1_model();
std::span<const std::uint8_t> embedded_echo_stage2_model();

class DtlnAec {
 public:
  DtlnAec(DtlnAec&&) noexcept;
  DtlnAec& operator=(DtlnAec&&) noexcept;
  ~DtlnAec();

  struct Impl;

 private:
  explicit DtlnAec(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend std::expected<DtlnAec, std::string> dtln_aec_load_from(std::span<const std::uint8_t>, std::span<const std::uint8_t>);
  friend void dtln_aec_process(DtlnAec&, std::span<const float, kAecShift>, std::span<const float, kAecShift>,
                               std::span<float, kAecShift>);
  friend void dtln_aec_reset(DtlnAec&);
  friend std::uint64_t dtln_aec_failed_blocks(const DtlnAec&);
};

// Builds both sessions from the embedded models; the error names the failing step.
[[nodiscard]] std::expected<DtlnAec, std::string> dtln_aec_load();
// The same from the given model bytes (other builds of the stages, and tests).
[[nodiscard]] std::expected<DtlnAec, std::string> dtln_aec_load_from(std::span<const std::uint8_t> stage1,
                                                                     std::span<const std::uint8_t> stage2);
// One step. Never fails towards the caller: on a failure it writes the microphone as it was
// three steps ago, so the output's timing does not change.
void dtln_aec_process(DtlnAec& aec, std::span<const float, kAecShift> mic, std::span<const float, kAecShift> ref,
                      std::span<float, kAecShift> out);
// Forgets all history: windows, accumulator and both recurrent states.
void dtln_aec_reset(DtlnAec& aec);
[[nodiscard]] std::uint64_t dtln_aec_failed_blocks(const DtlnAec& aec);

}  // namespace velto_core::meeting::echo
