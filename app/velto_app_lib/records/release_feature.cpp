#include "velto_app_lib/records/release_feature.hpp"

namespace velto_app_lib::records {

namespace json = velto_base::json;

namespace {

// The icon must stand in the positional form; the page may be left off after the body.
constexpr auto kManifestFeature = json::Fields{
    json::pos_req(json::opt<AnyValueCodec>("icon", &ManifestFeature::icon)),
    json::req("title", &ManifestFeature::title),
    json::req("body", &ManifestFeature::body),
    json::opt<AnyValueCodec>("pane", &ManifestFeature::pane),
};

}  // namespace

void AnyValueCodec::write(json::Writer& w, const json::Value& v) { json::write_parsed(w, v); }

json::Result<std::vector<ManifestFeature>> read_release_feature(const json::Value& v) {
  return json::read<std::vector<ManifestFeature>>(v);
}

}  // namespace velto_app_lib::records

VELTO_JSON_RECORD_SHORT_ARRAYS(velto_app_lib::records::ManifestFeature, "struct ManifestFeature",
                               velto_app_lib::records::kManifestFeature)
