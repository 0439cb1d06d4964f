#pragma once
// One row of the built-in catalogue of local language models (the settings side owns the
// catalogue; the local runtime reads these fields).
#include <cstdint>
#include <optional>
#include <string>

namespace velto_core::llm {

struct LocalModelEntry {
  std::string model_id;      // "glimra-0-8b-q4-k-m"
  std::string display_name;  // "Glimra 0.8B (Q4_K_M)"
  std::string repo_id;       // owner/name on the model hub
  std::string revision;      // pinned 40-character commit id
  std::string file_name;     // the GGUF file
  std::string sha256;
  std::string licence;
  std::uint64_t size_bytes = 0;
  bool lazy_mode = false;  // asks for the server's lazy mode on GPU backends
  friend bool operator==(const LocalModelEntry&, const LocalModelEntry&) = default;
};

// An entry of the machine's model table with its prompt versions (0 "cleanup/v1" …
// 4 "markdown/v1"): one for plain cleanup, one for clean-to-Markdown.
struct ModelTableEntry {
  LocalModelEntry model;
  std::uint8_t prompt_version = 0;
  std::uint8_t markdown_prompt_version = 4;
  friend bool operator==(const ModelTableEntry&, const ModelTableEntry&) = default;
};

struct ModelTable {
  ModelTableEntry small;
  std::optional<ModelTableEntry> large;
};

}  // namespace velto_core::llm
