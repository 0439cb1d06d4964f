#pragma once
// The murrow runner's error value, shared by the TDT runner and the streaming model code.
#include <cstdint>
#include <string>
#include <system_error>

namespace murrow {

enum class RunnerErrorKind : std::uint8_t { Io, Runtime, Audio, Model, Tokenizer, Config };

struct RunnerError {
  RunnerErrorKind kind;
  // The payload's text: the I/O error's, the inference runtime's, or the message itself.
  std::string message;

  static RunnerError io(std::string message) { return {RunnerErrorKind::Io, std::move(message)}; }
  static RunnerError io(const std::error_code& ec) { return {RunnerErrorKind::Io, ec.message()}; }
  static RunnerError runtime(std::string message) { return {RunnerErrorKind::Runtime, std::move(message)}; }
  static RunnerError audio(std::string message) { return {RunnerErrorKind::Audio, std::move(message)}; }
  static RunnerError model(std::string message) { return {RunnerErrorKind::Model, std::move(message)}; }
  static RunnerError tokenizer(std::string message) { return {RunnerErrorKind::Tokenizer, std::move(message)}; }
  static RunnerError config(std::string message) { return {RunnerErrorKind::Config, std::move(message)}; }

  // "Model error: ..." and so on: the kind's prefix followed by the payload's text.
  std::string display() const;

  bool operator==(const RunnerError&) const = default;
};

}  // namespace murrow
