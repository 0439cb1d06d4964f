#pragma once
// A tray state over the fake tray host, its items made as the tray's installation makes them
// and the idle status applied.
#include <memory>

#include "velto_app_lib/tray/tray.hpp"

namespace velto_app_lib::tray::testing {

struct FakeTray {
  std::shared_ptr<TrayState> state = std::make_shared<TrayState>();
  velto_platform::desktop::FakeTrayHost* host = nullptr;
};

FakeTray make_fake_tray();

}  // namespace velto_app_lib::tray::testing
