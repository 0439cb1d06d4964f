// The settings view as `get_settings` answers it: the 43-key record built from the live settings
// and a fake key store (four key reads a view), then written as JSON.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace {

// The members are initialised before the constructor body runs, so the app, the key store and the
// registry all exist when it fills them. Each benchmark builds its own rig, outside the timed
// loop.
struct SettingsRig {
  SettingsRig() {
    std::filesystem::create_directories(fx.dir.path() / "data");
    fx.app->states().settings = velto_app_lib::settings::app_state_init(fx.dir.path() / "data");
    auto& c = fx.app->states().settings->config;
    // Twenty vocabulary entries and ten snippets give every view the same lists to copy out.
    for (int i = 0; i < 20; ++i) c.vocabulary.push_back({"spoken " + std::to_string(i), "Written " + std::to_string(i)});
    for (int i = 0; i < 10; ++i) c.snippets.push_back({"trigger " + std::to_string(i), "An expansion of a few words."});
    secrets->plant({"ai.velto.app", "api_key:openai"}, "sk-test", velto_platform::secret::SecretForm::Text);
    // The fake store goes in before start_services(), so the services start with it in place and
    // the rig keeps a handle for reading its call count.
    fx.app->states().machine.get()->secrets = secrets;
    fx.start_services();
    velto_app_lib::settings_commands::register_settings_commands(registry);
  }
  velto_app_lib::testing::FakeApp fx;
  std::shared_ptr<velto_platform::secret::FakeSecretStore> secrets =
      std::make_shared<velto_platform::secret::FakeSecretStore>();
  velto_app_lib::commands::Registry registry;
};

void BM_GetSettings(benchmark::State& state) {
  SettingsRig rig;
  const velto_base::json::Value args;
  for (auto _ : state) {
    // Goes through the registry by command name, so the time includes the lookup as well as the
    // view and its JSON.
    auto reply = rig.registry.run(*rig.fx.app, "get_settings", args);
    benchmark::DoNotOptimize(reply);
  }
  // kAvgIterations divides the store's total by the iteration count: 4,000 calls over 1,000
  // iterations show as 4.
  state.counters["key_store_reads_per_view"] =
      benchmark::Counter(static_cast<double>(rig.secrets->calls()), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetSettings)->Repetitions(5)->ReportAggregatesOnly(true)->ComputeStatistics("p50", [](const std::vector<double>& v) {
  auto s = v;
  std::sort(s.begin(), s.end());
  // Five repetitions give index 5 / 2 = 2, the third smallest; an even count would take the upper
  // of the two middle values.
  return s[s.size() / 2];
});

void BM_SettingsViewWithoutJson(benchmark::State& state) {
  SettingsRig rig;
  auto& st = *rig.fx.app->states().settings;
  for (auto _ : state) {
    // Calls the view builder directly, leaving out the registry and the JSON text.
    auto view = velto_app_lib::settings_commands::settings_view(*rig.fx.app, st);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_SettingsViewWithoutJson);

}  // namespace
