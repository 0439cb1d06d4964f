"""The meeting echo canceller's two stages, with the interface the canceller's host expects:

- stage 1: "input_3" microphone magnitudes [1, 1, 257], "input_4" reference magnitudes
  [1, 1, 257], "input_5" state [1, 2, 512, 2] -> "Identity" mask [1, 1, 257] and
  "Identity_1" state [1, 2, 512, 2];
- stage 2: "input_6" masked microphone window [1, 1, 512], "input_7" reference window
  [1, 1, 512], "input_8" state [1, 2, 512, 2] -> "Identity" frame [1, 1, 512] and
  "Identity_1" state [1, 2, 512, 2].

Run as a program (`echo.py stage1|stage2 OUT.onnx`) it writes the stage the build embeds by
default: a classical echo suppressor in place of a trained network. The host transforms
512-sample windows every 128 samples without a window function. Stage 1 smooths the
reference power per bin through three first-order sections, which delays and spreads it
like a short room response (the host feeds a reference that leads the echo by about 80 ms);
it estimates a per-bin echo-path power gain by recursive least squares against the
microphone power, updated while the reference is active and frozen once the microphone is
well above the predicted echo (double talk); and it answers a spectral-subtraction gain with
an over-subtraction factor and a floor. Its state lives in the first values of "input_5"
(see STATE). Stage 2 passes the masked window through, shaped by a periodic Hann window
scaled so that the host's four-fold overlap-add restores unit gain.

generate(out) writes the test stand-ins: echo_stage1_fail_loud.onnx fails to run when a
microphone magnitude is above 1000, so tests can make chosen steps fail;
echo_stage2_mute.onnx answers silence, so tests can tell processed output from dry."""
import json
import math
import pathlib
import sys

import onnx
from onnx import TensorProto, helper

BINS = 257
WINDOW = 512
STATE_SHAPE = [1, 2, 512, 2]
STATE_VALUES = 2048
# Per-bin state, in this order, then the count of steps with an active reference.
STATE = ("num", "den", "a1", "a2", "a3")

PARAMS = {
    "smoothing": 0.8,          # pole of each reference-power section (peak near 9 steps)
    "forget": 0.995,           # least-squares memory per step (about 1.6 s)
    "double_talk": 4.0,        # microphone over predicted echo power that freezes learning
    "converged_steps": 100,    # active-reference steps before double talk is detected
    "over_subtraction": 3.0,   # margin on the predicted echo power
    "gain_floor_db": -30.0,    # lowest power gain
    "spread_bins": 2,          # each bin's echo estimate is the largest of its neighbours
    "active_power": 1e-6,      # mean-square reference level below which nothing is learned
}

F = TensorProto.FLOAT
I64 = TensorProto.INT64


def _const(name, value, dtype=F, dims=()):
    values = value if isinstance(value, list) else [value]
    return helper.make_tensor(name, dtype, list(dims), values)


def _finish(nodes, name, inputs, outputs, inits, meta):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)], producer_name="velto")
    model.ir_version = 8
    for k, v in meta.items():
        entry = model.metadata_props.add()
        entry.key, entry.value = k, v
    onnx.checker.check_model(model)
    return model


def _meta(stage, params):
    return {
        "generator": "tools/models/echo.py",
        "stage": stage,
        "algorithm": "smoothed reference power, least-squares echo-path gain frozen in double talk, "
                     "spectral subtraction with floor; stage 2 Hann-shaped pass-through",
        "parameters": json.dumps(params, sort_keys=True),
        "sample_rate": "16000", "block_shift": "128", "block_len": "512",
    }


def stage1_model(params=PARAMS, fail_loud=False):
    p = dict(params)
    a = p["smoothing"]
    lam = p["forget"]
    spread = int(p["spread_bins"])
    inputs = [
        helper.make_tensor_value_info("input_3", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_4", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_5", F, STATE_SHAPE),
    ]
    count_at = len(STATE) * BINS
    inits = [
        _const("shape_flat", [STATE_VALUES], I64, [1]),
        _const("shape_bins", [BINS], I64, [1]),
        _const("shape_mask", [1, 1, BINS], I64, [3]),
        _const("shape_state", STATE_SHAPE, I64, [4]),
        _const("count_start", [count_at], I64, [1]), _const("count_end", [count_at + 1], I64, [1]),
        _const("rest_end", [STATE_VALUES], I64, [1]),
        _const("a", a), _const("one_minus_a", 1.0 - a),
        _const("one_minus_lam", 1.0 - lam),
        _const("power_eps", 1e-12), _const("tiny", 1e-20), _const("one", 1.0),
        _const("active_sum", p["active_power"] * BINS * WINDOW, F, [1]),
        _const("converged", float(p["converged_steps"]), F, [1]),
        _const("count_cap", 1e6, F, [1]),
        _const("double_talk", p["double_talk"], F, [1]),
        _const("over", p["over_subtraction"]),
        _const("floor", 10.0 ** (p["gain_floor_db"] / 10.0)),
    ]
    for i, s in enumerate(STATE):
        inits += [_const(f"{s}_start", [i * BINS], I64, [1]), _const(f"{s}_end", [(i + 1) * BINS], I64, [1])]
    n = helper.make_node
    nodes = [n("Reshape", ["input_5", "shape_flat"], ["flat"])]
    nodes += [n("Slice", ["flat", f"{s}_start", f"{s}_end"], [s]) for s in STATE]
    nodes += [
        n("Slice", ["flat", "count_start", "count_end"], ["count"]),
        n("Slice", ["flat", "count_end", "rest_end"], ["rest"]),
        n("Reshape", ["input_3", "shape_bins"], ["mic"]),
        n("Reshape", ["input_4", "shape_bins"], ["ref"]),
        n("Mul", ["mic", "mic"], ["mic_pow_raw"]),
        n("Add", ["mic_pow_raw", "power_eps"], ["mic_pow"]),
        n("Mul", ["ref", "ref"], ["ref_pow"]),
    ]
    # Three first-order sections: a1 <- a*a1 + (1-a)*ref_pow, a2 from a1, a3 from a2.
    prev = "ref_pow"
    for s in ("a1", "a2", "a3"):
        nodes += [
            n("Mul", [s, "a"], [f"{s}_kept"]),
            n("Mul", [prev, "one_minus_a"], [f"{s}_in"]),
            n("Add", [f"{s}_kept", f"{s}_in"], [f"new_{s}"]),
        ]
        prev = f"new_{s}"
    nodes += [
        n("Identity", ["new_a3"], ["smooth"]),
        # The prediction before learning decides whether this step may learn.
        n("Add", ["den", "tiny"], ["den_safe"]),
        n("Div", ["num", "den_safe"], ["gain_old"]),
        n("Mul", ["gain_old", "smooth"], ["echo_old"]),
        n("ReduceSum", ["smooth"], ["smooth_sum"], keepdims=1),
        n("Greater", ["smooth_sum", "active_sum"], ["active"]),
        n("GreaterOrEqual", ["count", "converged"], ["is_converged"]),
        n("ReduceSum", ["mic_pow"], ["mic_sum"], keepdims=1),
        n("ReduceSum", ["echo_old"], ["echo_sum"], keepdims=1),
        n("Mul", ["echo_sum", "double_talk"], ["echo_limit"]),
        n("Greater", ["mic_sum", "echo_limit"], ["loud"]),
        n("And", ["is_converged", "loud"], ["talking"]),
        n("Not", ["talking"], ["not_talking"]),
        n("And", ["active", "not_talking"], ["learn"]),
        n("Cast", ["learn"], ["learn_f"], to=F),
        n("Mul", ["learn_f", "one_minus_lam"], ["rate"]),
        n("Mul", ["mic_pow", "smooth"], ["cross"]),
        n("Sub", ["cross", "num"], ["num_d"]),
        n("Mul", ["num_d", "rate"], ["num_step"]),
        n("Add", ["num", "num_step"], ["new_num"]),
        n("Mul", ["smooth", "smooth"], ["auto"]),
        n("Sub", ["auto", "den"], ["den_d"]),
        n("Mul", ["den_d", "rate"], ["den_step"]),
        n("Add", ["den", "den_step"], ["new_den"]),
        n("Cast", ["active"], ["active_f"], to=F),
        n("Add", ["count", "active_f"], ["count_up"]),
        n("Min", ["count_up", "count_cap"], ["new_count"]),
        # The suppression gain from the updated prediction.
        n("Add", ["new_den", "tiny"], ["new_den_safe"]),
        n("Div", ["new_num", "new_den_safe"], ["gain"]),
        n("Mul", ["gain", "smooth"], ["echo"]),
        n("Reshape", ["echo", "shape_mask"], ["echo_3d"]),
        n("MaxPool", ["echo_3d"], ["echo_spread"], kernel_shape=[2 * spread + 1], pads=[spread, spread],
          strides=[1]),
        n("Reshape", ["input_3", "shape_mask"], ["mic_3d"]),
        n("Reshape", ["mic_pow", "shape_mask"], ["mic_pow_3d"]),
        n("Div", ["echo_spread", "mic_pow_3d"], ["echo_ratio"]),
        n("Mul", ["echo_ratio", "over"], ["echo_over"]),
        n("Sub", ["one", "echo_over"], ["power_gain_raw"]),
        n("Max", ["power_gain_raw", "floor"], ["power_gain"]),
        n("Sqrt", ["power_gain"], ["mask"]),
    ]
    if fail_loud:
        # A reshape to an impossible shape when the microphone is above 1000 anywhere.
        inits += [_const("limit", 1000.0), _const("bump", [0, 0, 1], I64, [3])]
        nodes += [
            n("ReduceMax", ["mic_3d"], ["peak"], keepdims=0),
            n("Greater", ["peak", "limit"], ["too_loud"]),
            n("Cast", ["too_loud"], ["too_loud_i"], to=I64),
            n("Mul", ["bump", "too_loud_i"], ["extra"]),
            n("Add", ["shape_mask", "extra"], ["mask_shape"]),
            n("Reshape", ["mask", "mask_shape"], ["Identity"]),
        ]
        out_shape = [None, None, None]
    else:
        nodes.append(n("Identity", ["mask"], ["Identity"]))
        out_shape = [1, 1, BINS]
    nodes += [
        n("Concat", [f"new_{s}" for s in STATE] + ["new_count", "rest"], ["new_flat"], axis=0),
        n("Reshape", ["new_flat", "shape_state"], ["Identity_1"]),
    ]
    outputs = [
        helper.make_tensor_value_info("Identity", F, out_shape),
        helper.make_tensor_value_info("Identity_1", F, STATE_SHAPE),
    ]
    return _finish(nodes, "velto_echo_stage1", inputs, outputs, inits, _meta("1", p))


def stage2_model(mute=False):
    inputs = [
        helper.make_tensor_value_info("input_6", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_7", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_8", F, STATE_SHAPE),
    ]
    # Periodic Hann windows four samples apart in 128-sample steps add up to 2.
    window = [0.0 if mute else 0.5 * (0.5 - 0.5 * math.cos(2.0 * math.pi * i / WINDOW)) for i in range(WINDOW)]
    inits = [_const("synthesis", window, F, [1, 1, WINDOW])]
    nodes = [
        helper.make_node("Mul", ["input_6", "synthesis"], ["Identity"]),
        helper.make_node("Identity", ["input_8"], ["Identity_1"]),
    ]
    outputs = [
        helper.make_tensor_value_info("Identity", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("Identity_1", F, STATE_SHAPE),
    ]
    return _finish(nodes, "velto_echo_stage2", inputs, outputs, inits,
                   _meta("2", {"synthesis_window": "periodic hann / 2"}))


def generate(out):
    onnx.save(stage1_model(fail_loud=True), out / "echo_stage1_fail_loud.onnx")
    onnx.save(stage2_model(mute=True), out / "echo_stage2_mute.onnx")


if __name__ == "__main__":
    which, target = sys.argv[1], pathlib.Path(sys.argv[2])
    target.parent.mkdir(parents=True, exist_ok=True)
    model = {"stage1": stage1_model, "stage2": stage2_model}[which]()
    onnx.save(model, target)
