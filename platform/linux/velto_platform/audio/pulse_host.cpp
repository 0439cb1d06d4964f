/*
 * Captures audio through libpulse: it lists the server's sources and sinks, finds the default
 * device and opens record streams, a sink being recorded through its monitor source. The host owns
 * one threaded mainloop; a caller's thread takes the loop lock, sends a request and sleeps in
 * wait() until the loop thread has run the callback and signalled. The server connection is made
 * on first use by connect(), which also replaces a dead one. A stream opens corked, delivers
 * samples on the loop thread once play() uncorks it, and keeps its host alive. Timing answers use
 * a second lock, timing_mu_, which is not held while the loop lock is being taken.
 */
#include "velto_platform/audio/pulse_host.hpp"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::audio {
namespace {

// Holds the loop lock for a scope, which keeps the loop thread out of its callbacks meanwhile. The
// lock is recursive, so a scope may nest inside another on the same thread. libpulse forbids
// taking it on the loop thread itself, so code called from a stream callback must not reach any
// method that creates one of these.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(ml_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* ml_;
};

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A copy of what the server said about one source or sink. The info structs of libpulse are valid
// only during their callback, so everything kept is copied out.
struct DeviceFacts {
  bool source = true;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> label;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  std::string monitor_source;  // sinks only
};

class PulseDevice final : public Device {
 public:
  explicit PulseDevice(DeviceFacts facts) : facts_(std::move(facts)) {}
  const DeviceFacts& facts() const { return facts_; }

  std::optional<std::string> endpoint_id() const override {
    if (facts_.name.empty()) return std::nullopt;
    return facts_.name;
  }
  std::optional<DeviceDescription> description() const override {
    if (!facts_.description) return std::nullopt;
    return DeviceDescription{facts_.description, facts_.label};
  }
  bool is_capture() const override { return facts_.source; }
  bool is_render() const override { return !facts_.source; }
  // The server converts to whatever we ask for in shared use, so float at the device's own
  // rate and channel count is the stream format that needs no conversion by us.
  std::expected<StreamConfig, std::string> default_input_config() const override {
    // A sink is refused here although it can be recorded: default_output_config gives the format
    // for it, and build_input_stream then opens its monitor source.
    if (!facts_.source) return std::unexpected(std::string("Device does not support input"));
    return config();
  }
  std::expected<StreamConfig, std::string> default_output_config() const override {
    if (facts_.source) return std::unexpected(std::string("Device does not support output"));
    return config();
  }

 private:
  [[nodiscard]] std::expected<StreamConfig, std::string> config() const {
    if (facts_.rate == 0 || facts_.channels == 0) {
      return std::unexpected("the PulseAudio device \"" + facts_.name + "\" reports no sample format");
    }
    return StreamConfig{facts_.rate, facts_.channels, SampleFormat::F32};
  }
  DeviceFacts facts_;
};

// The NE formats have the machine's own byte order, so samples reach the callbacks without
// swapping. A format with no entry here makes build_input_stream fail before it contacts the
// server.
std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::I24: return PA_SAMPLE_S24NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return std::nullopt;
  }
}

// Must agree with the size libpulse uses for the same format: PA_SAMPLE_S24NE is packed, so I24
// takes 3 bytes and not 4. The result is a divisor in on_read and on_timing and is never 0.
std::size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8:
    case SampleFormat::DsdU8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16:
    case SampleFormat::DsdU16: return 2;
    case SampleFormat::I24:
    case SampleFormat::U24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32:
    case SampleFormat::DsdU32: return 4;
    default: return 8;
  }
}

std::optional<std::string> prop(const pa_proplist* list, const char* key) {
  if (list == nullptr) return std::nullopt;
  const char* v = pa_proplist_gets(list, key);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A template because pa_source_info and pa_sink_info are unrelated types that share these field
// names. The monitor's name exists only for sinks, so on_sink adds it afterwards.
template <class Info>
DeviceFacts facts_from(const Info* i, bool source) {
  DeviceFacts f;
  f.source = source;
  f.name = i->name != nullptr ? i->name : "";
  if (i->description != nullptr) f.description = std::string(i->description);
  // The key is copied into a string because a string_view need not end in a null byte, which the C
  // call requires. The temporary lives until prop has returned.
  f.label = pulse_transport_label([&](std::string_view key) { return prop(i->proplist, std::string(key).c_str()); });
  f.rate = i->sample_spec.rate;
  f.channels = i->sample_spec.channels;
  return f;
}

class PulseHost;

// One record stream. Its static callbacks run on the loop thread with the loop lock held and get
// the object through their user pointer, so the object must stay at one address from the moment
// they are registered.
class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<PulseHost> host, pa_stream* stream, StreamCallbacks callbacks, std::size_t bytes,
              std::uint64_t samples_per_second)
      : host_(std::move(host)),
        stream_(stream),
        callbacks_(std::move(callbacks)),
        bytes_per_sample_(bytes),
        samples_per_second_(samples_per_second) {}
  ~PulseStream() override;

  std::expected<void, std::string> play() override { return cork(false); }
  std::expected<void, std::string> pause() override { return cork(true); }
  std::optional<std::uint64_t> captured_samples() override;
  static void on_timing(pa_stream* s, int success, void* user);

  static void on_read(pa_stream* s, std::size_t, void* user);
  static void on_state(pa_stream* s, void* user);
  static void on_moved(pa_stream* s, void* user);
  void attach();

 private:
  [[nodiscard]] std::expected<void, std::string> cork(bool corked);

  // Keeps the mainloop and its thread running for as long as the stream exists, even when the
  // caller has let go of the host.
  std::shared_ptr<PulseHost> host_;
  pa_stream* stream_;
  StreamCallbacks callbacks_;
  std::size_t bytes_per_sample_;
  std::uint64_t samples_per_second_ = 0;  // rate × channels
  // Answers to timing requests, counted, and the last one's figure.
  std::atomic<std::uint64_t> timing_asked_{0};
  velto_base::sync::Mutex timing_mu_;
  std::condition_variable timing_cv_;
  std::uint64_t timing_answered_ VELTO_GUARDED_BY(timing_mu_) = 0;
  std::optional<std::uint64_t> timing_captured_ VELTO_GUARDED_BY(timing_mu_);
  // Both flags are protected by the loop lock: attach() runs with it held, and on_state runs on
  // the loop thread, which holds it during callbacks.
  bool failed_reported_ = false;
  bool attached_ = false;
};

class PulseHost final : public AudioHost, public std::enable_shared_from_this<PulseHost> {
 public:
  explicit PulseHost(std::optional<std::string> server) : server_(std::move(server)) {
    ml_ = pa_threaded_mainloop_new();
    // A loop that cannot start leaves ml_ null rather than failing construction. devices,
    // default_device and build_input_stream each test for that before they lock.
    if (ml_ != nullptr && pa_threaded_mainloop_start(ml_) < 0) {
      pa_threaded_mainloop_free(ml_);
      ml_ = nullptr;
    }
  }
  ~PulseHost() override {
    if (ml_ == nullptr) return;
    {
      MainloopLock lock(ml_);
      drop_context();
    }
    // The loop lock must be free here: stopping joins the loop thread, which needs that lock to
    // finish its round.
    pa_threaded_mainloop_stop(ml_);
    pa_threaded_mainloop_free(ml_);
  }

  pa_threaded_mainloop* mainloop() const { return ml_; }
  pa_context* context() const { return ctx_; }

  std::expected<std::vector<DevicePtr>, std::string> devices() override {
    if (ml_ == nullptr) return std::unexpected(std::string("the PulseAudio main loop could not start"));
    MainloopLock lock(ml_);
    if (auto c = connect(); !c) return std::unexpected(c.error());
    std::vector<DevicePtr> out;
    // The listing lives on this stack frame and the callbacks write into it, so the frame may not
    // be left before wait() has seen each operation end.
    Listing listing{this, &out, false};
    wait(pa_context_get_source_info_list(ctx_, &PulseHost::on_source, &listing));
    wait(pa_context_get_sink_info_list(ctx_, &PulseHost::on_sink, &listing));
    if (listing.failed) return std::unexpected(error_text("the PulseAudio device list could not be read"));
    return out;
  }

  DevicePtr default_device(Direction direction) override {
    if (ml_ == nullptr) return nullptr;
    MainloopLock lock(ml_);
    if (!connect()) return nullptr;
    // Receives copies of the two default names. They have to be copied in the callback, as the
    // server info is gone once it returns, and the lookup by name below is a separate request.
    struct Defaults {
      PulseHost* host;
      std::string source, sink;
    } d{this, {}, {}};
    wait(pa_context_get_server_info(
        ctx_,
        [](pa_context*, const pa_server_info* i, void* user) {
          auto* defaults = static_cast<Defaults*>(user);
          if (i != nullptr) {
            if (i->default_source_name != nullptr) defaults->source = i->default_source_name;
            if (i->default_sink_name != nullptr) defaults->sink = i->default_sink_name;
          }
          pa_threaded_mainloop_signal(defaults->host->ml_, 0);
        },
        &d));
    std::vector<DevicePtr> out;
    Listing listing{this, &out, false};
    if (direction == Direction::Input) {
      if (d.source.empty()) return nullptr;
      wait(pa_context_get_source_info_by_name(ctx_, d.source.c_str(), &PulseHost::on_source, &listing));
    } else {
      if (d.sink.empty()) return nullptr;
      wait(pa_context_get_sink_info_by_name(ctx_, d.sink.c_str(), &PulseHost::on_sink, &listing));
    }
    // A monitor as the default source is not a microphone.
    if (out.empty()) return nullptr;
    return out.front();
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const DevicePtr& device,
                                                                               const StreamConfig& config,
                                                                               StreamCallbacks callbacks) override {
    auto* pd = dynamic_cast<PulseDevice*>(device.get());
    // A null device also ends here, because dynamic_cast of a null pointer gives null.
    if (pd == nullptr) return std::unexpected(std::string("the device does not belong to the PulseAudio host"));
    auto format = pulse_format(config.format);
    if (!format) {
      return std::unexpected("PulseAudio cannot record " + std::string(sample_format_name(config.format)) + " samples");
    }
    if (ml_ == nullptr) return std::unexpected(std::string("the PulseAudio main loop could not start"));
    const DeviceFacts& f = pd->facts();
    // Recording a sink means recording its monitor, the source that carries what the sink plays.
    const std::string source = f.source ? f.name : f.monitor_source;
    if (source.empty()) return std::unexpected("the PulseAudio sink \"" + f.name + "\" has no monitor source");

    MainloopLock lock(ml_);
    if (auto c = connect(); !c) return std::unexpected(c.error());
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (pa_sample_spec_valid(&spec) == 0) return std::unexpected(std::string("invalid PulseAudio sample spec"));
    // The null channel map makes libpulse choose its default map for the channel count. It has
    // none for some counts, and then no stream is created.
    pa_stream* s = pa_stream_new(ctx_, f.source ? "Velto capture" : "Velto system audio", &spec, nullptr);
    if (s == nullptr) return std::unexpected(error_text("could not create a PulseAudio record stream"));
    // From here the PulseStream owns s, so each early return below also releases it. Its
    // destructor takes the loop lock a second time on this thread, which works because that lock
    // is recursive. shared_from_this needs a host held by a shared_ptr, as make_pulse_host creates
    // it.
    auto stream = std::make_unique<PulseStream>(shared_from_this(), s, std::move(callbacks), sample_bytes(config.format),
                                                static_cast<std::uint64_t>(config.sample_rate) * config.channels);
    // A fragment of about 10 ms, like a shared-mode endpoint's default period.
    pa_buffer_attr attr{};
    // The value -1 leaves a field to the server. tlength, prebuf and minreq concern playback only;
    // for recording, fragsize is the one that counts. At 48000 Hz, two channels and 4-byte
    // samples, 10000 µs come to 48000 * 2 * 4 / 100 = 3840 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
    // Registered before the connect so that each state change signals the loop and wakes the wait
    // below. The pointer stays valid when the unique_ptr is returned, since only the pointer moves
    // and not the object.
    pa_stream_set_state_callback(s, &PulseStream::on_state, stream.get());
    // START_CORKED holds the audio back until play(), so none arrives before attach() has set the
    // read callback. ADJUST_LATENCY lets the server set the source's own latency to suit fragsize.
    // DONT_MOVE ties the stream to the source that was asked for.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
      return std::unexpected(error_text("could not open the PulseAudio source \"" + source + "\""));
    }
    // The state is read with the lock held and pa_threaded_mainloop_wait gives the lock up only
    // while sleeping, so a change cannot slip in between the test and the wait.
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(s);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) {
        return std::unexpected(error_text("could not open the PulseAudio source \"" + source + "\""));
      }
      pa_threaded_mainloop_wait(ml_);
    }
    // Only now do failures go to the error callback; until here they were this method's return
    // value.
    stream->attach();
    return stream;
  }

  std::string error_text(const std::string& what) const {
    if (ctx_ == nullptr) return what;
    return what + ": " + pa_strerror(pa_context_errno(ctx_));
  }

  // With the lock held: waits for an operation, also when the connection dies under it.
  void wait(pa_operation* op) {
    // A null operation means the request could not be sent, so there is nothing to wait for.
    // Otherwise the loop tests the state again after each wakeup, because one signal wakes waiters
    // for any reason, such as a context state change or another stream's.
    if (op == nullptr) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
    pa_operation_unref(op);
  }

 private:
  struct Listing {
    PulseHost* host;
    std::vector<DevicePtr>* out;
    bool failed;
  };

  static void on_source(pa_context*, const pa_source_info* i, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    // A non-zero eol ends the list, and i must not be read then: a positive value is the normal
    // end, a negative one an error. Entries themselves do not signal, so the waiting thread wakes
    // once the list is complete.
    if (eol != 0) {
      if (eol < 0) l->failed = true;
      pa_threaded_mainloop_signal(l->host->ml_, 0);
      return;
    }
    if (i->monitor_of_sink != PA_INVALID_INDEX) return;  // monitors are the outputs' loopback, not inputs
    l->out->push_back(std::make_shared<PulseDevice>(facts_from(i, true)));
  }
  static void on_sink(pa_context*, const pa_sink_info* i, int eol, void* user) {
    auto* l = static_cast<Listing*>(user);
    if (eol != 0) {
      if (eol < 0) l->failed = true;
      pa_threaded_mainloop_signal(l->host->ml_, 0);
      return;
    }
    DeviceFacts f = facts_from(i, false);
    // Without a monitor name the sink is still listed, but build_input_stream refuses to record
    // it.
    if (i->monitor_source_name != nullptr) f.monitor_source = i->monitor_source_name;
    l->out->push_back(std::make_shared<PulseDevice>(std::move(f)));
  }
  static void on_context_state(pa_context*, void* user) {
    pa_threaded_mainloop_signal(static_cast<PulseHost*>(user)->ml_, 0);
  }

  void drop_context() {
    if (ctx_ == nullptr) return;
    // Cleared first because disconnecting changes the state, which would otherwise call
    // on_context_state once more.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }

  // Call with the loop lock held. Returns once ctx_ is ready, or with an error after dropping it,
  // so that the next call starts with a new context.
  [[nodiscard]] std::expected<void, std::string> connect() {
    if (ctx_ != nullptr) {
      const pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return {};
      if (PA_CONTEXT_IS_GOOD(st)) {
        // still connecting; fall through to the wait below
      } else {
        // A failed or terminated context cannot be connected again. Dropping it here is what lets
        // a later call succeed after the server has restarted.
        drop_context();
      }
    }
    if (ctx_ == nullptr) {
      ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Velto");
      if (ctx_ == nullptr) return std::unexpected(std::string("could not create a PulseAudio context"));
      pa_context_set_state_callback(ctx_, &PulseHost::on_context_state, this);
      // Without a server name libpulse looks up its default server. NOAUTOSPAWN keeps it from
      // starting a daemon when none is running.
      if (pa_context_connect(ctx_, server_ ? server_->c_str() : nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        auto text = error_text("could not connect to the PulseAudio server");
        drop_context();
        return std::unexpected(text);
      }
    }
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(st)) {
        // The text is built before the drop because the reason is read from ctx_; afterwards
        // error_text could give only the general sentence.
        auto text = error_text("could not connect to the PulseAudio server");
        drop_context();
        return std::unexpected(text);
      }
      pa_threaded_mainloop_wait(ml_);
    }
  }

  // Passed to libpulse as it stands; absent means its default server.
  std::optional<std::string> server_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// The loop lock keeps callbacks out while they are being unregistered, and disconnecting is
// skipped for a stream that has already failed or ended. The lock is released at the end of the
// body, before host_ is destroyed, which matters when this was the last reference: the host then
// stops its loop and must not find it locked.
PulseStream::~PulseStream() {
  MainloopLock lock(host_->mainloop());
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseStream::attach() {
  attached_ = true;
  pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
  pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
}

void PulseStream::on_read(pa_stream* s, std::size_t, void* user) {
  auto* self = static_cast<PulseStream*>(user);
  // Empties the buffer, as one call may stand for several fragments. Zero bytes means nothing is
  // left, and there is then nothing to drop.
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    // Counts samples over all channels, not frames: 3840 bytes of 4-byte stereo samples are 960
    // samples, or 480 frames.
    const std::size_t samples = bytes / self->bytes_per_sample_;
    if (data == nullptr) {
      // A hole: the server lost this much of our audio.
      if (self->callbacks_.lost) self->callbacks_.lost(samples);
    } else if (self->callbacks_.data) {
      self->callbacks_.data(data, samples);
    }
    // Needed after a hole as well as after data, for until the drop a peek returns the same
    // fragment again. It also ends the life of data, so a callback that wants the samples later
    // must copy them.
    pa_stream_drop(s);
  }
}

void PulseStream::on_state(pa_stream* s, void* user) {
  auto* self = static_cast<PulseStream*>(user);
  // Comes before the tests below because build_input_stream waits for this signal while the stream
  // is not yet attached.
  pa_threaded_mainloop_signal(self->host_->mainloop(), 0);
  if (!self->attached_) return;  // a failure while opening is the build's own error
  // Only FAILED is reported, and once at most. TERMINATED is the result of an orderly disconnect.
  if (pa_stream_get_state(s) != PA_STREAM_FAILED || self->failed_reported_ || !self->callbacks_.error) return;
  self->failed_reported_ = true;
  pa_context* ctx = pa_stream_get_context(s);
  // When the connection is lost the context leaves READY before its streams fail, so its state
  // tells a lost server from a lost source.
  const bool server_gone = pa_context_get_state(ctx) != PA_CONTEXT_READY;
  StreamError e;
  e.kind = server_gone ? StreamErrorKind::HostUnavailable : StreamErrorKind::DeviceNotAvailable;
  const char* dev = pa_stream_get_device_name(s);
  e.message = std::string(server_gone ? "the PulseAudio server went away" : "the PulseAudio source went away") +
              (dev != nullptr && !server_gone ? std::string(" (") + dev + ")" : std::string()) + ": " +
              pa_strerror(pa_context_errno(ctx));
  self->callbacks_.error(e);
}

std::optional<std::uint64_t> PulseStream::captured_samples() {
  // A fresh answer from the server: its write position in our record buffer plus what the
  // source holds in its own buffer. The wait is bounded; a server that does not answer in
  // time gives no figure.
  const std::uint64_t asked = timing_asked_.fetch_add(1) + 1;
  {
    MainloopLock lock(host_->mainloop());
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return std::nullopt;
    pa_operation* op = pa_stream_update_timing_info(stream_, &PulseStream::on_timing, this);
    if (op == nullptr) return std::nullopt;
    // Gives up only our reference; the request goes on and on_timing is still called.
    pa_operation_unref(op);
  }
  // The loop lock has to be released by now: on_timing runs on the loop thread and could not run
  // while we held it, so the wait would last its full 200 ms.
  velto_base::sync::UniqueLock lock(timing_mu_);
  if (!timing_cv_.wait_for(lock.native(), std::chrono::milliseconds(200),
                           [&]() VELTO_REQUIRES(timing_mu_) { return timing_answered_ >= asked; })) {
    return std::nullopt;
  }
  return timing_captured_;
}

void PulseStream::on_timing(pa_stream* s, int success, void* user) {
  auto* self = static_cast<PulseStream*>(user);
  std::optional<std::uint64_t> captured;
  const pa_timing_info* ti = success != 0 ? pa_stream_get_timing_info(s) : nullptr;
  if (ti != nullptr && ti->write_index >= 0) {
    // write_index counts bytes, so this is a number of samples over all channels.
    const std::uint64_t bytes = static_cast<std::uint64_t>(ti->write_index) / self->bytes_per_sample_;
    const pa_usec_t held = ti->source_usec;
    // Converts microseconds to samples, rounded down to whole milliseconds. With 96000 samples per
    // second (48000 Hz, two channels), 10500 µs give 10 * 96000 / 1000 = 960. If write_index is
    // 384000 with 4-byte samples, the sum is 96000 + 960 = 96960.
    captured = bytes + held / 1000 * self->samples_per_second_ / 1000;
  }
  velto_base::sync::LockGuard lock(self->timing_mu_);
  // A failed request is counted too, with an empty figure, so its caller wakes at once instead of
  // waiting out the bound.
  ++self->timing_answered_;
  self->timing_captured_ = captured;
  self->timing_cv_.notify_all();
}

void PulseStream::on_moved(pa_stream*, void* user) {
  auto* self = static_cast<PulseStream*>(user);
  // Sent with no message, and apart from failed_reported_, so a failure after a move is still
  // reported.
  if (self->callbacks_.error) self->callbacks_.error(StreamError{StreamErrorKind::RouteChanged, std::nullopt});
}

[[nodiscard]] std::expected<void, std::string> PulseStream::cork(bool corked) {
  MainloopLock lock(host_->mainloop());
  if (pa_stream_get_state(stream_) != PA_STREAM_READY) return std::unexpected(std::string("Stream command channel closed"));
  // Shared with the callback through this stack frame, which stays in place until wait() returns.
  // success starts at 0, so an operation cancelled by a lost connection, whose callback never
  // runs, counts as a failure.
  struct Done {
    pa_threaded_mainloop* ml;
    int success = 0;
  } done{host_->mainloop()};
  pa_operation* op = pa_stream_cork(
      stream_, corked ? 1 : 0,
      [](pa_stream*, int success, void* user) {
        auto* d = static_cast<Done*>(user);
        d->success = success;
        pa_threaded_mainloop_signal(d->ml, 0);
      },
      &done);
  if (op == nullptr) return std::unexpected(host_->error_text(corked ? "could not pause the stream" : "could not start the stream"));
  host_->wait(op);
  if (done.success == 0) {
    return std::unexpected(host_->error_text(corked ? "could not pause the stream" : "could not start the stream"));
  }
  return {};
}

}  // namespace

// The first match wins, so the order decides. A graphics card's output with bus "pci" and a
// profile containing "hdmi" is "HDMI" and not "PCI", while a USB device is "USB" whatever its form
// factor. An absent property counts as an empty string, except tunnel.remote.server, whose
// presence alone is enough.
std::optional<std::string> pulse_transport_label(const std::function<std::optional<std::string>(std::string_view)>& property) {
  const std::string bus = property("device.bus").value_or("");
  const std::string api = property("device.api").value_or("");
  const std::string form = property("device.form_factor").value_or("");
  const std::string cls = property("device.class").value_or("");
  // The space keeps the end of one value and the start of the other from forming a match together.
  const std::string profile = property("device.profile.name").value_or("") + " " + property("device.bus_path").value_or("");
  if (bus == "bluetooth" || api == "bluez") return "Bluetooth";
  if (bus == "usb") return "USB";
  if (form == "internal") return "Built-in";
  if (contains(profile, "hdmi")) return "HDMI";
  if (contains(profile, "iec958")) return "S/PDIF";
  if (bus == "firewire" || bus == "ieee1394") return "FireWire";
  if (bus == "thunderbolt") return "Thunderbolt";
  if (bus == "pci") return "PCI";
  if (property("tunnel.remote.server")) return "Network";
  if (cls == "abstract" || cls == "filter") return "Virtual";
  return std::nullopt;
}

// Returns a host even when the main loop could not start; that shows in later calls, as an error
// or as no default device. No connection is attempted yet.
std::shared_ptr<AudioHost> make_pulse_host(std::optional<std::string> server) {
  return std::make_shared<PulseHost>(std::move(server));
}

}  // namespace velto_platform::audio
