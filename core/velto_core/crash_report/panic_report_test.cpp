// The panic record's writing, saving and reading; the real panics are in panic_test.cpp.
#include "velto_core/crash_report/panic.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::crash_report {
namespace {

CrashReport sample_report() {
  return {1700000000123, "2.10.4+abc1234", "velto-audio-worker", "index out of range", "src/capture/ring.cpp:42:7",
          "0: frame\n", 4242, trace::Capability::Dictation, true};
}

TEST(PanicReport, WritesTheNineMembersPrettyWithoutAFinalBreak) {
  EXPECT_EQ(write_panic_report(sample_report()),
            "{\n  \"unix_ms\": 1700000000123,\n  \"build\": \"2.10.4+abc1234\",\n  \"thread_name\": "
            "\"velto-audio-worker\",\n  \"message\": \"index out of range\",\n  \"location\": "
            "\"src/capture/ring.cpp:42:7\",\n  \"backtrace\": \"0: frame\\n\",\n  \"pid\": 4242,\n  \"capability\": "
            "\"dictation\",\n  \"message_static\": true\n}");
}

TEST(PanicReport, SamePanicMillisecondTakesTheNextNameAndNeverOverwrites) {
  velto_base::testing::TempDir dir;
  const auto r = sample_report();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto p = save_panic_report(dir.path() / "crashes", r);
    ASSERT_TRUE(p.has_value()) << p.error();
    names.push_back(p->filename().string());
    struct stat st{};
    ASSERT_EQ(::stat(p->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"crash-1700000000123.json", "crash-1700000000123-2.json",
                                             "crash-1700000000123-3.json"}));
  // A link planted at the next free name is never followed.
  std::filesystem::create_symlink(dir.path() / "target", dir.path() / "crashes" / "crash-1700000000123-4.json");
  auto p = save_panic_report(dir.path() / "crashes", r);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->filename(), "crash-1700000000123-5.json");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
}

TEST(PanicReport, AFolderThatCannotBeCreatedIsAnError) {
  velto_base::testing::TempDir dir;
  std::ofstream(dir.path() / "crashes") << "in the way";
  EXPECT_FALSE(save_panic_report(dir.path() / "crashes", sample_report()).has_value());
}

TEST(ReadCrashReport, BuildsThePanicRecord) {
  trace::MachineInfo m{"linux", std::nullopt, 16, std::nullopt, std::nullopt};
  auto r = sample_report();
  r.message = "line\r\nbreak";
  auto t = read_crash_report(write_panic_report(r), m);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->kind, CrashKind::Panic);
  EXPECT_EQ(t->capability, trace::Capability::Dictation);
  EXPECT_EQ(t->build, "2.10.4+abc1234");
  EXPECT_EQ(t->location, "src/capture/ring.cpp:42:7");
  EXPECT_EQ(t->message, "line  break");
  EXPECT_EQ(t->thread, "velto-audio-worker");
  EXPECT_EQ(t->pid, 4242u);
  EXPECT_EQ(t->machine, m);
  EXPECT_EQ(t->signature, fnv1a_hex("src/capture/ring.cpp:42:7\nline  break"));
  EXPECT_TRUE(t->frames.empty());

  r.message_static = false;
  r.thread_name = "C:\\Users\\ana";
  t = read_crash_report(write_panic_report(r), m);
  ASSERT_TRUE(t.has_value());
  EXPECT_FALSE(t->message.has_value());
  EXPECT_FALSE(t->thread.has_value());
  EXPECT_EQ(t->signature, fnv1a_hex("src/capture/ring.cpp:42:7\n"));

  // Old files without the optional members still read.
  t = read_crash_report(R"({"unix_ms": 1, "build": "1.2", "thread_name": "x", "message": "m", "backtrace": ""})", m);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->capability, trace::Capability::Unknown);
  EXPECT_EQ(t->build, "unknown");
  EXPECT_FALSE(t->pid.has_value());
  EXPECT_EQ(fnv1a_hex(""), "cbf29ce484222325");
}

TEST(ReadCrashReport, RefusesAnythingButOneWholeReport) {
  trace::MachineInfo m{"linux"};
  const auto good = write_panic_report(sample_report());
  for (const std::string& bad : {std::string(""), good.substr(0, good.size() - 3), good + " {}",
                                std::string(R"({"error": "failed to serialize crash report: x"})"),
                                std::string(R"({"unix_ms": 1, "unix_ms": 2, "build": "1.2.3", "thread_name": "x", "message": "m", "backtrace": ""})"),
                                std::string(R"({"unix_ms": 1, "build": "1.2.3", "thread_name": "x", "message": "m", "backtrace": "", "capability": "busy"})")}) {
    EXPECT_FALSE(read_crash_report(bad, m).has_value()) << bad;
  }
}

TEST(SanitizeBuild, KeepsOnlyTheBuildForm) {
  for (const char* ok : {"2.10.4", "2.10.4+abc1234", "1.0.0+a.b-c"}) EXPECT_EQ(sanitize_build(ok), ok);
  for (const char* bad : {"2.10", "2.10.4-beta", "2.10.4+", "2.10.4+a+b", "v2.10.4", "2.10.4+a b", ""}) {
    EXPECT_EQ(sanitize_build(bad), "unknown") << bad;
  }
  EXPECT_EQ(sanitize_build("1.2.3+" + std::string(60, 'a')), "unknown");
}

TEST(ScrubLocation, KeepsNoUserFolders) {
  EXPECT_EQ(scrub_location("core\\velto_core\\x.cpp:1:2"), "core/velto_core/x.cpp:1:2");
  EXPECT_EQ(scrub_location("/home/ana/velto/core/x.cpp:1:2"), "x.cpp:1:2");
  EXPECT_EQ(scrub_location("C:\\Users\\ana\\x.cpp:3:4"), "x.cpp:3:4");
  EXPECT_EQ(scrub_location("/home/ana/velto/.deps/onnxruntime/include/a.h:1:1"), "onnxruntime/include/a.h:1:1");
  EXPECT_EQ(scrub_location("/usr/include/c++/12/bits/stl_vector.h:9:9"), "library/bits/stl_vector.h:9:9");
}

}  // namespace
}  // namespace velto_core::crash_report
