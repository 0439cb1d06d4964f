#pragma once
// The interface's tests run the built pages against this: the program's own start-up, command
// registry, command bodies and event emitters over real stores in a folder of the host's own
// (SQLite files, the settings file, the session's keyring), with fakes only where the machine
// would answer (the audio host, the dictation keys, the clipboard and keystrokes, notices,
// dialogs, the window shell) and a model hub on loopback serving the tiny speech models. Pages
// reach it through a loopback bridge (loopback_bridge.hpp) instead of WebKit's message handler.
// Tests change the core's state through the host's own calls (host_controls.hpp), never by
// writing a reply or an event.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::commands {
class Dispatcher;
}
namespace velto_app_lib::testing {
struct FakeDesktop;
}
namespace velto_asr::testing {
class FakeHub;
}
namespace velto_platform::audio {
class FakeHost;
}
namespace velto_platform::hotkeys {
class FakeGlobalShortcuts;
class FakeKeyHooks;
}  // namespace velto_platform::hotkeys
namespace velto_base::testing {
class ScopedEnv;
}
namespace velto_platform::input {
class FakeClipboard;
class FakeKeyboard;
}  // namespace velto_platform::input

namespace velto_app_lib::testing::core_host {

// The microphones and the output the host's audio host offers at start.
inline constexpr std::string_view kUsbMicrophone = "usb-mic";
inline constexpr std::string_view kHeadset = "headset";
inline constexpr std::string_view kBuiltInMicrophone = "builtin";
inline constexpr std::string_view kSpeakers = "speakers";

struct HostOptions {
  // Everything the program keeps goes under here: data, logs, the model cache (HOME) and the
  // assistant clients' configuration (XDG_CONFIG_HOME), which the caller points there.
  std::filesystem::path root;
  // Finish the first-run setup once start-up is done, so the panes show.
  bool finish_setup = true;
  // Files of the model hub whose download, once start-up asks for it, waits for the host's
  // "hub" call to release it: a first start whose models are still coming.
  std::vector<std::string> held_files;
  // Without a hub: the program looks to the public model hub, as a build with placeholder pins
  // does on a user's machine, and downloads nothing (no request leaves this machine).
  bool hub = true;
  // Without an update service, as a build that names none: the updater never asks anyone.
  bool updates = true;
  // A telemetry collector the user named in their settings (a loopback address in tests): with
  // none, the build's own service, which this build does not have.
  std::string telemetry_endpoint;
};

// The dictation's clock: the machine's, its monotonic reading moved forward on request, so that
// what a dictation does after seconds without sound comes at once; the wall reading stays the
// machine's, so the times the pages show stay true.
class MovableClock final : public velto_base::clock::Clock {
 public:
  velto_base::clock::MonoTime monotonic() const override;
  velto_base::clock::WallTime wall() const override;
  void advance(std::chrono::milliseconds by);

 private:
  std::atomic<std::int64_t> ahead_ms_{0};
};

// One event as it left the core: its name and the payload the record layer wrote.
struct HostEvent {
  std::uint64_t seq = 0;
  std::string name;
  std::string payload;
};

class CoreHost {
 public:
  explicit CoreHost(HostOptions options);
  ~CoreHost();
  CoreHost(const CoreHost&) = delete;
  CoreHost& operator=(const CoreHost&) = delete;

  shell::App& app() { return *app_; }
  const std::filesystem::path& root() const { return options_.root; }
  velto_platform::audio::FakeHost& audio() { return *audio_; }
  velto_platform::hotkeys::FakeGlobalShortcuts& shortcuts() { return *shortcuts_; }
  velto_platform::input::FakeClipboard& clipboard() { return *clipboard_; }
  velto_platform::input::FakeKeyboard& keyboard() { return *keyboard_; }
  velto_asr::testing::FakeHub& hub() { return *hub_; }
  MovableClock& dictation_clock() { return clock_; }
  // The device hears someone speaking again, as it does from the start.
  void speak(std::string_view device);
  FakeDesktop& desktop() { return *desktop_; }

  // A page's call as the window shell hands it on: through the dispatcher, with the window's
  // grants, answered when the command ends (or with a sentence after `limit`).
  [[nodiscard]] commands::Reply invoke(std::string_view window, std::string_view command, std::string_view args_json,
                                       std::chrono::milliseconds limit = std::chrono::minutes(2), std::string_view page = {});
  // A page's event stream closed: what it listened to no longer counts.
  void page_gone(std::string_view page);

  // Every event from `after` on, waiting up to `wait` for one when none is there yet.
  std::vector<HostEvent> events_after(std::uint64_t after, std::chrono::milliseconds wait);
  // The sequence number of the newest event so far.
  std::uint64_t last_event();
  // Waits up to `wait` for an event of that name after `after`; its payload, or none.
  std::optional<HostEvent> wait_event(std::string_view name, std::uint64_t after, std::chrono::milliseconds wait);

  // How many pages listen to the event (their listen calls reached the core), or whether the one
  // page does.
  int listening(std::string_view event, std::string_view page = {});

  // The calls the pages made, oldest first, as JSON text of {window, cmd, args} each.
  void note_page_call(std::string_view window, std::string_view command, std::string_view args_json);
  std::vector<std::string> page_calls();
  // Runs `job` on the host's main loop and waits for it.
  void on_main(std::function<void()> job);

 private:
  void loop();
  void push_event(std::string_view name, std::string_view payload);

  HostOptions options_;
  MovableClock clock_;
  std::unique_ptr<velto_asr::testing::FakeHub> hub_;
  std::unique_ptr<velto_base::testing::ScopedEnv> hub_env_;
  std::unique_ptr<FakeDesktop> desktop_;
  std::shared_ptr<velto_platform::audio::FakeHost> audio_;
  std::shared_ptr<velto_platform::hotkeys::FakeGlobalShortcuts> shortcuts_;
  std::shared_ptr<velto_platform::hotkeys::FakeKeyHooks> key_hooks_;
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard_;
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard_;
  std::unique_ptr<shell::App> app_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;

  velto_base::sync::Mutex loop_mutex_;
  std::condition_variable loop_wake_;
  bool posted_ VELTO_GUARDED_BY(loop_mutex_) = false;
  bool stopping_ VELTO_GUARDED_BY(loop_mutex_) = false;
  std::thread loop_thread_;

  // The events the pages' streams read, newest last; a bounded tail is kept.
  velto_base::sync::Mutex events_mutex_;
  std::condition_variable events_cv_;
  std::deque<HostEvent> events_ VELTO_GUARDED_BY(events_mutex_);
  std::uint64_t next_seq_ VELTO_GUARDED_BY(events_mutex_) = 1;
  // Per page, the events it listens to (a page may listen to one event more than once).
  std::map<std::string, std::multiset<std::string>, std::less<>> listening_ VELTO_GUARDED_BY(events_mutex_);
  std::vector<std::string> page_calls_ VELTO_GUARDED_BY(events_mutex_);
};

}  // namespace velto_app_lib::testing::core_host
