// The end-to-end dictation tests' fixture: a private X server and PulseAudio daemon for the
// suite; for each test the tiny models on a loopback hub, the application on the real
// services, a clipboard manager and a focused text window.
#include "velto_app_lib/dictation/testing/dictation_e2e_fixture.hpp"

#include "velto_app_lib/services/app_services.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/dictation/testing/dictation_e2e_test_support.hpp"

namespace velto_app_lib::dictation::e2e {

using namespace std::chrono_literals;

PrivateX* DictationEndToEnd::x_ = nullptr;
PrivatePulse* DictationEndToEnd::pulse_ = nullptr;

DictationEndToEnd::DictationEndToEnd()
    : hub(::velto_app_lib::testing::make_model_hub()), fx(std::make_unique<::velto_app_lib::testing::FakeApp>()) {}

DictationEndToEnd::~DictationEndToEnd() = default;

void DictationEndToEnd::SetUpTestSuite() {
  x_ = new PrivateX();
  pulse_ = new PrivatePulse();
}

void DictationEndToEnd::TearDownTestSuite() {
  delete pulse_;
  delete x_;
}

void DictationEndToEnd::SetUp() {
  ASSERT_TRUE(x_->up()) << "Xvfb did not start";
  ASSERT_TRUE(pulse_->started()) << "pulseaudio did not start";
  ::velto_app_lib::testing::serve_shipped_models(*hub);
  fx->create_windows();
  plain_dictation_settings(*fx->app, velto_core::config::HoldToTalkKey::RightCtrl);
  auto failed = use_real_dictation_services(*fx->app, pulse_->server());
  ASSERT_FALSE(failed) << *failed;
  platform = fx->app->states().machine.get();
  ASSERT_TRUE(std::dynamic_pointer_cast<velto_platform::hotkeys::FakeGlobalShortcuts>(platform->shortcuts) == nullptr)
      << "the X server's shortcuts could not be opened";
  fx->start_services();
  auto h = DictationKeys::init(*fx->app);
  ASSERT_TRUE(h) << h.error();
  state = *h;
  fx->app->states().dictation_keys.set(state);
  manager = std::make_unique<ClipboardManager>(kCopiedBefore);
  ASSERT_TRUE(manager->ready());
  window = std::make_unique<TextWindow>();
  ASSERT_TRUE(window->ready());
}

void DictationEndToEnd::TearDown() {
  window.reset();
  state.reset();
  manager.reset();
  wait_for([&] { return fx->app->process().capture->in_flight.load() == 0; }, 30s);
}

std::optional<velto_core::history::HistoryEntry> DictationEndToEnd::newest(std::size_t count) {
  auto recent = fx->app->states().services->trace_store->recent(10);
  if (!recent || recent->size() < count) return std::nullopt;
  return recent->front();
}

}  // namespace velto_app_lib::dictation::e2e
