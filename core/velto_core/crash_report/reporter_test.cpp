#include "velto_core/crash_report/reporter.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velto_core/crash_report/native.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/testing_sink.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/crash/fake_coredump_journal.hpp"

namespace velto_core::crash_report {
namespace {

using CrashSink = CrashCollectingSink;

constexpr std::uint64_t kNow = 1800000000000;
constexpr std::uint64_t kDay = 86400000;

using velto_base::testing::read_file;

struct ReporterFixture : ::testing::Test {
  velto_base::testing::TempDir dir;
  std::filesystem::path crashes = dir.path() / "crashes";
  std::shared_ptr<velto_platform::crash::FakeCoredumpJournal> journal =
      std::make_shared<velto_platform::crash::FakeCoredumpJournal>();
  CrashReporter reporter;
  CrashSink sink;

  void SetUp() override {
    reporter.config = {crashes, std::nullopt, journal};
    reporter.machine = trace::MachineInfo{"linux"};
    reporter.previous = RunMarker{1111, "2.10.3+old0001", trace::Capability::Dictation};
    reporter.current_pid = 2222;
  }

  void panic_file(std::uint64_t ms, std::uint32_t pid, const char* message) {
    CrashReport r{ms, "2.10.3+old0001", "velto-audio-worker", message, "src/a.cpp:1:2", "", pid,
                  trace::Capability::Meeting, true};
    ASSERT_TRUE(save_panic_report(crashes, r).has_value());
  }

  static velto_platform::crash::CoredumpRecord coredump(std::string cursor, std::uint32_t pid, std::string signal) {
    return {std::move(cursor),
            {{"COREDUMP_EXE", "/opt/velto/velto_app"},
             {"COREDUMP_PID", std::to_string(pid)},
             {"COREDUMP_SIGNAL_NAME", std::move(signal)},
             {"COREDUMP_SIGNAL", "6"},
             {"MESSAGE",
              "Process 1111 (velto_app) of user 1000 dumped core.\n\nStack trace of thread 1111:\n"
              "#0  0x00007f0000001000 raise (libc.so.6 + 0x3c0d7)\n"
              "#1  0x0000555500002000 n/a (velto_app + 0x2a1f)\n"
              "#2  0x0000555500003000 velto::crash;here (velto_app + 0x3b00)\n\n"
              "Stack trace of thread 1112:\n#0  0x1 other (libc.so.6 + 0x1)\n"}}};
  }
};

TEST_F(ReporterFixture, FirstRunRemembersOldCrashesAndHandsOverOnlyAttributableOnes) {
  panic_file(kNow - 5000, 999, "old run");
  panic_file(kNow - 4000, 1111, "previous run");
  panic_file(kNow - 3000, 2222, "this run");
  crash_reporter_run(reporter, sink, kNow);
  ASSERT_EQ(sink.crashes.size(), 2u);
  EXPECT_EQ(sink.crashes[0].message, "previous run");
  EXPECT_EQ(sink.crashes[1].message, "this run");
  auto keys = read_reported(read_file(crashes / "reported.json"));
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 3u);

  // Handed over once, never again.
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 2u);
}

TEST_F(ReporterFixture, AnAbortMergesThePanicIntoTheCoredump) {
  std::ofstream(crashes.parent_path() / "crashes" / "reported.json") << "[]";
  std::filesystem::create_directories(crashes);
  std::ofstream(crashes / "reported.json") << "[]";
  panic_file(kNow, 1111, "the engine vanished");
  journal->set_records({coredump("c1", 1111, "SIGABRT"), coredump("c2", 1111, "SIGSEGV")});
  crash_reporter_run(reporter, sink, kNow);
  ASSERT_EQ(sink.crashes.size(), 2u);
  const auto& merged = sink.crashes[0];
  EXPECT_EQ(merged.kind, CrashKind::Native);
  EXPECT_EQ(merged.exception, "SIGNAL/SIGABRT");
  EXPECT_EQ(merged.message, "the engine vanished");
  EXPECT_EQ(merged.location, "src/a.cpp:1:2");
  EXPECT_EQ(merged.capability, trace::Capability::Meeting);
  EXPECT_EQ(merged.build, "2.10.3+old0001");
  EXPECT_EQ(merged.frames, (std::vector<std::string>{"libc.so.6+0x3c0d7 raise", "velto_app+0x2a1f",
                                                    "velto_app+0x3b00 velto::crash,here"}));
  EXPECT_EQ(merged.signature, crash_signature(std::string("SIGNAL/SIGABRT"),
                                              {{0x2a1f, "velto_app", {}}, {0x3b00, "velto_app", {}}}, "velto_app"));
  EXPECT_EQ(sink.crashes[1].exception, "SIGNAL/SIGSEGV");
  EXPECT_FALSE(sink.crashes[1].message.has_value());
  auto keys = read_reported(read_file(crashes / "reported.json"));
  EXPECT_EQ(*keys, (std::vector<std::string>{"journal:c1", "panic:crash-" + std::to_string(kNow) + ".json", "journal:c2"}));
}

TEST_F(ReporterFixture, TenPerPassAndTheRestNextPass) {
  std::filesystem::create_directories(crashes);
  std::ofstream(crashes / "reported.json") << "[]";
  for (int i = 0; i < 12; ++i) panic_file(kNow + static_cast<std::uint64_t>(i), 5, "x");
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 10u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 12u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 12u);
}

TEST_F(ReporterFixture, RememberedCrashFilesAgeOutAndGoneCrashesLoseTheirKeysFirst) {
  std::filesystem::create_directories(crashes);
  // 512 remembered keys of crashes that no source holds any more.
  std::string keys = "[";
  for (int i = 0; i < 512; ++i) keys += (i ? ",\"" : "\"") + std::string("panic:gone-") + std::to_string(i) + "\"";
  std::ofstream(crashes / "reported.json") << keys << "]";
  panic_file(kNow - 31 * kDay, 7, "old");
  panic_file(kNow - 1 * kDay, 7, "recent");
  crash_reporter_run(reporter, sink, kNow);
  ASSERT_EQ(sink.crashes.size(), 2u);
  auto remembered = *read_reported(read_file(crashes / "reported.json"));
  EXPECT_EQ(remembered.size(), 512u);
  // The two live keys survived; the oldest gone keys made room.
  EXPECT_EQ(remembered.back(), "panic:crash-" + std::to_string(kNow - kDay) + ".json");
  EXPECT_EQ(remembered.front(), "panic:gone-2");
  EXPECT_FALSE(std::filesystem::exists(crashes / ("crash-" + std::to_string(kNow - 31 * kDay) + ".json")));
  EXPECT_TRUE(std::filesystem::exists(crashes / ("crash-" + std::to_string(kNow - kDay) + ".json")));
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(sink.crashes.size(), 2u);
}

TEST_F(ReporterFixture, ABrokenReportedFileCountsAsNoneAndSaveFailuresWarnOnce) {
  velto_base::logging::CaptureSink logs;
  std::filesystem::create_directories(crashes);
  std::ofstream(crashes / "reported.json") << "{\"not\": \"a list\"}";
  panic_file(kNow, 999, "unattributable");
  journal->set_error("journal unreadable");
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_TRUE(sink.crashes.empty());
  EXPECT_EQ(logs.find("could not read the coredump journal; native crashes are not reported").size(), 1u);
  crash_reporter_run(reporter, sink, kNow);
  EXPECT_EQ(logs.find("could not read the coredump journal; native crashes are not reported").size(), 1u);
}

TEST(CoredumpCrash, OnlyThisProgramsRecords) {
  velto_platform::crash::CoredumpRecord other{"c", {{"COREDUMP_EXE", "/usr/bin/other"}, {"COREDUMP_PID", "5"}}};
  EXPECT_FALSE(coredump_crash(other, std::nullopt, {}).has_value());
  velto_platform::crash::CoredumpRecord ours{"c", {{"COREDUMP_EXE", "/x/velto_app"}, {"COREDUMP_PID", "5"}}};
  auto c = coredump_crash(ours, RunMarker{5, "1.2.3+abc", trace::Capability::Both}, {});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->capability, trace::Capability::Both);
  EXPECT_EQ(c->build, "1.2.3+abc");
  EXPECT_TRUE(c->frames.empty());
  EXPECT_EQ(c->signature, "cbf29ce484222325");
}

TEST(NativeHelpers, AttributionAndPlainFields) {
  auto a = attribute_crash(6700, std::string("2.10.4.0"), std::nullopt);
  EXPECT_EQ(a.capability, trace::Capability::Unknown);
  EXPECT_EQ(a.build, "2.10.4");
  EXPECT_EQ(plain_text_field("  10.0.22621.2506 "), "10.0.22621.2506");
  EXPECT_FALSE(plain_text_field("a\\b").has_value());
  EXPECT_FALSE(plain_text_field("a@b").has_value());
  EXPECT_EQ(plain_text_field(std::string(70, 'x'))->size(), 64u);
  EXPECT_EQ(format_crash_frames({{0x3a2, "ntdll.dll", {}}}), std::vector<std::string>{"ntdll.dll+0x3a2"});
}

TEST(IpsCrash, ReadsAFatalReportOfThisProgram) {
  const std::string header = R"({"bug_type":"309","app_name":"velto-app","app_version":"2.10.4","slice_uuid":"abc","os_version":"macOS 14"})";
  const std::string body = R"({"pid":42,"exception":{"type":"EXC_CRASH","signal":"SIGABRT","codes":"0x0"},
    "termination":{"namespace":"SIGNAL","code":6},"usedImages":[{"name":"/x/velto-app"},{"name":"libsystem"}],
    "faultingThread":7,"threads":[{"frames":[]},{"triggered":true,"name":"main","queue":"main-queue",
    "frames":[{"imageIndex":1,"imageOffset":16,"symbol":"a;b"},{"imageIndex":9},{"imageIndex":0,"imageOffset":255}]}]})";
  auto c = ips_crash(header + "\n" + body, std::nullopt, {});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->exception, "EXC_CRASH/SIGABRT");
  EXPECT_EQ(c->termination, "SIGNAL/6");
  EXPECT_EQ(c->thread, "main (main-queue)");
  EXPECT_EQ(c->frames, (std::vector<std::string>{"libsystem+0x10 a,b", "???", "velto-app+0xff"}));
  EXPECT_EQ(c->pid, 42u);
  EXPECT_EQ(c->build, "2.10.4");
  EXPECT_EQ(c->build_id, "abc");
  EXPECT_FALSE(ips_crash(R"({"bug_type":309,"app_name":"velto-app"})" "\n{}", std::nullopt, {}).has_value());
  EXPECT_FALSE(ips_crash(R"({"bug_type":"309","app_name":"velto-app","isSimulated":true})" "\n{}", std::nullopt, {}).has_value());
}

}  // namespace
}  // namespace velto_core::crash_report
