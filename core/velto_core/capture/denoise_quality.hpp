#pragma once
// Quality figures of the denoiser measured through the whole chain (high-pass, resampling
// from 48 kHz, the denoiser with its dry mix), for the capture benchmark and the tests. The
// reference for every figure is the same chain without the denoiser, which is linear, so
// the clean speech, the noisy input and the denoised output line up sample for sample.
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velto_core::capture {

struct DenoiseQuality {
  // Segmental SNR of the chain's output without and with the denoiser, speech mixed with
  // each noise at the requested SNR as the denoiser sees it (in the 16 kHz band).
  double white_in_db = 0, white_out_db = 0;
  double babble_in_db = 0, babble_out_db = 0;
  // Clean speech: the whole output's level against the input's, and the lowest such change
  // over the first 50 ms of each word that follows a pause (or starts the clip).
  double clean_level_change_db = 0;
  double worst_onset_change_db = 0;
  // Stationary noise alone: how far the residual floor falls, after the first second.
  double noise_floor_drop_db = 0;
};

// The 16 kHz output of a fresh chain fed 10 ms chunks of 48 kHz mono audio, then flushed.
[[nodiscard]] std::expected<std::vector<float>, std::string> run_chain_48k(std::span<const float> in, bool denoise);

// Mean over 20 ms frames of clean speech (within 40 dB of the loudest) of the frame SNR,
// each held to [-10, 35] dB.
double segmental_snr_db(std::span<const float> clean, std::span<const float> test);

// An intelligibility proxy after STOI (Taal et al. 2011), on 16 kHz audio: the correlation of
// the clean and the processed signal's envelopes in 15 third-octave bands from 150 Hz, over
// 384 ms stretches of 25.6 ms Hann frames, the processed one scaled to the clean's energy and
// clipped 15 dB above it; frames more than 40 dB below the loudest clean frame are left out.
// 1 for the clean signal itself; the original works at 10 kHz, which changes no band it uses.
double stoi_proxy(std::span<const float> clean, std::span<const float> test);

// 48 kHz speech with 48 kHz noise added at `snr_db`, set where the denoiser works: in the
// chain's 16 kHz output band, over the speech's active frames.
[[nodiscard]] std::expected<std::vector<float>, std::string> mix_at_snr(std::span<const float> speech,
                                                                       std::span<const float> noise, double snr_db);

// Speech, white noise and a non-stationary noise, all 48 kHz mono.
[[nodiscard]] std::expected<DenoiseQuality, std::string> measure_denoise_quality(std::span<const float> speech,
                                                                                 std::span<const float> white,
                                                                                 std::span<const float> babble,
                                                                                 double snr_db);

}  // namespace velto_core::capture
