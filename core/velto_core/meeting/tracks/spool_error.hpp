#pragma once
// The error of every spool operation; its text is what logs, manifests and callers show.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "velto_base/thread/thread.hpp"

namespace velto_core::meeting::tracks {

// A writer the stop sequence stopped waiting for. The last hold waits a little more for it and
// then, with a log line, lets it run on alone.
struct LateWriter {
  static constexpr std::chrono::seconds kLastWait{2};
  velto_base::thread::Thread thread;
  LateWriter() = default;
  explicit LateWriter(velto_base::thread::Thread t) : thread(std::move(t)) {}
  LateWriter(const LateWriter&) = delete;
  LateWriter& operator=(const LateWriter&) = delete;
  ~LateWriter();
};

struct SpoolError {
  enum class Kind : std::uint8_t { File, Manifest, ChunkOutOfOrder, AlreadyExists, StopTimeout, WriterPanicked };
  Kind kind = Kind::File;
  std::string path;    // File, AlreadyExists
  std::string detail;  // File: the OS error's text; Manifest, WriterPanicked: the text
  std::uint64_t written = 0;        // ChunkOutOfOrder
  std::uint64_t block_start = 0;    // ChunkOutOfOrder
  std::chrono::nanoseconds waited{};  // StopTimeout
  std::shared_ptr<LateWriter> late_writer;  // StopTimeout

  static SpoolError manifest(std::string text) { return {.kind = Kind::Manifest, .detail = std::move(text)}; }
  static SpoolError chunk_out_of_order(std::uint64_t written, std::uint64_t start) {
    SpoolError e{.kind = Kind::ChunkOutOfOrder};
    e.written = written;
    e.block_start = start;
    return e;
  }
  static SpoolError already_exists(const std::filesystem::path& folder) { return {.kind = Kind::AlreadyExists, .path = folder.string()}; }
  static SpoolError writer_panicked(std::string text) { return {.kind = Kind::WriterPanicked, .detail = std::move(text)}; }
};

// The file kind: the path and the OS error's text, taken at once.
SpoolError spool_path_error(const std::filesystem::path& path, std::error_code ec);
SpoolError spool_path_error(const std::filesystem::path& path, std::string os_text);
std::string spool_error_fmt(const SpoolError& e);

}  // namespace velto_core::meeting::tracks
