"""Tiny stand-ins for the multilingual token-and-duration transducer: an encoder, a
decoder-joint network, a feature preprocessor (nemo128.onnx) and vocab.txt, with exactly the
input and output names, element types and ranks of the real export.

The encoder is predictable: it keeps every eighth feature frame and calls it speech when the
frame's mean over the mel bands is above zero (normalised features put loud frames above
their row's mean; digital silence gives all zeros). Speech frames spell out a fixed sentence,
one token each, in order; all other frames are blank. Each encoder frame is a one-hot token
score followed by a one-hot duration score (always 1), and the decoder-joint hands the frame
back as its logits, so the decoded text is exactly the sentence for any clip with enough
speech and empty for silence. The preprocessor turns each 160-sample hop into log mean |x|
plus 6 in all 128 bands, which the same encoder reads the same way.
"""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

PIECES = ["<unk>", "\u2581hello", ",", "\u2581world", "\u2581from", "\u2581velto", ".", "<en>",
          "\u2581the", "\u2581cat", "'s", "\u2581a", "2", "\u2581new", "York", "<blk>"]
VOCAB = len(PIECES)          # blank is the last id
BLANK = VOCAB - 1
DURATIONS = 5
D = VOCAB + DURATIONS        # encoder width: token scores then duration scores
SENTENCE = [1, 2, 3, 7, 4, 5, 6]  # "hello, world from velto." (the language tag is dropped)
HIDDEN = 640


def _c(name, value, dtype):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(np.array(value, dtype=dtype), name))


def _save(nodes, name, inputs, outputs, inits, path):
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto-tiny")
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def _frame_table():
    # Rows 0..len-1: the sentence's tokens; the last row: blank. Every row has duration 1.
    rows = np.zeros([len(SENTENCE) + 1, D], dtype=np.float32)
    for i, tok in enumerate(SENTENCE + [BLANK]):
        rows[i, tok] = 1.0
        rows[i, VOCAB + 1] = 1.0
    return rows


def _encoder(path, extra_length=0):
    inputs = [helper.make_tensor_value_info("audio_signal", TensorProto.FLOAT, ["B", 128, "F"]),
              helper.make_tensor_value_info("length", TensorProto.INT64, ["B"])]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, ["B", D, "T"]),
               helper.make_tensor_value_info("encoded_lengths", TensorProto.INT64, ["B"])]
    inits = [numpy_helper.from_array(_frame_table(), "frame_table")]
    L = len(SENTENCE)
    nodes = [
        _c("s0", [0], np.int64), _c("big", [1 << 30], np.int64), _c("ax2", [2], np.int64), _c("step8", [8], np.int64),
        _c("zerof", 0.0, np.float32), _c("onef", 1.0, np.float32), _c("Lf", float(L), np.float32),
        _c("zero_i", 0, np.int64), _c("one_axis", 1, np.int64), _c("extra", extra_length, np.int64),
        helper.make_node("Slice", ["audio_signal", "s0", "big", "ax2", "step8"], ["sub"]),      # [B,128,T]
        helper.make_node("ReduceMean", ["sub"], ["energy"], axes=[1], keepdims=0),            # [B,T]
        helper.make_node("Greater", ["energy", "zerof"], ["speech"]),
        helper.make_node("Cast", ["speech"], ["speechf"], to=TensorProto.FLOAT),
        helper.make_node("CumSum", ["speechf", "one_axis"], ["count"]),
        helper.make_node("Sub", ["count", "onef"], ["idx"]),
        helper.make_node("Min", ["idx", "Lf"], ["idx_c"]),
        helper.make_node("Where", ["speech", "idx_c", "Lf"], ["rowf"]),
        helper.make_node("Cast", ["rowf"], ["row"], to=TensorProto.INT64),                    # [B,T]
        helper.make_node("Gather", ["frame_table", "row"], ["frames"], axis=0),               # [B,T,D]
        helper.make_node("Transpose", ["frames"], ["outputs"], perm=[0, 2, 1]),                # [B,D,T]
        helper.make_node("Shape", ["energy"], ["e_shape"]),
        helper.make_node("Gather", ["e_shape", "one_axis"], ["t_len"], axis=0),               # scalar T
        helper.make_node("Add", ["t_len", "extra"], ["t_claimed"]),
        # One length per entry; `length` only lends its shape.
        helper.make_node("Mul", ["length", "zero_i"], ["length0"]),
        helper.make_node("Add", ["length0", "t_claimed"], ["encoded_lengths"]),
    ]
    _save(nodes, "tdt_encoder", inputs, outputs, inits, path)

def _decoder_joint(path):
    inputs = [helper.make_tensor_value_info("encoder_outputs", TensorProto.FLOAT, [1, D, 1]),
              helper.make_tensor_value_info("targets", TensorProto.INT32, [1, 1]),
              helper.make_tensor_value_info("target_length", TensorProto.INT32, [1]),
              helper.make_tensor_value_info("input_states_1", TensorProto.FLOAT, [2, 1, HIDDEN]),
              helper.make_tensor_value_info("input_states_2", TensorProto.FLOAT, [2, 1, HIDDEN])]
    outputs = [helper.make_tensor_value_info("outputs", TensorProto.FLOAT, [1, 1, 1, D]),
               helper.make_tensor_value_info("prednet_lengths", TensorProto.INT32, [1]),
               helper.make_tensor_value_info("output_states_1", TensorProto.FLOAT, [2, 1, HIDDEN]),
               helper.make_tensor_value_info("output_states_2", TensorProto.FLOAT, [2, 1, HIDDEN])]
    # Logits are the frame, except that a frame whose token was just fed back scores blank:
    # a decoder that stays on the frame after an emission then moves on.
    blank_boost = np.zeros([D], dtype=np.float32)
    blank_boost[BLANK] = 2.0
    nodes = [
        _c("shape4", [1, 1, 1, D], np.int64), _c("depth", [D], np.int64), _c("onoff", [0.0, 1.0], np.float32),
        _c("boost", blank_boost, np.float32),
        helper.make_node("Reshape", ["encoder_outputs", "shape4"], ["frame4"]),
        helper.make_node("Cast", ["targets"], ["targets64"], to=TensorProto.INT64),
        helper.make_node("OneHot", ["targets64", "depth", "onoff"], ["target_hot"]),        # [1,1,D]
        helper.make_node("Reshape", ["target_hot", "shape4"], ["target4"]),
        helper.make_node("Mul", ["frame4", "target4"], ["same"]),
        helper.make_node("ReduceSum", ["same"], ["repeat"], keepdims=1),                    # [1,1,1,1]
        helper.make_node("Mul", ["repeat", "boost"], ["extra_blank"]),
        helper.make_node("Add", ["frame4", "extra_blank"], ["outputs"]),
        helper.make_node("Identity", ["target_length"], ["prednet_lengths"]),
        # The states count the tokens fed back (state 1) and the emissions (state 2).
        helper.make_node("Cast", ["targets"], ["targetf"], to=TensorProto.FLOAT),
        helper.make_node("Add", ["input_states_1", "targetf"], ["output_states_1"]),
        _c("onef", 1.0, np.float32),
        helper.make_node("Add", ["input_states_2", "onef"], ["output_states_2"]),
    ]
    _save(nodes, "tdt_decoder_joint", inputs, outputs, [], path)


def _preprocessor(path):
    inputs = [helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["B", "N"]),
              helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["B"])]
    outputs = [helper.make_tensor_value_info("features", TensorProto.FLOAT, ["B", 128, "F"]),
               helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["B"])]
    nodes = [
        _c("ax1", [1], np.int64), _c("eps", 1e-5, np.float32), _c("six", 6.0, np.float32),
        _c("ones", np.ones([1, 128, 1], dtype=np.float32), np.float32), _c("hop", 160, np.int64),
        _c("onei", 1, np.int64),
        helper.make_node("Abs", ["waveforms"], ["mag"]),
        helper.make_node("Unsqueeze", ["mag", "ax1"], ["mag3"]),                                # [B,1,N]
        helper.make_node("AveragePool", ["mag3"], ["pooled"], kernel_shape=[160], strides=[160], ceil_mode=1),
        helper.make_node("Add", ["pooled", "eps"], ["pooled_e"]),
        helper.make_node("Log", ["pooled_e"], ["logmag"]),
        helper.make_node("Add", ["logmag", "six"], ["level"]),                                  # [B,1,F]
        helper.make_node("Mul", ["level", "ones"], ["features"]),                              # [B,128,F]
        helper.make_node("Div", ["waveforms_lens", "hop"], ["whole"]),
        helper.make_node("Add", ["whole", "onei"], ["features_lens"]),
    ]
    _save(nodes, "nemo128", inputs, outputs, [], path)


def _rename(graph, old, new):
    for node in graph.node:
        node.input[:] = [new if n == old else n for n in node.input]
        node.output[:] = [new if n == old else n for n in node.output]
    for value in list(graph.input) + list(graph.output):
        if value.name == old:
            value.name = new


def generate(out):
    folder = out / "tdt"
    folder.mkdir(parents=True, exist_ok=True)
    _encoder(folder / "encoder-model.int8.onnx")
    _decoder_joint(folder / "decoder_joint-model.int8.onnx")
    _preprocessor(folder / "nemo128.onnx")
    with open(folder / "vocab.txt", "w", encoding="utf-8") as f:
        for i, piece in enumerate(PIECES):
            f.write(f"{piece} {i}\n")
    # Broken variants for the runners' error paths: a tensor renamed in one graph.
    for variant, graph, old, new in (("tdt-bad-preprocessor", "nemo128.onnx", "features", "feats"),
                                     ("tdt-no-states", "decoder_joint-model.int8.onnx", "input_states_1", "h_in"),
                                     ("tdt-bad-encoder", "encoder-model.int8.onnx", "outputs", "encoded")):
        target = out / variant
        target.mkdir(parents=True, exist_ok=True)
        for name in ("encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"):
            (target / name).write_bytes((folder / name).read_bytes())
        model = onnx.load(str(folder / graph))
        _rename(model.graph, old, new)
        onnx.checker.check_model(model)
        onnx.save(model, str(target / graph))
    # The same model with an encoder that claims more frames than it returns.
    overlong = out / "tdt-overlong"
    overlong.mkdir(parents=True, exist_ok=True)
    _encoder(overlong / "encoder-model.int8.onnx", extra_length=40)
    for name in ("decoder_joint-model.int8.onnx", "nemo128.onnx", "vocab.txt"):
        (overlong / name).write_bytes((folder / name).read_bytes())
