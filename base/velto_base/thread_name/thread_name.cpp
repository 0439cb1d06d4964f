/*
 * Keeps the full name per thread and hands the OS a shortened copy.
 */
#include "velto_base/thread_name/thread_name.hpp"

#include <pthread.h>

namespace velto_base::thread_name {
namespace {

thread_local std::string t_name;
thread_local bool t_named = false;

void name_os_thread(std::string_view name) {
  auto os = os_thread_name(name);
  pthread_setname_np(pthread_self(), os.c_str());
}

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  // `cut` indexes the first dropped byte. If a two-byte character sits at indexes 14 and 15,
  // name[15] is a continuation byte, so the cut moves to 14 and drops the whole character.
  std::size_t cut = kOsThreadNameMax;
  // Back off continuation bytes so the OS name stays valid UTF-8.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

// The view points into this thread's own string; a later rename or the thread's end invalidates
// it.
std::string_view current_thread_name() {
  if (!t_named) {
    char buf[kOsThreadNameMax + 1] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) t_name = buf;
    t_named = true;
  }
  return t_name;
}

void set_current_thread_name(std::string_view name) {
  t_name = std::string(name);
  t_named = true;
  name_os_thread(name);
}

}  // namespace velto_base::thread_name
