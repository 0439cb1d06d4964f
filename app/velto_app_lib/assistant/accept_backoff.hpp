#pragma once
// How the accept loop waits after a failed accept: the wait doubles from 100 ms up to 5 s, and
// the warning is written at most once a minute with the count of failures it stands for, so a
// listener that cannot accept neither spins nor floods the log.
#include <chrono>
#include <cstdint>
#include <optional>

#include "velto_base/clock/clock.hpp"

namespace velto_app_lib::assistant {

class AcceptBackoff {
 public:
  struct Step {
    std::chrono::milliseconds wait{0};
    bool log = false;
    std::uint64_t failures = 0;  // since the last warning, this one included
  };
  Step failed(velto_base::clock::MonoTime now);
  void succeeded();

 private:
  std::chrono::milliseconds wait_{0};
  std::optional<velto_base::clock::MonoTime> last_log_;
  std::uint64_t unlogged_ = 0;
};

}  // namespace velto_app_lib::assistant
