#pragma once
// The scrivel runner's error value; every runner operation returns it.
#include <cstdint>
#include <string>

namespace scrivel {

enum class ScrivelErrorKind : std::uint8_t { ModelNotFound, Inference, Audio, Config, Io, Other };

struct ScrivelError {
  ScrivelErrorKind kind;
  // The path for ModelNotFound, the I/O error's text for Io, the wrapped error's for Other.
  std::string text;

  static ScrivelError model_not_found(std::string path) { return {ScrivelErrorKind::ModelNotFound, std::move(path)}; }
  static ScrivelError inference(std::string text) { return {ScrivelErrorKind::Inference, std::move(text)}; }
  static ScrivelError audio(std::string text) { return {ScrivelErrorKind::Audio, std::move(text)}; }
  static ScrivelError config(std::string text) { return {ScrivelErrorKind::Config, std::move(text)}; }
  static ScrivelError io(std::string text) { return {ScrivelErrorKind::Io, std::move(text)}; }
  static ScrivelError other(std::string text) { return {ScrivelErrorKind::Other, std::move(text)}; }

  // "model not found: ...", "inference error: ...", ...; Io and Other show their own text.
  std::string display() const;

  bool operator==(const ScrivelError&) const = default;
};

}  // namespace scrivel
