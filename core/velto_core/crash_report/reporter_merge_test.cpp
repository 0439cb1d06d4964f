// The reporter's merge of a native crash from the coredump journal with the panic before it.
#include "velto_core/crash_report/reporter.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_core/crash_report/native.hpp"
#include "velto_core/crash_report/reporter_test_support.hpp"
#include "velto_base/testing/read_file.hpp"

namespace velto_core::crash_report {
namespace {

using reporter_tests::kNow;
using reporter_tests::ReporterFixture;
using velto_base::testing::read_file;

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

}  // namespace
}  // namespace velto_core::crash_report
