// The members of a settings document that the repair edits by hand.
#include "velto_core/config/repair.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "velto_base/json/tree.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/llm/own_server.hpp"

namespace velto_core::config::migrate {

namespace {
using nlohmann::json;

// The longest list of muted series that cap_muted_series() leaves as it is.
constexpr std::size_t kMutedSeriesCap = 200;
}  // namespace

// An absent member becomes null without a report; a record that cannot be read or normalised
// becomes null with one. A record that passes is written back in normalised form, unreported even
// when its values change.
void Repair::own_server() {
  auto it = doc_.find("own_server");
  if (it == doc_.end()) {
    doc_["own_server"] = nullptr;
    return;
  }
  if (it->is_null()) return;
  auto record = velto_base::json::read_tree<OwnServerConfig>(*it);
  if (!record) return drop_own_server();
  auto normalised = llm::own_server_provider_config(record->base_url, record->model, record->context_tokens);
  if (!normalised) return drop_own_server();
  json tokens = nullptr;
  if (normalised->context_tokens) tokens = *normalised->context_tokens;
  *it = json{{"base_url", normalised->base_url}, {"model", normalised->model}, {"context_tokens", tokens}};
  if (record->plain_http_key_accepted) (*it)["plain_http_key_accepted"] = *record->plain_http_key_accepted;
}

// Needs own_server() to have run first: a record dropped there leaves null, and only then is a
// mode that relies on it switched off.
void Repair::cleanup_mode_against_own_server() {
  if (!doc_["own_server"].is_null()) return;
  auto it = doc_.find("cleanup_mode");
  if (it != doc_.end() && it->is_string() && it->get<std::string>() == "own_server") {
    *it = "off";
    report("cleanup_mode");
  }
}

void Repair::context_tokens() {
  auto it = doc_.find("cleanup_primary_context_tokens");
  if (it == doc_.end() || it->is_null()) return;
  std::optional<std::uint64_t> n;
  if (it->is_number_unsigned()) n = it->get<std::uint64_t>();
  // is_number_integer() also holds for unsigned values, so the kinds are told apart here. A
  // negative number, a float such as 4096.0 or a text leaves n empty and is reported below.
  if (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  // A value past 32 bits counts as unreadable and is reported; 0 and values above the cap are
  // adjusted silently.
  if (!n || *n > 0xFFFFFFFFull) {
    *it = nullptr;
    report("cleanup_primary_context_tokens");
  } else if (*n == 0) {
    *it = nullptr;
  } else if (*n > llm::kMaxContextTokens) {
    *it = llm::kMaxContextTokens;
  }
}

void Repair::cap_muted_series() {
  auto it = doc_.find("calendar_muted_series");
  if (it == doc_.end() || !it->is_array() || it->size() <= kMutedSeriesCap) return;
  // Entries go from the front: of 250, the first 50 are erased and the last 200 keep their order.
  it->erase(it->begin(), it->begin() + static_cast<std::ptrdiff_t>(it->size() - kMutedSeriesCap));
}

void Repair::drop_own_server() {
  doc_["own_server"] = nullptr;
  report("own_server");
}

}  // namespace velto_core::config::migrate
