"""The meeting echo canceller's two stages, with the interface the canceller's host expects:

- stage 1: "input_3" microphone magnitudes [1, 1, 257], "input_4" reference magnitudes
  [1, 1, 257], "input_5" state [1, 2, 512, 2] -> "Identity" mask [1, 1, 257] and
  "Identity_1" state [1, 2, 512, 2];
- stage 2: "input_6" masked microphone window [1, 1, 512], "input_7" reference window
  [1, 1, 512], "input_8" state [1, 2, 512, 2] -> "Identity" frame [1, 1, 512] and
  "Identity_1" state [1, 2, 512, 2].

The host steps every 128 samples with 512-sample windows, transforms without a window
function, masks the microphone's spectrum with stage 1's answer, hands the masked window to
stage 2 and overlap-adds stage 2's frames, so that a frame's sample i comes out i samples
after the window's oldest one (three steps of latency). Its alignment feeds a reference that
leads the microphone's echo by 1280 samples (80 ms).

Run as a program (`echo.py stage1|stage2 OUT.onnx`) it writes the stage the build embeds by
default, a classical canceller in place of a trained network:

- stage 1 answers a mask of ones, so stage 2 sees the microphone as it came;
- stage 2 works every third step, on the three newest 128-sample blocks (the steps between
  only count). It holds the reference it will need (the 80 ms lead and the filter's reach) in
  its state and works in the short-time Fourier domain, 256-sample square-root Hann frames
  128 apart. A subband adaptive filter of two taps per bin below 7.5 kHz (the convolutive
  transfer function, from the echo's arrival on) estimates the echo; it learns by
  normalised least mean squares with a step set to the share of the error that is echo,
  as frequency-domain cancellers control it: a misadjustment share of the echo estimate,
  plus an assumed weak coupling of the reference while the filter knows nothing. So the
  filter learns while the far end talks alone and holds still when the near end talks, and
  with no echo path it stays near zero. A residual echo suppressor follows, a power
  subtraction (over-subtracted, down to a floor) of the residual: a share of the echo
  estimate, and the reverberant tail beyond the filter, its last tap extrapolated with an
  exponential decay over the reference's older power. Frames are overlap-added, so where
  nothing is removed the microphone comes back unchanged, three steps late.

The state's layout is STATE; the parameters (PARAMS) travel in each model's metadata.

generate(out) writes the test stand-ins: echo_stage1_fail_loud.onnx fails to run when a
microphone magnitude is above 1000, so tests can make chosen steps fail;
echo_stage2_mute.onnx answers silence, so tests can tell processed output from dry."""
import json
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BINS = 257
WINDOW = 512
STATE_SHAPE = [1, 2, 512, 2]
STATE_VALUES = 2048

FRAME = 256      # analysis frame of the filter and the suppressor
HOP = 128        # the host's step
K = FRAME // 2 + 1
BATCH = 3        # steps per pass
LEAD = 1280      # the reference leads the echo by this much

PARAMS = {
    "filter_bins": 120,        # bins the adaptive filter covers (7.5 kHz)
    "step": 0.5,               # largest normalised step
    "start_coupling_db": -20.0,  # echo path assumed while the filter has learned nothing
    "step_misadjustment": 0.1,   # residual share of the echo estimate, for the step
    "regularisation": 0.1,     # added to the reference power of the normalised step
    "misadjustment": 0.3,      # residual share of the echo estimate, for the suppressor
    "tail": 3.0,               # weight of the extrapolated reverberant tail
    "tail_decay": 0.85,        # power decay of the tail per 128 samples (RT60 about 0.5 s)
    "over_subtraction": 4.0,
    "gain_floor_db": -40.0,
}

TAPS = 2
# Offsets of the state's parts (floats of the flattened state); the rest is carried as it is.
DELAY = LEAD + HOP * (TAPS - 1) - HOP * (3 - BATCH)  # reference held before the window
STATE_PARTS = (("count", 1), ("reference", DELAY), ("filter", 2 * TAPS * PARAMS["filter_bins"]),
               ("tail", PARAMS["filter_bins"]))
STATE = {}
_at = 0
for _name, _size in STATE_PARTS:
    STATE[_name] = (_at, _at + _size)
    _at += _size
assert _at <= STATE_VALUES

F = TensorProto.FLOAT
I64 = TensorProto.INT64


class Graph:
    """A small builder: every call adds one node and returns its output's name."""

    def __init__(self, prefix):
        self.nodes, self.inits, self.prefix, self.n = [], [], prefix, 0

    def _name(self, hint):
        self.n += 1
        return f"{self.prefix}{hint}_{self.n}"

    def const(self, value, dtype=np.float32, hint="c"):
        name = self._name(hint)
        self.inits.append(numpy_helper.from_array(np.asarray(value, dtype=dtype), name))
        return name

    def ints(self, *values):
        return self.const(list(values), np.int64, "i")

    def op(self, kind, *inputs, out=None, **attrs):
        name = out or self._name(kind.lower())
        self.nodes.append(helper.make_node(kind, list(inputs), [name], **attrs))
        return name

    def slice(self, x, start, end, axis=0):
        return self.op("Slice", x, self.ints(start), self.ints(end), self.ints(axis))

    def reshape(self, x, *shape):
        return self.op("Reshape", x, self.ints(*shape))

    def sum(self, x, *axes, keep=0):
        return self.op("ReduceSum", x, self.ints(*axes), keepdims=keep)

    def sum_all(self, x):
        return self.op("ReduceSum", x, keepdims=0)

    def power(self, x, *axes):
        return self.op("ReduceSumSquare", x, axes=list(axes), keepdims=0)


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
        "algorithm": "stage 1 passes the microphone; stage 2: subband adaptive filter over the convolutive "
                     "transfer function with leakage-controlled step, residual echo suppressor with an "
                     "exponentially decaying tail",
        "parameters": json.dumps(params, sort_keys=True),
        "sample_rate": "16000", "block_shift": "128", "block_len": "512",
    }


def stage1_model(fail_loud=False):
    g = Graph("s1_")
    inputs = [
        helper.make_tensor_value_info("input_3", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_4", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_5", F, STATE_SHAPE),
    ]
    ones = g.const(np.ones([1, 1, BINS]), hint="ones")
    if fail_loud:
        # A reshape to an impossible shape when the microphone is above 1000 anywhere.
        peak = g.op("ReduceMax", "input_3", keepdims=0)
        loud = g.op("Cast", g.op("Greater", peak, g.const(1000.0)), to=I64)
        shape = g.op("Add", g.ints(1, 1, BINS), g.op("Mul", g.ints(0, 0, 1), loud))
        g.op("Reshape", ones, shape, out="Identity")
        out_shape = [None, None, None]
    else:
        g.op("Identity", ones, out="Identity")
        out_shape = [1, 1, BINS]
    g.op("Identity", "input_5", out="Identity_1")
    outputs = [
        helper.make_tensor_value_info("Identity", F, out_shape),
        helper.make_tensor_value_info("Identity_1", F, STATE_SHAPE),
    ]
    return _finish(g.nodes, "velto_echo_stage1", inputs, outputs, g.inits, _meta("1", {"mask": "ones"}))


def _window():
    return np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * np.arange(FRAME) / FRAME))


def _dft(bins, turned=False):
    """The windowed real DFT of a frame as a matrix [FRAME, cols]: re then im of `bins` bins,
    and with `turned` also the spectrum turned by a quarter (-im, re), which complex products
    with a real layout need."""
    n = np.arange(FRAME)[:, None]
    k = np.arange(bins)[None, :]
    re = _window()[:, None] * np.cos(2 * np.pi * n * k / FRAME)
    im = -_window()[:, None] * np.sin(2 * np.pi * n * k / FRAME)
    return np.concatenate([re, im, -im, re] if turned else [re, im], axis=1)


def _synthesis():
    """A gained spectrum (re, im) -> its output frame: inverse real DFT times the synthesis
    window; square-root Hann frames 128 apart add up to one."""
    k = np.arange(K)[:, None]
    n = np.arange(FRAME)[None, :]
    weight = np.full((K, 1), 2.0)
    weight[0] = weight[-1] = 1.0
    re = weight * np.cos(2 * np.pi * k * n / FRAME) / FRAME * _window()[None, :]
    im = -weight * np.sin(2 * np.pi * k * n / FRAME) / FRAME * _window()[None, :]
    im[0] = im[-1] = 0.0
    return np.concatenate([re, im], axis=0)


def _recursion(a, n, scale=1.0):
    """x <- a*x + u_j over n updates, as a matrix: [x, u_0 .. u_n-1] -> the value before each
    update, times `scale`, and the value after the last."""
    m = np.zeros((n + 1, n + 1))
    for i in range(n + 1):
        m[i, 0] = a ** i
        for j in range(i):
            m[i, j + 1] = a ** (i - 1 - j)
    m[:n] *= scale
    return m


def _pass(g, p):
    """Stage 2's work on the BATCH newest blocks. Returns (frame [1,1,512], state [2048])."""
    kw, b = p["filter_bins"], BATCH
    # The state's parts, the reference in two: what this pass's frames read, and the rest.
    head = HOP * (b + 2)
    keys = ["count", "frames_in", "reference_rest", "filter", "tail", "rest"]
    sizes = [1, head, DELAY - head, 2 * TAPS * kw, kw, STATE_VALUES - _at]
    names = [g._name(k) for k in keys]
    g.nodes.append(helper.make_node("Split", ["flat", g.ints(*sizes)], names, axis=0))
    part = dict(zip(keys, names))
    eps = g.const(1e-12)

    # Spectra: the microphone's frames, and the reference frames both taps use (frame j + 1 - m
    # for tap m of output frame j).
    mic = g.reshape("input_6", 4, HOP)
    mic_frames = g.op("Concat", g.slice(mic, 3 - b, 3), g.slice(mic, 4 - b, 4), axis=1)
    y = g.reshape(g.op("MatMul", mic_frames, g.const(_dft(K))), b, 2, K)                   # [j, ri, K]
    rows = g.reshape(part["frames_in"], b + 2, HOP)
    frames = g.op("Concat", g.slice(rows, 0, b + 1), g.slice(rows, 1, b + 2), axis=1)
    x = g.reshape(g.op("MatMul", frames, g.const(_dft(kw, turned=True))), b + 1, 2, 2, kw)  # [q, turn, ri, k]
    taps = [q for j in range(b) for q in (j + 1, j)]
    xt = g.reshape(g.op("Gather", x, g.ints(*taps), axis=0), b, TAPS, 2, 2, kw)          # [j, m, turn, ri, k]
    xp = g.power(g.slice(x, 0, 1, axis=1), 1, 2)                                          # [q, k]
    w = g.reshape(part["filter"], 1, TAPS, 2, 1, kw)                                       # [., m, ri, ., k]

    # Echo estimate and error.
    yh = g.sum(g.op("Mul", xt, w), 1, 2)                                                  # [j, ri, k]
    e = g.op("Sub", y, g.op("Pad", yh, g.ints(0, 0, 0, 0, 0, K - kw)))
    see = g.power(e, 1)                                                                   # [j, K]
    see_f = g.op("Add", g.slice(see, 0, kw, axis=1), eps)
    syy = g.power(yh, 1)                                                                  # [j, k]

    # Step: the share of the error that is echo (a misadjustment share of the estimate, and an
    # assumed coupling of the reference while the filter has learned nothing); and the
    # normalising power of both taps' frames.
    kappa = 10.0 ** (p["start_coupling_db"] / 10.0)
    weights = np.zeros((2, 2 * b + 1))
    weights[0, :b] = p["step_misadjustment"] * p["step"]
    weights[0, b + 1:] = kappa * p["step"]
    weights[1, b:] = [1] + [2] * (b - 1) + [1]
    sums = g.op("MatMul", g.const(weights), g.op("Concat", syy, xp, axis=0))               # [2, k]
    echo_share, power = g._name("share"), g._name("power")
    g.nodes.append(helper.make_node("Split", [sums], [echo_share, power], axis=0))
    mu = g.op("Min", g.op("Div", echo_share, g.sum(see_f, 0)), g.const(p["step"]))
    step = g.op("Div", mu, g.op("Add", power, g.const(p["regularisation"])))
    grad = g.op("ReduceSum", g.op("Mul", xt, g.reshape(g.slice(e, 0, kw, axis=2), b, 1, 1, 2, kw)), g.ints(0, 3),
                keepdims=1)                                                                # [., m, ri, ., k]
    w_new = g.op("Add", w, g.op("Mul", grad, step))

    # Residual echo: a share of the estimate, and the last tap's tail extrapolated over the
    # older reference; the suppressor's gain subtracts it, over-subtracted, down to the floor.
    beta = p["over_subtraction"]
    tails = g.op("MatMul", g.const(_recursion(p["tail_decay"], b, p["tail"] * beta)),
                 g.op("Concat", g.reshape(part["tail"], 1, kw), g.slice(xp, 0, b), axis=0))  # [b + 1, k]
    tail_now, tail_next = g._name("tail_now"), g._name("tail_next")
    g.nodes.append(helper.make_node("Split", [tails, g.ints(b, 1)], [tail_now, tail_next], axis=0))
    last = g.power(g.slice(w, 1, 2, axis=1), 0, 1, 2, 3)                                  # [k]
    resid = g.op("Add", g.op("Mul", syy, g.const(p["misadjustment"] * beta)), g.op("Mul", tail_now, last))
    gain = g.op("Max", g.op("Sub", g.const(1.0), g.op("Div", resid, see_f)),
                g.const(10.0 ** (p["gain_floor_db"] / 10.0)))
    gain = g.op("Pad", gain, g.ints(0, 0, 0, K - kw), g.const(1.0))
    out = g.op("MatMul", g.reshape(g.op("Mul", e, g.reshape(gain, b, 1, K)), b, 2 * K), g.const(_synthesis()))
    ola = np.zeros((4, 2 * b))
    for j in range(b):
        ola[3 - b + j, 2 * j] = ola[4 - b + j, 2 * j + 1] = 1.0
    frame = g.op("MatMul", g.const(ola), g.reshape(out, 2 * b, HOP))                      # [4, 128]

    state = g.op("Concat", g.const([0.0]), g.slice(part["frames_in"], b * HOP, head), part["reference_rest"],
                 g.slice(g.reshape("input_7", WINDOW), 0, b * HOP),
                 g.reshape(w_new, TAPS * 2 * kw), g.reshape(tail_next, kw), part["rest"], axis=0)
    return frame, state


def stage2_model(params=PARAMS, mute=False):
    inputs = [
        helper.make_tensor_value_info("input_6", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_7", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_8", F, STATE_SHAPE),
    ]
    outputs = [
        helper.make_tensor_value_info("Identity", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("Identity_1", F, STATE_SHAPE),
    ]
    g = Graph("s2_")
    if mute:
        g.op("Identity", g.const(np.zeros([1, 1, WINDOW])), out="Identity")
        g.op("Identity", "input_8", out="Identity_1")
        return _finish(g.nodes, "velto_echo_stage2", inputs, outputs, g.inits, _meta("2", {"output": "silence"}))
    p = dict(params)
    # The first state value counts the steps since the last pass; every BATCH-th step works.
    count = g.op("Slice", "input_8", g.ints(0, 0, 0, 0), g.ints(1, 1, 1, 1))
    due = g.op("Greater", count, g.const(BATCH - 1.5))

    work = Graph("work_")
    work.reshape("input_8", STATE_VALUES)
    work.nodes[-1].output[0] = "flat"
    frame, state = _pass(work, p)
    work.reshape(frame, 1, 1, WINDOW)
    work.nodes[-1].output[0] = "work_frame"
    work.reshape(state, *STATE_SHAPE)
    work.nodes[-1].output[0] = "work_state"
    then_graph = helper.make_graph(work.nodes, "velto_echo_pass", [], [
        helper.make_tensor_value_info("work_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("work_state", F, STATE_SHAPE)], initializer=work.inits)
    wait = Graph("wait_")
    wait.op("Identity", wait.const(np.zeros([1, 1, WINDOW])), out="wait_frame")
    tick = np.zeros(STATE_SHAPE)
    tick.flat[0] = 1.0
    wait.op("Add", "input_8", wait.const(tick), out="wait_state")
    else_graph = helper.make_graph(wait.nodes, "velto_echo_wait", [], [
        helper.make_tensor_value_info("wait_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("wait_state", F, STATE_SHAPE)], initializer=wait.inits)
    g.nodes.append(helper.make_node("If", [due], ["Identity", "Identity_1"], then_branch=then_graph,
                                    else_branch=else_graph))
    meta = dict(p, frame=FRAME, lead=LEAD, batch=BATCH, taps=TAPS)
    return _finish(g.nodes, "velto_echo_stage2", inputs, outputs, g.inits, _meta("2", meta))


def generate(out):
    onnx.save(stage1_model(fail_loud=True), out / "echo_stage1_fail_loud.onnx")
    onnx.save(stage2_model(mute=True), out / "echo_stage2_mute.onnx")


if __name__ == "__main__":
    which, target = sys.argv[1], pathlib.Path(sys.argv[2])
    target.parent.mkdir(parents=True, exist_ok=True)
    model = {"stage1": stage1_model, "stage2": stage2_model}[which]()
    onnx.save(model, target)
