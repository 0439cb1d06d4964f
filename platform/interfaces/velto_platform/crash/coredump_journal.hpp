#pragma once
// Records of processes that died of a native fault, as systemd-coredump writes them to the
// journal. Only the fields the crash reporter reads are kept; a machine without a journal
// has no records.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velto_platform::crash {

struct CoredumpRecord {
  std::string cursor;                         // names the record across runs
  std::map<std::string, std::string> fields;  // COREDUMP_EXE, COREDUMP_PID, COREDUMP_SIGNAL_NAME, MESSAGE...
};

class CoredumpJournal {
 public:
  virtual ~CoredumpJournal() = default;
  // The newest records first, at most `limit`, of the last `window`. An error only when a
  // journal exists but cannot be read.
  [[nodiscard]] virtual std::expected<std::vector<CoredumpRecord>, std::string> recent(std::chrono::seconds window,
                                                                                       std::size_t limit) = 0;
};

}  // namespace velto_platform::crash
