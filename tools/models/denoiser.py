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
a classical single-channel noise suppressor with the same interface. It works on the bands the
published network compresses its spectrum to (each bin up to 2 kHz, then 64 bands on the ERB
scale): per band the noise floor is the minimum of the smoothed power, tracked continuously (it
follows a falling level at once and a rising one slowly, as in Doblinger 1995 and Martin 2001),
and the gain is that of power subtraction of a multiple of that floor from the smoothed power
(Boll 1979, Berouti et al. 1979), with a floor. The capture chain mixes 30 % of its input back into what the model answers, so the model answers the spectrum that, so mixed,
carries the gain. Its state lives in "inter_cache" (see STATE); the two other caches pass
through unchanged. Fresh caches (all zero) pass their first frame and take it as the floor,
so speech that starts at once keeps its onset; the floor settles at the first pause.
The parameters were chosen on espeak-ng speech (clean, and over a quiet room floor) in white,
FFT-shaped pink, espeak-ng babble, hum-over-noise fan and click noise at 0, 5 and 10 dB, for
segmental SNR above speexdsp's and an intelligibility proxy (STOI) not lowered; the benchmark
scores them on other voices, real recordings and noises made another way
(bench/material/denoise_material.py). tools/denoiser_tuning.py, run by hand, searches them
again on a check set apart from both, beside speexdsp, and holds the learned estimator that
was tried in the suppressor's place."""
import json
import math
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


# The suppressor's parameters, one frame every 16 ms at 16 kHz.
PARAMS = {
    "alpha_s": 0.6,          # smoothing of the band power the gain and the floor follow
    "rise_db_per_s": 4.0,    # how fast the tracked minimum may rise towards a louder noise
    "k": 3.0,                # multiple of the floor subtracted from the smoothed power
    "gain_min_db": -14.0,    # floor of the gain the capture chain's output carries
    "dry_mix": 0.3,          # share of its input the capture chain mixes back into the model's output
    "eps": 1e-10,            # power floor, keeps the divisions finite in digital silence
}
BINS = 257
HOP_S = 256 / 16000


def erb_bands():
    """The band of each bin: the 65 bins up to 2 kHz one each, the 192 above in 64 bands evenly
    spaced on the ERB-rate scale (the layout the published network compresses its spectrum to)."""
    erb = [21.4 * math.log10(1 + 0.00437 * k * 8000 / 256) for k in range(BINS)]
    lo, hi = erb[65], erb[256] + 1e-9
    band = list(range(65)) + [65 + min(int((erb[k] - lo) / (hi - lo) * 64), 63) for k in range(65, BINS)]
    ids = sorted(set(band))
    return [ids.index(b) for b in band], len(ids)


BAND_OF_BIN, BANDS = erb_bands()
# "inter_cache" seen as 8 rows of WIDTH values, a value per band and unused room: the smoothed
# power, the tracked minimum already raised by a frame's rise, a marker that is 0 only in fresh
# caches; the other rows pass through.
STATE = ("smoothed", "minimum", "started")
WIDTH = 132
ROWS = 8
STARTED = 1e12  # above any band power, so that the first frame's floor is taken only once
assert BANDS <= WIDTH and ROWS * WIDTH == 2 * 1 * 33 * 16


def _const(name, value, dtype=TensorProto.FLOAT, dims=()):
    values = value if isinstance(value, list) else [value]
    return helper.make_tensor(name, dtype, list(dims), values)


def _row(name, value):
    """A constant as a whole [1, WIDTH] row, the shape of what it meets: the runtime's elementwise
    operators are quickest on operands of equal shape."""
    return _const(name, [value] * WIDTH, TensorProto.FLOAT, [1, WIDTH])


def classical_model(params=PARAMS):
    """Per band b and frame: P the mean power of its bins, S = alpha_s S' + (1 - alpha_s) P its
    smoothing, m = min(S, m') its tracked minimum (stored raised by a frame's rise), and the gain
    g = max(1 - k m / S, g_min). The answer is (g - dry) / (1 - dry) for every bin of the band,
    so the chain's mix of it with its input carries g: 1 - k m / (S (1 - dry)) held above its
    floor. Fresh caches hold m' = 0, which passes the first frame; its S then becomes the
    minimum, and the marker row keeps later frames from taking it again.
    Every operator costs the runtime about as much as the arithmetic of a whole frame, so the
    graph is kept short: the smoothing rides on the Gemm that gathers the bands (its previous
    value as the Gemm's addend), and the floor is a bound on the ratio before the affine step."""
    p = dict(params)
    f = TensorProto.FLOAT
    i64 = TensorProto.INT64
    dry = p["dry_mix"]
    gain_min = 10.0 ** (p["gain_min_db"] / 20.0)
    counts = [BAND_OF_BIN.count(b) for b in range(BANDS)]
    # Bin power to the mean power of its band; the unused columns stay 0 (eps keeps them finite).
    band_matrix = [0.0] * (BINS * WIDTH)
    for k, b in enumerate(BAND_OF_BIN):
        band_matrix[k * WIDTH + b] = 1.0 / counts[b]
    # The smoothing's new share folded into the band matrix: one Gemm gives S.
    band_matrix = [v * (1.0 - p["alpha_s"]) for v in band_matrix]
    k_net = p["k"] / (1.0 - dry)
    answer_min = (gain_min - dry) / (1.0 - dry)
    inits = [
        _const("band_matrix", band_matrix, f, [BINS, WIDTH]),
        _row("eps_row", p["eps"]),
        _const("bin_index", [b for b in BAND_OF_BIN for _ in (0, 1)], i64, [1, 2 * BINS]),
        _const("shape_mix", list(SHAPES["mix"]), i64, [4]),
        _const("shape_state", [ROWS, WIDTH], i64, [2]),
        _const("split_rows", [1] * len(STATE) + [ROWS - len(STATE)], i64, [len(STATE) + 1]),
        _const("shape_inter", list(SHAPES["inter_cache"]), i64, [4]),
        _row("rise", 10.0 ** (p["rise_db_per_s"] / 10.0 * HOP_S)),
        _row("k_net", k_net),
        _row("one", 1.0),
        # Past this ratio the answer is at its floor.
        _row("ratio_max", (1.0 - answer_min) / k_net),
        _const("started_row", [STARTED] * WIDTH, f, [1, WIDTH]),
    ]
    n = helper.make_node
    nodes = [
        # The state out of the cache.
        n("Reshape", ["inter_cache", "shape_state"], ["state"]),
        n("Split", ["state", "split_rows"], ["old_" + s for s in STATE] + ["rest"], axis=0),
        # The smoothed mean power per band, [1, WIDTH], kept above eps so that the division
        # below stays finite in digital silence.
        n("ReduceSumSquare", ["mix"], ["power"], axes=[2, 3], keepdims=0),
        n("Gemm", ["power", "band_matrix", "old_smoothed"], ["S_raw"], beta=p["alpha_s"]),
        n("Max", ["S_raw", "eps_row"], ["S"]),
        n("Min", ["S", "old_minimum"], ["m"]),
        # The answer, 1 - k m / (S (1 - dry)), down to its floor: the ratio held below the one
        # that reaches it.
        n("Div", ["m", "S"], ["ratio"]),
        n("Min", ["ratio", "ratio_max"], ["ratio_held"]),
        n("Mul", ["ratio_held", "k_net"], ["taken"]),
        n("Sub", ["one", "taken"], ["answer"]),
        # Each value of the spectrum takes its band's answer (GatherElements costs the runtime
        # less than Gather here).
        n("GatherElements", ["answer", "bin_index"], ["wet_values"], axis=1),
        n("Reshape", ["wet_values", "shape_mix"], ["wet_bins"]),
        n("Mul", ["mix", "wet_bins"], ["enh"]),
        # The next minimum: this one raised, or in fresh caches this frame's smoothed power.
        n("Mul", ["m", "rise"], ["risen"]),
        n("Sub", ["S", "old_started"], ["first"]),
        n("Max", ["risen", "first"], ["new_minimum"]),
        n("Concat", ["S", "new_minimum", "started_row", "rest"], ["new_state"], axis=0),
        n("Reshape", ["new_state", "shape_inter"], ["inter_cache_out"]),
        n("Identity", ["conv_cache"], ["conv_cache_out"]),
        n("Identity", ["tra_cache"], ["tra_cache_out"]),
    ]
    outs = [helper.make_tensor_value_info("enh", f, SHAPES["mix"])]
    outs += [helper.make_tensor_value_info(OUT[k], f, SHAPES[k]) for k in ("conv_cache", "tra_cache", "inter_cache")]
    graph = helper.make_graph(nodes, "velto_classical_denoiser", _io(), outs, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto")
    model.ir_version = 8
    meta = {
        "generator": "tools/models/denoiser.py",
        "algorithm": "per ERB band: continuous minimum tracking of the smoothed power for the noise floor, "
                     "power subtraction of a multiple of it with a gain floor, answered net of the capture chain's dry mix",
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
