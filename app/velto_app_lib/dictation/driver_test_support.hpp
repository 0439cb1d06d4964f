#pragma once
// For the driver's tests: the driver without its thread, on the services of a started
// dictation side over fakes. The bodies compile once, in driver_test_support.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation::testing {

// A second driver on the started state's services, with its own finisher, takes the edges by
// hand; the countdown ticks on the manual clock.
struct DriverRig : Rig {
  DriverRig();
  ~DriverRig();
  KeyEdge edge(EdgeKey k, EdgeKind kind, std::optional<std::uint64_t> session = std::nullopt);
  velto_core::dictation::ChordPhase phase();
  std::size_t job_count();

  std::shared_ptr<DictationKeys> state;
  std::unique_ptr<Driver> driver;
  velto_base::sync::Mutex mu;
  std::vector<CaptureJob> jobs VELTO_GUARDED_BY(mu);
  struct Prewarm {
    std::string what;
    bool capture_running;
  };
  std::vector<Prewarm> prewarms VELTO_GUARDED_BY(mu);
};

}  // namespace velto_app_lib::dictation::testing
