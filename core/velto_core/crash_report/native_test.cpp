// The native crash sources' records: a coredump's, a fatal report's, and their shared helpers.
#include "velto_core/crash_report/native.hpp"

#include <gtest/gtest.h>

#include "velto_core/crash_report/panic.hpp"

namespace velto_core::crash_report {
namespace {

TEST(CoredumpCrash, OnlyThisProgramsRecords) {
  velto_platform::crash::CoredumpRecord other{"c", {{"COREDUMP_EXE", "/usr/bin/other"}, {"COREDUMP_PID", "5"}}};
  // The executable's base name decides; a valid pid does not help a foreign record.
  EXPECT_FALSE(coredump_crash(other, std::nullopt, {}).has_value());
  velto_platform::crash::CoredumpRecord ours{"c", {{"COREDUMP_EXE", "/x/velto_app"}, {"COREDUMP_PID", "5"}}};
  // The record's pid 5 equals the marker's, so build and capability come from the marker.
  auto c = coredump_crash(ours, RunMarker{5, "1.2.3+abc", trace::Capability::Both}, {});
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->capability, trace::Capability::Both);
  EXPECT_EQ(c->build, "1.2.3+abc");
  EXPECT_TRUE(c->frames.empty());
  // With no signal name and no frames nothing is hashed, which leaves the start value of
  // fnv1a_hex.
  EXPECT_EQ(c->signature, "cbf29ce484222325");
}

TEST(NativeHelpers, AttributionAndPlainFields) {
  // A pid without a previous run cannot be matched, so the version is used and loses its fourth
  // part.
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
  // Offsets 16 and 255 appear in hex, paths shrink to base names, and the semicolon in the symbol
  // becomes a comma.
  EXPECT_EQ(c->frames, (std::vector<std::string>{"libsystem+0x10 a,b", "???", "velto-app+0xff"}));
  EXPECT_EQ(c->pid, 42u);
  EXPECT_EQ(c->build, "2.10.4");
  EXPECT_EQ(c->build_id, "abc");
  // Here bug_type is a number instead of a string.
  EXPECT_FALSE(ips_crash(R"({"bug_type":309,"app_name":"velto-app"})" "\n{}", std::nullopt, {}).has_value());
  EXPECT_FALSE(ips_crash(R"({"bug_type":"309","app_name":"velto-app","isSimulated":true})" "\n{}", std::nullopt, {}).has_value());
}

}  // namespace
}  // namespace velto_core::crash_report
