// The probe's requests and the reading of their answers.
#include "velto_core/llm/endpoint_probe.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "velto_base/http/client.hpp"
#include "velto_base/json/parse_tree.hpp"

namespace velto_core::llm::endpoint_probe {
namespace {

// Reading each byte as unsigned char keeps bytes above 0x7f from reaching std::tolower as negative
// values, which is undefined behaviour.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string_view probe_failure_name(ProbeFailure failure) {
  // Indexed by the enumerator's value, so the order must follow ProbeFailure exactly: NoModel is 4
  // and yields "noModel". A new enumerator needs its name at the same position, or the lookup
  // reads a wrong name or runs past the array.
  static constexpr std::string_view kNames[] = {"invalidUrl",   "unreachable",   "timeout",
                                                "unauthorized", "noModel",       "modelNotFound",
                                                "notOpenAiCompatible", "structuredOutputUnsupported",
                                                "plainHttpKeyWithheld", "answerTooLarge"};
  return kNames[static_cast<std::size_t>(failure)];
}

// The failure is written for the Failed state alone, because ok() and a default step also hold
// Unreachable there as a mere filler.
nlohmann::json verify_result_json(const ProbeStep& step) {
  switch (step.state) {
    case ProbeStep::State::Ok:
      return {{"state", "ok"}, {"latencyMs", step.latency_ms}};
    case ProbeStep::State::Failed:
      return {{"state", "failed"}, {"kind", probe_failure_name(step.failure)}};
    case ProbeStep::State::Skipped:
      break;
  }
  return {{"state", "skipped"}};
}

// Matching ignores ASCII case, so "MODEL_NOT_FOUND" passes the first test. The looser wording must
// also mention "model", so that a bare "not found" page is not taken for a missing model.
bool looks_like_model_not_found(std::string_view body) {
  const std::string low = lower_ascii(body);
  if (low.find("model_not_found") != std::string::npos) return true;
  return low.find("model") != std::string::npos &&
         (low.find("not found") != std::string::npos || low.find("does not exist") != std::string::npos);
}

std::expected<std::string, FetchError> fetch_json(const std::optional<std::string>& key, const std::string& url,
                                                  std::chrono::milliseconds limit) {
  velto_base::http::Request r;
  r.url = url;
  // A redirect is not followed, so a 302 comes back as its own status and ends as BadStatus below.
  r.follow_redirects = false;
  r.deadline = std::chrono::steady_clock::now() + limit;
  r.stall_timeout = std::chrono::seconds(0);
  r.max_body_bytes = kMaxProbeBody;
  r.headers.emplace_back("accept", "application/json");
  if (key) {
    // A header cannot carry control characters; such a key is refused before sending.
    if (std::any_of(key->begin(), key->end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; })) {
      // No request goes out for a key such as "ab" followed by a newline; read_model_list turns
      // this SendFailed into Unreachable. A tab is let through.
      return std::unexpected(FetchError{FetchError::Kind::SendFailed});
    }
    r.headers.emplace_back("Authorization", "Bearer " + *key);
  }
  auto response = velto_base::http::send(r);
  if (!response) {
    switch (response.error().kind) {
      case velto_base::http::ErrorKind::Timeout:
        return std::unexpected(FetchError{FetchError::Kind::TimedOut});
      case velto_base::http::ErrorKind::TooLarge:
        // A status outside 2xx is that status whatever the size of its body, which is not read.
        if (const long status = response.error().status; status != 0 && (status < 200 || status > 299)) {
          return std::unexpected(FetchError{FetchError::Kind::BadStatus, static_cast<std::uint16_t>(status)});
        }
        // Reached with a 2xx status or with none known (0). An oversized list sent with 200 ends
        // here, while the same body sent with 404 has already left as BadStatus.
        return std::unexpected(FetchError{FetchError::Kind::TooLarge});
      case velto_base::http::ErrorKind::Aborted:
      case velto_base::http::ErrorKind::Transport:
        return std::unexpected(FetchError{FetchError::Kind::SendFailed});
    }
  }
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(FetchError{FetchError::Kind::BadStatus, static_cast<std::uint16_t>(response->status)});
  }
  // The body is a member of the response, so without std::move it would be copied into the result.
  return std::move(response->body);
}

// Gives one of three outcomes: the models, a definite failure, or NotListed. NotListed covers
// every bad status except 401 and 403, a 500 as well as a 404, and stays apart from the failures
// because a server without a list may still answer a chat.
ModelListResult read_model_list(const std::expected<std::string, FetchError>& answer) {
  if (!answer) {
    switch (answer.error().kind) {
      case FetchError::Kind::SendFailed:
        return ProbeFailure::Unreachable;
      case FetchError::Kind::TimedOut:
        return ProbeFailure::Timeout;
      case FetchError::Kind::TooLarge:
        return ProbeFailure::AnswerTooLarge;
      case FetchError::Kind::BadStatus:
        if (answer.error().status == 401 || answer.error().status == 403) return ProbeFailure::Unauthorized;
        return NotListed{};
    }
  }
  auto j = velto_base::json::parse_tree(*answer);
  if (!j.is_object()) return ProbeFailure::NotOpenAiCompatible;
  auto data = j.find("data");
  if (data == j.end() || !data->is_array()) return ProbeFailure::NotOpenAiCompatible;
  std::vector<ListedModel> models;
  bool failed = false;
  for (const auto& element : *data) {
    auto m = parse_listed_model(element, failed);
    // One unusable entry rejects the whole list. An empty "data" array never gets here and yields
    // an empty list, not a failure.
    if (failed || !m) return ProbeFailure::NotOpenAiCompatible;
    models.push_back(std::move(*m));
  }
  return models;
}

}  // namespace velto_core::llm::endpoint_probe
