#pragma once
// Suspend and resume of the machine, from logind's PrepareForSleep signal.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velto_platform::desktop {

enum class PowerEvent : std::uint8_t { Sleep = 0, Wake = 1 };

struct SleepWatchError {
  enum class Kind : std::uint8_t { Unsupported, AlreadyWatched, Failed };
  Kind kind = Kind::Failed;
  std::string text;  // Failed only
  std::string message() const;
};

class SleepWatcher {
 public:
  virtual ~SleepWatcher() = default;
  // Starts delivering events for the life of the watcher. The callback runs on the main loop's
  // thread (the bus's); it may block a short while on a sleep: the watcher holds a delay lock
  // that lets the machine wait until the callback returns (at most logind's own limit).
  [[nodiscard]] virtual std::expected<void, SleepWatchError> watch(std::function<void(PowerEvent)> on_event) = 0;
};

// logind on the system bus, or on the bus at `bus_address` (tests run a fake logind on a private
// bus). Failed, saying which, when the bus cannot be reached or no logind answers there.
std::unique_ptr<SleepWatcher> logind_sleep_watcher(std::string bus_address = {});

}  // namespace velto_platform::desktop
