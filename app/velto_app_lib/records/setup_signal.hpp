#pragma once
// The setup screens' report, the argument `signal` of record_setup_signal: tagged by its
// member `kind`, the variant's fields beside it. It is the trace sink's setup signal as is.
#include "velto_base/json/value.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::records {

[[nodiscard]] velto_base::json::Result<velto_core::telemetry::SetupSignal> read_setup_signal(const velto_base::json::Value& v);

}  // namespace velto_app_lib::records
