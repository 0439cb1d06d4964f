#pragma once
// systemd-coredump's records from the system journal, through sd_journal.
#include <memory>

#include "velto_platform/crash/coredump_journal.hpp"

namespace velto_platform::crash {

std::shared_ptr<CoredumpJournal> systemd_coredump_journal();

}  // namespace velto_platform::crash
