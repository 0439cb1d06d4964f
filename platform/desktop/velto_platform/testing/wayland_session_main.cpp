// A Wayland desktop of the tests' harness for a person to look at: starts sway, KWin or mutter
// headless (as the user nobody when run as root), prints the session's environment, starts the
// command given after the desktop's name in it, and keeps it until standard input closes. Lines
// on standard input: "shot <file.png>" takes a screenshot; "chord <code>..." presses the keys
// (Linux input event codes) in order and lets them go in reverse, through the compositor's
// virtual keyboard or the remote-desktop portal's, as a person types.
//   velto_wayland_session sway|kwin|mutter [command...]
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"
#include "velto_platform/testing/private_wayland.hpp"

int main(int argc, char** argv) {
  using velto_platform::testing::Compositor;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s sway|kwin|mutter [command...]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const Compositor kind = name == "kwin" ? Compositor::Kwin : name == "mutter" ? Compositor::Mutter : Compositor::Sway;
  if (auto failed = velto_platform::testing::become_unprivileged()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 1;
  }
  velto_platform::testing::PrivateWayland session(kind);
  if (!session.up()) {
    std::fprintf(stderr, "%s\n", session.why_not().c_str());
    return 1;
  }
  for (const auto& e : session.environment()) std::printf("export %s\n", e.c_str());
  std::fflush(stdout);
  std::unique_ptr<velto_platform::testing::SessionProgram> program;
  if (argc > 2) program = session.start(std::vector<std::string>(argv + 2, argv + argc), {}, session.root() / "command.log");
  session.enter();
  std::shared_ptr<velto_platform::input::CodeKeyboard> keys;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("shot ")) {
      std::printf(session.screenshot(line.substr(5)) ? "shot taken\n" : "shot failed\n");
      std::fflush(stdout);
    }
    if (line.starts_with("chord ")) {
      if (!keys && kind == Compositor::Sway) {
        if (auto k = velto_platform::input::open_wayland_keyboard()) keys = *k;
      } else if (!keys) {
        if (auto offer = velto_platform::input::probe_remote_desktop_portal()) {
          keys = velto_platform::input::open_portal_keyboard(*offer, {session.root() / "person-token", std::chrono::seconds(20)});
        }
      }
      std::istringstream codes(line.substr(6));
      std::vector<std::uint32_t> chord;
      for (std::uint32_t c; codes >> c;) chord.push_back(c);
      for (auto c : chord) (void)(keys && keys->key_code(c, true));
      for (auto it = chord.rbegin(); it != chord.rend(); ++it) (void)(keys && keys->key_code(*it, false));
    }
  }
  return 0;
}
