#pragma once
// A meeting file read whole, refused once it grows past what such a file can be.
#include "velto_base/files/read_whole.hpp"

namespace velto_core::meeting::tracks {

using velto_base::files::read_whole_file;

}  // namespace velto_core::meeting::tracks
