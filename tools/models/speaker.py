"""Speaker models with the interfaces the speaker loaders check.

Run as a program (`speaker.py segmenter OUT.onnx` or `speaker.py encoder OUT.onnx`) it writes
a model the build embeds by default in place of a published network:

- The segmenter reads one f32 waveform [1, 1, 160000] ("input_values") and answers powerset
  logits [1, 589, 7] ("logits"), one frame every 270 samples. Each frame's power is taken over
  990 samples centred on the frame; a frame is speech of one speaker (class 1) when its level
  stands 15 dB above the quietest stretch of the window (the tracked noise floor, smoothed
  over nine frames) and above -55 dBFS, and silence (class 0) otherwise. It never reports a
  second speaker or overlap: telling voices apart is the embeddings' job.
- The encoder reads mean-normalised log-mel frames [1, T, 80] ("feats") and answers one
  256-value vector ("embs"). It pools statistics of the frames that survive the per-clip
  normalisation (the spread of each band, the spread of its changes, its peaks and the
  correlation of neighbouring bands), centres each group across the bands, gives the groups
  equal weight, and maps the 319 values through a fixed random projection (a seeded Gaussian
  matrix, which keeps angles between vectors: Johnson and Lindenstrauss) to 256 values.

`generate(out)` writes both, as "speaker_segmenter.onnx" and "speaker_encoder.onnx", the
variants the loader tests refuse or accept, and synthetic conversations of espeak-ng voices
(speakers/<name>.f32, 16 kHz mono float32, with a <name>.json of the reference turns) for the
diarization quality test and benchmark: turns of 2 to 8 s, pauses of 0.3 to 1 s."""
import json
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import speech  # noqa: E402  (its espeak-ng clips, resampled to 16 kHz)

WINDOW = 160000
FRAMES = 589
CLASSES = 7
MEL = 80
DIM = 256
F = TensorProto.FLOAT


def _model(nodes, inputs, outputs, name, inits=()):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)],
                              producer_name="velto tools/models/speaker.py")
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def _const(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.asarray(values, dtype=dtype), name)


def segmenter_model(input_shape=(1, 1, WINDOW)):
    inits = [
        _const("starts", [495], np.int64), _const("ends", [WINDOW], np.int64), _const("axes", [2], np.int64),
        _const("pads", [0, 0, 0, 0, 0, 495], np.int64),
        _const("tiny", 1e-10), _const("db", 10.0 / np.log(10.0)), _const("margin", 15.0), _const("lowest", -55.0),
        _const("scale", 1.0 / 3.0), _const("other", -20.0),
    ]
    nodes = [
        helper.make_node("Mul", ["input_values", "input_values"], ["sq"]),
        helper.make_node("Slice", ["sq", "starts", "ends", "axes"], ["late"]),
        helper.make_node("Pad", ["late", "pads"], ["centred"]),
        helper.make_node("AveragePool", ["centred"], ["power"], kernel_shape=[990], strides=[270]),
        helper.make_node("Add", ["power", "tiny"], ["power_t"]),
        helper.make_node("Log", ["power_t"], ["ln"]),
        helper.make_node("Mul", ["ln", "db"], ["level"]),
        helper.make_node("AveragePool", ["level"], ["smooth"], kernel_shape=[9], strides=[1], pads=[4, 4],
                         count_include_pad=0),
        helper.make_node("ReduceMin", ["smooth"], ["floor"], axes=[2], keepdims=1),
        helper.make_node("Add", ["floor", "margin"], ["above_floor"]),
        helper.make_node("Max", ["above_floor", "lowest"], ["threshold"]),
        helper.make_node("Sub", ["level", "threshold"], ["over"]),
        helper.make_node("Mul", ["over", "scale"], ["speech"]),
        helper.make_node("Neg", ["speech"], ["silence"]),
        helper.make_node("Mul", ["speech", "tiny"], ["zero"]),
        helper.make_node("Add", ["zero", "other"], ["rest"]),
        helper.make_node("Concat", ["silence", "speech", "rest", "rest", "rest", "rest", "rest"], ["by_class"], axis=1),
        helper.make_node("Transpose", ["by_class"], ["logits"], perm=[0, 2, 1]),
    ]
    frames = FRAMES if input_shape[-1] == WINDOW else None
    return _model(nodes, [helper.make_tensor_value_info("input_values", F, list(input_shape))],
                  [helper.make_tensor_value_info("logits", F, [1, frames, CLASSES])], "speaker_segmenter", inits)


def _band_stats(x, prefix, nodes):
    """Log spread of each band of x [1, T, B] over time, centred across the bands."""
    nodes += [
        helper.make_node("ReduceMean", [x], [f"{prefix}_mean"], axes=[1], keepdims=1),
        helper.make_node("Sub", [x, f"{prefix}_mean"], [f"{prefix}_c"]),
        helper.make_node("Mul", [f"{prefix}_c", f"{prefix}_c"], [f"{prefix}_sq"]),
        helper.make_node("ReduceMean", [f"{prefix}_sq"], [f"{prefix}_var"], axes=[1], keepdims=0),
        helper.make_node("Add", [f"{prefix}_var", "eps"], [f"{prefix}_var_e"]),
        helper.make_node("Log", [f"{prefix}_var_e"], [f"{prefix}_log"]),
    ]
    return f"{prefix}_log", f"{prefix}_c", f"{prefix}_var_e"


def _centre_and_weigh(v, prefix, nodes):
    nodes += [
        helper.make_node("ReduceMean", [v], [f"{prefix}_m"], axes=[1], keepdims=1),
        helper.make_node("Sub", [v, f"{prefix}_m"], [f"{prefix}_z"]),
        helper.make_node("ReduceL2", [f"{prefix}_z"], [f"{prefix}_n"], axes=[1], keepdims=1),
        helper.make_node("Add", [f"{prefix}_n", "eps"], [f"{prefix}_ne"]),
        helper.make_node("Div", [f"{prefix}_z", f"{prefix}_ne"], [f"{prefix}_w"]),
    ]
    return f"{prefix}_w"


def encoder_model(input_shape=(1, None, MEL), out_dim=DIM, out_decl=None, mel_first=False, seed=1234):
    rng = np.random.default_rng(seed)
    stats = MEL * 3 + (MEL - 1)
    projection = rng.standard_normal((stats, out_dim)).astype(np.float32) / np.sqrt(out_dim)
    inits = [
        _const("eps", 1e-6), _const("projection", projection),
        _const("d_lo_s", [0], np.int64), _const("d_lo_e", [-2], np.int64),
        _const("d_hi_s", [2], np.int64), _const("d_hi_e", [2 ** 62], np.int64), _const("t_axis", [1], np.int64),
        _const("b_lo_s", [0], np.int64), _const("b_lo_e", [MEL - 1], np.int64),
        _const("b_hi_s", [1], np.int64), _const("b_hi_e", [MEL], np.int64), _const("b_axis", [2], np.int64),
    ]
    nodes = []
    x = "feats"
    if mel_first:
        nodes.append(helper.make_node("Transpose", ["feats"], ["frames"], perm=[0, 2, 1]))
        x = "frames"
    # Three copies in time, so that even one frame has changes to measure.
    nodes.append(helper.make_node("Concat", [x, x, x], ["x3"], axis=1))
    spread, centred, var = _band_stats("x3", "a", nodes)
    nodes += [
        helper.make_node("Slice", ["x3", "d_hi_s", "d_hi_e", "t_axis"], ["later"]),
        helper.make_node("Slice", ["x3", "d_lo_s", "d_lo_e", "t_axis"], ["earlier"]),
        helper.make_node("Sub", ["later", "earlier"], ["delta"]),
    ]
    dspread, _, _ = _band_stats("delta", "d", nodes)
    nodes += [
        helper.make_node("ReduceMax", [centred], ["peak"], axes=[1], keepdims=0),
        helper.make_node("Sqrt", [var], ["std"]),
        helper.make_node("Div", ["peak", "std"], ["peak_n"]),
        helper.make_node("Slice", [centred, "b_lo_s", "b_lo_e", "b_axis"], ["lo_band"]),
        helper.make_node("Slice", [centred, "b_hi_s", "b_hi_e", "b_axis"], ["hi_band"]),
        helper.make_node("Mul", ["lo_band", "hi_band"], ["co"]),
        helper.make_node("ReduceMean", ["co"], ["cov"], axes=[1], keepdims=0),
        helper.make_node("Unsqueeze", ["std", "t_axis"], ["std3"]),
        helper.make_node("Slice", ["std3", "b_lo_s", "b_lo_e", "b_axis"], ["std_lo3"]),
        helper.make_node("Slice", ["std3", "b_hi_s", "b_hi_e", "b_axis"], ["std_hi3"]),
        helper.make_node("Mul", ["std_lo3", "std_hi3"], ["std_pair3"]),
        helper.make_node("Squeeze", ["std_pair3", "t_axis"], ["std_pair"]),
        helper.make_node("Div", ["cov", "std_pair"], ["corr"]),
    ]
    groups = [_centre_and_weigh(v, p, nodes) for v, p in ((spread, "ga"), (dspread, "gd"), ("peak_n", "gp"), ("corr", "gc"))]
    nodes.append(helper.make_node("Concat", groups, ["pooled"], axis=1))
    if out_decl:
        # A length the runtime only learns when it runs: the values pass through a gather whose
        # indices come from NonZero, so no shape inference can pin the last axis.
        inits += [_const("ones", np.ones(out_dim, dtype=np.float32)), _const("zeros", np.zeros(out_dim, dtype=np.float32))]
        nodes += [
            helper.make_node("ReduceMax", ["feats"], ["any"], keepdims=0),
            helper.make_node("Mul", ["any", "zeros"], ["nothing"]),
            helper.make_node("Add", ["nothing", "ones"], ["keep"]),
            helper.make_node("MatMul", ["pooled", "projection"], ["raw"]),
            helper.make_node("NonZero", ["keep"], ["where"]),
            helper.make_node("Squeeze", ["where", "d_lo_s"], ["index"]),
            helper.make_node("Gather", ["raw", "index"], ["embs"], axis=1),
        ]
    else:
        nodes.append(helper.make_node("MatMul", ["pooled", "projection"], ["embs"]))
    return _model(nodes, [helper.make_tensor_value_info("feats", F, list(input_shape))],
                  [helper.make_tensor_value_info("embs", F, out_decl if out_decl else [1, out_dim])], "speaker_encoder", inits)


def _simple(inputs, outputs, name, nodes, inits=()):
    return _model(nodes, inputs, outputs, name, inits)


def generate(out):
    out = pathlib.Path(out)
    onnx.save(segmenter_model(), out / "speaker_segmenter.onnx")
    onnx.save(encoder_model(), out / "speaker_encoder.onnx")
    # Shapes the loaders accept or refuse.
    onnx.save(segmenter_model((None, 1, None)), out / "speaker_segmenter_dynamic.onnx")
    onnx.save(encoder_model((None, MEL, None), mel_first=True), out / "speaker_encoder_mel_first.onnx")
    onnx.save(encoder_model(out_dim=192), out / "speaker_encoder_192.onnx")
    onnx.save(encoder_model(out_dim=255, out_decl=[1, None]), out / "speaker_encoder_255.onnx")
    vi = helper.make_tensor_value_info
    for name, shape in (("speaker_segmenter_80000", [1, 1, 80000]), ("speaker_segmenter_rank2", [1, WINDOW])):
        onnx.save(_simple([vi("input_values", F, shape)], [vi("logits", F, shape)], name,
                          [helper.make_node("Identity", ["input_values"], ["logits"])]), out / f"{name}.onnx")
    onnx.save(_simple([vi("a", F, [1, 1, WINDOW]), vi("b", F, [1, 1, WINDOW])], [vi("logits", F, [1, 1, WINDOW])],
                      "two_inputs", [helper.make_node("Add", ["a", "b"], ["logits"])]), out / "speaker_two_inputs.onnx")
    onnx.save(_simple([vi("input_values", TensorProto.INT64, [1, 1, WINDOW])], [vi("logits", TensorProto.INT64, [1, 1, WINDOW])],
                      "int_input", [helper.make_node("Identity", ["input_values"], ["logits"])]), out / "speaker_int_input.onnx")
    onnx.save(_simple([vi("input_values", F, [1, 1, WINDOW])], [vi("x", F, [1, 1, WINDOW]), vi("y", F, [1, 1, WINDOW])],
                      "two_outputs", [helper.make_node("Identity", ["input_values"], ["x"]),
                                      helper.make_node("Identity", ["input_values"], ["y"])]), out / "speaker_two_outputs.onnx")
    onnx.save(_simple([vi("input_values", F, [1, 1, WINDOW])], [vi("logits", TensorProto.INT64, [1, 1, WINDOW])],
                      "int_output", [helper.make_node("Cast", ["input_values"], ["logits"], to=TensorProto.INT64)]),
              out / "speaker_int_output.onnx")
    for name, shape in (("speaker_encoder_ambiguous", [1, MEL, MEL]), ("speaker_encoder_no_mel", [1, 64, None]),
                        ("speaker_encoder_batch2", [2, None, MEL]), ("speaker_encoder_rank2", [None, MEL])):
        onnx.save(_simple([vi("feats", F, shape)], [vi("embs", F, shape)], name,
                          [helper.make_node("Identity", ["feats"], ["embs"])]), out / f"{name}.onnx")
    # Answers zeros: a vector with no length.
    zeros = [_const("zero", 0.0), _const("w", np.zeros((MEL, DIM)))]
    onnx.save(_simple([vi("feats", F, [1, None, MEL])], [vi("embs", F, [1, DIM])], "speaker_encoder_zero",
                      [helper.make_node("ReduceMean", ["feats"], ["m"], axes=[1], keepdims=0),
                       helper.make_node("MatMul", ["m", "w"], ["embs"])], zeros), out / "speaker_encoder_zero.onnx")
    conversations(out)


SENTENCES = [
    "the quarterly numbers look better than we expected", "can you send me the slides after the call",
    "I think we should move the launch to next month", "the customer asked for a second review of the contract",
    "let us meet again on thursday morning", "the new build fixed most of the crashes we saw last week",
    "we still need someone to own the migration plan", "please add the budget figures to the shared document",
    "the design team wants more time for the interviews", "I agree, but the deadline is fixed by the board",
    "who is taking notes for this meeting today", "the server costs went down after the change",
    "we could split the work between the two teams", "that sounds reasonable to me, let us try it",
    "the test results will be ready by the end of the day", "remember to book the room for the workshop",
]

# Voices: two distinct (a man's and a woman's), three, and two men close in pitch.
CONVERSATIONS = {
    "two_distinct": [("en-us", 50), ("en-us+f3", 60)],
    "three": [("en-us", 50), ("en-us+f3", 60), ("en-gb-scotland", 35)],
    "close": [("en-us", 50), ("en-gb", 42)],
}
RATE = 16000


def _speak(text, voice, pitch):
    return speech.speak(text, voice=voice, speed=160, pitch=pitch)


def conversation(voices, seed, turns=24):
    """Turns of 2 to 8 s (one to three sentences), pauses of 0.3 to 1 s, speakers taking turns."""
    rng = np.random.default_rng(seed)
    parts, reference, at, last = [np.zeros(RATE // 2)], [], RATE // 2, -1
    for _ in range(turns):
        who = int(rng.integers(len(voices)))
        while who == last:
            who = int(rng.integers(len(voices)))
        last = who
        speech = np.zeros(0)
        while len(speech) < 2 * RATE:
            text = SENTENCES[int(rng.integers(len(SENTENCES)))]
            piece = _speak(text, *voices[who])
            if len(speech) + len(piece) > 8 * RATE and len(speech) >= 2 * RATE:
                break
            speech = np.concatenate([speech, np.zeros(RATE // 10), piece]) if len(speech) else piece
        speech = speech[: 8 * RATE]
        reference.append({"start": at, "end": at + len(speech), "speaker": who})
        pause = int(rng.uniform(0.3, 1.0) * RATE)
        parts += [speech, np.zeros(pause)]
        at += len(speech) + pause
    return np.concatenate(parts).astype("<f4"), reference


def conversations(out):
    folder = pathlib.Path(out) / "speakers"
    folder.mkdir(parents=True, exist_ok=True)
    for k, (name, voices) in enumerate(CONVERSATIONS.items()):
        audio, reference = conversation(voices, seed=11 + k)
        audio.tofile(folder / f"{name}.f32")
        (folder / f"{name}.json").write_text(json.dumps({"speakers": len(voices), "turns": reference}))


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    onnx.save(segmenter_model() if kind == "segmenter" else encoder_model(), path)
