/*
 * Walks the local journal backwards from its newest entry and turns each matching coredump entry
 * into a record of its cursor and the listed fields. The walk stops at the limit, at the first
 * entry older than the window or when no entry is left. Each call opens and closes its own journal
 * handle, so the class keeps no state between calls.
 */
#include <systemd/sd-journal.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "velto_platform/crash/systemd_coredump_journal.hpp"

namespace velto_platform::crash {
namespace {

// systemd-coredump's message id for "process dumped core".
constexpr const char* kCoredumpMatch = "MESSAGE_ID=fc2e22bc6ee647b6b90729ab34a250b1";
constexpr const char* kFields[] = {"COREDUMP_EXE",         "COREDUMP_COMM", "COREDUMP_PID",
                                   "COREDUMP_SIGNAL",      "COREDUMP_SIGNAL_NAME", "COREDUMP_TIMESTAMP",
                                   "COREDUMP_PACKAGE_VERSION", "MESSAGE"};

class SystemdCoredumpJournal final : public CoredumpJournal {
 public:
  std::expected<std::vector<CoredumpRecord>, std::string> recent(std::chrono::seconds window,
                                                                 std::size_t limit) override {
    std::vector<CoredumpRecord> out;
    sd_journal* j = nullptr;
    int rc = sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY);
    if (rc < 0) {
      // No journal on this machine: nothing to report.
      if (rc == -ENOENT) return out;
      return std::unexpected(fmt::format("could not open the journal: {}", std::strerror(-rc)));
    }
    sd_journal_set_data_threshold(j, 1 << 20);
    rc = sd_journal_add_match(j, kCoredumpMatch, 0);
    // Places the position after the last entry, so the first sd_journal_previous lands on the
    // newest.
    if (rc >= 0) rc = sd_journal_seek_tail(j);
    if (rc < 0) {
      sd_journal_close(j);
      return std::unexpected(fmt::format("could not query the journal: {}", std::strerror(-rc)));
    }
    const auto now_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const auto window_us = static_cast<std::uint64_t>(window.count()) * 1000000ull;
    while (out.size() < limit && sd_journal_previous(j) > 0) {
      std::uint64_t at = 0;
      // Entries come newest first, so the first one past the window ends the walk. The now_us > at
      // test keeps the unsigned difference from wrapping for an entry stamped ahead of the clock.
      if (sd_journal_get_realtime_usec(j, &at) >= 0 && now_us > at && now_us - at > window_us) break;
      CoredumpRecord r;
      char* cursor = nullptr;
      if (sd_journal_get_cursor(j, &cursor) < 0 || !cursor) continue;
      r.cursor = cursor;
      std::free(cursor);
      for (const char* field : kFields) {
        const void* data = nullptr;
        std::size_t len = 0;
        // An entry without this field just lacks the key in its record.
        if (sd_journal_get_data(j, field, &data, &len) < 0) continue;
        // The data is "FIELD=value" with no promise of a terminating null, so the length bounds
        // it. Only the first '=' splits; the value may hold more.
        std::string_view kv(static_cast<const char*>(data), len);
        const auto eq = kv.find('=');
        if (eq != std::string_view::npos) r.fields.emplace(field, std::string(kv.substr(eq + 1)));
      }
      out.push_back(std::move(r));
    }
    sd_journal_close(j);
    return out;
  }
};

}  // namespace

std::shared_ptr<CoredumpJournal> systemd_coredump_journal() { return std::make_shared<SystemdCoredumpJournal>(); }

}  // namespace velto_platform::crash
