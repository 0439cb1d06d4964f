/*
 * Tests the sidecar registry, the spawn claims and the orphan sweep on real files in a fresh
 * temporary folder, with a fake process spawner in place of real processes. Stored text is
 * compared byte for byte, so key order, indentation and final newlines count as part of the
 * format. The sweep cases set which executable each pid runs, plant records and claims, then check
 * the report, the killed pids, the files left over and the log.
 */
#include "velto_core/llm/local_runtime/registry.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/child_process/fake_child_process.hpp"

namespace velto_core::llm::local_runtime {
namespace {

namespace fs = std::filesystem;
using velto_platform::child_process::FakeProcessSpawner;

// A file that cannot be opened reads as an empty string, so a comparison with real content also
// fails when the file is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folder first, since an ofstream does not, and replaces any earlier content.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Pid 7 is registered, then 8, then 7 again with a port. The file must hold 8 before 7, because a
// replaced record moves to the end, and it must hold 7 just once.
TEST(SidecarRegistry, FileFormatAndReplacement) {
  velto_base::testing::TempDir dir;
  register_sidecar_record(dir.path(), {7, std::nullopt, "/rt/llama-server", 100});
  register_sidecar_record(dir.path(), {8, 4000, "/rt/llama-server", 101});
  register_sidecar_record(dir.path(), {7, 5000, "/rt/llama-server", 102});
  EXPECT_EQ(slurp(dir.path() / "sidecars.json"),
            "{\n  \"entries\": [\n    {\n      \"pid\": 8,\n      \"port\": 4000,\n      \"exe\": \"/rt/llama-server\",\n"
            "      \"spawned_at_ms\": 101\n    },\n    {\n      \"pid\": 7,\n      \"port\": 5000,\n"
            "      \"exe\": \"/rt/llama-server\",\n      \"spawned_at_ms\": 102\n    }\n  ]\n}");
  // The rename consumed the temporary file; one still here would mean that the write stopped half
  // way.
  EXPECT_FALSE(fs::exists(dir.path() / "sidecars.json.tmp"));
  deregister_sidecar_record(dir.path(), 8);
  // The second call finds no record for pid 8 and must leave the other one alone.
  deregister_sidecar_record(dir.path(), 8);
  auto r = read_sidecar_registry(dir.path());
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0], (SidecarRecord{7, 5000, "/rt/llama-server", 102}));
  persist_sidecar_registry(dir.path(), {});
  // An empty list is still written as a file with an empty array; the file is not removed.
  EXPECT_EQ(slurp(dir.path() / "sidecars.json"), "{\n  \"entries\": []\n}");
}

// Unknown keys and a null or absent port are accepted without a warning. A missing spawned_at_ms,
// a repeated key, a pid given as a string, or text after the JSON gives zero records and a
// warning.
TEST(SidecarRegistry, LenientAndStrictReading) {
  velto_base::testing::TempDir dir;
  struct Case {
    const char* text;
    std::size_t records;
    bool warned;
  } cases[] = {
      {"{}", 0, false},
      {R"({"entries":[{"pid":1,"exe":"/x","spawned_at_ms":2,"extra":true}],"other":1})", 1, false},
      {R"({"entries":[{"pid":1,"port":null,"exe":"/x","spawned_at_ms":2}]})", 1, false},
      {R"({"entries":[{"pid":1,"exe":"/x"}]})", 0, true},
      {R"({"entries":[{"pid":1,"pid":2,"exe":"/x","spawned_at_ms":2}]})", 0, true},
      {R"({"entries":[{"pid":"1","exe":"/x","spawned_at_ms":2}]})", 0, true},
      {R"({"entries":[]} x)", 0, true},
  };
  for (const auto& c : cases) {
    // Each case has its own sink, so a warning raised for one text cannot satisfy the check of the
    // next.
    velto_base::logging::CaptureSink sink;
    put(dir.path() / "sidecars.json", c.text);
    EXPECT_EQ(read_sidecar_registry(dir.path()).entries.size(), c.records) << c.text;
    EXPECT_EQ(sink.contains("local-LLM sidecar registry is unreadable; continuing with no records"), c.warned) << c.text;
  }
  // A malformed file is replaced by the first registration.
  register_sidecar_record(dir.path(), {3, std::nullopt, "/x", 1});
  // One record shows that registering neither failed on the malformed text nor kept anything of
  // it.
  EXPECT_EQ(read_sidecar_registry(dir.path()).entries.size(), 1u);
}

TEST(SidecarRegistry, SweepKillsOnlyTheLocatedExecutable) {
  velto_base::testing::TempDir dir;
  FakeProcessSpawner processes;
  const fs::path located = "/rt/llama-server";
  // Nothing at all: all zero, nothing written.
  EXPECT_EQ(sweep_orphaned_sidecars(dir.path() / "missing", located, processes), SweepReport{});
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  // Pids 10, 12 and 77 run the located server and 11 runs something else. Pid 13 is recorded below
  // but never set running, so it stands for a process that has already ended.
  processes.set_running(10, located);
  processes.set_running(11, "/usr/bin/other");
  processes.set_running(12, located);
  processes.set_running(77, located);
  // Record 12 names another path, but the process runs the located server: the path a record
  // names is never what decides.
  persist_sidecar_registry(dir.path(), {{10, 4000, located, 1}, {11, std::nullopt, located, 1},
                                        {12, std::nullopt, "/tmp/evil", 1}, {13, std::nullopt, located, 1}});
  put(dir.path() / "sidecar-claims" / "A.claim", "/rt/llama-server\n");
  // Carriage returns and blanks around the pid must not hide it: this claim still leads to pid 77.
  put(dir.path() / "sidecar-claims" / "B.claim", "/rt/llama-server\r\n 77 \r\n");
  put(dir.path() / "sidecar-claims" / "C.claim", "/rt/llama-server\n-4\n");
  put(dir.path() / "sidecar-claims" / "D.claim", "\n");
  // To std::filesystem a bare ".claim" is all stem and has no extension. The sweep is expected to
  // leave it in place, like keep.txt, and to count neither.
  put(dir.path() / "sidecar-claims" / ".claim", "/rt/llama-server\n10\n");
  put(dir.path() / "sidecar-claims" / "keep.txt", "x");
  velto_base::logging::CaptureSink sink;
  auto report = sweep_orphaned_sidecars(dir.path(), located, processes);
  // Four records and the claims A to D make 8 examined. Pids 10, 12 and 77 are the 3 killed, and
  // the other five split into 3 stale and 2 without a pid.
  EXPECT_EQ(report, (SweepReport{8, 3, 3, 2}));
  // The order shows that records are handled before claims.
  EXPECT_EQ(processes.killed(), (std::vector<std::uint32_t>{10, 12, 77}));
  EXPECT_TRUE(read_sidecar_registry(dir.path()).entries.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "sidecar-claims" / "A.claim"));
  EXPECT_TRUE(fs::exists(dir.path() / "sidecar-claims" / ".claim"));
  EXPECT_TRUE(fs::exists(dir.path() / "sidecar-claims" / "keep.txt"));
  EXPECT_EQ(sink.find("reaped a local-LLM sidecar orphaned by a previous session").size(), 3u);
  // Pid 10 is reaped first, and its record is the one that carries a port.
  EXPECT_EQ(sink.find("reaped a local-LLM sidecar orphaned by a previous session")[0].field("port"), "4000");

  // Without a located server nothing is killed.
  processes.set_running(20, located);
  persist_sidecar_registry(dir.path(), {{20, std::nullopt, located, 1}});
  // Pid 20 does run the server, yet with no located path to compare with, its record counts as
  // stale.
  EXPECT_EQ(sweep_orphaned_sidecars(dir.path(), std::nullopt, processes), (SweepReport{1, 0, 1, 0}));
}

// Follows one claim through its life: the executable alone, then the executable with the pid on a
// second line, then gone.
TEST(SidecarRegistry, ClaimsNameThePid) {
  velto_base::testing::TempDir dir;
  auto claim = create_spawn_claim(dir.path(), "/rt/llama-server", 1000);
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->extension(), ".claim");
  EXPECT_EQ(slurp(*claim), "/rt/llama-server\n");
  add_pid_to_claim(*claim, "/rt/llama-server", 42);
  EXPECT_EQ(slurp(*claim), "/rt/llama-server\n42\n");
  remove_spawn_claim(*claim);
  EXPECT_FALSE(fs::exists(*claim));
}

}  // namespace
}  // namespace velto_core::llm::local_runtime
