/*
 * Maps the two records to JSON through field tables, whose string keys are the wire names;
 * license_short, for one, travels as licenseShort.
 */
#include "velto_app_lib/records/app_views.hpp"

namespace velto_app_lib::records {

namespace {

constexpr auto kPermissionReport = json::Fields{
    json::req<ChoiceCodec<PermissionState>>("state", &PermissionReport::state),
    json::req("headline", &PermissionReport::headline),
    json::req("detail", &PermissionReport::detail),
    json::req<ChoiceListCodec<PermissionFix>>("fixes", &PermissionReport::fixes),
};

constexpr auto kCreditView = json::Fields{
    json::req("name", &CreditView::name),
    json::req("job", &CreditView::job),
    json::req("license", &CreditView::license),
    json::req("licenseShort", &CreditView::license_short),
    json::req("text", &CreditView::text),
};

}  // namespace

}  // namespace velto_app_lib::records

// T names both the struct and its table: PermissionReport needs kPermissionReport. Renaming one
// without the other doesn't compile.
#define VELTO_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_RECORD(PermissionReport)
VELTO_RECORD(CreditView)
#undef VELTO_RECORD
