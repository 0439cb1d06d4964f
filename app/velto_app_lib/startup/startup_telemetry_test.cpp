// Start-up's telemetry sink and the crash reporter's sink.
#include <gtest/gtest.h>

#include <tuple>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/startup/crash_reports.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::startup {
namespace {

using context::release_text;
using shell::AppPaths;

// Runs the whole of start-up once per telemetry setting and checks which sink the program and the
// crash reporter end up with. Both service factories are replaced by lambdas that record their
// arguments and their turn in one shared list, so a single run shows the address asked for and
// that the reporter starts last. The sink handed to the reporter outlives the application on
// purpose: records go through it before a sink switch, after the switch, and once the application
// is gone.
TEST(StartUp, TelemetryFollowsTheSettingAndTheCrashReporterFollowsTheCurrentSink) {
  struct Case {
    std::optional<std::string> config;
    bool enabled;
    std::string endpoint;
  };
  const Case cases[] = {
      // A first start: the build's service, none in a build without one.
      {std::nullopt, true, std::string(velto_core::config::built_telemetry_endpoint())},
      // The address earlier builds wrote as their default is nobody's here: the build's service.
      {R"({"version":1,"setup_step":null,"telemetry_enabled":true,"telemetry_endpoint":"https://telemetry.velto.app"})",
       true, std::string(velto_core::config::built_telemetry_endpoint())},
      {R"({"version":1,"setup_step":null,"telemetry_enabled":false,"telemetry_endpoint":"http://127.0.0.1:4318"})",
       false, "http://127.0.0.1:4318"},
  };
  const velto_core::telemetry::UsageSignal signal{velto_core::telemetry::UsageSignal::Feature{
      velto_core::telemetry::FeatureUse::Repaste}};
  for (const auto& c : cases) {
    testing::FakeApp fx;
    // The file has to be there before setup_hook runs, in the same data folder that AppPaths names
    // below. Without a config no file is written, which is what makes the first case a first
    // start.
    if (c.config) write_file(fx.dir.path() / "data" / "config.json", *c.config);
    auto chosen = std::make_shared<CountingSink>();
    std::vector<std::string> order;
    std::vector<std::tuple<bool, std::string, std::string>> asked;
    std::optional<std::pair<std::filesystem::path, std::string>> reporter;
    velto_core::telemetry::SharedTraceSink reporter_sink;
    auto services = fx.desk.services();
    // Called during setup_hook, while the recording locals are alive, so capturing them by
    // reference holds. Each call gives back the same sink, which lets the identity check below
    // compare pointers.
    services.make_trace_sink = [&](bool enabled, const std::string& endpoint, const std::string& release) {
      order.push_back("trace sink");
      asked.emplace_back(enabled, endpoint, release);
      return velto_core::telemetry::SharedTraceSink(chosen);
    };
    services.start_crash_reporter = [&](const std::filesystem::path& dir, const std::string& release,
                                        velto_core::telemetry::SharedTraceSink sink, auto) {
      // Last of all: the tray is in and the first show has been decided.
      order.push_back(fx.app->states().tray.get() ? "crash reporter after the tray" : "crash reporter too early");
      // Copies, since both arguments are references that need not last beyond the call.
      reporter = {dir, release};
      reporter_sink = std::move(sink);
    };
    // The fixture's application is replaced because the two recording factories have to be in the
    // services it is constructed with.
    fx.app = std::make_unique<App>(services, testing::test_context(),
                                   AppPaths{fx.dir.path() / "data", fx.dir.path() / "logs", {}}, std::vector<std::string>{});
    fx.use_fake_shortcuts();
    ASSERT_TRUE(setup_hook(*fx.app));

    const std::string release = release_text();
    // Seven characters before the hash part and seven in it, 14 in all.
    ASSERT_EQ(release.size(), std::string("2.10.4+").size() + 7);
    EXPECT_TRUE(release.starts_with("2.10.4+"));
    EXPECT_EQ(order, (std::vector<std::string>{"trace sink", "crash reporter after the tray"}));
    ASSERT_EQ(asked.size(), 1u);
    // The third case has telemetry off and still expects one request, with its own address and the
    // flag false: the setting is passed to the factory and does not skip it.
    EXPECT_EQ(asked[0], std::make_tuple(c.enabled, c.endpoint, release));
    auto program = fx.app->states().services;
    ASSERT_TRUE(program);
    EXPECT_EQ(program->sink(), chosen);
    ASSERT_TRUE(reporter);
    EXPECT_EQ(reporter->first, fx.dir.path() / "logs" / "crashes");
    EXPECT_EQ(reporter->second, release);

    // The reporter's sink is the current one at each call: a telemetry switch replaces it.
    ASSERT_TRUE(reporter_sink);
    reporter_sink->record_usage_signal(signal);
    EXPECT_EQ(chosen->features.load(), 1);
    auto switched = std::make_shared<CountingSink>();
    (void)program->replace_sink(switched);
    reporter_sink->record_usage_signal(signal);
    // Still 1 after the second record, while the new sink has 1: the reporter's sink looks up its
    // target at each call and kept no hold on the first one.
    EXPECT_EQ(chosen->features.load(), 1);
    EXPECT_EQ(switched->features.load(), 1);
    // After the run the reporter's records go nowhere, and nothing breaks.
    program.reset();
    // The test's own reference to the services was dropped just before, so it does not keep them
    // alive past the application.
    fx.app.reset();
    reporter_sink->record_usage_signal(signal);
    EXPECT_EQ(switched->features.load(), 1);
  }
}

}  // namespace
}  // namespace velto_app_lib::startup
