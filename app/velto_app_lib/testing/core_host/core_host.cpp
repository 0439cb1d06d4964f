#include "velto_app_lib/testing/core_host/core_host.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/context/embedded_assets.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/writer.hpp"
#include <nlohmann/json.hpp>
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/capture/live_capture_shared.hpp"
#include "velto_platform/desktop/fake_custom_shortcuts.hpp"
#include "velto_platform/audio/fake_host.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
#include "velto_platform/input/fake_input.hpp"
#include "velto_platform/linux_services.hpp"

#ifndef VELTO_TEST_MODELS_DIR
#error "the core host serves the tiny models from VELTO_TEST_MODELS_DIR"
#endif

namespace velto_app_lib::testing::core_host {

namespace fs = std::filesystem;
namespace fa = velto_platform::audio;
namespace amodels = velto_asr::models;

namespace {

constexpr std::size_t kKeptEvents = 4096;
constexpr std::string_view kTarget = "velto_app::core_host";

// The update service the host's updater asks: the loopback one a test runs when it names it in
// VELTO_CORE_HOST_UPDATES, else none that answers. The signing key stays the program's own.
std::shared_ptr<const context::ApplicationContext> host_context(bool updates) {
  const char* endpoint = std::getenv("VELTO_CORE_HOST_UPDATES");
  if (updates && (endpoint == nullptr || *endpoint == '\0')) return test_context();
  auto c = context::generated_context(context::EmbeddedAssetTable::builtin());
  c.config.services["updater"]["endpoints"] =
      updates ? nlohmann::json::array({std::string(endpoint)}) : nlohmann::json::array();
  return std::make_shared<const context::ApplicationContext>(std::move(c));
}

// The tiny speech models under the catalogue's repositories and pinned revisions.
void serve_tiny_models(velto_asr::testing::FakeHub& hub) {
  const fs::path models(VELTO_TEST_MODELS_DIR);
  const std::pair<const amodels::ModelCatalogEntry*, const char*> served[] = {
      {&amodels::model_catalog()[0], "tdt"}, {&amodels::model_catalog()[1], "nemotron"}};
  for (const auto& [entry, folder] : served) {
    const auto& src = std::get<amodels::HubSource>(entry->source);
    for (const auto& f : src.files) hub.add_file(src.repo, src.revision, f, velto_base::testing::read_file(models / folder / f));
  }
}

// Sound a microphone hears: a spoken phrase, then a quiet stretch, over and over, so that levels
// move and the voice-activity detector and the tiny models hear speech (noise bursts are not
// speech to the detector, which keeps them from the recogniser).
fa::FakeScript speaking_script(unsigned seed) {
  constexpr std::size_t kBlock = 480;  // 10 ms at the devices' 48 kHz
  auto clip = velto_asr::testing::read_speech_clip("hello.f32");  // 16 kHz
  // The phrase from its first sound to its last: a dictation of a moment still hears a voice.
  const auto loud = [](float v) { return std::abs(v) > 0.01f; };
  const auto first = std::ranges::find_if(clip, loud);
  const auto last = std::ranges::find_if(clip.rbegin(), clip.rend(), loud).base();
  clip = first < last ? std::vector<float>(first, last) : clip;
  std::vector<float> audio;
  audio.reserve(clip.size() * 3 + 48000);
  for (std::size_t i = 0; i < clip.size(); ++i) {
    const float a = clip[i], b = i + 1 < clip.size() ? clip[i + 1] : 0.0f;
    // Spoken close to the microphone: loud enough for the tiny models to take every grain as sound.
    for (int k = 0; k < 3; ++k) audio.push_back(std::clamp(2.5f * (a + (b - a) * static_cast<float>(k) / 3.0f), -1.0f, 1.0f));
  }
  std::uint32_t x = seed * 2654435761u + 1;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<std::int32_t>(x >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
  };
  // A room's hiss under the voice: the tiny recognisers take a grain as sound by its energy
  // across every band, which a voice alone leaves in the low ones.
  for (auto& v : audio) v = std::clamp(v + 0.15f * next(), -1.0f, 1.0f);
  for (int i = 0; i < 48000 * 3 / 10; ++i) audio.push_back(0.002f * next());
  audio.resize((audio.size() + kBlock - 1) / kBlock * kBlock, 0.0f);
  fa::FakeScript script;
  for (std::size_t at = 0; at < audio.size(); at += kBlock)
    script.events.emplace_back(fa::fake_f32(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at), audio.begin() + static_cast<std::ptrdiff_t>(at + kBlock))));
  script.interval = std::chrono::milliseconds(10);
  script.repeat = true;
  return script;
}

void add_devices(fa::FakeHost& host) {
  auto device = [](std::string_view id, std::string name, std::string transport, fa::Direction direction) {
    fa::FakeDeviceSpec d;
    d.id = std::string(id);
    d.name = std::move(name);
    d.transport_label = std::move(transport);
    d.direction = direction;
    d.config = fa::StreamConfig{48000, 1, fa::SampleFormat::F32};
    return d;
  };
  host.add_device(device(kUsbMicrophone, "USB Microphone", "USB", fa::Direction::Input));
  host.add_device(device(kHeadset, "Bluetooth Headset", "Bluetooth", fa::Direction::Input));
  host.add_device(device(kBuiltInMicrophone, "Built-in Microphone", "Built-in", fa::Direction::Input));
  host.add_device(device(kSpeakers, "Speakers", "Built-in", fa::Direction::Output));
  host.set_default(fa::Direction::Input, std::string(kUsbMicrophone));
  host.set_default(fa::Direction::Output, std::string(kSpeakers));
  unsigned seed = 1;
  for (auto id : {kUsbMicrophone, kHeadset, kBuiltInMicrophone, kSpeakers}) host.set_script(std::string(id), speaking_script(seed++));
}

}  // namespace

velto_base::clock::MonoTime MovableClock::monotonic() const {
  return velto_base::clock::real_clock().monotonic() + std::chrono::milliseconds(ahead_ms_.load());
}

velto_base::clock::WallTime MovableClock::wall() const { return velto_base::clock::real_clock().wall(); }

void CoreHost::speak(std::string_view device) { audio_->set_script(std::string(device), speaking_script(7)); }

void MovableClock::advance(std::chrono::milliseconds by) { ahead_ms_.fetch_add(by.count()); }

CoreHost::CoreHost(HostOptions options)
    : options_(std::move(options)),
      hub_(std::make_unique<velto_asr::testing::FakeHub>()),
      desktop_(std::make_unique<FakeDesktop>()),
      audio_(std::make_shared<fa::FakeHost>()),
      shortcuts_(std::make_shared<velto_platform::hotkeys::FakeGlobalShortcuts>()),
      key_hooks_(std::make_shared<velto_platform::hotkeys::FakeKeyHooks>()),
      clipboard_(std::make_shared<velto_platform::input::FakeClipboard>()),
      keyboard_(std::make_shared<velto_platform::input::FakeKeyboard>()) {
  if (options_.hub) {
    serve_tiny_models(*hub_);
    for (const auto& f : options_.held_files) hub_->hold(f);
  }
  // The program fetches its speech models from the hub it is pointed at; an empty address is the
  // public hub's, which the placeholder pins refuse before any request.
  hub_env_ = std::make_unique<velto_base::testing::ScopedEnv>("HF_ENDPOINT", options_.hub ? hub_->endpoint() : std::string());
  add_devices(*audio_);

  auto& shell = *desktop_->shell;
  shell.keep_emitted = false;
  shell.on_emit = [this](std::string_view name, std::string_view payload) { push_event(name, payload); };
  shell.on_post = [this] {
    velto_base::sync::LockGuard lock(loop_mutex_);
    posted_ = true;
    loop_wake_.notify_all();
  };

  fs::create_directories(options_.root / "data");
  // The running program is the one the assistant clients are told to start, as the program's is.
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  // With a test's update service, the program is one in a marked folder of the host's own, as
  // an installed Velto is, so that an install gets as far as its download; the build tree is
  // never the updater's to replace.
  if (const char* updates = std::getenv("VELTO_CORE_HOST_UPDATES"); updates != nullptr && *updates != '\0') {
    fs::create_directories(options_.root / "program");
    std::ofstream(options_.root / "program" / updater::kProgramMarkFile) << updater::program_mark_text();
    program = options_.root / "program" / "velto_app";
  }
  app_ = std::make_unique<shell::App>(desktop_->services(), host_context(options_.updates),
                                      shell::AppPaths{options_.root / "data", options_.root / "logs", program},
                                      std::vector<std::string>{});
  // The machine's edges: the fake audio host, keys and clipboard; the session's own keyring
  // and child processes, as the program has them.
  const auto system = velto_platform::linux_services();
  auto platform = machine::linux_machine(audio_, shortcuts_, key_hooks_);
  platform->secrets = system.secrets;
  platform->processes = system.children;
  platform->injector = std::make_shared<velto_core::inject::TextInjector>(clipboard_, keyboard_);
  // The desktop's custom shortcuts, which Settings › Dictation adds Velto's commands to on GNOME.
  platform->custom_shortcuts = std::make_shared<velto_platform::desktop::FakeCustomShortcuts>();
  platform->clock = &clock_;
  // The seconds without sound are the dictation clock's, so that moving it makes them pass.
  platform->signal_probe = [this](const velto_core::capture::LiveCaptureShared& shared) {
    velto_core::dictation::LevelSnapshot snap;
    snap.counter = dictation::signal_gap_seconds(shared, clock_.monotonic());
    snap.flag = shared.sustained_silence.load() ? 1 : 0;
    return snap;
  };
  app_->states().machine.set(std::move(platform));
  dispatcher_ = std::make_unique<commands::Dispatcher>(std::make_shared<const commands::Registry>(startup::application_commands()));

  std::promise<std::expected<void, std::string>> started;
  auto ready = started.get_future();
  loop_thread_ = std::thread([this, &started] {
    auto built = startup::setup_hook(*app_);
    if (built && options_.finish_setup) {
      if (auto settings = app_->states().settings) {
        (void)settings::change_settings(*settings, [](velto_core::config::AppConfig& c) { c.setup_step.reset(); });
      }
    }
    if (built && !options_.telemetry_endpoint.empty()) {
      if (auto settings = app_->states().settings) {
        (void)settings::change_settings(*settings, [this](velto_core::config::AppConfig& c) { c.telemetry_endpoint = options_.telemetry_endpoint; });
      }
    }
    started.set_value(std::move(built));
    loop();
  });
  auto built = ready.get();
  if (!built) {
    velto_base::logging::error(kTarget, "start-up failed", {{"err", built.error()}});
    throw std::runtime_error("the core host could not start: " + built.error());
  }
}

CoreHost::~CoreHost() {
  // As the program ends: what its run loop's exit does, on that loop, then the runtime.
  if (app_) on_main([this] { startup::on_run_exit(*app_); });
  {
    velto_base::sync::LockGuard lock(loop_mutex_);
    stopping_ = true;
    loop_wake_.notify_all();
  }
  if (loop_thread_.joinable()) loop_thread_.join();
  {
    velto_base::sync::LockGuard lock(events_mutex_);
    events_cv_.notify_all();
  }
  if (app_) app_->runtime().stop();
  app_.reset();
}

void CoreHost::loop() {
  for (;;) {
    {
      velto_base::sync::UniqueLock lock(loop_mutex_);
      loop_wake_.wait(lock.native(), [this]() VELTO_REQUIRES(loop_mutex_) { return posted_ || stopping_; });
      if (stopping_) return;
      posted_ = false;
    }
    desktop_->shell->run_posted();
  }
}

void CoreHost::on_main(std::function<void()> job) {
  std::promise<void> done;
  auto waited = done.get_future();
  (void)desktop_->shell->post([&job, &done] {
    job();
    done.set_value();
  });
  waited.wait();
}

commands::Reply CoreHost::invoke(std::string_view window, std::string_view command, std::string_view args_json,
                                 std::chrono::milliseconds limit, std::string_view page) {
  auto answer = std::make_shared<std::promise<commands::Reply>>();
  auto reply = answer->get_future();
  velto_platform::desktop::PageCall call{std::string(window), std::string(command), std::string(args_json)};
  dispatcher_->dispatch(*app_, std::move(call), [answer](velto_platform::desktop::ShellResult<std::string> out) {
    answer->set_value(std::move(out));
  });
  if (reply.wait_for(limit) != std::future_status::ready) {
    return std::unexpected("The command " + std::string(command) + " did not answer in time.");
  }
  auto out = reply.get();
  // The shell's bridge keeps count of who listens, as the page's own bridge would.
  if (out && (command == context::kEventListen || command == context::kEventUnlisten)) {
    auto args = velto_base::json::parse_tree(args_json);
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      velto_base::sync::LockGuard lock(events_mutex_);
      auto& heard = listening_[std::string(page)];
      if (command == context::kEventListen) {
        heard.insert(args["event"].get<std::string>());
      } else if (auto it = heard.find(args["event"].get<std::string>()); it != heard.end()) {
        heard.erase(it);
      }
    }
  }
  return out;
}

void CoreHost::push_event(std::string_view name, std::string_view payload) {
  velto_base::sync::LockGuard lock(events_mutex_);
  events_.push_back(HostEvent{next_seq_++, std::string(name), std::string(payload)});
  if (events_.size() > kKeptEvents) events_.pop_front();
  events_cv_.notify_all();
}

std::uint64_t CoreHost::last_event() {
  velto_base::sync::LockGuard lock(events_mutex_);
  return next_seq_ - 1;
}

std::vector<HostEvent> CoreHost::events_after(std::uint64_t after, std::chrono::milliseconds wait) {
  velto_base::sync::UniqueLock lock(events_mutex_);
  events_cv_.wait_for(lock.native(), wait, [&]() VELTO_REQUIRES(events_mutex_) { return next_seq_ - 1 > after; });
  std::vector<HostEvent> out;
  for (const auto& e : events_) {
    if (e.seq > after) out.push_back(e);
  }
  return out;
}

std::optional<HostEvent> CoreHost::wait_event(std::string_view name, std::uint64_t after, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto seen = events_after(after, now < until ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                                                : std::chrono::milliseconds(0));
    for (const auto& e : seen) {
      if (e.name == name) return e;
      after = e.seq;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
  }
}

void CoreHost::note_page_call(std::string_view window, std::string_view command, std::string_view args_json) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("window");
  w.string(window);
  w.key("cmd");
  w.string(command);
  w.key("args");
  w.raw(args_json);
  w.end_object();
  velto_base::sync::LockGuard lock(events_mutex_);
  page_calls_.push_back(std::move(w).finish().value_or("null"));
}

std::vector<std::string> CoreHost::page_calls() {
  velto_base::sync::LockGuard lock(events_mutex_);
  return page_calls_;
}

int CoreHost::listening(std::string_view event, std::string_view page) {
  velto_base::sync::LockGuard lock(events_mutex_);
  int pages = 0;
  for (const auto& [id, heard] : listening_) {
    if (page.empty() || id == page) pages += heard.contains(std::string(event)) ? 1 : 0;
  }
  return pages;
}

void CoreHost::page_gone(std::string_view page) {
  velto_base::sync::LockGuard lock(events_mutex_);
  if (auto it = listening_.find(page); it != listening_.end()) listening_.erase(it);
}

}  // namespace velto_app_lib::testing::core_host
