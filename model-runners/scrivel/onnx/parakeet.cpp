/*
 * Loads the three ONNX graphs and the vocabulary, then turns a batch of waveforms into text,
 * tokens and times. A pass runs preprocessor and encoder once for the batch, feeding the first
 * graph's output buffers straight into the second, then decodes the entries one after another
 * through a step callback that runs the decoder graph. Recurrent states travel through that
 * callback as owned copies, while other tensor data is borrowed from the map of outputs, which
 * therefore has to outlive its readers. ONNX Runtime exceptions from runs and tensor reads come
 * back as Inference errors.
 */
#include "scrivel/onnx/parakeet.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "scrivel/decode/tokens.hpp"
#include "velto_base/logging/log.hpp"

namespace scrivel::onnx {
namespace fs = std::filesystem;

namespace {

ScrivelError ort_error(const Ort::Exception& e) { return ScrivelError::inference(e.what()); }

// Every output of a run, by name.
std::expected<std::map<std::string, Ort::Value>, ScrivelError> run_all(Ort::Session& session,
                                                                       std::span<const char* const> input_names,
                                                                       std::span<Ort::Value> inputs) {
  try {
    Ort::AllocatorWithDefaultOptions alloc;
    // These own the name strings that the raw pointers refer to, so they must live until the map
    // is filled. Growing the vector moves the owning pointers but not the characters, so earlier
    // raw pointers stay valid.
    std::vector<Ort::AllocatedStringPtr> names;
    std::vector<const char*> raw;
    for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
      names.push_back(session.GetOutputNameAllocated(i, alloc));
      raw.push_back(names.back().get());
    }
    auto values = session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(), raw.data(),
                              raw.size());
    std::map<std::string, Ort::Value> out;
    for (std::size_t i = 0; i < values.size(); ++i) out.emplace(raw[i], std::move(values[i]));
    return out;
  } catch (const Ort::Exception& e) {
    return std::unexpected(ort_error(e));
  }
}

// Looks an output up by name and returns a pointer into its buffer with its shape. Nothing is
// copied: the pointer is valid only while the value stays alive in the map passed in.
template <class T>
std::expected<std::pair<const T*, std::vector<std::int64_t>>, ScrivelError> read_tensor(
    std::map<std::string, Ort::Value>& outputs, const std::string& name) {
  auto it = outputs.find(name);
  if (it == outputs.end()) return std::unexpected(ScrivelError::inference("Missing output: " + name));
  try {
    auto info = it->second.GetTensorTypeAndShapeInfo();
    const auto want = Ort::TypeToTensorType<T>::type;
    // Checked first because GetTensorData<T> reinterprets the buffer without comparing types.
    if (info.GetElementType() != want) {
      return std::unexpected(ScrivelError::inference(fmt::format("output {} has the wrong element type", name)));
    }
    return std::pair{it->second.GetTensorData<T>(), info.GetShape()};
  } catch (const Ort::Exception& e) {
    return std::unexpected(ort_error(e));
  }
}

// Multiplies the dimensions, taking a negative one as zero: {1, 5, 1} gives 5, {2, -1, 3} gives 0,
// and an empty shape (a scalar) gives 1.
std::size_t count_of(const std::vector<std::int64_t>& shape) {
  std::size_t n = 1;
  for (auto d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
  return n;
}

// Finds the decoder input of that name and sizes an all-zero state from its declared shape. The
// middle dimension is set to 1 whatever the graph declares, because entries are decoded one at a
// time; a declared {2, -1, 640} becomes {2, 1, 640} with 1280 zeros.
std::expected<StepState, ScrivelError> zero_state(Ort::Session& decoder, const char* name) {
  try {
    Ort::AllocatorWithDefaultOptions alloc;
    for (std::size_t i = 0; i < decoder.GetInputCount(); ++i) {
      if (decoder.GetInputNameAllocated(i, alloc).get() != std::string_view(name)) continue;
      auto type = decoder.GetInputTypeInfo(i);
      if (type.GetONNXType() != ONNX_TYPE_TENSOR) {
        return std::unexpected(ScrivelError::inference(fmt::format("Failed to get tensor shape for {}", name)));
      }
      const auto shape = type.GetTensorTypeAndShapeInfo().GetShape();
      if (shape.size() < 3 || shape[0] <= 0 || shape[2] <= 0) {
        // A dynamic size cannot be turned into a zero state.
        return std::unexpected(ScrivelError::inference(
            fmt::format("Failed to get tensor shape for {}: its first and third dimensions must be fixed", name)));
      }
      StepState s;
      s.shape = {shape[0], 1, shape[2]};
      s.data.assign(static_cast<std::size_t>(shape[0] * shape[2]), 0.0f);
      return s;
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(ort_error(e));
  }
  return std::unexpected(ScrivelError::inference(fmt::format("Missing input: {}", name)));
}

// Copies the values, so the state outlives the run output it came from and can be fed into the
// next step.
std::expected<StepState, ScrivelError> to_state(const float* data, const std::vector<std::int64_t>& shape) {
  if (shape.size() != 3) return std::unexpected(ScrivelError::inference("incompatible shapes"));
  StepState s;
  s.shape = {shape[0], shape[1], shape[2]};
  s.data.assign(data, data + count_of(shape));
  return s;
}

}  // namespace

// The graphs are opened before the vocabulary is read, so a missing graph is reported ahead of a
// bad vocab.txt. The model is filled only once all four parts have loaded.
std::expected<ParakeetOnnxModel, ScrivelError> load_onnx_model(const fs::path& folder, Quantization quantization) {
  const fs::path encoder_path = model_file_path(folder, "encoder-model", quantization);
  const fs::path decoder_path = model_file_path(folder, "decoder_joint-model", quantization);
  const fs::path preprocessor_path = folder / "nemo128.onnx";
  ParakeetOnnxModel model;
  auto encoder = create_runner_session(encoder_path);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = create_runner_session(decoder_path);
  if (!decoder) return std::unexpected(decoder.error());
  auto preprocessor = create_runner_session(preprocessor_path);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  auto vocab = decode::load_vocabulary(folder / "vocab.txt");
  if (!vocab) {
    // A Config error keeps its kind; other kinds are returned as Io with the same text.
    if (vocab.error().kind == ScrivelErrorKind::Config) return std::unexpected(vocab.error());
    return std::unexpected(ScrivelError::io(vocab.error().text));
  }
  if (!vocab->blank_found) return std::unexpected(ScrivelError::io("Missing <blk> token in vocabulary"));
  model.encoder = std::move(*encoder);
  model.decoder_joint = std::move(*decoder);
  model.preprocessor = std::move(*preprocessor);
  model.vocab = std::move(vocab->tokens);
  // Taken after the move above, since it counts the model's own list. The count includes gaps: ids
  // 0, 1 and 5 give 6.
  model.vocab_size = model.vocab.size();
  model.blank_id = vocab->blank_id;
  velto_base::logging::info("scrivel::onnx::parakeet",
                            fmt::format("Loaded vocabulary with {} tokens, blank_idx={}", model.vocab_size, model.blank_id));
  return model;
}

// The target fed to a step is the last emitted id, or the blank id before the first one. Target
// and states change only when a token is emitted, so after a blank the same ones are tried on the
// next frame. Each frame ends with a blank or with its tenth symbol, which bounds the loop to ten
// steps per frame. A failing step discards what was emitted so far.
std::expected<EmittedTokens, ScrivelError> greedy_decode_entry(std::span<const float> rows, std::size_t dims,
                                                               std::size_t frames, std::uint64_t vocab_size,
                                                               std::int32_t blank_id, StepState state1, StepState state2,
                                                               const StepFn& step) {
  EmittedTokens out;
  std::size_t t = 0, symbols = 0;
  while (t < frames) {
    const std::span<const float> frame = rows.subspan(t * dims, dims);
    const std::int32_t target = out.ids.empty() ? blank_id : out.ids.back();
    auto result = step(frame, target, state1, state2);
    if (!result) return std::unexpected(result.error());
    // Scores past the vocabulary are ignored, so a chosen id is always below vocab_size. With no
    // scores the step counts as a blank; with one, the choice stays 0.
    const std::size_t n = std::min<std::size_t>(result->logits.size(), vocab_size);
    bool blank = n == 0;
    std::int32_t choice = 0;
    if (n > 1) {
      std::size_t best = 0;
      for (std::size_t i = 1; i < n; ++i) {
        // The negated comparison lets the later index win a tie: {1, 3, 3} gives 2. It also moves
        // on whenever either side is NaN, so a NaN in front cannot hold the lead.
        if (!(result->logits[best] > result->logits[i])) best = i;
      }
      choice = static_cast<std::int32_t>(best);
    }
    if (!blank) blank = choice == blank_id;
    if (blank) {
      ++t;
      symbols = 0;
      continue;
    }
    out.ids.push_back(choice);
    // Recorded before the frame can advance below, so the tenth symbol still belongs to this
    // frame.
    out.frames.push_back(t);
    state1 = std::move(result->state1);
    state2 = std::move(result->state2);
    if (++symbols >= kMaxSymbolsPerFrame) {
      ++t;
      symbols = 0;
    }
  }
  return out;
}

// Replaces matches by hand, because the replacement depends on which alternative matched. In "
// hello , world" the leading space goes, the one before the comma goes by \s\B, and the one before
// "world" is captured and kept, giving "hello, world". If the pattern does not compile or no
// matcher can be made, the text is returned unchanged.
std::string apply_spacing_pattern(const std::string& text) {
  static std::once_flag once;
  static std::unique_ptr<icu::RegexPattern> pattern;
  // Compiled once per process and shared by later calls; call_once keeps concurrent first calls
  // from both compiling it.
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse;
    pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(R"(\A\s|\s\B|(\s)\b)"), 0, parse, status));
    if (U_FAILURE(status)) pattern.reset();
  });
  if (!pattern) return text;
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to this string instead of copying it, so it has to stay alive through the
  // loop. Offsets below count UTF-16 units in it, not UTF-8 bytes.
  const icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
  if (U_FAILURE(status)) return text;
  icu::UnicodeString result;
  std::int32_t last = 0;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const std::int32_t start = matcher->start(status);
    result.append(input, last, start - last);
    // The group's start is -1 when another alternative matched. A captured tab or other whitespace
    // character also comes out as a plain space.
    if (matcher->start(1, status) >= 0) result.append(static_cast<UChar>(' '));
    last = matcher->end(status);
  }
  result.append(input, last, input.length() - last);
  std::string out;
  result.toUTF8String(out);
  return out;
}

// The tokens keep their pieces as stored, word-start spaces included; only the joined text is
// cleaned. Ids outside the vocabulary add no token, while times are made from the frames alone, so
// the two lists have equal length only when each id is in range, as it is for ids chosen by
// greedy_decode_entry with this vocabulary's size.
DecodedItem assemble_item(const std::vector<std::string>& vocab, const EmittedTokens& emitted) {
  DecodedItem item;
  std::string joined;
  for (auto id : emitted.ids) {
    if (id < 0 || static_cast<std::size_t>(id) >= vocab.size()) continue;
    item.tokens.push_back(vocab[static_cast<std::size_t>(id)]);
    joined += item.tokens.back();
  }
  item.text = apply_spacing_pattern(joined);
  // Frame 50, for instance, becomes 4.0 seconds.
  for (auto f : emitted.frames) item.timestamps.push_back(static_cast<float>(f) * kSecondsPerFrame);
  return item;
}

// Returns one item per decoded entry, in batch order. An error in one entry fails the whole call,
// and items already finished are dropped.
std::expected<std::vector<DecodedItem>, ScrivelError> run_transcription_pass(ParakeetOnnxModel& model,
                                                                             std::span<const float> waveforms,
                                                                             std::size_t batch,
                                                                             std::span<const std::int64_t> lens) {
  const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Samples per entry, which assumes entries padded to equal length: 64000 samples in a batch of 2
  // give 32000. An empty batch avoids the division by zero.
  const std::size_t n = batch == 0 ? 0 : waveforms.size() / batch;

  // Preprocessor, then encoder, once for the whole batch.
  std::vector<float> wave(waveforms.begin(), waveforms.end());
  // CreateTensor wraps the caller's buffer without copying and wants a mutable pointer, hence
  // these local copies, which must outlive the run.
  std::vector<std::int64_t> wave_lens(lens.begin(), lens.end());
  std::map<std::string, Ort::Value> pre;
  try {
    const std::array<std::int64_t, 2> wave_shape{static_cast<std::int64_t>(batch), static_cast<std::int64_t>(n)};
    const std::array<std::int64_t, 1> lens_shape{static_cast<std::int64_t>(wave_lens.size())};
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<float>(cpu, wave.data(), wave.size(), wave_shape.data(), 2),
        Ort::Value::CreateTensor<std::int64_t>(cpu, wave_lens.data(), wave_lens.size(), lens_shape.data(), 1)};
    const std::array<const char*, 2> names{"waveforms", "waveforms_lens"};
    auto ran = run_all(model.preprocessor, names, inputs);
    if (!ran) return std::unexpected(ran.error());
    pre = std::move(*ran);
  } catch (const Ort::Exception& e) {
    return std::unexpected(ort_error(e));
  }
  auto features = read_tensor<float>(pre, "features");
  if (!features) return std::unexpected(features.error());
  auto features_lens = read_tensor<std::int64_t>(pre, "features_lens");
  if (!features_lens) return std::unexpected(features_lens.error());

  std::map<std::string, Ort::Value> enc;
  try {
    // The encoder reads the preprocessor's output buffers in place, so the map holding them must
    // stay untouched until this run is over. The casts only satisfy the mutable pointer in
    // CreateTensor's signature.
    auto& [fdata, fshape] = *features;
    auto& [ldata, lshape] = *features_lens;
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(fdata), count_of(fshape), fshape.data(), fshape.size()),
        Ort::Value::CreateTensor<std::int64_t>(cpu, const_cast<std::int64_t*>(ldata), count_of(lshape), lshape.data(),
                                               lshape.size())};
    const std::array<const char*, 2> names{"audio_signal", "length"};
    auto ran = run_all(model.encoder, names, inputs);
    if (!ran) return std::unexpected(ran.error());
    enc = std::move(*ran);
  } catch (const Ort::Exception& e) {
    return std::unexpected(ort_error(e));
  }
  auto outputs = read_tensor<float>(enc, "outputs");
  if (!outputs) return std::unexpected(outputs.error());
  auto encoded_lengths = read_tensor<std::int64_t>(enc, "encoded_lengths");
  if (!encoded_lengths) return std::unexpected(encoded_lengths.error());
  const auto& [odata, oshape] = *outputs;
  if (oshape.size() != 3) return std::unexpected(ScrivelError::inference("incompatible shapes"));
  const auto B = static_cast<std::size_t>(std::max<std::int64_t>(oshape[0], 0));
  const auto D = static_cast<std::size_t>(std::max<std::int64_t>(oshape[1], 0));
  const auto T = static_cast<std::size_t>(std::max<std::int64_t>(oshape[2], 0));
  // Limits decoding to entries that have both encoder output and a length: a batch of 2 with a
  // single length decodes one entry.
  const std::size_t pairs = std::min(B, count_of(encoded_lengths->second));

  const std::array<const char*, 5> joint_names{"encoder_outputs", "targets", "target_length", "input_states_1",
                                               "input_states_2"};
  // Runs the decoder graph for one frame, shaped [1, D, 1], and one target. It captures locals by
  // reference, so it must not be kept beyond this call.
  StepFn step = [&](std::span<const float> frame, std::int32_t target, const StepState& s1,
                    const StepState& s2) -> std::expected<StepOutput, ScrivelError> {
    std::map<std::string, Ort::Value> out;
    try {
      std::vector<float> frame_copy(frame.begin(), frame.end());
      std::int32_t target_value = target, target_length = 1;
      const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frame.size()), 1};
      const std::array<std::int64_t, 2> target_shape{1, 1};
      const std::array<std::int64_t, 1> one{1};
      std::array<Ort::Value, 5> inputs{
          Ort::Value::CreateTensor<float>(cpu, frame_copy.data(), frame_copy.size(), frame_shape.data(), 3),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target_value, 1, target_shape.data(), 2),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target_length, 1, one.data(), 1),
          Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(s1.data.data()), s1.data.size(), s1.shape.data(), 3),
          Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(s2.data.data()), s2.data.size(), s2.shape.data(), 3)};
      auto ran = run_all(model.decoder_joint, joint_names, inputs);
      if (!ran) return std::unexpected(ran.error());
      out = std::move(*ran);
    } catch (const Ort::Exception& e) {
      return std::unexpected(ort_error(e));
    }
    auto logits = read_tensor<float>(out, "outputs");
    if (!logits) return std::unexpected(logits.error());
    auto st1 = read_tensor<float>(out, "output_states_1");
    if (!st1) return std::unexpected(st1.error());
    auto st2 = read_tensor<float>(out, "output_states_2");
    if (!st2) return std::unexpected(st2.error());
    StepOutput result;
    // Both states are copied out here because the output map is destroyed on return.
    auto s1_next = to_state(st1->first, st1->second);
    if (!s1_next) return std::unexpected(s1_next.error());
    auto s2_next = to_state(st2->first, st2->second);
    if (!s2_next) return std::unexpected(s2_next.error());
    result.state1 = std::move(*s1_next);
    result.state2 = std::move(*s2_next);
    // Batch index 0; an empty batch axis leaves no values, which counts as a blank.
    const auto& lshape = logits->second;
    const std::size_t total = count_of(lshape);
    const std::size_t first = lshape.empty() ? 1 : static_cast<std::size_t>(std::max<std::int64_t>(lshape[0], 0));
    // Values belonging to one batch index: a shape of [1, 1, 1, 16] gives 16 / 1 = 16, while a
    // scalar gives one value.
    const std::size_t per = first == 0 ? 0 : total / first;
    result.logits.assign(logits->first, logits->first + per);
    return result;
  };

  std::vector<DecodedItem> items;
  for (std::size_t b = 0; b < pairs; ++b) {
    // An encoded length beyond the frames present (or below zero) is held to what is there.
    const std::int64_t reported = encoded_lengths->first[b];
    const std::size_t frames = std::min<std::size_t>(T, reported < 0 ? 0 : static_cast<std::size_t>(reported));
    // Fresh states for each entry keep one recording's context out of the next.
    auto zero1 = zero_state(model.decoder_joint, "input_states_1");
    if (!zero1) return std::unexpected(zero1.error());
    auto zero2 = zero_state(model.decoder_joint, "input_states_2");
    if (!zero2) return std::unexpected(zero2.error());
    // [B, D, T] to rows of D values per frame.
    std::vector<float> rows(frames * D);
    const float* entry = odata + b * D * T;
    for (std::size_t t = 0; t < frames; ++t) {
      // In the source the values of one frame lie T apart: with D = 2 and T = 3, frame 1 is at
      // offsets 1 and 4. The stride stays T even when fewer frames are decoded.
      for (std::size_t d = 0; d < D; ++d) rows[t * D + d] = entry[d * T + t];
    }
    auto emitted = greedy_decode_entry(rows, D, frames, model.vocab_size, model.blank_id, std::move(*zero1),
                                       std::move(*zero2), step);
    if (!emitted) return std::unexpected(emitted.error());
    items.push_back(assemble_item(model.vocab, *emitted));
  }
  return items;
}

}  // namespace scrivel::onnx
