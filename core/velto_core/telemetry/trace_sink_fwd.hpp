#pragma once
// The shared sink's name, for headers that only pass one along.
#include <memory>

namespace velto_core::telemetry {

class TraceSink;
using SharedTraceSink = std::shared_ptr<TraceSink>;

}  // namespace velto_core::telemetry
