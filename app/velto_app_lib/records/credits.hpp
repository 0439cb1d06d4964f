#pragma once
// The credits the program carries: the models and software whose licences ask for it, each
// row naming the licence text to show beside it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::records {

struct CreditSource {
  std::string name;
  std::string job;
  std::string license;
  std::optional<std::string> license_short;
  std::string text;  // "MIT", "Apache-2.0", "CC-BY-4.0", "MPL-2.0" or "NVIDIA-Open-Model-License"
  std::optional<std::string> notice;
  friend bool operator==(const CreditSource&, const CreditSource&) = default;
};

struct CreditsDocument {
  std::vector<CreditSource> models;
  std::vector<CreditSource> software;
};

// The embedded credits.json, as carried.
std::string_view credits_document();

// One list of rows (the value of `models` or of `software`).
[[nodiscard]] velto_base::json::Result<std::vector<CreditSource>> read_credit_source(const velto_base::json::Value& v);
// The whole document: both lists required, each once; other keys skipped.
[[nodiscard]] velto_base::json::Result<CreditsDocument> read_credits_document(std::string_view text);

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::CreditSource);
VELTO_JSON_CODEC(velto_app_lib::records::CreditsDocument);
