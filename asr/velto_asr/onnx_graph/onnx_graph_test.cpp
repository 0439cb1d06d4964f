/*
 * Checks the protocol-buffer reader and writer first, then the rewriting of weight locations that
 * rests on the same format. Test messages are built with append_field, wrapped level by level, so
 * the expected lengths are computed and not typed by hand. The varint and field-splitting tests
 * also use raw bytes, which lets them hold malformed input that the writer would not produce.
 * Failures are mostly compared by their exact text, so rewording an error in the library breaks
 * these tests.
 */
#include "velto_asr/onnx_graph/onnx_graph.hpp"

#include <gtest/gtest.h>

namespace velto_asr::onnx_graph {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// Returns one encoded field. For example, field(3, "abc") gives 1A 03 61 62 63: the key is 3 << 3
// | 2 = 0x1A, then the length, then the text.
ByteVec field(std::uint64_t number, std::string_view payload) {
  ByteVec out;
  append_field(out, number, Bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
  return out;
}
std::string str(const ByteVec& v) { return std::string(v.begin(), v.end()); }

TEST(ProtoFields, Varints) {
  struct Case {
    ByteVec bytes;
    std::optional<std::uint64_t> value;
    std::string error;
  };
  // Each byte gives seven bits, lowest first: AC 02 is 44 + (2 << 7) = 300. In a ten-byte varint
  // the last byte starts at bit 63, so an eleventh byte can't fit in 64 bits.
  const Case cases[] = {
      {{0x01}, 1, ""},
      {{0xAC, 0x02}, 300, ""},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 0xFFFFFFFFFFFFFFFFull, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, 1ull << 63, ""},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, std::nullopt, "varint too long"},
      {{0x80}, std::nullopt, "truncated varint"},
      {{}, std::nullopt, "truncated varint"},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto got = read_varint(c.bytes, pos);
    if (c.value) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.value);
      // The position must end just past the varint, since the next read starts there.
      EXPECT_EQ(pos, c.bytes.size());
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(ProtoFields, SplitsMessages) {
  // Field 1 as the varint 150, field 1 again as four fixed bytes, and field 2 as eight fixed
  // bytes. A number may repeat, and each occurrence stays a separate entry.
  ByteVec msg = {0x08, 0x96, 0x01, 0x0D, 1, 2, 3, 4, 0x11, 1, 2, 3, 4, 5, 6, 7, 8};
  const auto s = field(3, "abc");
  msg.insert(msg.end(), s.begin(), s.end());
  auto fields = split_fields(msg);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  ASSERT_EQ(fields->size(), 4u);
  EXPECT_EQ((*fields)[0].number, 1u);
  EXPECT_FALSE((*fields)[0].payload.has_value());
  // One key byte and four value bytes: the span covers the whole field, so it can be copied out
  // unchanged.
  EXPECT_EQ((*fields)[1].bytes.size(), 5u);
  EXPECT_EQ((*fields)[3].number, 3u);
  EXPECT_EQ(std::string((*fields)[3].payload->begin(), (*fields)[3].payload->end()), "abc");

  // The low three bits of the key are the wire type, so 0x0B is field 1 with type 3. The sixth
  // case claims a length of 2^64 - 1, which would wrap if added to the position; it has to be
  // compared with the bytes left.
  const std::pair<ByteVec, std::string> bad[] = {
      {{0x0B}, "unsupported wire type 3"},
      {{0x0C}, "unsupported wire type 4"},
      {{0x0D, 1, 2}, "truncated fixed-width field"},
      {{0x09, 1, 2, 3}, "truncated fixed-width field"},
      {{0x0A, 5, 'a'}, "truncated field"},
      {{0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "truncated field"},
      {{0x0A}, "truncated varint"},
  };
  for (const auto& [bytes, error] : bad) {
    auto got = split_fields(bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), error);
  }
}

// model { graph { initializer { external_data { key, value, ... } } } }
ByteVec model_with_entry(const ByteVec& entry, const ByteVec& extra_tensor_fields = {}) {
  // Built from the inside out, because a message's length stands before its content and must be
  // known when it is wrapped.
  ByteVec tensor = field(8, "weight");
  // These bytes go in raw, without a key or length of their own, so a caller can plant a malformed
  // field inside the tensor.
  tensor.insert(tensor.end(), extra_tensor_fields.begin(), extra_tensor_fields.end());
  auto ext = field(13, str(entry));
  tensor.insert(tensor.end(), ext.begin(), ext.end());
  auto graph = field(1, "node");
  auto init = field(5, str(tensor));
  graph.insert(graph.end(), init.begin(), init.end());
  ByteVec model = {0x08, 0x08};  // ir_version 8
  auto g = field(7, str(graph));
  model.insert(model.end(), g.begin(), g.end());
  return model;
}

TEST(WeightLocations, RewritesOnlyTheLocationEntries) {
  auto entry = field(1, "location");
  auto value = field(2, "encoder.onnx.data");
  auto extra = field(3, "stray");
  ByteVec location = entry;
  location.insert(location.end(), value.begin(), value.end());
  location.insert(location.end(), extra.begin(), extra.end());
  auto rewritten = rewrite_weight_locations(model_with_entry(location), "blob-1234");
  ASSERT_TRUE(rewritten.has_value()) << rewritten.error();
  ByteVec want_entry = field(1, "location");
  auto want_value = field(2, "blob-1234");
  want_entry.insert(want_entry.end(), want_value.begin(), want_value.end());
  // The stray field 3 is gone, and every enclosing length fits the value that went from 17 bytes
  // to 9.
  EXPECT_EQ(*rewritten, model_with_entry(want_entry));  // exactly key and value

  ByteVec offset = field(1, "offset");
  auto offset_value = field(2, "128");
  offset.insert(offset.end(), offset_value.begin(), offset_value.end());
  const auto untouched = model_with_entry(offset);
  // An entry with another key comes back byte for byte.
  EXPECT_EQ(*rewrite_weight_locations(untouched, "blob-1234"), untouched);

  // The key is the lone byte FF, which is not valid UTF-8.
  auto bad_key = rewrite_weight_locations(model_with_entry(field(1, "\xFF")), "x");
  ASSERT_FALSE(bad_key.has_value());
  auto bad_wire = rewrite_weight_locations(model_with_entry(location, {0x0B}), "x");
  ASSERT_FALSE(bad_wire.has_value());
  // The splitter's error comes up unchanged from three levels down.
  EXPECT_EQ(bad_wire.error(), "unsupported wire type 3");
}

TEST(WeightLocations, ExtendedDrivePrefix) {
  EXPECT_EQ(strip_extended_drive_prefix("\\\\?\\C:\\cache\\blobs\\abc"), "C:\\cache\\blobs\\abc");
  // Without its prefix this would begin with "UNC\server", a relative path, so only the drive form
  // is stripped.
  EXPECT_EQ(strip_extended_drive_prefix("\\\\?\\UNC\\server\\share\\abc"), "\\\\?\\UNC\\server\\share\\abc");
  EXPECT_EQ(strip_extended_drive_prefix("/home/user/abc"), "/home/user/abc");
}

}  // namespace
}  // namespace velto_asr::onnx_graph
