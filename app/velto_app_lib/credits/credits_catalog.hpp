#pragma once
// The credits the program shows: the models and software of the embedded credits list, each with
// the full text of its licence, and every outside package the program and its interface ship.
// Everything comes from the program itself; the package list and the licence texts are gathered
// at build time from the build machine's licence files.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/app_views.hpp"
#include "velto_app_lib/records/credits.hpp"

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::credits {

// Built from this machine's files (credits_data.cpp, generated).
std::string_view packages_document();
// "MIT", "Apache-2.0", "MPL-2.0", "CC-BY-4.0" or "NVIDIA-Open-Model-License"; none otherwise.
// A text the build machine lacks names the licence and where it is published.
std::optional<std::string_view> licence_text(std::string_view key);

struct PackageRow {
  std::string name;
  std::string version;
  std::string license;
  std::string ecosystem;  // "debian" for the program's packages, "npm" for the interface's
};

[[nodiscard]] std::expected<std::vector<PackageRow>, std::string> read_packages_document(std::string_view text);
// The rows with their licence texts, the notice (when any) and a blank line before the text.
[[nodiscard]] std::expected<std::vector<records::CreditView>, std::string> attach_licence_texts(
    std::vector<records::CreditSource> rows);
struct CreditsCatalog {
  std::vector<records::CreditView> models;
  std::vector<records::CreditView> software;
  std::vector<PackageRow> packages;
};
[[nodiscard]] std::expected<CreditsCatalog, std::string> credits_catalog();

void add_credits_commands(commands::Registry& registry);

}  // namespace velto_app_lib::credits

VELTO_JSON_CODEC(velto_app_lib::credits::PackageRow);
VELTO_JSON_CODEC(velto_app_lib::credits::CreditsCatalog);
