/*
 * Answers the third_party_licences command with one catalogue built from the data embedded in the
 * program. The credits list and the package list are parsed first, then the model rows and the
 * software rows get their licence texts through the same helper. The first failure ends the build
 * with its sentence, so a caller gets the whole catalogue or an error and never a partial list.
 */
#include "velto_app_lib/credits/credits_catalog.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_base/json/value.hpp"

namespace velto_app_lib::credits {
namespace {

namespace cj = velto_base::json;

constexpr auto kPackageRow = cj::Fields{
    cj::req("name", &PackageRow::name),
    cj::req("version", &PackageRow::version),
    cj::req("license", &PackageRow::license),
    cj::req("ecosystem", &PackageRow::ecosystem),
};

// The test expects the members of the JSON text in this order.
constexpr auto kCreditsCatalog = cj::Fields{cj::req("models", &CreditsCatalog::models), cj::req("software", &CreditsCatalog::software),
                                            cj::req("packages", &CreditsCatalog::packages)};

}  // namespace

// One bad row rejects the whole document, while an empty array gives an empty list.
std::expected<std::vector<PackageRow>, std::string> read_packages_document(std::string_view text) {
  auto value = cj::parse(text);
  if (!value) return std::unexpected("packages.json is invalid: " + value.error().text());
  if (!value->is_array()) return std::unexpected("packages.json is invalid: " + cj::invalid_type(*value, "a sequence").text());
  std::vector<PackageRow> rows;
  for (const auto& item : value->items()) {
    auto row = cj::read<PackageRow>(item);
    if (!row) return std::unexpected("packages.json is invalid: " + row.error().text());
    // The row holds ecosystem as a plain string, so the two permitted values are enforced here.
    // The comparison is exact: "NPM" would be refused.
    if (row->ecosystem != "debian" && row->ecosystem != "npm") {
      return std::unexpected("packages.json is invalid: unknown variant `" + row->ecosystem +
                             "`, expected `debian` or `npm`");
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::expected<std::vector<records::CreditView>, std::string> attach_licence_texts(std::vector<records::CreditSource> rows) {
  std::vector<records::CreditView> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    auto text = licence_text(row.text);
    if (!text) return std::unexpected(row.name + " names a licence text that does not exist");
    records::CreditView view;
    // Has to come before license is moved out below. A row with license "Apache-2.0" and no short
    // name shows "Apache-2.0" in both places.
    view.license_short = row.license_short.value_or(row.license);
    view.name = std::move(row.name);
    view.job = std::move(row.job);
    view.license = std::move(row.license);
    // A notice that is present but empty still puts the two line breaks before the text.
    view.text = row.notice ? *row.notice + "\n\n" + std::string(*text) : std::string(*text);
    out.push_back(std::move(view));
  }
  return out;
}

std::expected<CreditsCatalog, std::string> credits_catalog() {
  auto document = records::read_credits_document(records::credits_document());
  if (!document) return std::unexpected("credits.json is invalid: " + document.error().text());
  auto packages = read_packages_document(packages_document());
  // This error already begins with the packages.json prefix, so it is passed on unchanged.
  if (!packages) return std::unexpected(packages.error());
  auto models = attach_licence_texts(std::move(document->models));
  if (!models) return std::unexpected(models.error());
  auto software = attach_licence_texts(std::move(document->software));
  if (!software) return std::unexpected(software.error());
  return CreditsCatalog{std::move(*models), std::move(*software), std::move(*packages)};
}

void add_credits_commands(commands::Registry& registry) {
  registry.add<CreditsCatalog>("third_party_licences",
                               [](shell::App&) -> std::expected<CreditsCatalog, std::string> { return credits_catalog(); });
}

}  // namespace velto_app_lib::credits

VELTO_JSON_RECORD(velto_app_lib::credits::PackageRow, "struct PackageRow", velto_app_lib::credits::kPackageRow)
VELTO_JSON_RECORD(velto_app_lib::credits::CreditsCatalog, "struct CreditsCatalog", velto_app_lib::credits::kCreditsCatalog)
