#pragma once
// How the store stage ended, without the stage itself: a holder of the outcome does not pull
// in the asynchronous runtime.
#include <string>
#include <variant>

namespace velto_core::pipeline_runner {

struct StoreStored {};
struct StoreTimedOut {};
struct StoreFailed {
  std::string reason;
  std::string in_words;  // the cause for the user: "the disk is full"
};
using StoreStageOutcome = std::variant<StoreStored, StoreTimedOut, StoreFailed>;

}  // namespace velto_core::pipeline_runner
