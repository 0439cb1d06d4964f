/*
 * Sends the prompts of a notes pass to a language model, at a provider or on this machine, and
 * turns each answer into a typed result or a NotesFailure. A request renders its prompt, takes a
 * time budget from the prompt's size, gets the options of the runner's route (waiting for the
 * local server if that is the route) and calls the gateway; an answer that does not fit the schema
 * gets one repair call. Tokens and repairs are counted on the runner. Counting a prompt's tokens
 * goes another way: the local server first applies its template and then tokenizes the text, while
 * a provider route gets an estimate.
 */
#include "velto_core/meeting/notes/llm.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_base/json/parse_tree.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/llm/url.hpp"

namespace velto_core::meeting::notes {

namespace {

using llm::LlmError;
using llm::meeting_prompts::notes_output_budget;
using llm::meeting_prompts::render_meeting_prompt;

// Eight minutes. post_local_server_json uses it twice, for the server to become ready and then for
// the request itself, so one post can take up to sixteen minutes.
constexpr std::uint64_t kLocalPathDeadlineMs = 480'000;
// A request refused with 429 is sent at most this many times, waiting what the provider asks
// (or kRateLimitedWaitMs when it does not say), never longer than kLongestRateLimitedWaitMs.
constexpr int kRateLimitedTries = 4;
// Four tries have three waits between them, so a provider that never names a wait costs at most 15
// seconds of waiting in one call.
constexpr std::uint64_t kRateLimitedWaitMs = 5'000;
// Ten minutes. A provider that asks for more is not asked again at all, since an earlier request
// would be refused too.
constexpr std::uint64_t kLongestRateLimitedWaitMs = 600'000;
// A local server's answer to /apply-template or /tokenize is a prompt or its token list.
constexpr std::uint64_t kMaxLocalAnswerBytes = 16 * 1024 * 1024;

// Compares before it adds, because an unsigned sum would wrap to a small number; UINT64_MAX - b
// itself cannot wrap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
// The test for zero comes first, as it guards the division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Turns a gateway error into the pass's failure. The form decides what follows: call_with_repair
// asks again only after SchemaInvalid, so of these errors only Parse leads to a repair call.
NotesFailure classify(const LlmError& e, ModelNotesRunner& runner) {
  switch (e.kind) {
    case LlmError::Kind::Http: {
      if (e.status == 429) {
        auto limited = NotesFailure::failed(e.message(), "rate_limited");
        // Keeps the wait the provider named, so that whoever gets the failure can still use it.
        limited.retry_after_ms = e.retry_after_ms;
        return limited;
      }
      return NotesFailure::failed(e.message(), is_context_exceeded(e.status, e.text) ? "context_exceeded" : "request_failed");
    }
    case LlmError::Kind::Refused:
      // Asking again gets the same refusal: the pass ends with it.
      return NotesFailure::failed(e.message(), "refused");
    case LlmError::Kind::TooLarge:
      return NotesFailure::failed(e.message(), "answer_too_large");
    case LlmError::Kind::Parse:
      // This text becomes the failure's detail, which the repair prompt quotes to the model.
      return NotesFailure::schema_invalid(e.text);
    case LlmError::Kind::Truncated:
      // A truncated answer arrives as an error, so call_once never reaches its own count. The
      // error's output tokens are added here, with 0 for the input.
      runner.add_tokens(0, e.tokens_out);
      return NotesFailure::truncated();
    default:
      return NotesFailure::failed(e.message(), "request_failed");
  }
}

struct CallOptions {
  llm::ProviderConfig config;
  llm::ModelPrices prices;
};

// The options of one call on the runner's route; the local server must be ready first. Filled
// in place: g++ warns of a moved configuration's key as maybe uninitialized otherwise.
std::expected<CallOptions, NotesFailure> call_options(ModelNotesRunner& runner, std::uint64_t budget_ms, std::uint32_t cap) {
  std::expected<CallOptions, NotesFailure> out{std::in_place};
  const auto& endpoint = runner.settings().endpoint;
  if (const auto* provider = std::get_if<ProviderRoute>(&endpoint)) {
    out->config = provider->config;
    out->prices = provider->prices;
  } else {
    // On the local route this blocks until the server is ready or the budget runs out. Name,
    // address and key are known only from its answer, so it must come before the fields below.
    auto ready = wait_local_model_server(std::get<LocalServerRoute>(endpoint), budget_ms);
    if (!ready) return std::unexpected(std::move(ready.error()));
    out->config.name = "local";
    out->config.model = ready->alias;
    out->config.base_url = ready->base_url;
    out->config.key_source = llm::key_source::Secret{llm::EphemeralSecret(ready->key)};
    out->config.self_hosted = true;
    out->config.openai_compatible = false;
  }
  // The cap and the timeout replace what a provider's configuration held. A local call gets the
  // whole budget again here, however long the wait for the server took.
  out->config.max_tokens = cap;
  out->config.timeout_ms = budget_ms;
  return out;
}

template <class T, class Read>
NotesCall<T> call_once(ModelNotesRunner& runner, const MeetingPrompt& prompt, const llm::ProviderConfig& options,
                       const llm::ModelPrices& prices, Read read, std::stop_token stop) {
  const llm::LlmRequest request{prompt.system, prompt.user, prompt.schema, prompt.prompt_version};
  auto reply = runner.settings().gateway->complete(request, options, prices, stop);
  // A provider that limits its requests is asked again after the wait it names (or a short one),
  // as long as the pass has the time.
  for (int tries = 1; !reply && reply.error().kind == LlmError::Kind::Http && reply.error().status == 429 && tries < kRateLimitedTries;
       ++tries) {
    // A missing wait becomes 5,000 ms and a named one is used as it is: 30,000 waits 30 seconds.
    const auto wait = std::chrono::milliseconds(
        std::min<std::uint64_t>(reply.error().retry_after_ms.value_or(kRateLimitedWaitMs), kLongestRateLimitedWaitMs));
    // The length is tested first, so a wait of 700,000 ms ends the tries without any waiting.
    // After the break `reply` still holds the 429, which classify turns into "rate_limited".
    if (reply.error().retry_after_ms.value_or(0) > kLongestRateLimitedWaitMs || !runner.wait_before_retry(wait, stop)) break;
    reply = runner.settings().gateway->complete(request, options, prices, stop);
  }
  if (!reply) return std::unexpected(classify(reply.error(), runner));
  // Counted before the answer is read: a rejected answer still cost its tokens.
  runner.add_tokens(reply->tokens_in, reply->tokens_out);
  auto answer = read(reply->text);
  if (!answer) {
    // SchemaInvalid is what makes call_with_repair ask once more, and the reader's error goes
    // along as the detail for that prompt.
    return std::unexpected(NotesFailure::schema_invalid("the answer is not JSON for " + std::string(prompt.prompt_version) + ": " +
                                                        answer.error().text()));
  }
  // On the local route the request named the server's alias, so the model is taken from the
  // settings instead of the reply.
  return NotesCallResult<T>{std::move(*answer), runner.local() ? runner.settings().model_id : reply->model, reply->prompt_id,
                            reply->latency_ms, reply->tokens_in, reply->tokens_out};
}

// One call, and one repair call after an answer that did not fit the schema.
template <class T, class Read>
NotesCall<T> call_with_repair(ModelNotesRunner& runner, MeetingPromptKind kind, const MeetingPromptInput& input, Read read,
                              std::stop_token stop) {
  const MeetingPrompt prompt = render_meeting_prompt(kind, input);
  // Taken from the first prompt and used for the repair call too, whose prompt is longer only by a
  // short excerpt and a fixed sentence.
  const std::uint64_t budget = notes_call_budget(prompt);
  auto options = call_options(runner, budget, notes_output_budget(kind));
  if (!options) return std::unexpected(std::move(options.error()));
  auto first = call_once<T>(runner, prompt, options->config, options->prices, read, stop);
  // Success and every failure other than a schema misfit end here, since a repair prompt could not
  // help them.
  if (first || first.error().form != NotesFailure::Form::SchemaInvalid) return first;
  runner.add_repair();
  // The second answer is final, even if it does not fit either. Each of the two calls has its own
  // tries after a 429, so one request can send at most eight times.
  return call_once<T>(runner, repair_prompt(prompt, first.error().detail), options->config, options->prices, read, stop);
}

// An unlisted status gives an empty text, and the caller then leaves out the space before it.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// The server's key goes to this machine only.
bool loopback_base(std::string_view base) {
  // An address that does not parse, or has no host, counts as not local, so the key is not sent.
  const auto u = llm::url::parse(base);
  if (!u || !u->host) return false;
  const auto& h = *u->host;
  switch (h.kind) {
    case llm::url::Host::Kind::Ipv4: return (h.ipv4 >> 24) == 127;
    case llm::url::Host::Kind::Ipv6: return h.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    // Only this exact name passes. No name is looked up, so another name that points to this
    // machine is refused.
    case llm::url::Host::Kind::Domain: return h.domain == "localhost";
    default: return false;
  }
}

// The bytes a JSON writer gives a string, quotes included.
std::uint64_t json_string_length(std::string_view s) {
  // Starts with the two quotes. For example, the four characters a, quote, b, newline give 2 + 1 +
  // 2 + 1 + 2 = 8.
  std::uint64_t n = 2;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '"' || ch == '\\' || ch == '\b' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      // Bytes from 0x80 up count as they stand, so a two-byte UTF-8 character adds 2.
      n += 1;
    }
  }
  return n;
}

// Lets the notes code wait on the real local runtime through the NotesLocalRuntime interface. It
// shares ownership, so the runtime lives at least as long as this object.
class RuntimeReadiness final : public NotesLocalRuntime {
 public:
  explicit RuntimeReadiness(std::shared_ptr<llm::local_runtime::LocalRuntime> runtime) : runtime_(std::move(runtime)) {}
  std::expected<llm::local_runtime::SidecarEndpoint, llm::local_runtime::LocalRuntimeError> wait(const llm::local_runtime::LaunchPlan& plan,
                                                                                                 std::uint8_t mode,
                                                                                                 std::chrono::milliseconds limit) override {
    // The mode byte names the context tier the pass needs.
    const auto tier = static_cast<llm::local_runtime::ContextTier>(std::min<std::uint8_t>(mode, 2));
    return llm::local_runtime::local_runtime_wait_ready(*runtime_, limit, plan, tier);
  }

 private:
  std::shared_ptr<llm::local_runtime::LocalRuntime> runtime_;
};

}  // namespace

std::shared_ptr<NotesLocalRuntime> notes_runtime_over(std::shared_ptr<llm::local_runtime::LocalRuntime> runtime) {
  return std::make_shared<RuntimeReadiness>(std::move(runtime));
}

// With `kind_text` the result is a short fixed word such as "rate_limited" or "truncated", fit for
// comparing; without it, a sentence with the details.
std::string notes_failure_text(const NotesFailure& failure, bool kind_text) {
  switch (failure.form) {
    case NotesFailure::Form::Failed:
      return kind_text ? failure.kind : "the meeting notes runtime would not serve: " + failure.message;
    case NotesFailure::Form::SchemaInvalid:
      return kind_text ? "schema_invalid" : "the meeting model's answer did not fit the schema: " + failure.detail;
    case NotesFailure::Form::Truncated:
      return kind_text ? "truncated" : "the meeting model's answer stopped at its reply cap";
  }
  // Reached only by a form that the switch does not name; it has no default, so a compiler can
  // warn when a new form is added.
  return {};
}

std::uint64_t notes_call_budget(const MeetingPrompt& prompt) {
  const std::uint64_t bytes = saturating_add(prompt.system.size(), prompt.user.size());
  // Eight minutes, plus 21 ms for every four bytes of prompt, and at most fifteen minutes. A
  // prompt of 40,000 bytes gets 480,000 + 21 * 10,000 = 690,000 ms; from 80,000 bytes on the limit
  // holds. The saturating steps keep a huge size at the limit instead of wrapping to a short time.
  return std::min<std::uint64_t>(saturating_add(480'000, saturating_mul(21, bytes / 4)), 900'000);
}

bool is_context_exceeded(std::uint16_t status, std::string_view body) {
  // Only statuses that blame the request count, so a 500 whose body has one of the phrases stays
  // an ordinary failure.
  if (status != 400 && status != 413 && status != 422) return false;
  // The phrases are in lower case and `find` is exact, so the body is lowered first: "Maximum
  // Context Length" matches too.
  std::string lowered(body);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const std::string_view phrase : {"exceed_context_size_error", "exceeds the available context size", "context_length_exceeded",
                                        "maximum context length", "exceeds the context length", "context window", "prompt is too long"}) {
    if (lowered.find(phrase) != std::string::npos) return true;
  }
  return false;
}

MeetingPrompt repair_prompt(const MeetingPrompt& first, std::string_view detail) {
  std::string excerpt;
  for (const char ch : detail) {
    // Counts the bytes kept, not the bytes read, so dropped characters do not use up the 200.
    if (excerpt.size() == 200) break;
    const auto c = static_cast<unsigned char>(ch);
    // Without bytes above ASCII the cut at 200 cannot split a character. Line breaks and angle
    // brackets go so that the excerpt stays on one line and cannot form a tag in the prompt: "bad
    // <x>" becomes "bad x".
    if (c >= 0x80 || ch == '\n' || ch == '\r' || ch == '<' || ch == '>') continue;
    excerpt += ch;
  }
  // The copy keeps the system text, the schema and the prompt version, so the repair answer is
  // held to the same schema and read by the same reader.
  MeetingPrompt repair = first;
  repair.user = first.user + "\n\nThe previous reply was not valid JSON for the schema: " + excerpt + ". Reply again.";
  return repair;
}

// The kind picks the prompt and the output cap, and the reader must belong to that kind: a reader
// of another shape would reject good answers and spend the repair call. The two requests below
// follow the same pattern.
NotesCall<ChunkNotes> request_chunk_notes(ModelNotesRunner& runner, const MeetingPromptInput& input, std::stop_token stop) {
  return call_with_repair<ChunkNotes>(runner, MeetingPromptKind::ChunkV3, input, read_chunk_notes, stop);
}

NotesCall<SummaryAnswer> request_summary(ModelNotesRunner& runner, const MeetingPromptInput& input, std::stop_token stop) {
  return call_with_repair<SummaryAnswer>(runner, MeetingPromptKind::SummaryV4, input, read_summary, stop);
}

NotesCall<ActionsAnswer> request_action_items(ModelNotesRunner& runner, const MeetingPromptInput& input, std::stop_token stop) {
  return call_with_repair<ActionsAnswer>(runner, MeetingPromptKind::ActionsV4, input, read_actions, stop);
}

std::expected<llm::local_runtime::SidecarEndpoint, NotesFailure> wait_local_model_server(const LocalServerRoute& route,
                                                                                         std::uint64_t deadline_ms) {
  // Asks for mode 2, the highest that RuntimeReadiness passes on. The limit of 2^40 ms keeps the
  // unsigned deadline inside the signed range of milliseconds, where UINT64_MAX would turn
  // negative.
  auto ready = route.runtime->wait(route.plan, 2, std::chrono::milliseconds(std::min<std::uint64_t>(deadline_ms, 1ull << 40)));
  if (ready) return std::move(*ready);
  const std::string name(llm::local_runtime::failure_kind_name(ready.error().kind));
  // The failure's name serves twice: at the head of the message and alone as the kind, so callers
  // can tell the runtime's failures apart.
  return std::unexpected(NotesFailure::failed(name + ": " + ready.error().message, name));
}

std::expected<velto_base::json::Value, NotesFailure> post_local_server_json(const LocalServerRoute& route, std::string_view path,
                                                                          std::string_view body) {
  auto ready = wait_local_model_server(route, kLocalPathDeadlineMs);
  if (!ready) return std::unexpected(std::move(ready.error()));
  std::string base = ready->base_url;
  // The paths used here lie at the server's root, so the three characters of "/v1" are cut;
  // otherwise the request would go to /v1/tokenize.
  if (base.ends_with("/v1")) base.resize(base.size() - 3);
  const std::string p(path);
  // Must stay before the request is built, as the header below carries the server's key.
  if (!loopback_base(base)) {
    return std::unexpected(NotesFailure::failed(p + " failed: the local model server's key goes only to this machine", "request_failed"));
  }
  velto_base::http::Request request;
  request.method = "POST";
  request.url = base + p;
  request.headers = {{"Authorization", "Bearer " + *ready->key}, {"Content-Type", "application/json"}};
  request.body = std::string(body);
  request.timeout = std::chrono::milliseconds(kLocalPathDeadlineMs);
  request.max_body_bytes = kMaxLocalAnswerBytes;
  request.session = route.http;
  auto response = velto_base::http::send(request);
  if (!response) return std::unexpected(NotesFailure::failed(p + " failed: " + response.error().message, "request_failed"));
  // Anything outside 200 to 299 is a failure. The text reads "/tokenize answered HTTP 503 Service
  // Unavailable", or just the number for a status without a phrase.
  if (response->status < 200 || response->status > 299) {
    const auto phrase = reason_phrase(response->status);
    return std::unexpected(NotesFailure::failed(
        fmt::format("{} answered HTTP {}{}{}", p, response->status, phrase.empty() ? "" : " ", phrase), "request_failed"));
  }
  auto value = velto_base::json::parse(response->body);
  if (!value) return std::unexpected(NotesFailure::failed(p + " answered no JSON body: " + value.error().text(), "request_failed"));
  return std::move(*value);
}

std::expected<std::uint32_t, NotesFailure> count_prompt_tokens(ModelNotesRunner& runner, const MeetingPromptInput& input,
                                                               MeetingPromptKind kind) {
  const MeetingPrompt prompt = render_meeting_prompt(kind, input);
  const auto* local = std::get_if<LocalServerRoute>(&runner.settings().endpoint);
  // A provider route has no server here to ask, so the count is an estimate made without any
  // request.
  if (!local) return estimate_prompt_tokens(prompt);
  // Keys in ascending order, as the server's requests are written.
  velto_base::json::Writer w;
  w.begin_object();
  w.key("messages");
  w.begin_array();
  for (const auto& [role, content] : {std::pair{"system", &prompt.system}, std::pair{"user", &prompt.user}}) {
    w.begin_object();
    w.key("content");
    w.string(*content);
    w.key("role");
    w.string(role);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  // The template adds the model's own markers around the messages, and they take up context too.
  // That is why its output, and not the raw prompt, goes to /tokenize.
  auto templated = post_local_server_json(*local, "/apply-template", *std::move(w).finish());
  if (!templated) return std::unexpected(std::move(templated.error()));
  // `find` is called only on an object, so an answer of another JSON type ends in the failure
  // below.
  const auto* text = templated->is_object() ? templated->find("prompt") : nullptr;
  if (!text || !text->is_string()) return std::unexpected(NotesFailure::failed("/apply-template answered no `prompt`", "request_failed"));
  velto_base::json::Writer t;
  t.begin_object();
  t.key("content");
  t.string(text->as_string());
  t.end_object();
  auto tokens = post_local_server_json(*local, "/tokenize", *std::move(t).finish());
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  const auto* list = tokens->is_object() ? tokens->find("tokens") : nullptr;
  if (!list || !list->is_array()) return std::unexpected(NotesFailure::failed("/tokenize answered no `tokens` array", "request_failed"));
  // Only the length of the list matters. It is held at the 32-bit maximum, as a plain cast would
  // wrap a larger count to a small one.
  return static_cast<std::uint32_t>(std::min<std::size_t>(list->items().size(), std::numeric_limits<std::uint32_t>::max()));
}

// Works out the size of the JSON request without building it: the fixed frame, both texts as
// escaped strings, and the schema. It then takes one token for every two bytes.
std::uint32_t estimate_prompt_tokens(const MeetingPrompt& prompt) {
  constexpr std::string_view kShape = R"({"messages":[{"role":"system","content":},{"role":"user","content":}],"response_format":})";
  std::uint64_t length = kShape.size() + json_string_length(prompt.system) + json_string_length(prompt.user);
  // The 4 is the length of `null`, which stands in the schema's place when there is none.
  length += prompt.schema ? velto_base::json::dump_tree(*prompt.schema).size() : 4;
  // Half the length, rounded up: 1,001 - 500 = 501. Written this way it needs no + 1, which could
  // overflow.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(length - length / 2, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace velto_core::meeting::notes
