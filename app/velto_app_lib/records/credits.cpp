/*
 * Carries the credits as JSON text inside the program and reads such text into typed rows.
 * credits_document hands out the text, read_credits_document reads a whole document from text, and
 * read_credit_source takes one list that is already parsed. Both readers go through the field
 * tables below, which the macro lines at the end tie to the structs. Nothing is cached: each read
 * builds its own rows.
 */
#include "velto_app_lib/records/credits.hpp"

namespace velto_app_lib::records {

namespace json = velto_base::json;

namespace {

// The credits as the program carries them: two-space indent, one field per line.
constexpr std::string_view kCreditsDocument = R"({
  "models": [
    {
      "name": "Parakeet TDT 0.6B v3",
      "job": "Standard speech",
      "license": "Creative Commons Attribution 4.0",
      "license_short": "CC-BY-4.0",
      "text": "CC-BY-4.0",
      "notice": "Made by NVIDIA; shared under the Creative Commons Attribution 4.0 International licence."
    },
    {
      "name": "Nemotron Speech Streaming 0.6B",
      "job": "Instant speech",
      "license": "NVIDIA Open Model License",
      "license_short": "NVIDIA Open Model",
      "text": "NVIDIA-Open-Model-License",
      "notice": "Licensed by NVIDIA Corporation under the NVIDIA Open Model License."
    },
    {
      "name": "Glimra 2B",
      "job": "cleanup",
      "license": "Apache-2.0",
      "text": "Apache-2.0"
    },
    {
      "name": "Gemma 4",
      "job": "cleanup, meeting notes",
      "license": "Apache-2.0",
      "text": "Apache-2.0"
    },
    {
      "name": "Qwen3.5 4B",
      "job": "meeting notes",
      "license": "Apache-2.0",
      "text": "Apache-2.0"
    },
    {
      "name": "Silero VAD",
      "job": "speech detection",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) 2020-present Silero Team."
    }
  ],
  "software": [
    {
      "name": "ONNX Runtime",
      "job": "on-device speech runtime",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) Microsoft Corporation."
    },
    {
      "name": "llama.cpp",
      "job": "on-device runtime",
      "license": "MIT",
      "text": "MIT",
      "notice": "Not included in this build; credited for the llama-server you point Velto at."
    },
    {
      "name": "JSON for Modern C++",
      "job": "JSON",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) 2013-2022 Niels Lohmann."
    },
    {
      "name": "{fmt}",
      "job": "text formatting",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) 2012-present Victor Zverovich and {fmt} contributors."
    },
    {
      "name": "spdlog",
      "job": "logging",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) 2016 Gabi Melman."
    },
    {
      "name": "Brotli",
      "job": "interface compression",
      "license": "MIT",
      "text": "MIT",
      "notice": "Copyright (c) 2009, 2010, 2013-2016 by the Brotli Authors."
    },
    {
      "name": "OpenSSL",
      "job": "TLS and signatures",
      "license": "Apache-2.0",
      "text": "Apache-2.0",
      "notice": "Linux builds use the system's OpenSSL library."
    },
    {
      "name": "OpenTelemetry C++",
      "job": "telemetry",
      "license": "Apache-2.0",
      "text": "Apache-2.0",
      "notice": "Linux builds use the system's OpenTelemetry libraries."
    }
  ]
}
)";

// The keys are the document's own, so license_short keeps its underscore, unlike licenseShort in
// the credits view. It and notice may be missing: the fmt row has a notice but no license_short.
// The other four members are required.
constexpr auto kCreditSource = json::Fields{
    json::req("name", &CreditSource::name),
    json::req("job", &CreditSource::job),
    json::req("license", &CreditSource::license),
    json::opt_omit("license_short", &CreditSource::license_short),
    json::req("text", &CreditSource::text),
    json::opt_omit("notice", &CreditSource::notice),
};

// The two lists share a row type, so a model and a library are read by the same rules; the key
// alone tells them apart.
constexpr auto kCreditsDocumentFields = json::Fields{
    json::req("models", &CreditsDocument::models),
    json::req("software", &CreditsDocument::software),
};

}  // namespace

// The view points at a constant that lasts as long as the program, so callers may keep it. Nothing
// is parsed here, and the text ends with a line break after its last brace.
std::string_view credits_document() { return kCreditsDocument; }

json::Result<std::vector<CreditSource>> read_credit_source(const json::Value& v) {
  return json::read<std::vector<CreditSource>>(v);
}

json::Result<CreditsDocument> read_credits_document(std::string_view text) { return json::from_text<CreditsDocument>(text); }

}  // namespace velto_app_lib::records

// Placed outside the namespace, so the arguments are fully qualified. The tables sit in an unnamed
// namespace, which is why these lines have to be in this source file.
VELTO_JSON_RECORD(velto_app_lib::records::CreditSource, "struct CreditSource", velto_app_lib::records::kCreditSource)
VELTO_JSON_RECORD(velto_app_lib::records::CreditsDocument, "struct CreditsDocument",
                  velto_app_lib::records::kCreditsDocumentFields)
