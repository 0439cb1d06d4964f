#pragma once
// The meeting's names for what a track's capture hands it: the capture's blocks of the track's
// timeline and the gaps in it.
#include "velto_core/capture/track_block.hpp"

namespace velto_core::meeting {

using capture::GapReason;
using capture::gap_reason_name;
using capture::SampleRange;
using capture::SpoolGap;
using capture::TrackBlock;

}  // namespace velto_core::meeting
