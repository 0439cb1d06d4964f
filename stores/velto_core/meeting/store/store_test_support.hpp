#pragma once
// The meeting store tests' fixture: a store in a fresh temporary folder, ids and rows to put in
// it, and raw access to the SQLite file for damaging rows the way a disk or another build can.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_core::meeting::store::testing {

// A canonical ULID that sorts by n.
std::string ulid(std::uint64_t n);

MeetingRecord meeting(std::string id, std::uint64_t started_at);
Utterance utterance(std::string_view meeting_id, std::uint64_t seq, std::uint32_t revision = 0, std::uint64_t start_ms = 0,
                    MeetingTrack track = MeetingTrack::Microphone);
Revision speaker_span(std::string_view meeting_id, std::uint64_t seq, std::uint32_t revision);
ActionItem action_item(std::string_view meeting_id, std::uint64_t seq, std::string text = "task");

// Runs statements on the file through a connection of its own; fails the test on an error.
void raw_exec(const std::filesystem::path& file, const std::string& sql);
// The first column of the first row, as text.
std::string raw_query(const std::filesystem::path& file, const std::string& sql);

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture();
  std::filesystem::path folder() const { return dir_.path() / "meetings"; }
  std::filesystem::path file() const { return folder() / "meetings.redb"; }
  MeetingDatabase& db() { return *db_; }
  // Closes the store and opens it again.
  void reopen();
  // Inserts a meeting row, failing the test on an error.
  void add_meeting(const MeetingRecord& record);

  velto_base::testing::TempDir dir_;
  std::shared_ptr<MeetingDatabase> db_;
};

}  // namespace velto_core::meeting::store::testing
