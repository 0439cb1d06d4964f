#pragma once
// For the local cleanup resolution tests: a local cleanup service over a runtime that never
// starts a server. The bodies compile once, in local_resolution_test_support.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::local_cleanup::testing {

struct LocalResolution : ::testing::Test {
  velto_base::testing::TempDir dir;
  velto_base::clock::ManualClock clock;
  std::shared_ptr<LocalCleanupService> service = std::make_shared<LocalCleanupService>();
  int probes = 0;
  bool installed = true;
  bool server = true;
  bool probed = true;
  velto_base::logging::CaptureSink logs;

  LocalResolution();
  static velto_core::llm::LocalModelEntry entry(std::string id);
};

}  // namespace velto_app_lib::local_cleanup::testing
