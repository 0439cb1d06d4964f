#pragma once
// One item of a release-notes manifest's `features`. Its icon and page are taken as they come,
// any JSON value: the notes reader turns them into an icon and a page where they name one, so
// notes that name an icon or page unknown to this version still read.
#include <string>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::records {

struct ManifestFeature {
  velto_base::json::Value icon;
  std::string title;
  std::string body;
  velto_base::json::Value pane;
};

// The `features` list in its order; a failure loses the whole list.
[[nodiscard]] velto_base::json::Result<std::vector<ManifestFeature>> read_release_feature(const velto_base::json::Value& v);

// Any JSON value, kept whole.
struct AnyValueCodec {
  [[nodiscard]] static velto_base::json::Result<velto_base::json::Value> read(const velto_base::json::Value& v) { return v; }
  static void write(velto_base::json::Writer& w, const velto_base::json::Value& v);
};

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::ManifestFeature);
