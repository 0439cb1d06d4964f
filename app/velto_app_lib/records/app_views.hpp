#pragma once
// The records of the permission report and the credits view.
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

struct PermissionReport {
  PermissionState state = PermissionState::Unknown;
  std::string headline;
  std::string detail;
  std::vector<PermissionFix> fixes;
};

struct CreditView {
  std::string name;
  std::string job;
  std::string license;
  std::string license_short;
  std::string text;
};

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::PermissionReport);
VELTO_JSON_CODEC(velto_app_lib::records::CreditView);
