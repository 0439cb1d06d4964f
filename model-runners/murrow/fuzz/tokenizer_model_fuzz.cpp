// The SentencePiece tokenizer.model reader over arbitrary bytes: no input may crash, hang or
// read past its buffer; a model that reads holds valid UTF-8 pieces, its language tags are
// ascending ids inside the vocabulary, and any ids decode.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "murrow/tokenizer.hpp"
#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_base/text/utf8.hpp"

namespace {

using velto_base::testing::fuzz_fail;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto vocabulary = murrow::parse_sentencepiece_model(bytes);
  if (!vocabulary) {
    if (vocabulary.error().message.empty()) fuzz_fail("a refusal without a message");
    return 0;
  }
  if (vocabulary->empty()) fuzz_fail("an empty vocabulary was accepted");
  for (const auto& piece : *vocabulary) {
    if (!velto_base::text::is_valid_utf8(piece)) fuzz_fail("a piece is not valid UTF-8");
  }
  const auto tags = murrow::language_tag_tokens(*vocabulary);
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] >= vocabulary->size()) fuzz_fail("a language tag outside the vocabulary");
    if (i > 0 && tags[i] <= tags[i - 1]) fuzz_fail("language tags out of order");
  }
  // The model's own bytes, eight at a time, as token ids (most of them out of range).
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i + 8 <= size && ids.size() < 64; i += 8) {
    std::uint64_t id = 0;
    for (std::size_t k = 0; k < 8; ++k) id = (id << 8) | data[i + k];
    ids.push_back(id);
    ids.push_back(id % vocabulary->size());
  }
  const std::string text = murrow::decode_token_ids(*vocabulary, ids);
  if (!velto_base::text::is_valid_utf8(text)) fuzz_fail("decoded text is not valid UTF-8");
  return 0;
}
