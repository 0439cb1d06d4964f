#pragma once
// For tests only: waits for something another thread does, polling. The bound (about half a
// minute) only keeps a broken build from hanging; no test reads anything into how long it took.
#include <chrono>
#include <thread>

namespace velto_base::testing {

template <class P>
bool eventually(P ready) {
  for (int i = 0; i < 6000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

}  // namespace velto_base::testing
