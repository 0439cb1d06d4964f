#pragma once
// The three read-only meeting tools an assistant may call, and the narrow host through which
// they reach the settings and the meeting store.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/assistant/board.hpp"
#include "velto_base/json/value.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_app_lib::assistant {

enum class ToolName : std::uint8_t { ListMeetings, GetMeeting, GetTranscript };
enum class ToolOutcome : std::uint8_t { Ok, AccessOff, Wiping, NotShared, NoMeeting, BadCursor, BothFilters, Unreadable };

std::string_view tool_text(ToolName tool);
std::string_view outcome_text(ToolOutcome outcome);
// The whole text of a refused call.
std::string_view outcome_message(ToolOutcome outcome);

struct AssistantToolCall {
  ToolName tool = ToolName::ListMeetings;
  ToolOutcome outcome = ToolOutcome::Ok;
  std::optional<AssistantClient> client;
};

class AssistantHost {
 public:
  virtual ~AssistantHost() = default;
  virtual bool access_enabled() = 0;
  virtual bool transcripts_shared() = 0;
  // The application's one meeting store (never one of the host's own).
  virtual std::expected<velto_core::meeting::store::MeetingStoreHandle, std::string> meeting_store() = 0;
  // The user as the meeting views name them (the settings' name, else "Me").
  virtual std::string user_name() = 0;
  virtual void record_tool_call(const AssistantToolCall& call) = 0;
};

namespace tools {

struct ListArgs {
  std::optional<std::string> project;
  bool no_project = false;
  std::optional<std::string> tag;
  bool open_items = false;
  std::uint32_t limit = 20;
  std::optional<std::string> cursor;
};

struct GetMeetingArgs {
  std::string meeting_id;
  bool include_transcript = false;
};

struct GetTranscriptArgs {
  std::string meeting_id;
  std::uint32_t offset = 0;
  std::uint32_t max_chars = 40000;
};

// The call's arguments (null: absent) read into a record, or the reader's description.
[[nodiscard]] std::expected<ListArgs, std::string> read_list_args(const velto_base::json::Value* args);
[[nodiscard]] std::expected<GetMeetingArgs, std::string> read_get_meeting_args(const velto_base::json::Value* args);
[[nodiscard]] std::expected<GetTranscriptArgs, std::string> read_get_transcript_args(const velto_base::json::Value* args);

using JobResult = std::expected<std::string, ToolOutcome>;
JobResult list_meetings_job(const ListArgs& args, AssistantHost& host, AssistantGate& gate);
JobResult get_meeting_job(const GetMeetingArgs& args, AssistantHost& host, AssistantGate& gate);
JobResult get_transcript_job(const GetTranscriptArgs& args, AssistantHost& host, AssistantGate& gate);

}  // namespace tools

struct ToolResult {
  std::string text;
  bool is_error = false;
};

// What a tool call needs of its connection.
struct ToolContext {
  std::shared_ptr<AssistantHost> host;
  std::shared_ptr<AssistantGate> gate;
  std::shared_ptr<AssistantConnectionBoard> board;
  std::uint64_t connection_id = 0;
  std::optional<std::string> client_name;  // from the peer's initialize
};

// None for a name no tool has; an argument error is the whole JSON-RPC message.
[[nodiscard]] std::optional<std::expected<ToolResult, std::string>> call_tool(std::string_view name, const velto_base::json::Value* args,
                                                                              const ToolContext& ctx);

}  // namespace velto_app_lib::assistant
