// The three stores on a disk that cannot be written: a full disk, a read-only disk, read-only
// files and read-only folders, after a clean end and after a killed process left its journals
// behind. Each store still opens and reads (history listed, a meeting opened and exported, a saved
// voice matched) and refuses changes in one sentence; nothing a killed process committed is missed.
// Each case runs in a child process on a small tmpfs of its own (velto_base/testing/private_disk.hpp).
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/testing/private_disk.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/entry.hpp"
#include "velto_core/meeting/export/markdown.hpp"
#include "velto_core/meeting/store/database.hpp"
#include "velto_core/meeting/store/filing.hpp"
#include "velto_core/speaker/runs.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_core::meeting {
namespace {

namespace fs = std::filesystem;
using velto_base::testing::PrivateDisk;

constexpr char kPlanningId[] = "01J00000000000000000000001";
constexpr std::size_t kDisk = 4 << 20;
const std::vector<float> kVoice = {1.0F, 0.0F, 0.0F, 0.0F};

// What a failed check says; the child sends them all back.
struct Findings {
  std::string text;
  void check(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
};

enum class Ending : std::uint8_t { Clean, Killed };
enum class Block : std::uint8_t { FullDisk, ReadOnlyDisk, ReadOnlyFiles, ReadOnlyFolders };

void write_rows(const fs::path& data, Ending ending);

// A dictation, a meeting with a line of each track and its audio, and a saved voice: the way the
// program writes them, in a process of their own. A killed writer ends without closing, its last
// commits in the journals. False when the writer did not get through.
bool write_stores(const fs::path& data, Ending ending) {
  const pid_t pid = ::fork();
  if (pid != 0) {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  write_rows(data, ending);
  ::_exit(0);
}

void write_rows(const fs::path& data, Ending ending) {
  auto history = history::open_trace_store(data / "history.redb");
  auto meetings = store::open_meeting_store(data / "meetings");
  auto speakers = speaker::store::open_speaker_store(data / "meetings");
  if (!history || !meetings || !speakers) ::_exit(2);
  trace::DictationTrace dictated;
  dictated.trace_id = "dictation-1";
  if (!(*history)->insert(history::history_entry_new(**history, dictated, "raw words", "Dictated words."))) ::_exit(3);
  store::MeetingRecord m;
  m.id = kPlanningId;
  m.started_at_unix_ms = 1'700'000'000'000;
  m.state = store::MeetingState::complete();
  m.title = "Planning";
  if (!(*meetings)->insert_meeting(m)) ::_exit(4);
  std::vector<store::Utterance> lines(2);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].id = {kPlanningId, i};
    lines[i].track = i == 0 ? store::MeetingTrack::Microphone : store::MeetingTrack::System;
    lines[i].attribution.track = lines[i].track;
    lines[i].text = lines[i].raw_text = i == 0 ? "hello there" : "general kenobi";
    lines[i].host_ms = {i * 2000, i * 2000 + 1500};
    lines[i].samples = {i * 32000, i * 32000 + 24000};
  }
  if (!(*meetings)->put_utterances(lines)) ::_exit(5);
  std::ofstream(data / "meetings" / kPlanningId / "mic.pcm") << std::string(512 << 10, 'a');
  auto ada = speakers->speaker_store_txn_create_person("Ada", 1);
  if (!ada || !speakers->speaker_store_txn_remember_voice({*ada, kVoice, "space", kPlanningId, 20'000, 2}, speaker::SpeakerTuning{})) {
    ::_exit(6);
  }
  if (ending == Ending::Killed) ::_exit(0);  // no store closes: the journals keep the commits
}

bool block(const PrivateDisk& disk, const fs::path& data, Block how) {
  switch (how) {
    case Block::FullDisk: return disk.fill();
    case Block::ReadOnlyDisk: return disk.remount_read_only();
    case Block::ReadOnlyFiles:
      return ::chmod((data / "history.redb").c_str(), 0444) == 0 && ::chmod((data / "meetings" / "meetings.redb").c_str(), 0444) == 0 &&
             ::chmod((data / "meetings" / "speakers.redb").c_str(), 0444) == 0 && PrivateDisk::keep_to_permissions();
    case Block::ReadOnlyFolders:
      return ::chmod((data / "meetings").c_str(), 0555) == 0 && ::chmod(data.c_str(), 0555) == 0 && PrivateDisk::keep_to_permissions();
  }
  return false;
}

// What each store's refusal says; none where a store may still write (whatever fits).
struct Refusals {
  std::string history;
  std::string meetings;
  std::string voices;
};

// What a user does with each store: reads, and with `refused`, a change of each that is refused so.
void use_stores(const fs::path& data, const std::optional<Refusals>& refused, Findings& f) {
  auto history = history::open_trace_store(data / "history.redb");
  f.check(history.has_value(), "history does not open: " + (history ? "" : history.error().text()));
  if (history) {
    auto listed = (*history)->recent(10);
    f.check(listed && listed->size() == 1 && (*listed)[0].cleaned_text == "Dictated words.", "history is not listed");
    if (refused) {
      f.check((*history)->write_refusal().value_or("") == refused->history,
              "history's refusal: " + (*history)->write_refusal().value_or("none"));
      trace::DictationTrace more;
      more.trace_id = "dictation-2";
      auto inserted = (*history)->insert(history::history_entry_new(**history, more, "more", "More."));
      f.check(!inserted && inserted.error().message.find(refused->history) != std::string::npos,
              "history refused: " + (inserted ? "nothing" : inserted.error().text()));
    }
  }

  auto meetings = store::open_meeting_store(data / "meetings");
  f.check(meetings.has_value(), "meetings do not open: " + (meetings ? "" : meetings.error().text()));
  if (meetings) {
    auto listed = (*meetings)->list_meeting_records();
    f.check(listed && listed->records.size() == 1, "the meeting is not listed");
    auto parts = store::read_meeting_with_parts(**meetings, kPlanningId);
    f.check(parts && *parts, "the meeting does not open");
    if (parts && *parts) {
      const auto markdown = export_::render_meeting_markdown(**parts, {.transcript = true});
      f.check(markdown.find("hello there") != std::string::npos && markdown.find("general kenobi") != std::string::npos,
              "the export lacks the transcript: " + markdown);
    }
    if (refused) {
      auto renamed = (*meetings)->update_meeting(kPlanningId, [](store::MeetingRecord& r) { r.title = "Renamed"; });
      f.check(!renamed && renamed.error().message == refused->meetings,
              "the meetings refused: " + (renamed ? "nothing" : renamed.error().text()));
    }
  }

  auto voices = speaker::store::open_speaker_store(data / "meetings");
  f.check(voices.has_value(), "saved voices do not open: " + (voices ? "" : speaker::store::speaker_store_error_text(voices.error())));
  if (voices) {
    auto bank = voices->speaker_store_txn_voice_bank("space");
    f.check(bank && bank->size() == 1, "the voice bank is not read");
    if (bank) {
      const auto match = speaker::runs::match_segment_to_voices(speaker::SpeakerTuning{}, *bank, kVoice, 2500, 20'000);
      f.check(match.person && bank->size() == 1 && *match.person == (*bank)[0].person, "the saved voice is not matched");
    }
    if (refused) {
      auto added = voices->speaker_store_txn_create_person("Grace", 3);
      f.check(!added && speaker::store::speaker_store_error_text(added.error()) == "speaker store storage error: " + refused->voices,
              "the saved voices refused: " + (added ? "nothing" : speaker::store::speaker_store_error_text(added.error())));
    }
  }
}

Refusals refusals(std::string_view history_words, std::string_view clause) {
  return {std::string(history_words), "meetings can only be read while " + std::string(clause),
          "saved voices can only be read while " + std::string(clause)};
}

TEST(UnwritableStores, EachStoreStillReadsAndSaysWhyItRefusesChanges) {
  const Refusals full = refusals("the disk is full", "the disk is full");
  const Refusals read_only = refusals("the history file or its disk is read-only", "their file or its disk is read-only");
  const Refusals no_access = refusals("Velto isn't allowed to write the history file", "Velto isn't allowed to write their file or its folder");
  struct Case {
    const char* what;
    Ending ending;
    Block block;
    std::optional<Refusals> refused;
  };
  const Case cases[] = {
      {"a full disk", Ending::Clean, Block::FullDisk, full},
      // The journals and their index are there and keep their room: the stores write what fits.
      {"a full disk after a killed process", Ending::Killed, Block::FullDisk, std::nullopt},
      {"a read-only disk", Ending::Clean, Block::ReadOnlyDisk, read_only},
      {"a read-only disk after a killed process", Ending::Killed, Block::ReadOnlyDisk, read_only},
      {"read-only files", Ending::Clean, Block::ReadOnlyFiles, no_access},
      {"read-only files after a killed process", Ending::Killed, Block::ReadOnlyFiles, no_access},
      {"read-only folders", Ending::Clean, Block::ReadOnlyFolders, no_access},
      // The journals are there and writable, so the stores still write into them.
      {"read-only folders after a killed process", Ending::Killed, Block::ReadOnlyFolders, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velto_base::testing::TempDir dir;
    auto found = velto_base::testing::on_private_disk(dir.path(), kDisk, [&](const PrivateDisk& disk) {
      Findings f;
      const fs::path data = disk.path() / "ai.velto.app";
      f.check(write_stores(data, c.ending) && fs::exists(data / "meetings" / "meetings.redb"), "the stores were not written");
      f.check(block(disk, data, c.block), "the disk could not be blocked");
      use_stores(data, c.refused, f);
      // Once the disk takes writes again, everything the killed process committed is there.
      if (c.block == Block::FullDisk) {
        fs::remove(disk.path() / "filler");
        use_stores(data, std::nullopt, f);
      }
      return f.text;
    });
    if (!found && found.error().starts_with("no private disk")) GTEST_SKIP() << found.error();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, "");
  }
}

TEST(UnwritableStores, DeletingAMeetingFreesTheDiskWhileACommitStillFits) {
  velto_base::testing::TempDir dir;
  auto found = velto_base::testing::on_private_disk(dir.path(), kDisk, [&](const PrivateDisk& disk) {
    Findings f;
    const fs::path data = disk.path() / "ai.velto.app";
    f.check(write_stores(data, Ending::Clean), "the stores were not written");
    auto meetings = store::open_meeting_store(data / "meetings");
    f.check(meetings.has_value(), "meetings do not open");
    if (!meetings) return f.text;
    // Full, but for room enough for SQLite's commit: the audio's room comes back, less what the commit took.
    f.check(disk.fill(), "the disk did not fill");
    fs::resize_file(disk.path() / "filler", fs::file_size(disk.path() / "filler") - (128 << 10));
    struct statvfs before{};
    ::statvfs(disk.path().c_str(), &before);
    auto deleted = (*meetings)->delete_meeting(kPlanningId);
    f.check(deleted.has_value(), "the meeting was not deleted: " + (deleted ? "" : deleted.error().text()));
    struct statvfs after{};
    ::statvfs(disk.path().c_str(), &after);
    f.check(!fs::exists(data / "meetings" / kPlanningId), "the meeting's folder is still there");
    f.check(after.f_bfree > before.f_bfree && (after.f_bfree - before.f_bfree) * after.f_frsize >= (384 << 10),
            "deleting the meeting freed " + std::to_string((after.f_bfree - before.f_bfree) * after.f_frsize) + " bytes");
    auto listed = (*meetings)->list_meeting_records();
    f.check(listed && listed->records.empty(), "the meeting is still listed");
    return f.text;
  });
  if (!found && found.error().starts_with("no private disk")) GTEST_SKIP() << found.error();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "");
}

}  // namespace
}  // namespace velto_core::meeting
