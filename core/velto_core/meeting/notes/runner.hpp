#pragma once
// One notes pass as the notes job sees it: a runner that produces the meeting's notes and
// action drafts, or the failure that stopped it, and what it used.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/meeting/notes/grounding.hpp"
#include "velto_core/meeting/store/speaker_rows.hpp"
#include "velto_core/meeting/store/transcript.hpp"
#include "velto_core/trace/notes_report.hpp"

namespace velto_core::meeting::notes {

// Why a call or a pass produced nothing: a failure with its kind text, an answer that did not
// fit its schema, or one cut off at its reply cap.
struct NotesFailure {
  enum class Form : std::uint8_t { Failed, SchemaInvalid, Truncated };
  Form form = Form::Failed;
  std::string message;  // Failed
  std::string kind;     // Failed
  std::string detail;   // SchemaInvalid
  // Failed "rate_limited": how long the provider asked to wait, when it said.
  std::optional<std::uint64_t> retry_after_ms;

  static NotesFailure failed(std::string message, std::string kind) { return {Form::Failed, std::move(message), std::move(kind), {}}; }
  static NotesFailure schema_invalid(std::string detail) { return {Form::SchemaInvalid, {}, {}, std::move(detail)}; }
  static NotesFailure truncated() { return {Form::Truncated, {}, {}, {}}; }
  friend bool operator==(const NotesFailure&, const NotesFailure&) = default;
};

// The kind text ("schema_invalid", "truncated", a Failed's kind) or, with `kind_text` off, the sentence.
std::string notes_failure_text(const NotesFailure& failure, bool kind_text);

struct NotesPassUsage {
  std::uint64_t tokens_in = 0;
  std::uint64_t tokens_out = 0;
  std::uint32_t repairs = 0;
  friend bool operator==(const NotesPassUsage&, const NotesPassUsage&) = default;
};

struct NotesSummary {
  std::string title;
  std::string tldr;
  std::string details;
  std::string prompt_version;
  std::string model_id;
  friend bool operator==(const NotesSummary&, const NotesSummary&) = default;
};

struct NotesAnswer {
  trace::NotesRoute route;
  std::optional<NotesSummary> summary;
  std::vector<GroundedDraft> action_drafts;  // at most 5, in answer order
  std::uint32_t dropped = 0;
  std::uint32_t over_limit = 0;
  NotesPassUsage usage;
};

// Set when a capture starts; the pass stops at its next check.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class NotesPassRunner {
 public:
  virtual ~NotesPassRunner() = default;
  [[nodiscard]] virtual std::expected<NotesAnswer, NotesFailure> run(const std::vector<store::Utterance>& utterances,
                                                                     const std::vector<store::SpeakerAssignment>& speakers,
                                                                     const CancelFlag& cancel) = 0;
  virtual NotesPassUsage usage() const = 0;
  // The route recorded so far; read when run failed.
  virtual std::optional<trace::NotesRoute> route() const = 0;
  virtual trace::NotesBackend backend() const = 0;
  virtual std::optional<trace::LocalProfileLevel> local_profile() const = 0;
};

// A runner that refuses every pass with one stored failure (notes unavailable this session,
// a provider that cannot be used).
class RefusingNotesRunner final : public NotesPassRunner {
 public:
  RefusingNotesRunner(NotesFailure failure, trace::NotesBackend backend) : failure_(std::move(failure)), backend_(backend) {}
  std::expected<NotesAnswer, NotesFailure> run(const std::vector<store::Utterance>&, const std::vector<store::SpeakerAssignment>&,
                                               const CancelFlag&) override {
    return std::unexpected(failure_);
  }
  NotesPassUsage usage() const override { return {}; }
  std::optional<trace::NotesRoute> route() const override { return std::nullopt; }
  trace::NotesBackend backend() const override { return backend_; }
  std::optional<trace::LocalProfileLevel> local_profile() const override { return std::nullopt; }

 private:
  NotesFailure failure_;
  trace::NotesBackend backend_;
};

}  // namespace velto_core::meeting::notes
