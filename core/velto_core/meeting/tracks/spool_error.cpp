/*
 * Builds file-kind spool errors and turns a SpoolError of each kind into one line of text. An
 * error code becomes text when the error is built, so formatting it later needs only the fields
 * its kind fills in.
 */
#include "velto_core/meeting/tracks/spool_error.hpp"

#include <fmt/format.h>

namespace velto_core::meeting::tracks {

SpoolError spool_path_error(const std::filesystem::path& path, std::error_code ec) {
  return spool_path_error(path, ec.message());
}

SpoolError spool_path_error(const std::filesystem::path& path, std::string os_text) {
  return SpoolError{.kind = SpoolError::Kind::File, .path = path.string(), .detail = std::move(os_text)};
}

std::string spool_error_fmt(const SpoolError& e) {
  switch (e.kind) {
    case SpoolError::Kind::File:
      return e.path + ": " + e.detail;
    case SpoolError::Kind::Manifest:
      return "spool manifest: " + e.detail;
    case SpoolError::Kind::ChunkOutOfOrder:
      return fmt::format("a chunk starts at sample {} after {} samples were written", e.block_start, e.written);
    case SpoolError::Kind::AlreadyExists:
      return e.path + " already holds a spool manifest; a meeting's audio is never overwritten";
    case SpoolError::Kind::StopTimeout:
      // duration_cast drops the fraction: a wait of 1500 us reads "within 1 ms".
      return fmt::format("the spool writer did not stop within {} ms",
                         std::chrono::duration_cast<std::chrono::milliseconds>(e.waited).count());
    case SpoolError::Kind::WriterPanicked:
      return "the spool writer thread panicked: " + e.detail;
  }
  // Reached only if kind holds a value outside the enumerators, since each case returns.
  return e.detail;
}

}  // namespace velto_core::meeting::tracks
