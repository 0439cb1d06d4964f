/*
 * Builds an error's display text by putting a fixed prefix for its kind before the stored message.
 */
#include "murrow/error.hpp"

namespace murrow {

std::string RunnerError::display() const {
  // Stays empty for a value outside the enumerators, which then shows the bare message.
  const char* prefix = "";
  switch (kind) {
    case RunnerErrorKind::Io: prefix = "IO error: "; break;
    case RunnerErrorKind::Runtime: prefix = "ONNX Runtime error: "; break;
    case RunnerErrorKind::Audio: prefix = "Audio processing error: "; break;
    case RunnerErrorKind::Model: prefix = "Model error: "; break;
    case RunnerErrorKind::Tokenizer: prefix = "Tokenizer error: "; break;
    case RunnerErrorKind::Config: prefix = "Config error: "; break;
  }
  return prefix + message;
}

}  // namespace murrow
