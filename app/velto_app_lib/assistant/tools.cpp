/*
 * Answers an assistant's tool calls: call_tool matches the name, reads the arguments into a
 * record, runs the job for that tool and turns its result into text. Every job begins with the
 * same preamble, which takes the gate's shared lock and checks wiping, access and the store before
 * a meeting is read. Failures travel on two paths. Unreadable arguments become the outer error and
 * leave no log line or record, while a refused job becomes a ToolResult marked as an error, which
 * is logged and recorded like a success.
 */
#include "velto_app_lib/assistant/tools.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/export/views.hpp"
#include "velto_core/meeting/store/filing.hpp"

namespace velto_app_lib::assistant {

namespace json = velto_base::json;
namespace store = velto_core::meeting::store;
namespace views = velto_core::meeting::export_;

// These are the names used in the log line, without the "velto_" prefix that call_tool matches on.
// The switch has no default, so a compiler can warn when a new tool lacks a case; the last return
// serves only values outside the enum.
std::string_view tool_text(ToolName tool) {
  switch (tool) {
    case ToolName::ListMeetings: return "list_meetings";
    case ToolName::GetMeeting: return "get_meeting";
    case ToolName::GetTranscript: return "get_transcript";
  }
  return "";
}

std::string_view outcome_text(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::Ok: return "ok";
    case ToolOutcome::AccessOff: return "access_off";
    case ToolOutcome::Wiping: return "wiping";
    case ToolOutcome::NotShared: return "not_shared";
    case ToolOutcome::NoMeeting: return "no_meeting";
    case ToolOutcome::BadCursor: return "bad_cursor";
    case ToolOutcome::BothFilters: return "both_filters";
    case ToolOutcome::Unreadable: return "unreadable";
  }
  return "";
}

// Ok has no message because call_tool then takes its text from the job.
std::string_view outcome_message(ToolOutcome outcome) {
  switch (outcome) {
    case ToolOutcome::Ok: return "";
    case ToolOutcome::AccessOff: return "Assistant access is off in Velto.";
    case ToolOutcome::Wiping: return "Velto is removing its data.";
    case ToolOutcome::NotShared: return "Transcripts are not shared with assistants. A person can turn this on in Velto.";
    case ToolOutcome::NoMeeting: return "That meeting is not in Velto.";
    case ToolOutcome::BadCursor: return "That cursor is not one Velto gave. Start again without it.";
    case ToolOutcome::BothFilters: return "Use project or no_project, not both.";
    case ToolOutcome::Unreadable: return "Velto could not read its meetings. Try again.";
  }
  return "";
}

namespace tools {

namespace {

// Reads one argument object key by key: unknown keys are ignored, a key given twice is refused.
class ArgReader {
 public:
  // Keeps only a pointer and a view, so the arguments and the record name must outlive the reader.
  ArgReader(const json::Value* args, std::string_view record) : args_(args), record_(record) {}

  // The message doubles as the failure flag, so a stored error must not be empty.
  bool ok() const { return error_.empty(); }
  std::string error() const { return error_; }

  // Absent or null arguments pass: optional fields then keep their defaults, and a required one is
  // reported as missing when it is read.
  bool start() {
    if (!args_ || args_->is_null()) return true;
    if (!args_->is_object()) return fail(json::invalid_type(*args_, "struct " + std::string(record_)).message);
    return true;
  }

  // Null can mean a missing key, a key given twice or an earlier failure, and the readers leave
  // their output alone in all three cases. The loop runs on after a match because only that finds
  // a second one. Just the key asked for is checked, so an unknown key may repeat.
  const json::Value* member(std::string_view key) {
    if (!ok() || !args_ || !args_->is_object()) return nullptr;
    const json::Value* found = nullptr;
    for (const auto& m : args_->members()) {
      if (m.key != key) continue;
      if (found) {
        fail(json::duplicate_field(key, m.key_pos).message);
        return nullptr;
      }
      found = &m.value;
    }
    return found;
  }

  // An explicit null counts as not given here, whereas boolean and u32 refuse null as a wrong
  // type.
  void nullable_text(std::string_view key, std::optional<std::string>& out) {
    const json::Value* v = member(key);
    if (!v || v->is_null()) return;
    if (!v->is_string()) {
      fail(json::invalid_type(*v, "a string").message);
      return;
    }
    out = v->as_string();
  }
  void boolean(std::string_view key, bool& out) {
    const json::Value* v = member(key);
    if (!v) return;
    if (!v->is_bool()) {
      fail(json::invalid_type(*v, "a boolean").message);
      return;
    }
    out = v->as_bool();
  }
  void u32(std::string_view key, std::uint32_t& out) {
    const json::Value* v = member(key);
    if (!v) return;
    // The kind is checked before the range, so a string or a negative number is a wrong type, and
    // only an unsigned number above 4294967295 is a wrong value.
    if (v->kind() != json::Value::Kind::Unsigned) {
      fail(json::invalid_type(*v, "u32").message);
      return;
    }
    if (v->as_unsigned() > 0xFFFFFFFFu) {
      fail(json::invalid_value(*v, "u32").message);
      return;
    }
    out = static_cast<std::uint32_t>(v->as_unsigned());
  }
  void required_text(std::string_view key, std::string& out) {
    const json::Value* v = member(key);
    // A null from member may stand for an earlier failure or a duplicate, so that is ruled out
    // before the key is called missing.
    if (!ok()) return;
    if (!v) {
      fail(json::missing_field(key, {}).message);
      return;
    }
    if (!v->is_string()) {
      fail(json::invalid_type(*v, "a string").message);
      return;
    }
    out = v->as_string();
  }

 private:
  // The first failure wins, and later ones leave its message in place. The fallback text for an
  // empty message keeps ok() false. Returning false lets start pass the result straight on.
  bool fail(std::string message) {
    if (error_.empty()) error_ = message.empty() ? std::string("invalid arguments") : std::move(message);
    return false;
  }
  const json::Value* args_;
  std::string_view record_;
  std::string error_;
};

// The field readers return nothing, so failure is looked at once here, after the last of them. A
// partly filled record is dropped in that case.
template <class T>
std::expected<T, std::string> finish(const ArgReader& r, T value) {
  if (!r.ok()) return std::unexpected(r.error());
  return value;
}

// Blank after trimming white space counts as not given.
std::optional<std::string> given(const std::optional<std::string>& text) {
  // Trimming is only for the test. The text is returned as it came, so " Ops " keeps its spaces,
  // while a text of spaces becomes none.
  if (!text || velto_base::text::trim(*text).empty()) return std::nullopt;
  return text;
}

// What a job holds while it runs. The shared lock lasts as long as this struct, so a thread that
// wants gate.tool_calls exclusively waits for running jobs. The lock is declared first and so
// destroyed last, after the store handle has been let go.
struct Preamble {
  std::shared_lock<std::shared_mutex> lock;
  store::MeetingStoreHandle store;
  std::string user_name;
};

// The lock is taken before the wiping flag is read. With the order reversed, a wipe could begin
// between the check and the lock, and the job would go on with a stale answer. A refusal gives the
// lock back on return. Wiping is tested first, so it is the outcome reported even when access is
// off too.
std::expected<Preamble, ToolOutcome> preamble(AssistantHost& host, AssistantGate& gate) {
  Preamble p{std::shared_lock(gate.tool_calls), nullptr};
  if (gate.wiping.load()) return std::unexpected(ToolOutcome::Wiping);
  if (!host.access_enabled()) return std::unexpected(ToolOutcome::AccessOff);
  auto s = host.meeting_store();
  // An error and an empty handle are treated alike, so the jobs can dereference the store without
  // a test of their own.
  if (!s || !*s) return std::unexpected(ToolOutcome::Unreadable);
  p.store = std::move(*s);
  p.user_name = host.user_name();
  return p;
}

}  // namespace

// Only types are checked here; the job deals with blank texts, the range of limit and filters that
// exclude each other. When several keys are wrong, the first in this order is reported.
std::expected<ListArgs, std::string> read_list_args(const json::Value* args) {
  ListArgs out;
  ArgReader r(args, "ListArgs");
  if (r.start()) {
    r.nullable_text("project", out.project);
    r.boolean("no_project", out.no_project);
    r.nullable_text("tag", out.tag);
    r.boolean("open_items", out.open_items);
    r.u32("limit", out.limit);
    r.nullable_text("cursor", out.cursor);
  }
  return finish(r, std::move(out));
}

// An empty meeting_id is accepted, since only its presence and type are checked; the job then
// looks it up like any other id.
std::expected<GetMeetingArgs, std::string> read_get_meeting_args(const json::Value* args) {
  GetMeetingArgs out;
  ArgReader r(args, "GetMeetingArgs");
  if (r.start()) {
    r.required_text("meeting_id", out.meeting_id);
    r.boolean("include_transcript", out.include_transcript);
  }
  return finish(r, std::move(out));
}

std::expected<GetTranscriptArgs, std::string> read_get_transcript_args(const json::Value* args) {
  GetTranscriptArgs out;
  ArgReader r(args, "GetTranscriptArgs");
  if (r.start()) {
    r.required_text("meeting_id", out.meeting_id);
    r.u32("offset", out.offset);
    r.u32("max_chars", out.max_chars);
  }
  return finish(r, std::move(out));
}

// The filters are checked before the cursor, so a call that gets both wrong is told about the
// filters. The store is queried only after both checks.
JobResult list_meetings_job(const ListArgs& args, AssistantHost& host, AssistantGate& gate) {
  auto p = preamble(host, gate);
  if (!p) return std::unexpected(p.error());
  const auto project = given(args.project);
  // This uses the value after blanks were dropped, so a project of "" together with no_project is
  // accepted.
  if (project && args.no_project) return std::unexpected(ToolOutcome::BothFilters);
  store::MeetingListQuery query;
  if (const auto cursor_text = given(args.cursor)) {
    auto cursor = views::parse_list_cursor(*args.cursor);
    if (!cursor) return std::unexpected(ToolOutcome::BadCursor);
    query.cursor = store::MeetingListCursor{cursor->started_at_unix_ms, cursor->meeting_id};
  }
  query.tag = given(args.tag);
  // Out of range limits are moved to the nearest end and not refused: 0 gives 1 and 200 gives 50.
  query.limit = std::clamp<std::uint32_t>(args.limit, 1, 50);
  query.open_items = args.open_items;
  if (project) {
    query.project = {store::ProjectFilter::Kind::Named, *project};
  } else if (args.no_project) {
    query.project.kind = store::ProjectFilter::Kind::NoProject;
  }
  auto listed = store::list_meetings_with_projects(*p->store, query);
  if (!listed) return std::unexpected(ToolOutcome::Unreadable);
  auto& page = listed->page;
  views::AssistantMeetingList list;
  list.meetings = std::move(page.entries);
  // Built from the same two values that the cursor above is read into, start time and id, so the
  // next call can continue from it. Without a next page it stays unset.
  if (page.next_cursor) list.next = views::ListCursor{page.next_cursor->started_at_unix_ms, page.next_cursor->id};
  return views::render_assistant_meeting_list(list, listed->projects, args.open_items, p->user_name);
}

namespace {
// The first number bounds the transcript page asked for within a meeting's answer, the second the
// whole answer around it.
constexpr std::uint64_t kFirstPageBudget = 40000;
constexpr std::size_t kMaxAnswerChars = 100000;
}  // namespace

// Without sharing, the meeting is still returned, marked NotShared, and include_transcript has no
// effect. With sharing, the answer carries the first transcript page if that was asked for and
// fits, else only the count.
JobResult get_meeting_job(const GetMeetingArgs& args, AssistantHost& host, AssistantGate& gate) {
  auto p = preamble(host, gate);
  if (!p) return std::unexpected(p.error());
  auto bundle = store::read_meeting_with_parts(*p->store, args.meeting_id);
  if (!bundle) return std::unexpected(ToolOutcome::Unreadable);
  if (!*bundle) return std::unexpected(ToolOutcome::NoMeeting);
  const auto& parts = **bundle;
  const std::string& me = p->user_name;
  if (!host.transcripts_shared()) return views::render_assistant_meeting(parts, views::MeetingTranscriptMode::NotShared, std::nullopt, me);
  if (args.include_transcript) {
    auto page = views::assistant_transcript_text(parts.utterances.rows(), parts.speakers, 0, kFirstPageBudget, me);
    std::string text = views::render_assistant_meeting(parts, views::MeetingTranscriptMode::FirstPage, page, me);
    // The limit is on characters and not bytes, and can only be tested after rendering. If the
    // other parts take 70,000 characters and the page 40,000, the text is dropped and the meeting
    // is rendered again below without the page.
    if (velto_base::text::char_count(text) <= kMaxAnswerChars) return text;
  }
  return views::render_assistant_meeting(parts, views::MeetingTranscriptMode::CountOnly, std::nullopt, me);
}

// Sharing is checked before the meeting is looked up, so with sharing off the answer is the same
// whether or not the id exists.
JobResult get_transcript_job(const GetTranscriptArgs& args, AssistantHost& host, AssistantGate& gate) {
  auto p = preamble(host, gate);
  if (!p) return std::unexpected(p.error());
  if (!host.transcripts_shared()) return std::unexpected(ToolOutcome::NotShared);
  auto bundle = store::read_meeting_with_parts(*p->store, args.meeting_id);
  if (!bundle) return std::unexpected(ToolOutcome::Unreadable);
  if (!*bundle) return std::unexpected(ToolOutcome::NoMeeting);
  // A max_chars of 500 becomes 1000 and 200,000 becomes 99,000. The upper end stays 1000 below
  // kMaxAnswerChars.
  const std::uint64_t budget = std::clamp<std::uint32_t>(args.max_chars, 1000, 99000);
  auto page = views::assistant_transcript_text((*bundle)->utterances.rows(), (*bundle)->speakers, args.offset, budget, p->user_name);
  return views::render_transcript_page((*bundle)->meeting.id, page);
}

}  // namespace tools

std::optional<std::expected<ToolResult, std::string>> call_tool(std::string_view name, const json::Value* args, const ToolContext& ctx) {
  std::optional<ToolName> tool;
  if (name == "velto_list_meetings") tool = ToolName::ListMeetings;
  if (name == "velto_get_meeting") tool = ToolName::GetMeeting;
  if (name == "velto_get_transcript") tool = ToolName::GetTranscript;
  if (!tool) return std::nullopt;

  // Arguments first: a call that cannot be read runs nothing and is not counted.
  std::function<tools::JobResult()> job;
  std::string arg_error;
  // Reads the arguments at once but only stores the job, so an empty job afterwards means the read
  // failed and arg_error says why. Capturing ctx by reference works because the job runs before
  // call_tool returns.
  auto bind = [&](auto read, auto run) {
    auto a = read(args);
    if (!a) {
      arg_error = a.error();
      return;
    }
    job = [a = std::move(*a), run, &ctx] { return run(a, *ctx.host, *ctx.gate); };
  };
  switch (*tool) {
    case ToolName::ListMeetings: bind(tools::read_list_args, tools::list_meetings_job); break;
    case ToolName::GetMeeting: bind(tools::read_get_meeting_args, tools::get_meeting_job); break;
    case ToolName::GetTranscript: bind(tools::read_get_transcript_args, tools::get_transcript_job); break;
  }
  if (!job) return std::unexpected("failed to deserialize parameters: " + arg_error);

  const auto started = std::chrono::steady_clock::now();
  const std::optional<AssistantClient> client = ctx.client_name ? assistant_client_from_name(*ctx.client_name) : std::nullopt;
  if (ctx.board) ctx.board->set_connection_client(ctx.connection_id, ctx.client_name);
  // Set to a failure beforehand: if the job throws, the assignment never happens and this value
  // stands.
  tools::JobResult r = std::unexpected(ToolOutcome::Unreadable);
  try {
    r = job();
  } catch (const std::exception&) {
    // A job that broke reads as unreadable to the assistant.
  }
  ToolResult result;
  ToolOutcome outcome = ToolOutcome::Ok;
  if (r) {
    result.text = std::move(*r);
    // Only a successful call touches the connection, while the client name above is set for each
    // call whose arguments could be read.
    if (ctx.board) ctx.board->touch_connection(ctx.connection_id);
  } else {
    outcome = r.error();
    result.text = std::string(outcome_message(outcome));
    result.is_error = true;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  velto_base::logging::info("velto_app::assistant", "assistant tool call",
                            {{"tool", tool_text(*tool)}, {"outcome", outcome_text(outcome)}, {"ms", ms < 0 ? 0 : ms}});
  // Refused calls are recorded too, with their outcome. The job's shared lock ended with the job,
  // so the host is not called under it.
  if (ctx.host) ctx.host->record_tool_call({*tool, outcome, client});
  return result;
}

}  // namespace velto_app_lib::assistant
