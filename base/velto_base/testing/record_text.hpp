#pragma once
// For tests only: a record as the pages receive it, or the writer's refusal as text.
#include <string>

#include "velto_base/json/codec.hpp"

namespace velto_base::testing {

template <class T>
std::string record_text(const T& record) {
  auto text = velto_base::json::to_text(record);
  return text ? *text : "refused: " + text.error();
}

}  // namespace velto_base::testing
