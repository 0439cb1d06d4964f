#pragma once
// The reader of meeting and transcript rows: listings read thousands of them, so they are read
// by simdjson's On Demand parser straight from the stored text into the record, without the
// document tree of the strict record layer.
//
// The one-pass reading takes the rows this store writes and their harmless variants (members in
// any order, white space, escapes) and gives false for any other form: an unknown or repeated
// member, a value in another form than the writer's, anything that does not parse. read() then
// reads the text with the strict record layer, which accepts or refuses it with its own error,
// so a row reads the same both ways or is left to the strict reader (the meeting rows' fuzz
// target checks that on every input). The record may hold a row read before: its strings and
// lists are reused, so a listing that reads into one record allocates nothing per row.
//
// One reader serves one thread at a time; a listing keeps one for all of its rows.
#include <memory>
#include <string_view>

#include "velto_core/meeting/store/record.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/meeting/store/transcript_view.hpp"

namespace velto_core::meeting::store {

class RowReader {
 public:
  RowReader() noexcept;
  ~RowReader();
  RowReader(RowReader&&) noexcept;
  RowReader& operator=(RowReader&&) noexcept;

  // The row into `out`; the strict reader's error when the text does not read.
  [[nodiscard]] velto_base::json::Result<void> read(std::string_view text, MeetingRecord& out);
  [[nodiscard]] velto_base::json::Result<void> read(std::string_view text, Utterance& out);
  // Texts into `arena`; `shared_meeting_id` is the meeting id kept for the row before (empty at
  // first), reused when this row's is the same.
  [[nodiscard]] velto_base::json::Result<void> read(std::string_view text, UtteranceRowView& out, TextArena& arena,
                                                    std::string_view& shared_meeting_id);

  // The one-pass reading alone: false where it leaves the text to the strict reader, `out` then
  // in no particular state.
  [[nodiscard]] bool read_one_pass(std::string_view text, MeetingRecord& out);
  [[nodiscard]] bool read_one_pass(std::string_view text, Utterance& out);

 private:
  struct Parser;
  Parser& parser();
  // Made at the first row, so that a reader nobody uses costs nothing.
  std::unique_ptr<Parser> parser_;
};

}  // namespace velto_core::meeting::store
