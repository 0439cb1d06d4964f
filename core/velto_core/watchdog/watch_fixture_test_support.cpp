#include "velto_core/watchdog/watch_fixture_test_support.hpp"

namespace velto_core::watchdog {

WatchFixture::WatchFixture() = default;
WatchFixture::~WatchFixture() = default;

}  // namespace velto_core::watchdog
