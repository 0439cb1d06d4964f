/*
 * Exports bundles from a temporary directory of logs and settings, saves them the way a caller
 * would, and checks the archive as an independent ZIP reader sees it. The fixture plants kSentinel
 * where redaction has to remove it, and read_with_python turns the saved file into a JSON list of
 * members with their options and content. The tests then cover names, order, exact text and
 * missing secrets, with and without consent. Running them needs python3 on the path.
 */
#include "velto_core/crash_report/bundle.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "velto_base/json/value.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/crash_report/document_test_support.hpp"

namespace velto_core::crash_report {
namespace {

// Planted in logs, settings and dictated text; finding it in an exported member means that a
// redaction step missed it.
constexpr const char* kSentinel = "sk-SENTINEL-7f3a9c";

using velto_base::json::Value;

void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete for the next reader. Opening truncates, which lets a test replace the
  // fixture's settings.
  std::ofstream(p, std::ios::binary) << text;
}

// The document of `text`; one that does not parse fails the test.
Value document(const std::string& text) {
  auto doc = velto_base::json::parse(text);
  // gtest's ASSERT macros need a function that returns void, so a failure is recorded here and a
  // default Value is returned.
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : Value();
}

std::string string_member(const Value& object, std::string_view key) { return member(object, key).as_string(); }

// Reads the archive back with Python's zipfile, an independent reader, and prints one JSON
// object: every member with its options and content.
Value read_with_python(const std::filesystem::path& zip) {
  // testzip returns None when the stored checksums match. The zip64 flag also looks for an extra
  // field with header id 1, stored little-endian as 01 00. A failed assert or content that is not
  // UTF-8 ends the script with a nonzero status.
  const std::string script = R"PY(
import json, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = []
for i in z.infolist():
    out.append({"name": i.filename, "method": i.compress_type, "date": list(i.date_time),
                "mode": (i.external_attr >> 16), "system": i.create_system,
                "zip64": i.file_size >= 0xFFFFFFFF or i.extra.startswith(b"\x01\x00"),
                "data": z.read(i).decode("utf-8")})
print(json.dumps(out))
)PY";
  const auto py = zip.parent_path() / "read.py";
  write(py, script);
  const std::string cmd = "python3 " + py.string() + " " + zip.string();
  FILE* f = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  // This is where a failure inside the script reaches the test, since pclose returns the exit
  // status of the command.
  EXPECT_EQ(::pclose(f), 0) << out;
  return document(out);
}

struct BundleFixture : ::testing::Test {
  // Must stay ahead of logs and settings, whose initialisers use it; members are initialised in
  // the order of declaration.
  velto_base::testing::TempDir dir;
  std::filesystem::path logs = dir.path() / "logs";
  std::filesystem::path settings = dir.path() / "config.json";

  void SetUp() override {
    // CRLF breaks followed by an empty last line exercise both places where clean_log drops a CR.
    write(logs / "velto.log.2026-12-15",
          std::string("line one\r\nWARN velto_core::llm: failed api_key=") + kSentinel + "\r\n\r\n");
    write(logs / "velto.log.2026-12-16", std::string("no final break Bearer ") + kSentinel);
    // The subdirectory and the link, whose target is never created, must both be skipped by the
    // export, so neither may show up in the member counts.
    std::filesystem::create_directories(logs / "sub");
    std::filesystem::create_symlink(logs / "gone", logs / "broken");
    // The names are deliberately unsorted here, because the exported copy is expected to be
    // sorted.
    write(settings, std::string(R"({"schema_version": 3, "zeta": 1, "own_server": {"api_key": ")") + kSentinel +
                        R"("}, "telemetry_endpoint": "https://x.example/?token=)" + kSentinel + R"("})");
  }

  // Follows the two steps of a real export: claim an empty file, then fill it. The fixed stamp
  // makes the file name predictable.
  std::filesystem::path save(const std::string& bytes, bool repro) {
    auto path = repro ? create_repro_bundle_file(dir.path() / "out", 1700000000)
                      : create_debug_bundle_file(dir.path() / "out", 1700000000);
    EXPECT_TRUE(path.has_value());
    EXPECT_TRUE(write_bundle_file(*path, bytes).has_value());
    return *path;
  }
};

TEST_F(BundleFixture, DebugBundleReadsBackWithExactMemberOptionsAndNoSecret) {
  auto bytes = write_debug_bundle({logs, settings, "2.10.4+abc1234"}, 1700000000);
  ASSERT_TRUE(bytes.has_value()) << repro_bundle_error_fmt(bytes.error());
  const auto path = save(*bytes, false);
  EXPECT_EQ(path.filename(), "velto-debug-1700000000.zip");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto archive = read_with_python(path);
  const auto members = archive.items();
  std::vector<std::string> names;
  for (const auto& m : members) {
    const std::string name = string_member(m, "name");
    names.push_back(name);
    // A missing or differently typed member gives nullopt, which equals no number, so the
    // comparisons below fail instead of reading a wrong kind.
    const auto number = [&](std::string_view key) {
      const Value& v = member(m, key);
      return v.kind() == Value::Kind::Unsigned ? std::optional(v.as_unsigned()) : std::nullopt;
    };
    EXPECT_EQ(number("method"), 8u) << name;  // deflate
    std::vector<std::optional<std::uint64_t>> date;
    for (const auto& d : member(m, "date").items()) {
      date.push_back(d.kind() == Value::Kind::Unsigned ? std::optional(d.as_unsigned()) : std::nullopt);
    }
    EXPECT_EQ(date, (std::vector<std::optional<std::uint64_t>>{1980, 1, 1, 0, 0, 0})) << name;
    EXPECT_EQ(number("mode"), 0100644u) << name;
    // System 3 is Unix; readers take the upper half of the external attributes as a file mode on
    // that basis.
    EXPECT_EQ(number("system"), 3u) << name;
    EXPECT_EQ(flag(m, "zip64"), false) << name;
    EXPECT_EQ(string_member(m, "data").find(kSentinel), std::string::npos) << name;
  }
  // Manifest, two logs, settings and the note make five.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names.front(), "manifest.json");
  EXPECT_EQ(names[3], "config.json");
  EXPECT_EQ(names[4], "traces/README.txt");
  // The exact text pins the two-space indent, the sorted names and the absence of a final line
  // break.
  EXPECT_EQ(string_member(members[0], "data"), "{\n  \"build\": \"2.10.4+abc1234\",\n  \"generated_at_unix_s\": 1700000000\n}");
  // Directory iteration has no fixed order, so either log may come first; each is recognised by
  // its name.
  for (int i : {1, 2}) {
    const std::string data = string_member(members[i], "data");
    if (names[i] == "logs/velto.log.2026-12-15") {
      EXPECT_EQ(data, "line one\nWARN velto_core::llm: failed api_key=***REDACTED***\n\n");
    } else {
      EXPECT_EQ(names[i], "logs/velto.log.2026-12-16");
      EXPECT_EQ(data, "no final break Bearer ***REDACTED***");
    }
  }
  const auto config = document(string_member(members[3], "data"));
  // The whole own_server object is replaced by one string, not just the key inside it.
  EXPECT_EQ(string_member(config, "own_server"), "***REDACTED***");
  EXPECT_EQ(string_member(config, "telemetry_endpoint"), "https://x.example/?***REDACTED***");
  EXPECT_EQ(string_member(members[3], "data").rfind("{\n  \"own_server\"", 0), 0u);  // sorted by name
  EXPECT_EQ(string_member(members[4], "data").back(), '\n');

  // A second export in the same second gets the next name, created exclusively.
  auto second = create_debug_bundle_file(dir.path() / "out", 1700000000);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->filename(), "velto-debug-1700000000-2.zip");
}

TEST_F(BundleFixture, BrokenSettingsBecomeAnErrorRecordWithoutTheRawBytes) {
  write(settings, std::string("{ not json ") + kSentinel);
  auto bytes = write_debug_bundle({dir.path() / "missing", settings, "1.0.0"}, 0);
  ASSERT_TRUE(bytes.has_value());
  const auto archive = read_with_python(save(*bytes, false));
  const auto members = archive.items();
  // The log directory does not exist, which leaves manifest, settings record and note.
  ASSERT_EQ(members.size(), 3u);
  const auto config = document(string_member(members[1], "data"));
  const Value& length = member(config, "byte_length");
  ASSERT_EQ(length.kind(), Value::Kind::Unsigned);
  // The text before the sentinel is 11 bytes and the sentinel 18, so the recorded length is 29,
  // that of the raw file.
  EXPECT_EQ(length.as_unsigned(), 11 + std::string(kSentinel).size());
  EXPECT_EQ(string_member(config, "error").rfind("config unreadable/corrupt: not valid JSON: ", 0), 0u);
  // SHA-256 is 32 bytes, hence 64 hex digits.
  EXPECT_EQ(string_member(config, "sha256").size(), 64u);
  EXPECT_EQ(string_member(members[1], "data").find(kSentinel), std::string::npos);
}

// Places the private model name in both shapes that anonymisation knows: llm_provider with
// llm_model in the engine, and provider with model inside an array. The second attempt has another
// provider and must keep its name.
trace::DictationTrace sample_trace(std::string id) {
  trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "2.10.4+abc1234";
  t.engine.llm_provider = "own_server";
  t.engine.llm_model = "private-model-name";
  t.cost.attempts.push_back({"own_server", "private-model-name", true, 1, 2, 0.0, 10});
  t.cost.attempts.push_back({"openai", "gpt-x", false, 1, 2, 0.0, 10});
  return t;
}

TEST_F(BundleFixture, ReproBundleWithoutConsentHidesTextsAndOwnServerModels) {
  ReproBundleRequest r{logs, settings, "2.10.4+abc1234", {}, std::nullopt, false};
  r.entries.push_back({sample_trace("t-1"), std::string("dictated ") + kSentinel, "cleaned", 1700000000123});
  auto bytes = repro_bundle_trace_json(r, 1700000001);
  ASSERT_TRUE(bytes.has_value()) << repro_bundle_error_fmt(bytes.error());
  const auto archive = read_with_python(save(*bytes, true));
  const auto members = archive.items();
  ASSERT_FALSE(members.empty());
  const auto& last = members.back();
  EXPECT_EQ(string_member(last, "name"), "traces/t-1.json");
  const std::string data = string_member(last, "data");
  EXPECT_EQ(data.find(kSentinel), std::string::npos);
  EXPECT_EQ(data.find("private-model-name"), std::string::npos);
  // Sorted names put cleaned_text first, which shows that the record came from the tree and not
  // from the hand-built text used with consent.
  EXPECT_EQ(data.rfind("{\n  \"cleaned_text\": null,\n  \"content_included\": false,", 0), 0u) << data;
  const auto record = document(data);
  const Value& trace = member(record, "trace");
  EXPECT_EQ(string_member(member(trace, "engine"), "llm_model"), "custom");
  const auto attempts = member(member(trace, "cost"), "attempts").items();
  ASSERT_GE(attempts.size(), 2u);
  EXPECT_EQ(string_member(attempts[1], "model"), "gpt-x");
  const auto manifest = document(string_member(members[0], "data"));
  EXPECT_TRUE(member(manifest, "subject_trace_id").is_null());
  const Value& count = member(manifest, "trace_count");
  EXPECT_TRUE(count.kind() == Value::Kind::Unsigned && count.as_unsigned() == 1u);
  EXPECT_EQ(flag(manifest, "audio_included"), false);
  for (const auto& m : members) EXPECT_EQ(string_member(m, "data").find(kSentinel), std::string::npos) << string_member(m, "name");
}

TEST_F(BundleFixture, ReproBundleWithConsentKeepsTextsInRecordOrder) {
  ReproBundleRequest r{logs, settings, "2.10.4+abc1234", {}, std::string("t-1"), true};
  // One text is present and one is absent, so both the quoted and the null form appear in the
  // record.
  r.entries.push_back({sample_trace("t-1"), std::string("hello there"), std::nullopt, 5});
  auto bytes = repro_bundle_trace_json(r, 1);
  ASSERT_TRUE(bytes.has_value());
  const auto archive = read_with_python(save(*bytes, true));
  ASSERT_FALSE(archive.items().empty());
  const std::string data = string_member(archive.items().back(), "data");
  // Here trace comes first, the order that repro_record writes by hand when content is included.
  EXPECT_EQ(data.rfind("{\n  \"trace\": {", 0), 0u) << data;
  EXPECT_NE(data.find("\"raw_text\": \"hello there\",\n  \"cleaned_text\": null,\n  \"inserted_at_unix_ms\": 5,\n  "
                      "\"content_included\": true\n}"),
            std::string::npos)
      << data;
  EXPECT_NE(data.find("private-model-name"), std::string::npos);
  // Parsing the whole member shows that the hand-joined record is still valid JSON with the trace
  // nested in it.
  EXPECT_EQ(string_member(member(document(data), "trace"), "trace_id"), "t-1");
}

TEST(Bundle, NonFiniteMeasurementEndsTheReproBundle) {
  ReproBundleRequest r;
  r.entries.push_back({});
  r.entries[0].trace.trace_id = "x";
  // JSON has no form for NaN, so the trace cannot be serialized. The default request has empty
  // paths and adds neither logs nor settings, which leaves the record as the source of the error.
  r.entries[0].trace.audio.rms_dbfs = std::numeric_limits<float>::quiet_NaN();
  auto bytes = repro_bundle_trace_json(r, 1);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(repro_bundle_error_fmt(bytes.error()).rfind("could not build zip archive: trace record serialize: ", 0), 0u);
}

}  // namespace
}  // namespace velto_core::crash_report
