#pragma once
// For tests only: speech played into a sink of a PulseAudio daemon (the private one's), on a
// thread of its own. Links libpulse-simple.
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto_platform::testing {

// Plays 16 kHz mono speech into one sink twice, a second apart (a track may take a while to
// open on a busy machine), or once when `twice` is false, then silence until stopped: a null
// sink's monitor delivers nothing while nothing plays.
class SpeechPlayer {
 public:
  SpeechPlayer(std::string server, std::string sink, std::vector<float> speech, bool twice = true)
      : thread_([this, server = std::move(server), sink = std::move(sink), speech = std::move(speech), twice]() mutable {
          pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
          int err = 0;
          pa_simple* s = pa_simple_new(server.c_str(), "velto-test", PA_STREAM_PLAYBACK, sink.c_str(), "speech", &spec, nullptr, nullptr, &err);
          if (s == nullptr) {
            failed_ = true;
            return;
          }
          std::vector<float> silence(1600, 0.0f);
          if (twice) {
            speech.insert(speech.end(), 16000, 0.0f);
            const auto once = speech.size();
            speech.insert(speech.end(), speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(once));
          }
          std::size_t at = 0;
          while (!stop_) {
            const bool speaking = at < speech.size();
            const auto n = speaking ? std::min<std::size_t>(1600, speech.size() - at) : silence.size();
            const float* data = speaking ? speech.data() + at : silence.data();
            at += n;
            if (pa_simple_write(s, data, n * sizeof(float), &err) < 0) {
              failed_ = true;
              break;
            }
            if (!speaking && !played_) {
              // Until the server has played the speech out, its tail may still sit in the
              // stream's buffer, unheard by the sink's monitor.
              if (pa_simple_drain(s, &err) < 0) {
                failed_ = true;
                break;
              }
              played_ = true;
            }
          }
          pa_simple_free(s);
        }) {}
  ~SpeechPlayer() {
    stop_ = true;
    thread_.join();
  }
  SpeechPlayer(const SpeechPlayer&) = delete;
  SpeechPlayer& operator=(const SpeechPlayer&) = delete;
  // The server has played the speech out to the sink (which is not to say a capture has read
  // it yet).
  bool played() const { return played_; }
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> played_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

}  // namespace velto_platform::testing
