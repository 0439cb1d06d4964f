"""Tiny stand-ins for the cache-aware streaming transducer: an encoder, a decoder-joint
network and a real SentencePiece tokenizer.model, with exactly the input and output names,
element types and ranks of the real export but small caches (read from the declared shapes).

The encoder is predictable: each grain whose valid frames carry energy (mean log-mel above
-14; silence sits at the front end's floor of about -16.6 and espeak-ng's quieter speech grains
near -12, so where a grain's edges fall in the speech does not decide whether it counts) emits
the next entry of a fixed token table in its first encoder frame, and blank in the others;
silent grains emit blank only. A counter kept in cache_last_channel says how far along the
table a stream is, so the text depends on the caches travelling from grain to grain. The
decoder-joint proposes, for the frame vector e, e[n mod width] where n counts its own emissions
(kept in its first state), with two special values for the decoder's tests: -1 proposes the
previous token + 1, -2 gives all-equal logits.
"""
import hashlib
import io
import json
import shutil

import numpy as np
import onnx
import sentencepiece as spm
from onnx import TensorProto, helper, numpy_helper

LAYERS = 2        # encoder layers
CHANNEL_CACHE = 4
WIDTH = 8         # model width
TIME_CACHE = 3
HIDDEN = 640      # decoder hidden size, fixed by the real model
DEC_LAYERS = 2
SENTENCE = "hello world from velto"
TABLE_LEN = 32

CORPUS = ([SENTENCE] * 50 + ["the quick brown fox jumps over the lazy dog", "speech to text streaming test",
                              "a dictation in english", "velto hears the world"] * 20)


def _tokenizer():
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(sentence_iterator=iter(CORPUS), model_writer=model, vocab_size=40,
                                   model_type="word", user_defined_symbols=["<en>", "<de-DE>", "<EN>", "<en_US>"],
                                   hard_vocab_limit=False, num_threads=1, minloglevel=2)
    proto = model.getvalue()
    sp = spm.SentencePieceProcessor(model_proto=proto)
    return proto, sp


def _c(name, value, dtype):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(value, dtype=dtype), name))


def _encoder(vocab, table, extra_inputs=(), layers=LAYERS, channel_cache=CHANNEL_CACHE, width=WIDTH,
             time_cache=TIME_CACHE):
    blank = vocab
    B = "B"
    LAYERS, CHANNEL_CACHE, WIDTH, TIME_CACHE = layers, channel_cache, width, time_cache
    inputs = [
        helper.make_tensor_value_info("processed_signal", TensorProto.FLOAT, [B, 128, "T"]),
        helper.make_tensor_value_info("processed_signal_length", TensorProto.INT64, [B]),
        helper.make_tensor_value_info("cache_last_channel", TensorProto.FLOAT, [LAYERS, B, CHANNEL_CACHE, WIDTH]),
        helper.make_tensor_value_info("cache_last_time", TensorProto.FLOAT, [LAYERS, B, WIDTH, TIME_CACHE]),
        helper.make_tensor_value_info("cache_last_channel_len", TensorProto.INT64, [B]),
    ] + list(extra_inputs)
    outputs = [
        helper.make_tensor_value_info("encoded", TensorProto.FLOAT, [B, WIDTH, "Tout"]),
        helper.make_tensor_value_info("encoded_len", TensorProto.INT64, [B]),
        helper.make_tensor_value_info("cache_last_channel_next", TensorProto.FLOAT, [LAYERS, B, CHANNEL_CACHE, WIDTH]),
        helper.make_tensor_value_info("cache_last_time_next", TensorProto.FLOAT, [LAYERS, B, WIDTH, TIME_CACHE]),
        helper.make_tensor_value_info("cache_last_channel_len_next", TensorProto.INT64, [B]),
    ]
    padded = np.full(TABLE_LEN, blank, dtype=np.int64)
    padded[: len(table)] = table
    inits = [numpy_helper.from_array(padded, "token_table"),
             numpy_helper.from_array(np.full([1, 1, 1], 0.5, dtype=np.float32), "time_step")]
    n = [
        _c("zero", 0, np.int64), _c("one", 1, np.int64), _c("nine", 9, np.int64),
        _c("eight", 8, np.int64), _c("two", 2, np.int64), _c("onef", 1.0, np.float32),
        _c("threshold", -14.0, np.float32), _c("last", TABLE_LEN - 1, np.int64), _c("blank", blank, np.int64),
        _c("blankf", float(blank), np.float32), _c("cache_max", CHANNEL_CACHE, np.int64),
        _c("ax2", [2], np.int64), _c("ax1", [1], np.int64), _c("ax023", [0, 2, 3], np.int64),
        _c("s0", [0], np.int64), _c("s1", [1], np.int64), _c("s9", [9], np.int64), _c("big", [1 << 30], np.int64),
        _c("widen", [1, WIDTH, 1], np.int64),
        _c("step8", [8], np.int64), _c("sl_axes", [1, 2], np.int64),
        # Frames and the valid-frame mask [B, T]: columns 9 to length-1.
        helper.make_node("Shape", ["processed_signal"], ["sig_shape"]),
        helper.make_node("Gather", ["sig_shape", "two"], ["T"], axis=0),
        helper.make_node("Range", ["zero", "T", "one"], ["cols"]),
        helper.make_node("Unsqueeze", ["processed_signal_length", "ax1"], ["len_col"]),
        helper.make_node("Less", ["cols", "len_col"], ["below_len"]),
        helper.make_node("GreaterOrEqual", ["cols", "nine"], ["after_lookback"]),
        helper.make_node("And", ["below_len", "after_lookback"], ["valid"]),
        helper.make_node("Cast", ["valid"], ["validf"], to=TensorProto.FLOAT),
        # Mean log-mel over the valid frames decides speech.
        helper.make_node("ReduceMean", ["processed_signal"], ["band_mean"], axes=[1], keepdims=0),
        helper.make_node("Mul", ["band_mean", "validf"], ["masked"]),
        helper.make_node("ReduceSum", ["masked", "ax1"], ["energy_sum"], keepdims=0),
        helper.make_node("ReduceSum", ["validf", "ax1"], ["valid_count"], keepdims=0),
        helper.make_node("Max", ["valid_count", "onef"], ["valid_den"]),
        helper.make_node("Div", ["energy_sum", "valid_den"], ["energy"]),
        helper.make_node("Greater", ["energy", "threshold"], ["speech"]),
        helper.make_node("Cast", ["speech"], ["speechf"], to=TensorProto.FLOAT),
        # The stream's place in the token table, kept in the channel cache.
        helper.make_node("Gather", ["cache_last_channel", "zero"], ["layer0"], axis=0),
        helper.make_node("Gather", ["layer0", "zero"], ["l0c0"], axis=1),
        helper.make_node("Gather", ["l0c0", "zero"], ["counterf"], axis=1),
        helper.make_node("Cast", ["counterf"], ["counter"], to=TensorProto.INT64),
        helper.make_node("Min", ["counter", "last"], ["table_idx"]),
        helper.make_node("Gather", ["token_table", "table_idx"], ["table_tok"], axis=0),
        helper.make_node("Where", ["speech", "table_tok", "blank"], ["tok"]),
        helper.make_node("Cast", ["tok"], ["tokf"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["tokf", "sl_axes"], ["tok3"]),
        # Encoded frames [B, WIDTH, ceil((T-9)/8)]: the token in the first, blank in the rest.
        helper.make_node("Slice", ["processed_signal", "s0", "s1", "ax1"], ["bands"]),
        helper.make_node("Slice", ["bands", "s9", "big", "ax2", "step8"], ["frames"]),
        helper.make_node("Mul", ["frames", "zerof"], ["zeros3"]),
        helper.make_node("Add", ["zeros3", "onef"], ["ones3"]),
        helper.make_node("CumSum", ["ones3", "two"], ["pos1"]),
        helper.make_node("Equal", ["pos1", "onef"], ["first"]),
        helper.make_node("Where", ["first", "tok3", "blankf"], ["encoded1"]),
        helper.make_node("Expand", ["encoded1", "widen"], ["encoded"]),
        helper.make_node("Sub", ["processed_signal_length", "two"], ["len_m2"]),
        helper.make_node("Div", ["len_m2", "eight"], ["encoded_len"]),
        # Next caches: the counter moves on with every speech grain.
        helper.make_node("Unsqueeze", ["speechf", "ax023"], ["speech4"]),
        helper.make_node("Add", ["cache_last_channel", "speech4"], ["cache_last_channel_next"]),
        helper.make_node("Add", ["cache_last_time", "time_step"], ["cache_last_time_next"]),
        helper.make_node("Add", ["cache_last_channel_len", "one"], ["len_p1"]),
        helper.make_node("Min", ["len_p1", "cache_max"], ["cache_last_channel_len_next"]),
        _c("zerof", 0.0, np.float32),
    ]
    # Constant nodes must come before their users.
    n.insert(0, n.pop())
    graph = helper.make_graph(n, "main_graph", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto-tiny")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def _decoder_joint(vocab, width=WIDTH):
    V1 = vocab + 1
    WIDTH = width
    inputs = [
        helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, WIDTH, 1]),
        helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
        helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
        helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [DEC_LAYERS, 1, HIDDEN]),
        helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [DEC_LAYERS, 1, HIDDEN]),
    ]
    outputs = [
        helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, V1]),
        helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [DEC_LAYERS, 1, HIDDEN]),
        helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [DEC_LAYERS, 1, HIDDEN]),
    ]
    n = [
        _c("zero", 0, np.int64), _c("width", WIDTH, np.int64), _c("one", 1, np.int64), _c("v1", V1, np.int64),
        _c("none_idx", V1 + 4, np.int64), _c("m1", -1.0, np.float32), _c("m2", -2.0, np.float32),
        _c("onef", 1.0, np.float32), _c("twof", 2.0, np.float32), _c("flat", [WIDTH], np.int64),
        _c("scalar", [], np.int64), _c("onehot_values", [0.0, 1.0], np.float32),
        _c("logit_shape", [1, 1, 1, V1], np.int64), _c("ax0", [0], np.int64),
        helper.make_node("Gather", ["input_states_1", "zero"], ["s_l0"], axis=0),
        helper.make_node("Gather", ["s_l0", "zero"], ["s_b0"], axis=0),
        helper.make_node("Gather", ["s_b0", "zero"], ["countf"], axis=0),
        helper.make_node("Cast", ["countf"], ["count"], to=TensorProto.INT64),
        helper.make_node("Mod", ["count", "width"], ["slot"]),
        helper.make_node("Reshape", ["encoder_outputs", "flat"], ["e"]),
        helper.make_node("Gather", ["e", "slot"], ["v"], axis=0),
        helper.make_node("Round", ["v"], ["vr"]),
        helper.make_node("Cast", ["vr"], ["vi"], to=TensorProto.INT64),
        helper.make_node("Cast", ["targets"], ["t64"], to=TensorProto.INT64),
        helper.make_node("Reshape", ["t64", "scalar"], ["t"]),
        helper.make_node("Add", ["t", "one"], ["t1"]),
        helper.make_node("Mod", ["t1", "v1"], ["echo"]),
        helper.make_node("Equal", ["v", "m1"], ["is_echo"]),
        helper.make_node("Equal", ["v", "m2"], ["is_flat"]),
        helper.make_node("Where", ["is_flat", "none_idx", "vi"], ["p0"]),
        helper.make_node("Where", ["is_echo", "echo", "p0"], ["p"]),
        helper.make_node("Unsqueeze", ["p", "ax0"], ["p1"]),
        helper.make_node("OneHot", ["p1", "v1", "onehot_values"], ["hot"], axis=-1),
        helper.make_node("Reshape", ["hot", "logit_shape"], ["outputs"]),
        helper.make_node("Add", ["input_states_1", "onef"], ["output_states_1"]),
        helper.make_node("Add", ["input_states_2", "twof"], ["output_states_2"]),
    ]
    graph = helper.make_graph(n, "decoder_joint", inputs, outputs)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto-tiny")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


def _save_encoder(model, folder):
    onnx.save(model, str(folder / "encoder.onnx"), save_as_external_data=True, all_tensors_to_one_file=True,
              location="encoder.onnx.data", size_threshold=0)


def generate(out):
    proto, sp = _tokenizer()
    vocab = sp.get_piece_size()
    table = [sp.piece_to_id("<en>")] + sp.encode(SENTENCE)
    assert len(table) == 5, table

    folder = out / "nemotron"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "tokenizer.model").write_bytes(proto)
    _save_encoder(_encoder(vocab, table), folder)
    onnx.save(_decoder_joint(vocab), str(folder / "decoder_joint.onnx"))

    # The two-grain graph as the program would carry it: the same network, its weights left
    # in encoder.onnx.data of the model folder.
    stored = onnx.load(str(folder / "encoder.onnx"), load_external_data=False)
    stored.producer_name = "onnx.quantize"
    stored.producer_version = "0.1.0"
    batch2 = out / "nemotron-batch2"
    batch2.mkdir(parents=True, exist_ok=True)
    graph_bytes = stored.SerializeToString()
    (batch2 / "encoder_batch2.onnx").write_bytes(graph_bytes)
    (batch2 / "digests.json").write_text(json.dumps({
        "export": hashlib.sha256((folder / "encoder.onnx").read_bytes()).hexdigest(),
        "graph": hashlib.sha256(graph_bytes).hexdigest(),
    }))

    # The multilingual export, which the streaming loop refuses.
    multi = out / "nemotron-multilingual"
    multi.mkdir(parents=True, exist_ok=True)
    prompt = helper.make_tensor_value_info("prompt_index", TensorProto.INT64, ["B"])
    _save_encoder(_encoder(vocab, table, [prompt]), multi)
    shutil.copy(folder / "decoder_joint.onnx", multi / "decoder_joint.onnx")
    (multi / "tokenizer.model").write_bytes(proto)

    # The real model's sizes (24 layers, caches of 70 and 8, width 1024) for the benchmarks.
    full = out / "nemotron-full"
    full.mkdir(parents=True, exist_ok=True)
    (full / "tokenizer.model").write_bytes(proto)
    _save_encoder(_encoder(vocab, table, layers=24, channel_cache=70, width=1024, time_cache=8), full)
    onnx.save(_decoder_joint(vocab, width=1024), str(full / "decoder_joint.onnx"))

    (out / "nemotron-facts.json").write_text(json.dumps({
        "vocab_size": vocab, "table": table, "sentence": SENTENCE,
        "layers": LAYERS, "channel_cache": CHANNEL_CACHE, "width": WIDTH, "time_cache": TIME_CACHE,
    }))
