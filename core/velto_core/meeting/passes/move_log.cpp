/*
 * Finds the utterances whose shown speaker label changed during a pass and appends each change as
 * a line of JSON to a log in the meeting's folder. utterances_with_labels must take its snapshot
 * before the steps alter the batch; record_label_moves then compares the batch with it after a
 * step, and append_speaker_move writes the moves gathered. The snapshot carries the old
 * utterances, the roster and the pending moves between these calls. parse_speaker_moves reads such
 * a log back through the field table that the writer uses.
 */
#include "velto_core/meeting/passes/move_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "velto_base/json/codec.hpp"
#include "velto_core/trace/codecs.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/pass_log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/meeting/passes/rows.hpp"
#include "velto_core/meeting/store/folders.hpp"

namespace json = velto_base::json;
using velto_core::meeting::passes::SpeakerMoveLine;

namespace {
// The key strings are the log's format on disk, used for both writing and reading, so renaming one
// also affects logs already written.
constexpr auto kMoveLineFields = json::Fields{
    json::req("at_ms", &SpeakerMoveLine::at_ms),
    json::req("by", &SpeakerMoveLine::by),
    json::req("track", &SpeakerMoveLine::track),
    json::req("seq", &SpeakerMoveLine::seq),
    json::req("start_sample", &SpeakerMoveLine::start_sample),
    json::req("end_sample", &SpeakerMoveLine::end_sample),
    json::req("words", &SpeakerMoveLine::words),
    json::req("from", &SpeakerMoveLine::from),
    json::req("to", &SpeakerMoveLine::to),
    json::req("text", &SpeakerMoveLine::text),
};
}  // namespace

VELTO_JSON_RECORD(velto_core::meeting::passes::SpeakerMoveLine, "struct SpeakerMoveLine", kMoveLineFields)

namespace velto_core::meeting::passes {

namespace {

using store::Attribution;

}  // namespace

// Empty means that no particular speaker is shown. A provisional system-track label and an unknown
// speaker both give it, so a change from one to the other does not count as a move.
std::optional<std::string> shown_speaker_label(const store::Attribution& a) {
  if (a.kind == Attribution::Kind::Provisional) {
    if (a.track == store::MeetingTrack::Microphone) return std::string("mic");
    return std::nullopt;
  }
  if (is_unknown_speaker_label(a.speaker)) return std::nullopt;
  return a.speaker;
}

MoveSnapshot utterances_with_labels(const store::UtteranceBatch& batch) {
  MoveSnapshot s;
  s.before = batch.utterances;
  s.roster = store::system_speaker_labels_in_order(batch.utterances);
  return s;
}

void record_label_moves(MoveSnapshot& snapshot, const store::UtteranceBatch& batch, MoveBy by) {
  BeforePass before;
  for (const auto& u : snapshot.before) before.emplace(u.id, u);
  for (const auto& u : batch.utterances) {
    const store::Utterance* was = stored_utterance_before_pass(before, batch.revisions, u);
    // An utterance with no earlier counterpart has no old label to move from. The comparison is
    // with the state before the pass, not with the previous step.
    if (!was || shown_speaker_label(was->attribution) == shown_speaker_label(u.attribution)) continue;
    // A step that moved it again replaces the earlier step's move; one that did not keeps it.
    const auto known = std::find_if(snapshot.moves.begin(), snapshot.moves.end(), [&](const SpeakerMove& m) { return m.after.id == u.id; });
    // The attribution is the one already recorded, so the move stays credited to the step that
    // made it.
    if (known != snapshot.moves.end() && known->after.attribution == u.attribution) continue;
    std::erase_if(snapshot.moves, [&](const SpeakerMove& m) { return m.after.id == u.id; });
    // Leaves one move per utterance: if one step changes A to B and the next B to C, the log gets
    // A to C, credited to the second step.
    snapshot.moves.push_back({was->attribution, by, u});
  }
}

SpeakerMoveLine speaker_move_line(const SpeakerMove& move, std::uint64_t at_ms, const std::vector<store::SpeakerAssignment>& rows,
                                  const std::vector<std::string>& roster, std::string_view user_name) {
  SpeakerMoveLine line;
  line.at_ms = at_ms;
  line.by = move.by;
  line.track = move.after.track;
  line.seq = move.after.id.seq;
  line.start_sample = move.after.samples.start;
  line.end_sample = move.after.samples.end;
  const std::string_view text = velto_base::text::trim(move.after.text);
  line.text = std::string(text);
  line.words = velto_base::text::count_unicode_words(text);
  // Both labels are resolved with the same rows and roster, so the two names in a line can be
  // compared.
  line.from = speaker_row_for_label(move.before, rows, roster, user_name);
  line.to = speaker_row_for_label(move.after.attribution, rows, roster, user_name);
  return line;
}

std::string serialize_move_line(const SpeakerMoveLine& line) {
  auto text = json::to_text(line);
  return text ? std::move(*text) : std::string();
}

void append_speaker_move(const MoveSnapshot& snapshot, store::MeetingStore& meetings, std::string_view meeting_id,
                         std::string_view user_name) {
  // Returning before the open means that a pass without moves does not create the file.
  if (snapshot.moves.empty()) return;
  auto rows = meetings.list_speaker_rows(meeting_id);
  const std::vector<store::SpeakerAssignment> no_rows;
  // Failing to list the rows does not stop the log; the labels are then resolved against an empty
  // list.
  const auto& use_rows = rows ? *rows : no_rows;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch gives 0, where a plain cast would turn the negative count into a
  // huge number.
  const std::uint64_t at_ms = since.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) : 0;
  std::string buffer;
  for (const auto& move : snapshot.moves) {
    buffer += serialize_move_line(speaker_move_line(move, at_ms, use_rows, snapshot.roster, user_name));
    buffer += '\n';
  }
  // A failure is only logged at debug level; the function returns nothing, so callers cannot tell
  // that the log was not written.
  auto fail = [](std::string error) { velto_base::logging::debug(kMeetingTarget, "the moves log was not written", {{"error", std::move(error)}}); };
  auto folder = store::meeting_folder_path(meetings.store_path(), meeting_id);
  if (!folder) return fail(folder.error().text());
  const std::filesystem::path path = *folder / kMoveLogFile;
  // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a path whose last
  // part is a symbolic link, and a newly created file is limited to its owner.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(path.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // write may accept only part of the buffer, so done records how far it got and the loop sends
  // the rest.
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(path.string() + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::expected<MoveLogRead, std::string> parse_speaker_moves(std::string_view bytes) {
  MoveLogRead out;
  std::size_t at = 0;
  std::uint64_t number = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find('\n', at);
    ++number;
    // A last line without its newline is flagged and not parsed, and the lines before it are still
    // returned. A bad line that does end in a newline fails the whole read instead.
    if (end == std::string_view::npos) {
      out.torn_tail = true;
      break;
    }
    const std::string_view line = bytes.substr(at, end - at);
    at = end + 1;
    auto fail = [&](std::string_view why) { return std::unexpected(fmt::format("line {}: {}", number, why)); };
    auto value = json::parse(line);
    if (!value) return fail(value.error().text());
    if (!value->is_object()) return fail("a move line is one JSON object");
    for (const std::string_view key : {"by", "track", "from", "to", "text"}) {
      const json::Value* member = value->find(key);
      // Gives an error that names the key when the type is wrong; a missing key passes here and is
      // left to json::read.
      if (member && !member->is_string()) return fail(fmt::format("`{}` is not a string", key));
    }
    auto record = json::read<SpeakerMoveLine>(*value);
    if (!record) return fail(record.error().text());
    out.lines.push_back(std::move(*record));
  }
  return out;
}

}  // namespace velto_core::meeting::passes
