/*
 * Plays the part of an audio host in memory, so that code using devices and input streams can be
 * driven without sound hardware. The host keeps a list of device specs, hands out device objects
 * made from copies of them, and builds streams that take the failures, delay and script set up
 * beforehand. Buffers, losses and errors, whether injected by hand or fed by a script's thread, go
 * through one function that calls the stream's callbacks one at a time. In a stream, the mutex
 * around the callbacks is taken before the one guarding its state, and the state mutex is released
 * before a callback runs.
 */
#include "velto_platform/audio/fake_host.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::audio {
namespace {

template <class T>
FakeBuffer pack(const std::vector<T>& samples) {
  FakeBuffer b;
  b.samples = samples.size();
  b.bytes.resize(samples.size() * sizeof(T));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!samples.empty()) std::memcpy(b.bytes.data(), samples.data(), b.bytes.size());
  return b;
}

// Holds its own copy of the spec, so a handle already given out keeps answering as before when the
// host removes the device.
class FakeDevice final : public Device {
 public:
  explicit FakeDevice(FakeDeviceSpec spec) : spec_(std::move(spec)) {}
  std::optional<std::string> endpoint_id() const override {
    if (spec_.id.empty()) return std::nullopt;
    return spec_.id;
  }
  std::optional<DeviceDescription> description() const override {
    if (!spec_.describable) return std::nullopt;
    return DeviceDescription{spec_.name, spec_.transport_label};
  }
  bool is_capture() const override { return spec_.direction == Direction::Input; }
  bool is_render() const override { return spec_.direction == Direction::Output; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    // The direction is checked first: an output device reports that it has no input even when its
    // spec also carries a config error.
    if (!is_capture()) return std::unexpected(std::string("Device does not support input"));
    if (spec_.config_error) return std::unexpected(*spec_.config_error);
    return spec_.config;
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    if (!is_render()) return std::unexpected(std::string("Device does not support output"));
    if (spec_.config_error) return std::unexpected(*spec_.config_error);
    return spec_.config;
  }
  const FakeDeviceSpec& spec() const { return spec_; }

 private:
  FakeDeviceSpec spec_;
};

}  // namespace

FakeBuffer fake_f32(const std::vector<float>& samples) { return pack(samples); }
FakeBuffer fake_i16(const std::vector<std::int16_t>& samples) { return pack(samples); }
FakeBuffer fake_u16(const std::vector<std::uint16_t>& samples) { return pack(samples); }

// The handle the caller owns. The stream state behind it is shared, so it can still be inspected
// through the host's last_stream() after the handle is destroyed.
class FakeInputStream final : public InputStream {
 public:
  explicit FakeInputStream(std::shared_ptr<FakeStream> s) : s_(std::move(s)) {}
  ~FakeInputStream() override {
    // The feeder is stopped before the callback mutex is taken: it needs that mutex to deliver, so
    // joining it while holding the mutex would deadlock. Taking the mutex next waits out a
    // delivery made by another thread, and once closed_ is set no further callback starts.
    s_->stop_script();
    std::lock_guard host(s_->host_thread_);
    velto_base::sync::LockGuard lock(s_->state_mu_);
    s_->closed_ = true;
    s_->playing_ = false;
  }
  std::expected<void, std::string> play() override {
    {
      velto_base::sync::LockGuard lock(s_->state_mu_);
      // Counted before the error check, so refused attempts are included.
      ++s_->play_calls_;
      if (s_->play_error_) return std::unexpected(*s_->play_error_);
      s_->playing_ = true;
    }
    // Called outside the block above because start_script() locks the same state mutex.
    s_->start_script();
    return {};
  }
  std::expected<void, std::string> pause() override {
    if (s_->pause_delay_.count() > 0) std::this_thread::sleep_for(s_->pause_delay_);
    // The cut-off is taken after the delay, so script events falling due during a slow pause are
    // still delivered. A pause set to fail has also stopped the script by then, but leaves
    // playing_ true.
    s_->stop_script(std::chrono::steady_clock::now());
    velto_base::sync::LockGuard lock(s_->state_mu_);
    if (s_->pause_error_) return std::unexpected(*s_->pause_error_);
    s_->playing_ = false;
    return {};
  }
  std::optional<std::uint64_t> captured_samples() override { return s_->captured_samples(); }

 private:
  std::shared_ptr<FakeStream> s_;
};

FakeStream::~FakeStream() { stop_script(); }

void FakeStream::run(const FakeEvent& event) {
  std::lock_guard host(host_thread_);
  {
    velto_base::sync::LockGuard lock(state_mu_);
    if (closed_) return;
  }
  if (const auto* b = std::get_if<FakeBuffer>(&event)) {
    {
      velto_base::sync::LockGuard lock(state_mu_);
      // Counted on arrival, before the holding check: with 480 samples delivered and 480 held
      // back, the count is 960 although the callback has seen only 480. Lost samples count too.
      captured_ += b->samples;
      if (holding_) {
        held_.push_back(*b);
        return;
      }
    }
    if (callbacks_.data) callbacks_.data(b->bytes.data(), b->samples);
  } else if (const auto* l = std::get_if<FakeLost>(&event)) {
    {
      velto_base::sync::LockGuard lock(state_mu_);
      captured_ += l->samples;
    }
    if (callbacks_.lost) callbacks_.lost(l->samples);
  } else if (const auto* e = std::get_if<StreamError>(&event)) {
    if (callbacks_.error) callbacks_.error(*e);
  }
}

void FakeStream::deliver(const FakeBuffer& buffer) { run(buffer); }
void FakeStream::lose(std::size_t samples) { run(FakeLost{samples}); }
void FakeStream::fail(const StreamError& error) { run(error); }

void FakeStream::hold(bool on) {
  // Kept for the whole release, so a new buffer cannot reach the callback ahead of the backlog.
  // Losses and errors are not held back; they pass straight through while buffers wait.
  std::lock_guard host(host_thread_);
  std::vector<FakeBuffer> backlog;
  {
    velto_base::sync::LockGuard lock(state_mu_);
    holding_ = on;
    if (on || closed_) return;
    backlog.swap(held_);
  }
  for (const auto& b : backlog) {
    if (callbacks_.data) callbacks_.data(b.bytes.data(), b.samples);
  }
}

std::uint64_t FakeStream::captured_samples() const {
  velto_base::sync::LockGuard lock(state_mu_);
  return captured_;
}

bool FakeStream::playing() const {
  velto_base::sync::LockGuard lock(state_mu_);
  return playing_;
}
int FakeStream::play_calls() const {
  velto_base::sync::LockGuard lock(state_mu_);
  return play_calls_;
}

void FakeStream::start_script() {
  velto_base::sync::LockGuard lock(state_mu_);
  // A script that has run to its end leaves its thread joinable, so another play() does not
  // restart it until stop_script() has taken the thread away.
  if (script_.events.empty() || feeder_.joinable()) return;
  feeder_stop_ = false;
  feeder_catch_up_.reset();
  const auto start = std::chrono::steady_clock::now();
  feeder_ = std::thread([this, start] {
    // Events keep to a fixed schedule from the start, as a host's clock does: a feeder that
    // was not scheduled for a while delivers its backlog at once instead of falling behind,
    // and a pause still hands over what fell due before it, as a host has captured it by then.
    auto due = start;
    // Without a catch-up time a stop takes effect at once. With one, events due up to that moment
    // still go out: for a first delay of 0, an interval of 10 ms and a pause at 25 ms, those due
    // at 0, 10 and 20 are delivered and the one at 30 is not.
    auto stopped = [&] {
      velto_base::sync::LockGuard stop_lock(state_mu_);
      return feeder_stop_ && !(feeder_catch_up_ && due <= *feeder_catch_up_);
    };
    auto sleep = [&](std::chrono::microseconds d) {
      due += d;
      while (std::chrono::steady_clock::now() < due) {
        if (stopped()) return false;
        // Sleeps in slices of at most 1 ms so that a stop is noticed soon, even within a long
        // interval.
        std::this_thread::sleep_for(std::min<std::chrono::microseconds>(d, std::chrono::microseconds(1000)));
      }
      return !stopped();
    };
    if (!sleep(script_.first_delay)) return;
    do {
      for (const auto& e : script_.events) {
        if (stopped()) return;
        run(e);
        if (!sleep(script_.interval)) return;
      }
    } while (script_.repeat);
  });
}

void FakeStream::stop_script(std::optional<std::chrono::steady_clock::time_point> catch_up_until) {
  std::thread t;
  {
    velto_base::sync::LockGuard lock(state_mu_);
    feeder_stop_ = true;
    feeder_catch_up_ = catch_up_until;
    // Moved out under the lock but joined after it, since the feeder takes the same mutex to check
    // for a stop.
    t = std::move(feeder_);
  }
  // A callback on the feeder thread may itself stop the script; a thread cannot join itself, so it
  // is detached and leaves its loop once the callback returns.
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  else if (t.joinable()) t.detach();
}

void FakeHost::add_device(FakeDeviceSpec spec) {
  velto_base::sync::LockGuard lock(mu_);
  devices_.push_back(std::move(spec));
}

void FakeHost::remove_device(const std::string& id) {
  std::vector<std::shared_ptr<FakeStream>> hit;
  {
    velto_base::sync::LockGuard lock(mu_);
    std::erase_if(devices_, [&](const FakeDeviceSpec& d) { return d.id == id; });
    if (default_input_ == id) default_input_.reset();
    if (default_output_ == id) default_output_.reset();
    for (auto& w : streams_) {
      if (auto s = w.lock(); s && s->device_id() == id) hit.push_back(s);
    }
  }
  // Errors are reported after the host's mutex is released, so an error callback may call back
  // into the host. The shared pointers in hit keep the streams alive meanwhile.
  for (auto& s : hit) {
    s->fail(StreamError{StreamErrorKind::DeviceNotAvailable, std::nullopt});
  }
}

void FakeHost::set_default(Direction direction, std::optional<std::string> id) {
  velto_base::sync::LockGuard lock(mu_);
  (direction == Direction::Input ? default_input_ : default_output_) = std::move(id);
}

void FakeHost::fail_enumeration(bool fail) {
  velto_base::sync::LockGuard lock(mu_);
  fail_enumeration_ = fail;
}

void FakeHost::throw_on_enumeration(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  // Used up by whichever comes first, devices() or default_device(); fail_enumeration() instead
  // lasts until switched off and affects devices() alone.
  throw_enumeration_ = std::move(text);
}

void FakeHost::set_script(const std::string& id, FakeScript script) {
  velto_base::sync::LockGuard lock(mu_);
  // Appended, not replaced: when an id has several scripts, a stream built later takes the last
  // one.
  scripts_.emplace_back(id, std::move(script));
}

void FakeHost::fail_next_build(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  fail_build_ = std::move(text);
}
void FakeHost::fail_play(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  // Copied into each stream when it is built, like the pause error and delay, so streams that
  // already exist are unaffected.
  fail_play_ = std::move(text);
}
void FakeHost::fail_pause(std::string text) {
  velto_base::sync::LockGuard lock(mu_);
  fail_pause_ = std::move(text);
}
void FakeHost::set_pause_delay(std::chrono::milliseconds delay) {
  velto_base::sync::LockGuard lock(mu_);
  pause_delay_ = delay;
}

std::shared_ptr<FakeStream> FakeHost::last_stream() const {
  velto_base::sync::LockGuard lock(mu_);
  return last_;
}
int FakeHost::streams_built() const {
  velto_base::sync::LockGuard lock(mu_);
  // Entries of destroyed streams are not removed, so this is the total ever built.
  return static_cast<int>(streams_.size());
}
int FakeHost::enumerations() const {
  velto_base::sync::LockGuard lock(mu_);
  return enumerations_;
}

std::expected<std::vector<DevicePtr>, std::string> FakeHost::devices() {
  velto_base::sync::LockGuard lock(mu_);
  // Counts attempts, including those that throw or are refused; default_device() does not add to
  // it.
  ++enumerations_;
  if (throw_enumeration_) {
    auto text = std::move(*throw_enumeration_);
    throw_enumeration_.reset();
    throw std::runtime_error(text);
  }
  if (fail_enumeration_) return std::unexpected(std::string("enumeration refused"));
  std::vector<DevicePtr> out;
  for (const auto& d : devices_) out.push_back(std::make_shared<FakeDevice>(d));
  return out;
}

DevicePtr FakeHost::default_device(Direction direction) {
  velto_base::sync::LockGuard lock(mu_);
  if (throw_enumeration_) {
    auto text = std::move(*throw_enumeration_);
    throw_enumeration_.reset();
    throw std::runtime_error(text);
  }
  const auto& id = direction == Direction::Input ? default_input_ : default_output_;
  // Null both when no default is set and when the default id matches no listed device.
  if (!id) return nullptr;
  for (const auto& d : devices_) {
    if (d.id == *id) return std::make_shared<FakeDevice>(d);
  }
  return nullptr;
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeHost::build_input_stream(const DevicePtr& device,
                                                                                       const StreamConfig& config,
                                                                                       StreamCallbacks callbacks) {
  velto_base::sync::LockGuard lock(mu_);
  // Checked before the device, so the pending failure is spent even on a call whose device would
  // have been rejected.
  if (fail_build_) {
    auto text = std::move(*fail_build_);
    fail_build_.reset();
    return std::unexpected(text);
  }
  auto* fd = dynamic_cast<FakeDevice*>(device.get());
  if (fd == nullptr) return std::unexpected(std::string("not a fake device"));
  auto s = std::shared_ptr<FakeStream>(new FakeStream());
  s->device_id_ = fd->spec().id;
  s->config_ = config;
  s->callbacks_ = std::move(callbacks);
  s->pause_delay_ = pause_delay_;
  s->play_error_ = fail_play_;
  s->pause_error_ = fail_pause_;
  for (const auto& [id, script] : scripts_) {
    if (id == s->device_id_) s->script_ = script;
  }
  streams_.push_back(s);
  last_ = s;
  return std::make_unique<FakeInputStream>(s);
}

}  // namespace velto_platform::audio
