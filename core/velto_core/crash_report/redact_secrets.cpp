#include "velto_core/crash_report/redact_secrets.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/unistr.h>

#include "velto_base/text/utf8.hpp"

namespace velto_core::crash_report {
namespace {

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

// Index just past the closing (unescaped) double quote in `s` from `from`, if there is one.
std::optional<std::size_t> closing_quote(std::string_view s, std::size_t from) {
  bool escaped = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    if (escaped) {
      escaped = false;
    } else if (s[i] == '\\') {
      escaped = true;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// JSON members `"name": "value"` (spaced or compact) under secret names keep their quotes
// and lose the string value. Escaped quotes inside names or values are honoured.
std::string redact_json_pairs(std::string_view line);

}  // namespace

bool redact_config_keys(std::string_view name) {
  const std::string n = lower(name);
  static constexpr std::array<std::pair<std::string_view, bool>, 16> kExact{{
      {"term", true},
      {"snippets", true},
      {"vocabulary", true},
      {"own_server", true},
      {"calendar_accounts", true},
      {"cleanup_vocabulary", true},
      {"cleanup_custom_prompt", true},
      {"meeting_custom_prompt", true},
      {"calendar_muted_series", true},
      // Settings that name people or point at the user's own telemetry collector.
      {"user_name", true},
      {"key_events", false},
      {"foreign_key", false},
      {"keyboard_layout", false},
      {"hold_to_talk_key", false},
      {"dictate_shortcut", false},
      {"repaste_shortcut", false},
  }};
  for (const auto& [k, v] : kExact) {
    if (n == k) return v;
  }
  if (n == "markdown_shortcut") return false;
  for (std::string_view part : {"key", "token", "secret", "password", "credential", "auth"}) {
    if (n.find(part) != std::string::npos) return true;
  }
  return false;
}

namespace {

// A telemetry endpoint may carry user info or query parameters that work as credentials.
std::string redact_endpoint(const std::string& url) {
  std::string out = url;
  auto scheme = out.find("://");
  std::size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  auto host_end = out.find_first_of("/?#", host_start);
  if (host_end == std::string::npos) host_end = out.size();
  auto at = out.rfind('@', host_end);
  if (at != std::string::npos && at >= host_start) {
    out.replace(host_start, at - host_start, std::string(kRedacted));
  }
  auto q = out.find('?');
  if (q != std::string::npos) {
    auto hash = out.find('#', q);
    std::string tail = hash == std::string::npos ? std::string() : out.substr(hash);
    out = out.substr(0, q + 1) + std::string(kRedacted) + tail;
  }
  return out;
}

}  // namespace

void redact_secret_values(nlohmann::json& value) {
  if (value.is_array()) {
    for (auto& item : value) redact_secret_values(item);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (redact_config_keys(it.key())) {
        it.value() = std::string(kRedacted);
      } else if (it.key() == "telemetry_endpoint" && it.value().is_string()) {
        it.value() = redact_endpoint(it.value().get<std::string>());
      } else {
        redact_secret_values(it.value());
      }
    }
  }
}

namespace {

std::string redact_json_pairs(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '"') {
      out += line[i++];
      continue;
    }
    auto name_end = closing_quote(line, i + 1);
    if (!name_end) {
      out.append(line.substr(i));
      break;
    }
    std::string_view name = line.substr(i + 1, *name_end - i - 2);
    out.append(line.substr(i, *name_end - i));
    std::size_t j = *name_end;
    while (j < line.size() && line[j] == ' ') ++j;
    if (j >= line.size() || line[j] != ':' || !redact_config_keys(name)) {
      i = *name_end;
      continue;
    }
    ++j;
    while (j < line.size() && line[j] == ' ') ++j;
    if (j >= line.size() || line[j] != '"') {
      i = *name_end;
      continue;
    }
    auto value_end = closing_quote(line, j + 1);
    out.append(line.substr(*name_end, j - *name_end));
    out += '"';
    out += kRedacted;
    out += '"';
    i = value_end ? *value_end : line.size();
  }
  return out;
}

}  // namespace

std::string redact_query_params(std::string_view parameter) {
  auto eq = parameter.find('=');
  if (eq != std::string_view::npos && eq + 1 < parameter.size() && redact_config_keys(parameter.substr(0, eq))) {
    return std::string(parameter.substr(0, eq + 1)) + std::string(kRedacted);
  }
  return std::string(parameter);
}

namespace {

bool is_credential_scheme(std::string_view word) {
  return velto_base::text::ascii_iequals(word, "Bearer") || velto_base::text::ascii_iequals(word, "Basic");
}

// "scheme://user:password@host/..." anywhere in the token loses its user information.
std::string redact_url_userinfo(std::string_view tok) {
  std::string out(tok);
  for (std::size_t from = 0;;) {
    const auto scheme = out.find("://", from);
    if (scheme == std::string::npos) return out;
    const std::size_t host = scheme + 3;
    std::size_t end = out.find_first_of("/?#\"'", host);
    if (end == std::string::npos) end = out.size();
    const auto at = out.rfind('@', end);
    if (at != std::string::npos && at > host) {
      out.replace(host, at - host, kRedacted);
      end = host + kRedacted.size() + (end - at);
    }
    from = end;
  }
}

// A header-like "name: value" (one token or two) under a secret name.
std::optional<std::string_view> header_name(std::string_view tok) {
  const auto colon = tok.find(':');
  if (colon == std::string_view::npos || colon == 0 || tok.substr(colon).starts_with("://")) return std::nullopt;
  const std::string_view name = tok.substr(0, colon);
  const bool word = std::all_of(name.begin(), name.end(), [](char c) {
    return velto_base::text::is_ascii_alnum(c) || c == '-' || c == '_';
  });
  if (!word || !redact_config_keys(name)) return std::nullopt;
  return name;
}

}  // namespace

std::string redact_log_line(std::string_view raw) {
  const std::string json_clean = redact_json_pairs(raw);
  const std::string_view line = json_clean;
  const auto tokens = split(line, ' ');
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string cleaned = redact_url_userinfo(tokens[i]);
    std::string_view tok = cleaned;
    // "Bearer <token>" and "Basic <credentials>": the word stays, the credential goes.
    if (is_credential_scheme(tok) && i + 1 < tokens.size() && !tokens[i + 1].empty()) {
      out.emplace_back(tok);
      out.emplace_back(kRedacted);
      ++i;
      continue;
    }
    // Header lines: "x-api-key: sk-1", "token:abc". A credential scheme after the name is left
    // to the rule above, which keeps the scheme's word.
    if (auto name = header_name(tok)) {
      const std::string_view value = tok.substr(name->size() + 1);
      if (!value.empty()) {
        out.push_back(std::string(*name) + ":" + std::string(kRedacted));
        continue;
      }
      if (i + 1 < tokens.size() && !tokens[i + 1].empty() && !is_credential_scheme(tokens[i + 1])) {
        out.emplace_back(tok);
        out.emplace_back(kRedacted);
        ++i;
        continue;
      }
    }
    auto eq = tok.find('=');
    if (eq != std::string_view::npos) {
      auto name = tok.substr(0, eq);
      std::string value(tok.substr(eq + 1));
      if (!value.empty() && redact_config_keys(name)) {
        if (value.front() == '"' && !closing_quote(value, 1)) {
          while (i + 1 < tokens.size()) {
            ++i;
            value += ' ';
            value += tokens[i];
            if (closing_quote(tokens[i], 0)) break;
          }
        }
        const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
        out.push_back(std::string(name) + "=" + (quoted ? "\"" + std::string(kRedacted) + "\"" : std::string(kRedacted)));
        continue;
      }
    }
    auto q = tok.find('?');
    if (q != std::string_view::npos) {
      std::string t(tok.substr(0, q + 1));
      auto pieces = split(tok.substr(q + 1), '&');
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (p) t += '&';
        t += redact_query_params(pieces[p]);
      }
      out.push_back(std::move(t));
      continue;
    }
    out.emplace_back(tok);
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) joined += ' ';
    joined += out[i];
  }
  return joined;
}

}  // namespace velto_core::crash_report
