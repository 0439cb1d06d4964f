#pragma once

namespace velto_core::capture {

// The logger target of this folder's sources.
inline constexpr const char* kTarget = "velto_core::capture";

}  // namespace velto_core::capture
