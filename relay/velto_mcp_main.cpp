// The assistant relay program: "--help" and "--version" answer, an unknown option is refused;
// any other argument is ignored.
#include <cstdio>

#include "velto_relay/command_line.hpp"
#include "velto_relay/relay_loop.hpp"

int main(int argc, char** argv) {
  if (auto answer = velto_relay::relay_command_line_answer(argc, argv, VELTO_VERSION)) {
    std::fputs(answer->text.c_str(), answer->status == 0 ? stdout : stderr);
    return answer->status;
  }
  return velto_relay::run_relay();
}
