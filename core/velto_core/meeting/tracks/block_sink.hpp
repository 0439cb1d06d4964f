#pragma once
// A track consumer that takes each block on the fan's own thread, with no hand-off to a
// thread of its own: what it took is done with before the fan moves on.
#include "velto_core/meeting/track_block.hpp"

namespace velto_core::meeting::tracks {

class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // False once the sink has stopped (on an error) and takes nothing more.
  [[nodiscard]] virtual bool take(const TrackBlock& block) = 0;
};

}  // namespace velto_core::meeting::tracks
