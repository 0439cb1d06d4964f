/*
 * Turns audio samples into text with times. transcribe_tdt runs the features through the encoder
 * session, then hands greedy_tdt_decode a callback that runs the decoder session once per step.
 * The decode loop owns the decoder states and the last token, and moves them on only when a real
 * token is emitted. tokens_to_transcription then maps ids and frame numbers to pieces with start
 * and end times, and groups them into words or sentences if asked. ONNX Runtime exceptions from
 * running the graphs and reading their tensors come back as RunnerError.
 */
#include "murrow/tdt/transcribe.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "murrow/tokenizer.hpp"
#include "velto_base/text/utf8.hpp"

namespace murrow::tdt {
namespace {

// Index of the largest value; on ties the last of the equal maxima wins.
std::optional<std::size_t> argmax_last(std::span<const float> values) {
  if (values.empty()) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Using >= moves the choice to a later equal value: {1, 3, 3} gives index 2.
    if (values[i] >= values[best]) best = i;
  }
  return best;
}

// Decodes UTF-8 with ICU. U8_NEXT moves `i` past each character and yields a negative value for an
// ill-formed sequence, which is kept in the list so that callers can see it.
std::vector<UChar32> code_points(std::string_view s) {
  std::vector<UChar32> out;
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, n, c);
    out.push_back(c);
  }
  return out;
}

std::string trim_unicode(std::string_view s) { return std::string(velto_base::text::trim(s)); }

constexpr std::string_view kMark = "\xE2\x96\x81";  // U+2581, the word-start mark

// Removes leading marks first and leading spaces second, in one pass. The result points into the
// argument's storage, so that must outlive it.
std::string_view strip_marks_and_spaces(std::string_view s) {
  while (s.starts_with(kMark)) s.remove_prefix(kMark.size());
  while (s.starts_with(' ')) s.remove_prefix(1);
  return s;
}

// Any byte outside the four ASCII punctuation ranges, including every byte of a non-ASCII
// character, makes this false. An empty string gives true.
bool all_ascii_punctuation(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  });
}

// A digit piece straight after a word gets a space: "version" + "2" is "version 2".
bool wants_space_before_digits(const std::string& text) {
  // Looks back over at most two characters. Two letters at the end mean a word; a single letter
  // counts only if it is "a", so "a" + "2" is split while "B" + "2" stays "B2".
  const auto cps = code_points(text);
  std::size_t alpha_run = 0;
  for (auto it = cps.rbegin(); it != cps.rend() && alpha_run < 2; ++it) {
    // Negative entries stand for ill-formed bytes and end the run before ICU is asked about them.
    if (*it < 0 || !u_isUAlphabetic(*it)) break;
    ++alpha_run;
  }
  if (alpha_run >= 2) return true;
  // A run of 1 proves the list is not empty, so back() is valid here.
  return alpha_run == 1 && cps.back() == 'a';
}

// Copies a decoder state tensor into a DecoderState, using its first three dimensions as the
// shape. Further dimensions pass only if they leave the element count unchanged: [2, 1, 640, 1] is
// accepted, [2, 1, 640, 2] is refused.
[[nodiscard]] std::expected<DecoderState, RunnerError> state_from(const Ort::Value& value, const char* what) {
  try {
    auto info = value.GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return std::unexpected(RunnerError::model(fmt::format("Failed to update {}: the output is not 32-bit floats", what)));
    }
    const auto shape = info.GetShape();
    if (shape.size() < 3) {
      return std::unexpected(RunnerError::model(
          fmt::format("Failed to update {}: expected at least 3 dimensions, got [{}]", what, fmt::join(shape, ", "))));
    }
    DecoderState state;
    state.shape = {shape[0], shape[1], shape[2]};
    const std::size_t want = static_cast<std::size_t>(shape[0] * shape[1] * shape[2]);
    const std::size_t have = info.GetElementCount();
    if (shape[0] < 0 || shape[1] < 0 || shape[2] < 0 || want != have) {
      return std::unexpected(RunnerError::model(fmt::format("Failed to update {}: {} values cannot take the shape [{}]",
                                                            what, have, fmt::join(shape, ", "))));
    }
    const float* data = value.GetTensorData<float>();
    // The values are copied because the tensor is released with its step, while the state is fed
    // to later steps.
    state.data.assign(data, data + have);
    return state;
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::model(fmt::format("Failed to update {}: {}", what, e.what())));
  }
}

bool has_output(const Ort::Session& session, std::string_view name) {
  Ort::AllocatorWithDefaultOptions alloc;
  for (std::size_t i = 0; i < session.GetOutputCount(); ++i) {
    // The name is held by a temporary that lives until the comparison ends, and comparing with a
    // string_view compares the characters, not the pointers.
    if (session.GetOutputNameAllocated(i, alloc).get() == name) return true;
  }
  return false;
}

}  // namespace

// Greedy decode: each pass feeds one encoder frame, the last token and both states to `joint`,
// then picks the best token and the best duration separately. Any error from `joint` or from
// reading a state ends the decode, and the tokens found so far are dropped.
std::expected<EmittedTokens, RunnerError> greedy_tdt_decode(std::span<const float> encoder_out, std::size_t dims,
                                                            std::size_t frames, std::size_t vocab_size,
                                                            const JointFn& joint) {
  EmittedTokens out;
  // The blank is the last vocabulary entry: with vocab_size 16 the token scores are 0 to 15 and 15
  // is the blank. Scores after those belong to the durations.
  const auto blank = static_cast<std::int64_t>(vocab_size) - 1;
  // The buffer length must equal the product of the shape, 2 * 1 * 640, as both are passed on to
  // the decoder's state inputs.
  DecoderState state1{std::vector<float>(2 * 640, 0.0f), {2, 1, 640}};
  DecoderState state2 = state1;
  // Before any token has been emitted, the decoder is given the blank as its previous token.
  std::int64_t last = blank;
  std::size_t symbols = 0;
  std::vector<float> frame(dims);
  std::size_t t = 0;
  while (t < frames) {
    // The encoder output is stored with one row per dimension, so a frame is gathered with a
    // stride of `frames`. With 2 dimensions and 3 frames, frame 1 is made of elements 1 and 4.
    for (std::size_t d = 0; d < dims; ++d) frame[d] = encoder_out[d * frames + t];
    auto step = joint(frame, static_cast<std::int32_t>(last), state1, state2);
    if (!step) return std::unexpected(step.error());
    const std::span<const float> logits = step->logits;
    // Taking the minimum keeps the split inside the logits when they are shorter than the
    // vocabulary; the duration part is then empty and counts as 0.
    const std::size_t split = std::min(vocab_size, logits.size());
    const auto best = argmax_last(logits.first(split));
    // Empty logits are treated as a blank, so the loop still moves forward.
    const std::int64_t token = best ? static_cast<std::int64_t>(*best) : blank;
    const std::size_t duration = argmax_last(logits.subspan(split)).value_or(0);

    // A blank leaves the states and `last` as they were. The states are read only in this branch,
    // so blank steps skip those two copies.
    if (token != blank) {
      auto h = step->read_state(1);
      if (!h) return std::unexpected(h.error());
      auto c = step->read_state(2);
      if (!c) return std::unexpected(c.error());
      state1 = std::move(*h);
      state2 = std::move(*c);
      out.ids.push_back(static_cast<std::size_t>(token));
      // Recorded before `t` moves, so the token is timed at the frame that produced it.
      out.frames.push_back(t);
      ++symbols;
      last = token;
    }
    // At frame 5, a duration of 2 leads to frame 7 with or without a token. A token with duration
    // 0 stays on frame 5 for another step, and a blank with duration 0 goes to frame 6. The symbol
    // limit forces the same single step, as a model that kept emitting with duration 0 would
    // otherwise loop for ever.
    const bool stop = token == blank || symbols >= kMaxSymbolsPerFrame;
    if (duration != 0) {
      t += duration;
      symbols = 0;
    } else if (stop) {
      t += 1;
      symbols = 0;
    }
  }
  return out;
}

// Merges pieces into words whose text has no leading mark or space. A word runs from the start of
// its first piece to the end of its last one.
std::vector<TimedToken> group_into_words(const std::vector<TimedToken>& tokens) {
  std::vector<TimedToken> words;
  if (tokens.empty()) return words;
  std::string current;
  float start = 0.0f;
  // Holds the last kept word in lower case, so an immediate repeat is dropped: "the", "The", "cat"
  // becomes "the", "cat". The kept word's end time is not extended over the dropped one.
  std::string last_kept;
  auto close = [&](float end) {
    // Nothing may have been collected, for instance after a blank piece has already closed the
    // word.
    if (current.empty()) return;
    std::string low = velto_base::text::lower(current);
    if (low != last_kept) {
      words.push_back({current, start, end});
      last_kept = std::move(low);
    }
    current.clear();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const TimedToken& piece = tokens[i];
    if (trim_unicode(piece.text).empty()) {
      if (i > 0) close(tokens[i - 1].end);
      continue;
    }
    const std::string_view text = piece.text;
    const bool marked = text.starts_with(kMark) || text.starts_with(' ');
    const std::string_view rest = strip_marks_and_spaces(text);
    const bool apostrophe_or_hyphen = !rest.empty() && (rest.front() == '\'' || rest.front() == '-');
    // After " it", the piece "'s" joins to make "it's", and "ing" joins because it has no mark. An
    // unmarked "," starts a word of its own. An apostrophe or hyphen joins even if marked, since
    // it is tested after stripping.
    const bool continues = i > 0 && (apostrophe_or_hyphen || (!marked && !all_ascii_punctuation(text)));
    if (continues) {
      // A continuing piece can follow a blank one that closed the word; it then supplies the start
      // time itself.
      if (current.empty()) start = piece.start;
    } else {
      if (i > 0) close(tokens[i - 1].end);
      start = piece.start;
    }
    current.append(rest);
  }
  // No later piece closes the last word, so it is closed here.
  close(tokens.back().end);
  return words;
}

// A word that is exactly one of these marks is attached to the one before: "Hello", ",", "world"
// gives "Hello, world". Longer runs such as "?!" get a space.
std::string join_words(const std::vector<TimedToken>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i].text;
    const bool tight = w.size() == 1 && std::string_view("!),.:;?").find(w[0]) != std::string_view::npos;
    if (i > 0 && !tight) out.push_back(' ');
    out += w;
  }
  return out;
}

// Sentences are built from the grouped words, so repeats dropped there are missing here as well.
std::vector<TimedToken> apply_timestamp_mode(const std::vector<TimedToken>& tokens, TimestampMode mode) {
  switch (mode) {
    case TimestampMode::Tokens: return tokens;
    case TimestampMode::Words: return group_into_words(tokens);
    case TimestampMode::Sentences: break;
  }
  std::vector<TimedToken> sentences;
  std::vector<TimedToken> group;
  auto flush = [&] {
    if (group.empty()) return;
    std::string text = join_words(group);
    if (!text.empty()) sentences.push_back({std::move(text), group.front().start, group.back().end});
    group.clear();
  };
  for (const auto& word : group_into_words(tokens)) {
    group.push_back(word);
    // A mark anywhere in the word ends the sentence, and the word itself stays in that sentence.
    if (word.text.find_first_of(".?!") != std::string::npos) flush();
  }
  // Trailing words without closing punctuation still form a final sentence.
  flush();
  return sentences;
}

TdtTranscription tokens_to_transcription(const Vocabulary& vocabulary, const EmittedTokens& emitted,
                                         const FeatureConfig& config, std::optional<TimestampMode> mode) {
  auto time_of = [&](std::size_t frame) {
    // One encoder frame spans 8 hops. With the default config that is 8 * 160 / 16000 = 0.08 s, so
    // frame 25 starts at 2 s.
    return static_cast<float>(8 * config.hop_length * frame) / static_cast<float>(config.sample_rate);
  };
  std::string text;
  std::vector<TimedToken> pieces;
  for (std::size_t i = 0; i < emitted.ids.size(); ++i) {
    const float start = time_of(emitted.frames[i]);
    // A piece lasts until the next token starts, and the last one gets 0.01 s. Two tokens from the
    // same frame leave the first with zero length.
    const float end = i + 1 < emitted.ids.size() ? time_of(emitted.frames[i + 1]) : start + 0.01f;
    const std::size_t id = emitted.ids[i];
    // The conditional yields a new string, whose life the reference extends. An id outside the
    // table reads as an empty piece.
    const std::string& raw = id < vocabulary.pieces.size() ? vocabulary.pieces[id] : std::string();
    std::string piece = decode_piece(raw);
    if (!text.empty() && !piece.starts_with(' ') &&
        std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
        wants_space_before_digits(text)) {
      piece.insert(piece.begin(), ' ');
    }
    // Control tokens such as "<blk>" add no text, but <unk> is kept. They still count for timing,
    // as the piece before ends where the skipped token starts.
    if (raw.starts_with('<') && raw.ends_with('>') && raw != "<unk>") continue;
    text += piece;
    pieces.push_back({std::move(piece), start, end});
  }
  const TimestampMode m = mode.value_or(TimestampMode::Tokens);
  TdtTranscription out;
  out.pieces = apply_timestamp_mode(pieces, m);
  // For words and sentences the text is rebuilt from the grouped pieces, so it matches them,
  // dropped repeats included. In token mode it is the plain run of pieces with outer whitespace
  // trimmed.
  switch (m) {
    case TimestampMode::Words: out.text = join_words(out.pieces); break;
    case TimestampMode::Sentences: {
      for (std::size_t i = 0; i < out.pieces.size(); ++i) {
        if (i > 0) out.text.push_back(' ');
        out.text += out.pieces[i].text;
      }
      break;
    }
    case TimestampMode::Tokens: out.text = trim_unicode(text); break;
  }
  return out;
}

std::expected<TdtTranscription, RunnerError> transcribe_tdt(TdtModel& model, std::vector<float> samples,
                                                            std::uint32_t sample_rate, std::uint16_t channels,
                                                            std::optional<TimestampMode> mode) {
  auto features = extract_features(model, samples, sample_rate, channels);
  if (!features) return std::unexpected(features.error());
  const auto F = static_cast<std::int64_t>(features->frames);

  // Output names are checked before anything runs, so a graph of the wrong kind is reported by the
  // name it lacks.
  for (const char* name : {"outputs", "encoded_lengths"}) {
    if (!has_output(model.encoder, name)) {
      return std::unexpected(RunnerError::model(fmt::format("Failed to extract encoder output: no output named {}", name)));
    }
  }
  for (const char* name : {"outputs", "output_states_1", "output_states_2"}) {
    if (!has_output(model.decoder_joint, name)) {
      return std::unexpected(RunnerError::model(fmt::format("Failed to extract logits: no output named {}", name)));
    }
  }

  const Ort::MemoryInfo cpu = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  // Declared outside the try block because `enc` points into these tensors until decoding is over.
  std::vector<Ort::Value> encoded;
  try {
    const std::array<std::int64_t, 3> feature_shape{1, static_cast<std::int64_t>(features->rows), F};
    const std::array<std::int64_t, 1> one{1};
    // CreateTensor wraps caller memory without copying it, so `length` and the feature data must
    // stay alive until Run returns.
    std::int64_t length = F;
    std::array<Ort::Value, 2> inputs{
        Ort::Value::CreateTensor<float>(cpu, features->data.data(), features->data.size(), feature_shape.data(), 3),
        Ort::Value::CreateTensor<std::int64_t>(cpu, &length, 1, one.data(), 1)};
    const std::array<const char*, 2> in_names{"audio_signal", "length"};
    const std::array<const char*, 2> out_names{"outputs", "encoded_lengths"};
    encoded = model.encoder.Run(Ort::RunOptions{nullptr}, in_names.data(), inputs.data(), inputs.size(),
                                out_names.data(), out_names.size());
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }

  std::size_t dims = 0, frames = 0;
  const float* enc = nullptr;
  try {
    auto info = encoded[0].GetTensorTypeAndShapeInfo();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
      return std::unexpected(RunnerError::model("Failed to extract encoder output: the output is not 32-bit floats"));
    }
    const auto lengths_info = encoded[1].GetTensorTypeAndShapeInfo();
    if (lengths_info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
      return std::unexpected(RunnerError::model("Failed to extract encoder lengths: the output is not 64-bit integers"));
    }
    if (lengths_info.GetElementCount() == 0) {
      return std::unexpected(RunnerError::model("Failed to extract encoder lengths: the output holds no value"));
    }
    const auto shape = info.GetShape();
    if (shape.size() != 3) {
      return std::unexpected(
          RunnerError::model(fmt::format("Expected 3D encoder output, got shape: [{}]", fmt::join(shape, ", "))));
    }
    // Requires at least one batch entry. Only the first is decoded, as later code reads just dims
    // * frames values from the start.
    if (shape[0] < 1 || shape[1] < 0 || shape[2] < 0 ||
        static_cast<std::size_t>(shape[0] * shape[1] * shape[2]) != info.GetElementCount()) {
      return std::unexpected(RunnerError::model(
          fmt::format("Failed to create encoder array: {} values cannot take the shape [{}]", info.GetElementCount(),
                      fmt::join(shape, ", "))));
    }
    dims = static_cast<std::size_t>(shape[1]);
    frames = static_cast<std::size_t>(shape[2]);
    enc = encoded[0].GetTensorData<float>();
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::model(fmt::format("Failed to extract encoder output: {}", e.what())));
  }

  const std::array<const char*, 5> joint_in{"encoder_outputs", "targets", "target_length", "input_states_1",
                                            "input_states_2"};
  const std::array<const char*, 3> joint_out{"outputs", "output_states_1", "output_states_2"};
  // Runs one decoder step. Keeping the session behind this callback leaves the decode loop free of
  // ONNX Runtime calls. The const_casts are needed because CreateTensor takes a non-const pointer,
  // though the graph only reads its inputs.
  JointFn joint = [&](std::span<const float> frame, std::int32_t target, const DecoderState& s1,
                      const DecoderState& s2) -> std::expected<JointOutput, RunnerError> {
    // Shared ownership keeps the output tensors alive for read_state, which is called after this
    // lambda has returned.
    auto outputs = std::make_shared<std::vector<Ort::Value>>();
    try {
      const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frame.size()), 1};
      const std::array<std::int64_t, 2> target_shape{1, 1};
      const std::array<std::int64_t, 1> one{1};
      std::int32_t target_value = target;
      std::int32_t target_length = 1;
      std::array<Ort::Value, 5> inputs{
          Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(frame.data()), frame.size(), frame_shape.data(), 3),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target_value, 1, target_shape.data(), 2),
          Ort::Value::CreateTensor<std::int32_t>(cpu, &target_length, 1, one.data(), 1),
          Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(s1.data.data()), s1.data.size(), s1.shape.data(), 3),
          Ort::Value::CreateTensor<float>(cpu, const_cast<float*>(s2.data.data()), s2.data.size(), s2.shape.data(), 3)};
      *outputs = model.decoder_joint.Run(Ort::RunOptions{nullptr}, joint_in.data(), inputs.data(), inputs.size(),
                                         joint_out.data(), joint_out.size());
    } catch (const Ort::Exception& e) {
      return std::unexpected(RunnerError::runtime(e.what()));
    }
    JointOutput out;
    try {
      auto info = (*outputs)[0].GetTensorTypeAndShapeInfo();
      if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
        return std::unexpected(RunnerError::model("Failed to extract logits: the output is not 32-bit floats"));
      }
      const float* data = (*outputs)[0].GetTensorData<float>();
      out.logits.assign(data, data + info.GetElementCount());
    } catch (const Ort::Exception& e) {
      return std::unexpected(RunnerError::model(fmt::format("Failed to extract logits: {}", e.what())));
    }
    // Captures the pointer by value and converts a state only on request: 1 selects the second
    // output and any other number the third.
    out.read_state = [outputs](int which) {
      return which == 1 ? state_from((*outputs)[1], "state_h") : state_from((*outputs)[2], "state_c");
    };
    return out;
  };

  auto emitted = greedy_tdt_decode(std::span<const float>(enc, dims * frames), dims, frames, model.vocab_size, joint);
  if (!emitted) return std::unexpected(emitted.error());
  return tokens_to_transcription(model.vocabulary, *emitted, model.config, mode);
}

}  // namespace murrow::tdt
