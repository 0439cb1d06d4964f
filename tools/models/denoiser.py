"""Stand-ins for the streaming GTCRN denoiser: the same inputs and outputs (mix, conv_cache,
tra_cache, inter_cache -> enh, conv_cache_out, tra_cache_out, inter_cache_out) with the
shapes the capture code expects.

- denoiser_identity.onnx hands every input back unchanged, so a whole capture chain through
  it reproduces its input and can be checked exactly.
- denoiser_fail_loud.onnx is the same, except that a frame whose spectrum holds a value
  above 1000 in magnitude makes inference fail (a reshape to an impossible shape), so tests
  can make a chosen frame fail.
- denoiser_short_enh.onnx answers an "enh" of 512 values instead of 514.

Run as a program (`denoiser.py OUT.onnx`) it writes the denoiser the build embeds by default:
a classical single-channel noise suppressor with the same interface. Per bin it tracks the
noise power by minima-controlled recursive averaging (MCRA, Cohen and Berdugo 2001), takes
the a-priori SNR by the decision-directed rule (Ephraim and Malah 1984) and applies a Wiener
gain with a floor. Its state lives in "conv_cache" (see STATE); the rest of that cache and
the two other caches pass through unchanged. Fresh caches (all zero) start with no noise
estimate, so speech that starts at once passes; the estimate settles within about a second."""
import json
import pathlib
import sys

import onnx
from onnx import TensorProto, helper

SHAPES = {
    "mix": [1, 257, 1, 2],
    "conv_cache": [2, 1, 16, 16, 33],
    "tra_cache": [2, 3, 1, 1, 16],
    "inter_cache": [2, 1, 33, 16],
}
OUT = {"mix": "enh", "conv_cache": "conv_cache_out", "tra_cache": "tra_cache_out", "inter_cache": "inter_cache_out"}


def _io():
    ins = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in SHAPES.items()]
    return ins


def _save(nodes, outputs, name, out, inits=()):
    graph = helper.make_graph(nodes, name, _io(), outputs, initializer=list(inits))
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, out / f"{name}.onnx")


def _cache_passthrough():
    nodes, outs = [], []
    for n in ("conv_cache", "tra_cache", "inter_cache"):
        nodes.append(helper.make_node("Identity", [n], [OUT[n]]))
        outs.append(helper.make_tensor_value_info(OUT[n], TensorProto.FLOAT, SHAPES[n]))
    return nodes, outs


def generate(out):
    nodes, outs = _cache_passthrough()
    _save([helper.make_node("Identity", ["mix"], ["enh"])] + nodes,
          [helper.make_tensor_value_info("enh", TensorProto.FLOAT, SHAPES["mix"])] + outs,
          "denoiser_identity", out)

    # enh = Reshape(mix, [1, 257, 1, 2 + loud]) where loud = max|mix| > 1000.
    inits = [
        helper.make_tensor("base_shape", TensorProto.INT64, [4], [1, 257, 1, 2]),
        helper.make_tensor("bump", TensorProto.INT64, [4], [0, 0, 0, 1]),
        helper.make_tensor("limit", TensorProto.FLOAT, [], [1000.0]),
    ]
    nodes, outs = _cache_passthrough()
    fail = [
        helper.make_node("Abs", ["mix"], ["abs"]),
        helper.make_node("ReduceMax", ["abs"], ["peak"], keepdims=0),
        helper.make_node("Greater", ["peak", "limit"], ["loud"]),
        helper.make_node("Cast", ["loud"], ["loud_i"], to=TensorProto.INT64),
        helper.make_node("Mul", ["bump", "loud_i"], ["extra"]),
        helper.make_node("Add", ["base_shape", "extra"], ["shape"]),
        helper.make_node("Reshape", ["mix", "shape"], ["enh"]),
    ]
    _save(fail + nodes, [helper.make_tensor_value_info("enh", TensorProto.FLOAT, [None, None, None, None])] + outs,
          "denoiser_fail_loud", out, inits)

    inits = [
        helper.make_tensor("flat", TensorProto.INT64, [1], [-1]),
        helper.make_tensor("start", TensorProto.INT64, [1], [0]),
        helper.make_tensor("end", TensorProto.INT64, [1], [512]),
    ]
    nodes, outs = _cache_passthrough()
    short = [
        helper.make_node("Reshape", ["mix", "flat"], ["mix_flat"]),
        helper.make_node("Slice", ["mix_flat", "start", "end"], ["enh"]),
    ]
    _save(short + nodes, [helper.make_tensor_value_info("enh", TensorProto.FLOAT, [512])] + outs,
          "denoiser_short_enh", out, inits)


# The suppressor's parameters, one frame every 16 ms at 16 kHz (257 bins).
PARAMS = {
    "alpha_s": 0.7,       # smoothing of the power that the minimum tracks
    "window": 62,         # frames per minimum-search sub-window (about 1 s)
    "delta": 5.0,         # power over minimum above which a bin holds speech
    "alpha_p": 0.2,       # smoothing of the speech-presence probability
    "alpha_d": 0.95,      # noise smoothing while no speech is present
    "alpha_dd": 0.95,     # decision-directed weight of the previous frame
    "xi_min_db": -25.0,   # a-priori SNR floor
    "gain_min_db": -40.0,  # gain floor
    "eps": 1e-10,         # power floor, keeps the divisions finite
}
BINS = 257
# Per-bin state, in this order, at the start of the flattened "conv_cache"; then the frame
# counter (0 after a reset, then 1 … window, cycling).
STATE = ("noise", "smoothed", "minimum", "minimum_tmp", "presence", "prev_speech_power")
CONV_VALUES = 2 * 1 * 16 * 16 * 33


def _const(name, value, dtype=TensorProto.FLOAT, dims=()):
    values = value if isinstance(value, list) else [value]
    return helper.make_tensor(name, dtype, list(dims), values)


def classical_model(params=PARAMS):
    p = dict(params)
    eps = p["eps"]
    xi_min = 10.0 ** (p["xi_min_db"] / 10.0)
    gain_min = 10.0 ** (p["gain_min_db"] / 20.0)
    f = TensorProto.FLOAT
    i64 = TensorProto.INT64
    inits = [
        _const("shape_bins2", [BINS, 2], i64, [2]),
        _const("shape_flat", [-1], i64, [1]),
        _const("shape_gain", [1, BINS, 1, 1], i64, [4]),
        _const("shape_conv", list(SHAPES["conv_cache"]), i64, [5]),
        _const("idx0", 0, i64), _const("idx1", 1, i64),
        _const("pad_edges", [1, 1], i64, [2]),
        _const("zero", 0.0), _const("one", 1.0),
        _const("quarter", 0.25), _const("half", 0.5),
        _const("alpha_s", p["alpha_s"]), _const("one_minus_alpha_s", 1.0 - p["alpha_s"]),
        _const("window", float(p["window"])),
        _const("delta", p["delta"]), _const("eps", eps),
        _const("alpha_p", p["alpha_p"]), _const("one_minus_alpha_p", 1.0 - p["alpha_p"]),
        _const("alpha_d", p["alpha_d"]), _const("one_minus_alpha_d", 1.0 - p["alpha_d"]),
        _const("alpha_dd", p["alpha_dd"]), _const("one_minus_alpha_dd", 1.0 - p["alpha_dd"]),
        _const("xi_min", xi_min), _const("gain_min", gain_min),
    ]
    for n, (a, b) in {"s0": (0, 257), "s1": (1, 258), "s2": (2, 259)}.items():
        inits += [_const(n + "_start", [a], i64, [1]), _const(n + "_end", [b], i64, [1])]
    state_end = len(STATE) * BINS
    for k, name in enumerate(STATE):
        inits += [_const(name + "_start", [k * BINS], i64, [1]), _const(name + "_end", [(k + 1) * BINS], i64, [1])]
    inits += [_const("count_start", [state_end], i64, [1]), _const("count_end", [state_end + 1], i64, [1]),
              _const("rest_start", [state_end + 1], i64, [1]), _const("rest_end", [CONV_VALUES], i64, [1])]

    n = helper.make_node
    nodes = [
        # |Y|^2 per bin.
        n("Reshape", ["mix", "shape_bins2"], ["bins"]),
        n("Gather", ["bins", "idx0"], ["re"], axis=1),
        n("Gather", ["bins", "idx1"], ["im"], axis=1),
        n("Mul", ["re", "re"], ["re2"]), n("Mul", ["im", "im"], ["im2"]),
        n("Add", ["re2", "im2"], ["power"]),
        # The state out of the cache.
        n("Reshape", ["conv_cache", "shape_flat"], ["flat"]),
    ]
    for name in STATE + ("count", "rest"):
        nodes.append(n("Slice", ["flat", name + "_start", name + "_end"], ["old_" + name]))
    nodes += [
        n("Equal", ["old_count", "zero"], ["first"]),
        # Counter 1 … window after the first frame; the minimum search restarts when it wraps.
        n("Mod", ["old_count", "window"], ["count_mod"], fmod=1),
        n("Add", ["count_mod", "one"], ["new_count"]),
        n("Equal", ["new_count", "window"], ["restart"]),
        # Power smoothed over neighbouring bins (0.25, 0.5, 0.25, edges repeated), then in time.
        n("Pad", ["power", "pad_edges"], ["padded"], mode="edge"),
        n("Slice", ["padded", "s0_start", "s0_end"], ["left"]),
        n("Slice", ["padded", "s1_start", "s1_end"], ["mid"]),
        n("Slice", ["padded", "s2_start", "s2_end"], ["right"]),
        n("Add", ["left", "right"], ["sides"]), n("Mul", ["sides", "quarter"], ["sides_w"]),
        n("Mul", ["mid", "half"], ["mid_w"]), n("Add", ["sides_w", "mid_w"], ["freq_smoothed"]),
        n("Mul", ["old_smoothed", "alpha_s"], ["sm_a"]), n("Mul", ["freq_smoothed", "one_minus_alpha_s"], ["sm_b"]),
        n("Add", ["sm_a", "sm_b"], ["sm_rec"]),
        n("Where", ["first", "freq_smoothed", "sm_rec"], ["new_smoothed"]),
        # Minimum tracking in two sub-windows.
        n("Min", ["old_minimum", "new_smoothed"], ["min_rec"]),
        n("Where", ["first", "new_smoothed", "min_rec"], ["min_run"]),
        n("Min", ["old_minimum_tmp", "new_smoothed"], ["tmp_rec"]),
        n("Where", ["first", "new_smoothed", "tmp_rec"], ["tmp_run"]),
        n("Min", ["tmp_run", "new_smoothed"], ["min_restart"]),
        n("Where", ["restart", "min_restart", "min_run"], ["new_minimum"]),
        n("Where", ["restart", "new_smoothed", "tmp_run"], ["new_minimum_tmp"]),
        # Speech presence: smoothed power well above its minimum.
        n("Max", ["new_minimum", "eps"], ["min_floor"]),
        n("Mul", ["min_floor", "delta"], ["threshold"]),
        n("Greater", ["new_smoothed", "threshold"], ["speech_b"]),
        n("Cast", ["speech_b"], ["speech"], to=f),
        n("Mul", ["old_presence", "alpha_p"], ["pr_a"]), n("Mul", ["speech", "one_minus_alpha_p"], ["pr_b"]),
        n("Add", ["pr_a", "pr_b"], ["new_presence"]),
        # Noise: recursive average whose speed falls as speech becomes likely.
        n("Mul", ["new_presence", "one_minus_alpha_d"], ["ad_b"]), n("Add", ["ad_b", "alpha_d"], ["alpha_noise"]),
        n("Sub", ["one", "alpha_noise"], ["one_minus_alpha_noise"]),
        n("Mul", ["old_noise", "alpha_noise"], ["nz_a"]), n("Mul", ["power", "one_minus_alpha_noise"], ["nz_b"]),
        n("Add", ["nz_a", "nz_b"], ["new_noise"]),
        # Decision-directed a-priori SNR and the Wiener gain with its floor.
        n("Add", ["new_noise", "eps"], ["noise_floor"]),
        n("Div", ["power", "noise_floor"], ["post_snr"]),
        n("Sub", ["post_snr", "one"], ["post_m1"]), n("Relu", ["post_m1"], ["ml_snr"]),
        # A fresh start takes the first frame as speech, so a word that starts at once keeps its onset.
        n("Where", ["first", "power", "old_prev_speech_power"], ["prev_speech_power"]),
        n("Div", ["prev_speech_power", "noise_floor"], ["prev_snr"]),
        n("Mul", ["prev_snr", "alpha_dd"], ["xi_a"]), n("Mul", ["ml_snr", "one_minus_alpha_dd"], ["xi_b"]),
        n("Add", ["xi_a", "xi_b"], ["xi_raw"]), n("Max", ["xi_raw", "xi_min"], ["xi"]),
        n("Add", ["xi", "one"], ["xi_p1"]), n("Div", ["xi", "xi_p1"], ["wiener"]),
        n("Max", ["wiener", "gain_min"], ["gain"]),
        n("Mul", ["gain", "gain"], ["gain2"]), n("Mul", ["gain2", "power"], ["new_prev_speech_power"]),
        # Enhanced bins and the state back into the cache.
        n("Reshape", ["gain", "shape_gain"], ["gain4"]),
        n("Mul", ["mix", "gain4"], ["enh"]),
        n("Concat", ["new_" + s for s in STATE] + ["new_count", "old_rest"], ["new_flat"], axis=0),
        n("Reshape", ["new_flat", "shape_conv"], ["conv_cache_out"]),
        n("Identity", ["tra_cache"], ["tra_cache_out"]),
        n("Identity", ["inter_cache"], ["inter_cache_out"]),
    ]
    outs = [helper.make_tensor_value_info("enh", f, SHAPES["mix"])]
    outs += [helper.make_tensor_value_info(OUT[k], f, SHAPES[k]) for k in ("conv_cache", "tra_cache", "inter_cache")]
    graph = helper.make_graph(nodes, "velto_classical_denoiser", _io(), outs, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto")
    model.ir_version = 8
    meta = {
        "generator": "tools/models/denoiser.py",
        "algorithm": "MCRA noise estimate, decision-directed a-priori SNR, Wiener gain with floor",
        "parameters": json.dumps(p, sort_keys=True),
        "sample_rate": "16000", "n_fft": "512", "hop_length": "256", "window_length": "512",
        "window_type": "sqrt-hann",
    }
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, v
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    target = pathlib.Path(sys.argv[1])
    target.parent.mkdir(parents=True, exist_ok=True)
    onnx.save(classical_model(), target)
