#pragma once
// The end-to-end meeting tests' fixture: the real window and page (gui_fixture.hpp) over a
// private PulseAudio daemon whose microphone and system output each hear a sink of their own,
// with the tiny speech models in the profile's model cache and the stand-in model server
// writing the notes. Its body compiles in meeting_e2e_fixture.cpp.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/startup/testing/gui_fixture.hpp"
#include "velto_app_lib/testing/model_hub.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_platform::secret {
class SecretStore;
}
namespace velto_core::meeting::notes::testing {
class StandinServer;
}
namespace velto_app_lib::dictation::testing {
class LocalServerStandin;
}

namespace velto_app_lib::meeting::live::e2e {

// A test starts the application itself (start_app), over a folder of its choice.
struct MeetingWindow : startup::Gui {
  MeetingWindow();
  ~MeetingWindow() override;
  void SetUp() override {}
  void TearDown() override;
  // The private daemon's microphone and output, and a credential store of the test's; no global
  // shortcuts, so the dictation keys stay inactive.
  void before_start_up() override;

  // Shows the main window on that pane, past the setup flow of a fresh profile.
  void open_pane(const std::string& pane);
  // From here on the page keeps each meeting event it receives, parsed, in __seen[event].
  void keep_meeting_events();
  // Clicks the element with that data-testid, as a user would.
  void click(const std::string& testid);
  velto_core::meeting::store::MeetingStoreHandle store();
  // A picture of the main window once the page has drawn what it shows now.
  double screenshot(const std::string& what, const std::string& name);

  // Speech into the microphone and, another voice, into the system output, then silence until
  // the object goes.
  class Speech;
  // Its class is the fixture's own: the tests that hold one only end it.
  struct SpeechEnd {
    void operator()(Speech* speech) const;
  };
  std::unique_ptr<Speech, SpeechEnd> speak();

  // The daemon's address: the suite's own, or the one a recorder process was handed.
  static std::string pulse_server;
  std::shared_ptr<velto_platform::secret::SecretStore> secrets;
  // The dictation side's clock, which its maintenance schedule follows: it stands still, so that
  // only a test runs the idle ticks.
  velto_base::clock::ManualClock dictation_clock;
};

// The whole path of a meeting, with the notes from the stand-in.
struct MeetingEndToEnd : MeetingWindow {
  MeetingEndToEnd();
  ~MeetingEndToEnd() override;
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  // Starts the application over `root` with its notes going to the stand-in.
  void start_with_notes(const std::filesystem::path& root);

  std::unique_ptr<::velto_app_lib::testing::ModelHub, ::velto_app_lib::testing::ModelHubDeleter> hub;
  std::unique_ptr<velto_core::meeting::notes::testing::StandinServer> standin;
  // The user's own llama-server (the stand-in), when a test sets one up before start_app: it
  // outlives the application, which reads the environment it sets.
  std::unique_ptr<dictation::testing::LocalServerStandin> local_server;
};

// Run as a process of its own by the recovery test, which kills it: records a meeting over the
// folder and the daemon that the environment names until then.
struct MeetingRecorder : MeetingWindow {
  static constexpr const char* kFolderVariable = "VELTO_MEETING_E2E_RECORDER";
  static constexpr const char* kPulseVariable = "VELTO_MEETING_E2E_PULSE";
  void SetUp() override;
};

}  // namespace velto_app_lib::meeting::live::e2e
