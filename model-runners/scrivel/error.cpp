/*
 * Builds the display string from the kind and text; the switch has no default, so the final return
 * covers a kind outside the enumerators.
 */
#include "scrivel/error.hpp"

namespace scrivel {

std::string ScrivelError::display() const {
  switch (kind) {
    case ScrivelErrorKind::ModelNotFound: return "model not found: " + text;
    case ScrivelErrorKind::Inference: return "inference error: " + text;
    case ScrivelErrorKind::Audio: return "audio error: " + text;
    case ScrivelErrorKind::Config: return "config error: " + text;
    case ScrivelErrorKind::Io:
    case ScrivelErrorKind::Other: return text;
  }
  return text;
}

}  // namespace scrivel
