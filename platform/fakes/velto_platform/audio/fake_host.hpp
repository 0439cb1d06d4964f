#pragma once
// A scriptable audio host for tests: devices appear and vanish, streams deliver scripted
// buffers in any sample format (on a host thread of their own, or synchronously from the
// test), and errors, lost audio and slow pauses are injected.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/audio/audio_host.hpp"

namespace velto_platform::audio {

struct FakeDeviceSpec {
  std::string id;  // empty: the id cannot be read
  std::optional<std::string> name;
  std::optional<std::string> transport_label;
  bool describable = true;
  Direction direction = Direction::Input;
  StreamConfig config{48000, 1, SampleFormat::F32};
  std::optional<std::string> config_error;  // the default config cannot be read
};

// One step of a stream's script: samples in the stream's format, lost samples, or an error.
struct FakeBuffer {
  std::vector<std::uint8_t> bytes;  // raw samples in the stream's format
  std::size_t samples = 0;
};
struct FakeLost {
  std::size_t samples = 0;
};
using FakeEvent = std::variant<FakeBuffer, FakeLost, StreamError>;

FakeBuffer fake_f32(const std::vector<float>& samples);
FakeBuffer fake_i16(const std::vector<std::int16_t>& samples);
FakeBuffer fake_u16(const std::vector<std::uint16_t>& samples);

struct FakeScript {
  std::vector<FakeEvent> events;
  std::chrono::microseconds interval{10000};  // between events
  bool repeat = false;                          // start again after the last event until paused
  std::chrono::microseconds first_delay{0};     // before the first event
};

class FakeHost;

class FakeStream {
 public:
  ~FakeStream();
  // Deliver from the calling thread, which acts as the host's stream thread.
  void deliver(const FakeBuffer& buffer);
  void lose(std::size_t samples);
  void fail(const StreamError& error);
  // While held, delivered buffers are captured (counted) but kept back, as a server does
  // during a stall; releasing hands them over at once, as its backlog.
  void hold(bool on);
  std::uint64_t captured_samples() const;
  bool playing() const;
  std::string device_id() const { return device_id_; }
  StreamConfig config() const { return config_; }
  int play_calls() const;

 private:
  friend class FakeHost;
  friend class FakeInputStream;
  void run(const FakeEvent& event);
  void start_script();
  // With `catch_up_until`, events due by then are still delivered before the feeder ends.
  void stop_script(std::optional<std::chrono::steady_clock::time_point> catch_up_until = std::nullopt);

  std::string device_id_;
  StreamConfig config_;
  StreamCallbacks callbacks_;
  FakeScript script_;
  std::chrono::milliseconds pause_delay_{0};
  std::optional<std::string> play_error_;
  std::optional<std::string> pause_error_;
  mutable std::recursive_mutex host_thread_;  // serialises callbacks like one host thread
  mutable velto_base::sync::Mutex state_mu_;
  bool playing_ VELTO_GUARDED_BY(state_mu_) = false;
  bool closed_ VELTO_GUARDED_BY(state_mu_) = false;
  bool holding_ VELTO_GUARDED_BY(state_mu_) = false;
  std::vector<FakeBuffer> held_ VELTO_GUARDED_BY(state_mu_);
  std::uint64_t captured_ VELTO_GUARDED_BY(state_mu_) = 0;
  int play_calls_ VELTO_GUARDED_BY(state_mu_) = 0;
  std::thread feeder_;
  bool feeder_stop_ VELTO_GUARDED_BY(state_mu_) = false;
  std::optional<std::chrono::steady_clock::time_point> feeder_catch_up_ VELTO_GUARDED_BY(state_mu_);
};

class FakeHost final : public AudioHost, public std::enable_shared_from_this<FakeHost> {
 public:
  void add_device(FakeDeviceSpec spec);
  // The device vanishes; its open streams report the device as not available.
  void remove_device(const std::string& id);
  void set_default(Direction direction, std::optional<std::string> id);
  void fail_enumeration(bool fail);
  // The next enumeration or default-device query throws this text, as a broken host
  // library would.
  void throw_on_enumeration(std::string text);
  void set_script(const std::string& id, FakeScript script);
  void fail_next_build(std::string text);
  void fail_play(std::string text);
  void fail_pause(std::string text);
  void set_pause_delay(std::chrono::milliseconds delay);

  std::shared_ptr<FakeStream> last_stream() const;
  int streams_built() const;
  int enumerations() const;

  [[nodiscard]] std::expected<std::vector<DevicePtr>, std::string> devices() override;
  DevicePtr default_device(Direction direction) override;
  [[nodiscard]] std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const DevicePtr& device,
                                                                               const StreamConfig& config,
                                                                               StreamCallbacks callbacks) override;

 private:
  mutable velto_base::sync::Mutex mu_;
  std::vector<FakeDeviceSpec> devices_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> default_input_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> default_output_ VELTO_GUARDED_BY(mu_);
  bool fail_enumeration_ VELTO_GUARDED_BY(mu_) = false;
  std::optional<std::string> throw_enumeration_ VELTO_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, FakeScript>> scripts_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> fail_build_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> fail_play_ VELTO_GUARDED_BY(mu_);
  std::optional<std::string> fail_pause_ VELTO_GUARDED_BY(mu_);
  std::chrono::milliseconds pause_delay_{0};
  std::vector<std::weak_ptr<FakeStream>> streams_ VELTO_GUARDED_BY(mu_);
  std::shared_ptr<FakeStream> last_ VELTO_GUARDED_BY(mu_);
  int enumerations_ VELTO_GUARDED_BY(mu_) = 0;
};

}  // namespace velto_platform::audio
