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

void AnyValueCodec::write(json::Writer& w, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::Null: w.null(); break;
    case json::Value::Kind::Bool: w.boolean(v.as_bool()); break;
    case json::Value::Kind::Unsigned: w.unsigned_number(v.as_unsigned()); break;
    case json::Value::Kind::Signed: w.signed_number(v.as_signed()); break;
    case json::Value::Kind::Float: w.float64(v.as_float()); break;
    case json::Value::Kind::String: w.string(v.as_string()); break;
    case json::Value::Kind::Array:
      w.begin_array();
      for (const auto& item : v.items()) write(w, item);
      w.end_array();
      break;
    case json::Value::Kind::Object:
      w.begin_object();
      for (const auto& m : v.members()) {
        w.key(m.key);
        write(w, m.value);
      }
      w.end_object();
      break;
  }
}

json::Result<std::vector<ManifestFeature>> read_release_feature(const json::Value& v) {
  return json::read<std::vector<ManifestFeature>>(v);
}

}  // namespace velto_app_lib::records

VELTO_JSON_RECORD_SHORT_ARRAYS(velto_app_lib::records::ManifestFeature, "struct ManifestFeature",
                               velto_app_lib::records::kManifestFeature)
