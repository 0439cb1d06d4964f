#pragma once
// The end-to-end dictation tests' fixture. Its body compiles in dictation_e2e_fixture.cpp:
// the model hub and the application's real services are slow to compile, and the tests need
// only these declarations.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>

#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/testing/model_hub.hpp"
#include "velto_core/history/entry.hpp"

namespace velto_app_lib::testing {
struct FakeApp;
}

namespace velto_app_lib::dictation::e2e {

struct PrivateX;
class PrivatePulse;
class TextWindow;
class ClipboardManager;

struct DictationEndToEnd : ::testing::Test {
  DictationEndToEnd();
  ~DictationEndToEnd() override;
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  std::optional<velto_core::history::HistoryEntry> newest(std::size_t count);

  static PrivateX* x_;
  static PrivatePulse* pulse_;
  // First: HOME and the hub's address are set before the application is made.
  std::unique_ptr<::velto_app_lib::testing::ModelHub, ::velto_app_lib::testing::ModelHubDeleter> hub;
  std::unique_ptr<::velto_app_lib::testing::FakeApp> fx;
  std::shared_ptr<machine::Machine> platform;
  std::shared_ptr<DictationKeys> state;
  // Holds kCopiedBefore when each test starts.
  std::unique_ptr<ClipboardManager> manager;
  std::unique_ptr<TextWindow> window;
  static constexpr const char* kCopiedBefore = "copied before the dictation";
};

}  // namespace velto_app_lib::dictation::e2e
