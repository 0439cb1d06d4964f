"""The meeting echo canceller's two stages, with the interface the canceller's host expects:

- stage 1: "input_3" microphone magnitudes [1, 1, 257], "input_4" reference magnitudes
  [1, 1, 257], "input_5" state -> "Identity" mask [1, 1, 257] and "Identity_1" state;
- stage 2: "input_6" masked microphone window [1, 1, 512], "input_7" reference window
  [1, 1, 512], "input_8" state -> "Identity" frame [1, 1, 512] and "Identity_1" state.

The published network's states are [1, 2, 512, 2]; the host takes each stage's from the model,
so that stage 2 here carries the longer state its filter needs. The host steps every 128
samples with 512-sample windows, transforms without a window function, masks the
microphone's spectrum with stage 1's answer, hands the masked window to stage 2 and
overlap-adds stage 2's frames, so that a frame's sample i comes out i samples after the
window's oldest one (three steps of latency). Its alignment feeds a reference that leads the
microphone's echo by 1280 samples (80 ms).

Run as a program (`echo.py stage1|stage2 OUT.onnx`) it writes the stage the build embeds by
default, a classical canceller in place of a trained network:

- stage 1 answers a mask of ones, so stage 2 sees the microphone as it came;
- stage 2 works every third step on the three newest 128-sample blocks (the steps between
  only count). A partitioned-block frequency-domain adaptive filter (overlap-save, 384-sample
  blocks, 768-point transforms, thirteen partitions) models the echo path from 12 ms before
  the echo's aligned arrival to 300 ms after it. It learns as a Kalman filter does, one state
  per bin and partition: the gain is the filter's uncertainty over the error's expected power,
  so it learns fast while it knows little and the far end talks alone, and holds still while
  the near end talks. The uncertainty starts from a prior that decays like a room's
  reverberation. One partition a pass is constrained to its taps, in turn. When the error
  reaches half the microphone's power (the stage slewed or moved the reference, the clocks
  drifted, the room changed) the filter's uncertainty starts again (less of it while the near
  end talks), since a converged filter's certainty would take seconds to re-learn a path moved
  by a millisecond; and when its strongest tap is more than 6 ms from where the stage's
  alignment puts the echo it is moved there, unless the near end talks. A copy of the filter
  is kept whenever its error stays under 3 % of the microphone's power: a moved filter is
  that copy when there is one (the stage moved the reference, the room is the same), and a
  filter that diverged where it is becomes the copy again when the copy leaves less than half
  its error on that pass (the echo came back where it was).
- a pass whose microphone is too quiet to judge the filter by and whose error holds twice its
  energy or more hands the microphone on in its place: the filter subtracts an echo that is
  not there.
- a residual echo suppressor follows on the filter's own error spectrum: it takes the echo the
  filter leaves as the larger of the echo estimate over the filter's own gain (learnt per band
  where the far end talks alone) and the filter's remaining uncertainty (bounded by a share of
  the estimate while the near end talks), and while the filter is in doubt (it diverged, its
  error came out above the microphone, or a filter that worked suddenly leaves half of a
  microphone no louder than its estimate; a share of that doubt where the microphone is up to
  ten times its estimate; the doubt holds while neither end talks) a coarse echo from the
  newest reference's power (_doubt), that coarse echo once over whenever the near end does not
  talk (a sound the filter has not learnt yet), holds it over the room's decay (for less long
  while the near end talks, once the filter has worked), and takes it away, over-subtracted,
  down to a floor (a lower one while the near end does not talk, judged against the estimate and
  what the filter may yet leave beside it, and while in doubt against the coarse echo the doubt
  would take); and the room's tail past the filter's reach (_tail), the reference leaving the
  last partition decaying as the last partitions do. While the near end does not talk it takes
  the bins under 160 Hz and from 7.5 kHz up down to the floor, where the reference is too weak
  for the filter to learn the echo from.
  Its gains are zero-phase and spread a block by less than a step, so that the passes' blocks
  overlap-add; where they take nothing the error comes out exactly. The Nyquist bin, which the
  transforms leave out, is taken as the bin below it.
- while the far end has been silent for longer than the filter reaches, the filter holds still
  and is not judged (the microphone holds only the room's tail past its reach, or the near end),
  and once the suppressor's tail is no longer heard a pass hands the microphone on without
  working. With no echo estimate the microphone comes back unchanged,
  three steps late.

The state's layout is STATE (stage2_layout); the parameters (PARAMS) travel in each model's
metadata.

generate(out) writes the test stand-ins: echo_stage1_fail_loud.onnx fails to run when a
microphone magnitude is above 1000, so tests can make chosen steps fail;
echo_stage2_mute.onnx answers silence, so tests can tell processed output from dry;
echo_stage2_unsized.onnx is the mute stage with a state whose length the model leaves open,
which the host cannot carry; echo_stage2_every_step.onnx is the second stage without saying
that the host may skip the steps between its passes."""
import json
import pathlib
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

BINS = 257
WINDOW = 512
PUBLISHED_STATE = [1, 2, 512, 2]

HOP = 128        # the host's step
BLOCK = 384      # the filter's block: three steps
FFT = 2 * BLOCK  # overlap-save transform
LEAD = 1280      # the reference leads the echo by this much

PARAMS = {
    "partitions": 13,          # 13 x 384 samples: 300 ms of the room after the echo's arrival
    "start": 1088,             # the filter's first tap, in samples of the fed reference (12 ms before the echo)
    "gain": 0.5,               # the overlap-save error's share of the misadjustment
    "posterior": 0.1,          # how much a pass's information lowers the uncertainty
    "error_smoothing": 0.6,    # of the error's power, per pass
    "prior": 0.3,              # the uncertainty of the first partition's taps at the start
    "prior_rt60": 0.6,         # the prior's decay over the partitions (s)
    "prior_floor": 1e-4,
    "process_noise": 5e-5,     # share of the prior the uncertainty regains per pass
    "divergence_smoothing": 0.8,
    "divergence": 0.5,         # error over microphone power that lets the filter learn again (and moves it)
    "divergence_floor": 1e-3,  # microphone energy per pass below which nothing is judged
    "realign_uncertainty": 0.3,  # share of the prior the uncertainty starts again from while the near end talks
    "restart_uncertainty": 0.6,  # the same while the far end talks alone
    "realign_least": 96,       # samples the strongest tap must be away from the echo's place to be moved
    "talk_ratio": 1.3,         # microphone over estimate power taken for the near end talking
    "bands": 16,               # of the suppressor's learnt gains
    "erle_smoothing": 0.9,
    "erle_outlier": 4.0,       # an error this much above the expected residual is near-end speech
    "erle_max_db": 30.0,
    "erle_min_db": -6.0,       # the filter may leave up to four times its estimate (a drifting echo path)
    "estimate_floor": 1e-4,    # band power of the echo estimate below which the gain is not learnt
    "uncertainty_share": 1.0,  # the uncertainty's residual while the near end talks is at most this share of the estimate's power
    "over_subtraction": 3.0,
    "doubt_ratio": 1.0,        # error over microphone in one pass: the filter adds echo, which the near end cannot
    "doubt_release": 0.7,      # of the doubt, per pass
    "doubt_gate": 0.3,         # the microphone's power over the coarse echo's under which the doubt is taken up
    "sudden": 0.5,             # error over microphone in one pass, after a settled filter, that puts it in doubt
    "settled": 0.1,            # the smoothed divergence of a filter that worked until this pass
    "sudden_loud": 10.0,       # microphone over estimate up to which such an error may still be an echo that moved
    "sudden_share": 0.5,       # the doubt taken then, since a near end starting to talk looks the same
    "coarse_parts": 4,         # the newest partitions whose reference the coarse echo takes
    "coarse_over": 4.0,        # over-subtraction of the coarse echo, an upper bound of an echo the filter does not model
    "coarse_over_talking": 2.0,  # the same while the near end talks over it
    "coarse_alone": 1.0,       # share of the coarse echo taken whenever the near end does not talk
    "hand_on": 2.0,            # error over a quiet microphone's energy above which the microphone goes on in its place
    "release": 0.6,            # hold of the residual per pass
    "release_talking": 0.2,    # the same while the near end talks, once the filter has worked
    "gain_floor_db": -40.0,
    "gain_floor_alone_db": -60.0,  # while the near end does not talk: only echo is there to take
    "edge_low_hz": 160.0,      # below this, and from edge_high_hz up, the reference carries too little to learn from
    "edge_high_hz": 7500.0,
    "tail_over": 100.0,        # of the room's tail past the filter's reach, whose last partitions learn little under their prior
    "tail_fit": 3,             # partitions back from the last over which the tail's decay is measured
    "tail_most": 0.9,          # of the tail's decay per pass
    "tail_over_talking": 10.0,  # the same while the near end talks, whom it would take too
    "silence": 384e-6,         # energy of a pass's new reference below which it is silent (-60 dBFS)
    "tail_heard": 1e-3,        # the tail's power over a block's bins above which it is still heard (-82 dBFS)
    "keep_below": 0.03,        # smoothed error over microphone under which the filter is kept as one that works
    "kept_better": 0.5,        # the kept filter's error over the diverged one's under which it comes back
}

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

    def ops(self, kind, inputs, count, **attrs):
        names = [self._name(kind.lower()) for _ in range(count)]
        self.nodes.append(helper.make_node(kind, list(inputs), names, **attrs))
        return names

    def slice(self, x, start, end, axis=0):
        return self.op("Slice", x, self.ints(start), self.ints(end), self.ints(axis))

    def reshape(self, x, *shape):
        return self.op("Reshape", x, self.ints(*shape))

    def sum(self, x, *axes, keep=0):
        return self.op("ReduceSum", x, self.ints(*axes), keepdims=keep)

    def mul(self, a, b):
        return self.op("Mul", a, b)

    def add(self, a, b):
        return self.op("Add", a, b)

    def sub(self, a, b):
        return self.op("Sub", a, b)

    def scale(self, x, k):
        return self.op("Mul", x, self.const(k))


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
        "algorithm": "stage 1 passes the microphone; stage 2: partitioned-block frequency-domain Kalman filter over the "
                     "room's first 300 ms, realigned when it diverges, and a residual echo suppressor",
        "parameters": json.dumps(params, sort_keys=True),
        "sample_rate": "16000", "block_shift": "128", "block_len": "512",
    }


def stage1_model(fail_loud=False):
    g = Graph("s1_")
    inputs = [
        helper.make_tensor_value_info("input_3", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_4", F, [1, 1, BINS]),
        helper.make_tensor_value_info("input_5", F, PUBLISHED_STATE),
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
        helper.make_tensor_value_info("Identity_1", F, PUBLISHED_STATE),
    ]
    meta = _meta("1", {"mask": "ones"})
    if not fail_loud:
        # The host may then hand stage 2 the microphone's window itself, without the transforms.
        meta["passes_microphone"] = "true"
    return _finish(g.nodes, "velto_echo_stage1", inputs, outputs, g.inits, meta)


# Spectra of the 768-point transform are [24, 32]: bin k1 + 24 k2 (k2 < 16, the 384 bins below
# Nyquist) has its real part at [k1, k2] and its imaginary part at [k1, 16 + k2]. Time signals of
# 768 samples are [24, 32] too (sample 32 m1 + m2 at [m1, m2]), so that a block's half is a slice
# of rows. Real transforms are two small matrix products (one Cooley-Tukey split, 768 = 24 x 32)
# with the twiddle between them as a product with a stacked copy whose real and imaginary rows are
# swapped: ONNX Runtime's DFT, Gather and small reductions cost several times as much at these
# sizes.
N1, N2, K2 = 24, 32, 16
SPEC = N1 * K2  # 384 bins


def _cplx(m):
    """Complex matrix [rows, cols] acting on [re; im] stacked inputs -> [re | im] outputs."""
    return np.block([[m.real, m.imag], [-m.imag, m.real]])


def _twiddle(sign):
    t = np.exp(sign * 2j * np.pi * np.outer(np.arange(N1), np.arange(N2)) / 768)   # [k1, i2]
    tw = np.zeros((N1, 2, 2, N2))
    tw[:, 0, 0], tw[:, 0, 1], tw[:, 1, 0], tw[:, 1, 1] = t.real, t.real, -t.imag, t.imag
    return tw.reshape(4 * N1, N2)


def rfft(g, x, half=None):
    """x [..., 24, 32] real (or [..., 12, 32], the first or second half of an otherwise zero
    input) -> spectrum [..., 24, 32]."""
    rows = np.arange(N1) if half is None else (np.arange(N1 // 2) + (N1 // 2 if half == "second" else 0))
    a = np.exp(-2j * np.pi * np.outer(np.arange(N1), rows) / N1)                # [k1, i1]
    # Rows (k1, s, c): s = 0 the transform, s = 1 its real and imaginary parts swapped.
    m1 = np.stack([np.stack([a.real, a.imag], 1), np.stack([a.imag, a.real], 1)], 1).reshape(4 * N1, len(rows))
    v = g.mul(g.op("MatMul", g.const(m1), x), g.const(_twiddle(-1)))              # [..., (k1, s, c), i2]
    f = np.exp(-2j * np.pi * np.outer(np.arange(N2), np.arange(K2)) / N2)      # [i2, k2]
    return g.op("MatMul", g.reshape(v, -1, N1, 4 * N2), g.const(np.concatenate([_cplx(f), _cplx(f)], 0)))


def irfft(g, spec):
    """spectrum [batch, 24, 32] -> [batch, 24, 32] real (Nyquist taken as zero)."""
    w = np.full((N1, 2 * K2), 2.0 / 768)
    w[0, 0] = w[0, K2] = 1.0 / 768
    f = np.exp(2j * np.pi * np.outer(np.arange(K2), np.arange(N2)) / N2)        # [k2, m2]
    ma = np.concatenate([_cplx(f), _cplx(f)[:, np.r_[N2:2 * N2, 0:N2]]], 1)     # [(c, k2), (s, c', m2)]
    y = g.op("MatMul", g.mul(spec, g.const(w)), g.const(ma))                      # [batch, k1, (s, c', m2)]
    v = g.mul(g.reshape(y, -1, 4 * N1, N2), g.const(_twiddle(1)))
    a = np.exp(2j * np.pi * np.outer(np.arange(N1), np.arange(N1)) / N1)       # [m1, k1]
    mb = np.stack([a.real, -a.imag, a.real, -a.imag], 2).reshape(N1, 4 * N1)   # over (k1, s, c')
    return g.op("MatMul", g.const(mb), v)


def bin_index():
    """The frequency bin at each position of a [384] spectrum part."""
    return (np.arange(N1)[:, None] + N1 * np.arange(K2)[None, :]).reshape(-1)


def _parts(g, spec, batch):
    """spectrum [batch, 24, 32] -> its real and imaginary parts, [batch, 384] each."""
    re, im = g.ops("Split", [spec, g.ints(K2, K2)], 2, axis=2)
    return g.reshape(re, batch, SPEC), g.reshape(im, batch, SPEC)


def _spec(g, re, im, batch):
    return g.op("Concat", g.reshape(re, batch, N1, K2), g.reshape(im, batch, N1, K2), axis=2)


ROW = 32  # the state is rows of 32 values


def stage2_layout(p=PARAMS):
    parts = p["partitions"]
    sizes = [("header", 1), ("reference", (p["start"] + BLOCK) // ROW), ("spectra_re", parts * SPEC // ROW),
             ("spectra_im", parts * SPEC // ROW), ("weights_re", parts * SPEC // ROW), ("weights_im", parts * SPEC // ROW),
             ("certainty", parts * SPEC // ROW), ("error_power", SPEC // ROW), ("carry", HOP // ROW),
             ("residual", SPEC // ROW), ("inverse_erle", 1), ("kept_re", parts * SPEC // ROW),
             ("kept_im", parts * SPEC // ROW), ("tail", SPEC // ROW)]
    assert (p["start"] + BLOCK) % ROW == 0 and p["bands"] <= ROW
    layout, at = {}, 0
    for name, rows in sizes:
        layout[name] = (at, at + rows)
        at += rows
    return layout, at * ROW


STATE, STATE_VALUES = stage2_layout()
# The header row: steps since the last pass, the partition whose turn it is to be constrained, the
# smoothed divergence, passes in a row whose new reference was silent, the filter's doubt, whether
# a working filter was kept.
HEADER = {"count": 0, "turn": 1, "divergence": 2, "quiet": 3, "doubt": 4, "kept": 5}


def prior(p):
    delay = p["start"] + BLOCK * np.arange(p["partitions"]) - LEAD
    decay = np.exp(-13.8 * np.maximum(delay, 0) / (p["prior_rt60"] * 16000))
    return np.maximum(p["prior"] * decay, p["prior_floor"])


def bands(p):
    """[384, bands]: which band each position of a spectrum part falls in (log-spaced)."""
    edges = np.unique(np.round(np.geomspace(6, SPEC, p["bands"] + 1)).astype(int))
    edges[0], edges[-1] = 0, SPEC
    k = bin_index()
    m = np.zeros((SPEC, p["bands"]))
    for b in range(len(edges) - 1):
        m[(k >= edges[b]) & (k < edges[b + 1]), b] = 1.0
    return m


def _echo_spectrum(g, xr, xi, wr, wi, parts):
    """The echo estimate's spectrum, real and imaginary [1, 384] each: every partition's reference
    times its weights, summed over partitions by a product with ones."""
    ones_p = g.const(np.ones((1, parts)))
    return (g.op("MatMul", ones_p, g.sub(g.mul(xr, wr), g.mul(xi, wi))),
            g.op("MatMul", ones_p, g.add(g.mul(xr, wi), g.mul(xi, wr))))


def _strongest_tap(g, wr, wi, parts):
    """A filter's taps [1, 1, P * 384] and where its strongest 2 ms sit."""
    total = parts * BLOCK
    taps = g.reshape(g.slice(irfft(g, _spec(g, wr, wi, parts)), 0, N1 // 2, axis=1), 1, 1, total)
    energy = g.op("Conv", g.mul(taps, taps), g.const(np.ones((1, 1, 32))), pads=[16, 15])
    return taps, g.op("ArgMax", g.reshape(energy, total), axis=0, keepdims=0)


def _pass(g, p, state, mic, ref):
    """Stage 2's work on the three newest blocks: state [rows, 32] -> (frame [1, 1, 512], state)."""
    parts, start = p["partitions"], p["start"]
    order = list(STATE)
    st = dict(zip(order, g.ops("Split", [state, g.ints(*[STATE[k][1] - STATE[k][0] for k in order])], len(order), axis=0)))
    count, turn_f, div_prev, quiet, doubt, has_kept = g.ops("Split", [g.reshape(st["header"], ROW), g.ints(1, 1, 1, 1, 1, 1, ROW - 6)], 7,
                                                            axis=0)[:6]
    eps = g.const(1e-10)
    y = g.reshape(g.slice(mic, HOP, WINDOW, axis=2), BLOCK // ROW, ROW)                # [12, 32]

    # The newest partition's window of the delayed reference, and the spectra's history.
    held = g.op("Concat", st["reference"], g.reshape(g.slice(ref, HOP, WINDOW, axis=2), BLOCK // ROW, ROW), axis=0)
    x0r, x0i = _parts(g, rfft(g, g.slice(held, 0, FFT // ROW)), 1)
    keep = lambda name: g.slice(g.reshape(st[name], parts, SPEC), 0, parts - 1)
    xr = g.op("Concat", x0r, keep("spectra_re"), axis=0)                              # [P, 384]
    xi = g.op("Concat", x0i, keep("spectra_im"), axis=0)
    wr = g.reshape(st["weights_re"], parts, SPEC)
    wi = g.reshape(st["weights_im"], parts, SPEC)

    yh_r, yh_i = _echo_spectrum(g, xr, xi, wr, wi, parts)                            # [1, 384]
    # This turn's partition, to be constrained to its first half in time.
    turn = g.op("Cast", turn_f, to=I64)
    wj_r, wj_i = g.op("Gather", wr, turn, axis=0), g.op("Gather", wi, turn, axis=0)
    inv = irfft(g, g.op("Concat", _spec(g, yh_r, yh_i, 1), _spec(g, wj_r, wj_i, 1), axis=0))  # [2, 24, 32]
    yh = g.reshape(g.slice(g.slice(inv, 0, 1), N1 // 2, N1, axis=1), BLOCK // ROW, ROW)  # [12, 32]
    taps = g.slice(g.slice(inv, 1, 2), 0, N1 // 2, axis=1)                              # [1, 12, 32]
    e = g.sub(y, yh)
    fwd = g.op("Concat", rfft(g, g.op("Concat", g.reshape(e, 1, N1 // 2, ROW), g.reshape(yh, 1, N1 // 2, ROW), axis=0),
                              half="second"), rfft(g, taps, half="first"), axis=0)      # [3, 24, 32]
    fr, fi = _parts(g, fwd, 3)
    er, vr, tr = g.ops("Split", [fr, g.ints(1, 1, 1)], 3, axis=0)                      # error, estimate, constrained partition
    ei, vi, ti = g.ops("Split", [fi, g.ints(1, 1, 1)], 3, axis=0)

    # Kalman step, one uncertainty per partition and bin: the gain is the uncertainty over the
    # error's expected power (the uncertainty's share and the error's own, smoothed).
    p0 = g.const(prior(p)[:, None] * np.ones((1, SPEC)))
    unc = g.sub(p0, g.reshape(st["certainty"], parts, SPEC))
    x2 = g.add(g.mul(xr, xr), g.mul(xi, xi))
    ux2 = g.mul(unc, x2)
    mis = g.op("MatMul", g.const(np.full((1, parts), p["gain"])), ux2)                 # [1, 384]
    e2 = g.add(g.mul(er, er), g.mul(ei, ei))
    a = p["error_smoothing"]
    # [error power; denominator over the gain], from [previous, new, uncertainty share, one].
    mix = g.op("MatMul", g.const([[a, 1 - a, 0, 0], [a / p["gain"], (1 - a) / p["gain"], 1 / p["gain"], 1e-10]]),
               g.op("Concat", g.reshape(st["error_power"], 1, SPEC), e2, mis, g.const(np.ones((1, SPEC))), axis=0))
    psi, den = g.ops("Split", [mix, g.ints(1, 1)], 2, axis=0)
    step = g.op("Div", unc, den)                                                       # gain x uncertainty / power
    # The far end silent for longer than the filter reaches: the microphone holds the room's tail
    # past the reach, or the near end, and nothing the filter could learn from or be judged by.
    past_reach = g.op("Squeeze", g.op("Greater", quiet, g.const([parts + 0.5])), g.ints(0))
    step = g.op("Where", past_reach, g.const(0.0), step)
    psi = g.op("Where", past_reach, g.reshape(st["error_power"], 1, SPEC), psi)
    # conj(X) E, times the step.
    gr = g.mul(g.add(g.mul(xr, er), g.mul(xi, ei)), step)
    gi = g.mul(g.sub(g.mul(xr, ei), g.mul(xi, er)), step)
    onehot = g.op("Equal", g.const(np.arange(parts)[:, None], np.int64), turn)         # [P, 1]
    wr_new = g.add(g.op("Where", onehot, tr, wr), gr)
    wi_new = g.add(g.op("Where", onehot, ti, wi), gi)
    unc1 = g.sub(unc, g.mul(ux2, g.scale(step, p["posterior"] / p["gain"])))

    # Divergence: the error reaches half the microphone's power.
    ey = g.op("ReduceSumSquare", y, keepdims=0)
    ee = g.op("ReduceSumSquare", e, keepdims=0)
    judged = g.op("And", g.op("Greater", ey, g.const(p["divergence_floor"])), g.op("Not", past_reach))
    ratio = g.op("Min", g.op("Div", ee, g.add(ey, eps)), g.const(4.0))
    ds = p["divergence_smoothing"]
    div_now = g.op("Where", judged, g.add(g.scale(div_prev, ds), g.scale(ratio, 1 - ds)), div_prev)
    diverged = g.op("Squeeze", g.op("Greater", div_now, g.const(p["divergence"])), g.ints(0))
    kept_r, kept_i = g.reshape(st["kept_re"], parts, SPEC), g.reshape(st["kept_im"], parts, SPEC)
    kept = g.op("Greater", g.reshape(has_kept, 1), g.const([0.5]))
    kept = g.op("Squeeze", kept, g.ints(0))
    # The near end talks: the microphone above the estimate.
    eyh = g.op("ReduceSumSquare", yh, keepdims=0)
    talking = g.op("Greater", ey, g.scale(eyh, p["talk_ratio"]))
    # For the suppressor the near end talks over the estimate and what the filter may yet leave
    # beside it (its uncertainty's expected error, up to the estimate again): a filter still
    # learning the room leaves more than it estimates, which the suppressor took for the near end,
    # keeping its floor and the room's tail at the near end's until the filter had learnt.
    may_leave = g.op("Min", g.scale(g.op("ReduceSum", mis, keepdims=0), 1.0 / SPEC), eyh)
    talking_over = g.op("Greater", ey, g.scale(g.add(eyh, may_leave), p["talk_ratio"]))
    wr_k, wi_k, unc_k, div_k, forget = _realign(g, p, diverged, wr_new, wi_new, unc1, div_now, talking, kept, kept_r, kept_i, xr, xi, y, ee)
    # A filter that removes the echo well is kept: when the stage moves the reference, the room is
    # the same and this filter is right again, where the one that chased the moved echo is not.
    works = g.op("And", g.op("And", judged, g.op("Not", forget)), g.op("Squeeze", g.op("Less", div_k, g.const([p["keep_below"]])), g.ints(0)))
    kept_r = g.op("Where", works, wr_k, kept_r)
    kept_i = g.op("Where", works, wi_k, kept_i)
    has_kept = g.op("Where", works, g.const([1.0]), has_kept)

    # The uncertainty regains a little every pass, so that a long meeting keeps following the room.
    regained = g.op("Where", past_reach, g.const(0.0), g.const(p["process_noise"] * prior(p)[:, None] * np.ones((1, SPEC))))
    certainty = g.sub(p0, g.add(unc_k, regained))
    next_turn = g.op("Mod", g.add(turn_f, g.const([1.0])), g.const([float(parts)]), fmod=1)

    # A filter that worked until this pass and now leaves half the microphone, which is no louder
    # than the estimate (the near end is not talking over it): the echo moved, within the
    # filter's reach or not. It leaves too little to be the divergence or an error above the
    # microphone for the first passes, which would pass that echo on.
    rose = g.op("And", judged, g.op("And", g.op("Greater", ratio, g.const(p["sudden"])), g.op("Less", div_prev, g.const(p["settled"]))))
    sudden = g.op("And", rose, g.op("Not", talking))
    # Up to ten times the estimate it may still be an echo that moved later (the estimate then
    # follows the reference's older envelope), or a near end that starts talking: a share of the
    # doubt, enough to take most of a moved echo, little enough to leave a near end's onset. A
    # filter just let learn again (its divergence starts from nothing) has not settled.
    loud = g.op("Greater", ey, g.scale(eyh, p["sudden_loud"]))
    unsure = g.op("And", g.op("And", rose, g.op("Not", loud)), g.op("Greater", div_prev, g.const([0.0])))
    w2 = g.add(g.mul(wr, wr), g.mul(wi, wi))                                           # the filter's power gain [P, 384]
    silent = g.op("Less", g.op("ReduceSumSquare", g.slice(ref, HOP, WINDOW, axis=2), keepdims=0), g.const(p["silence"]))
    # With neither end talking nothing shows that the filter came right: the doubt holds.
    holds = g.op("And", silent, g.op("Not", talking))
    doubt_next, coarse, mic_power = _doubt(g, p, held, x2, w2, er, ei, vr, vi, judged, ratio, forget, sudden, unsure, doubt, holds)
    # A microphone too quiet to judge the filter by, whose error is twice its energy, does not
    # hold the echo the filter subtracts (the loudspeaker went quiet, or the echo moved later and
    # the far end starts again after a pause): it goes on in the error's place. A louder one is
    # the doubt's to judge.
    adds = g.op("And", g.op("And", g.op("Greater", ee, g.const(p["divergence_floor"])), g.op("Not", judged)),
                g.op("Greater", ratio, g.const(p["hand_on"])))
    e = g.op("Where", adds, y, e)
    er, ei = g.op("Where", adds, g.add(er, vr), er), g.op("Where", adds, g.add(ei, vi), ei)
    e2 = g.add(g.mul(er, er), g.mul(ei, ei))
    tail = _tail(g, p, st, w2, eps)
    frame, res_rows = _suppress(g, p, st, e, er, ei, e2, vr, vi, mis, forget, coarse, doubt_next, tail, talking_over, kept, mic_power)
    rows = lambda x, n: g.reshape(x, n // ROW, ROW)
    quiet_next = g.op("Where", silent, g.add(quiet, g.const([1.0])), g.const([0.0]))
    header = g.op("Concat", g.const([0.0]), next_turn, g.reshape(div_k, 1), quiet_next, doubt_next, has_kept, g.const(np.zeros(ROW - 6)),
                  axis=0)
    state = g.op("Concat", g.reshape(header, 1, ROW), g.slice(held, BLOCK // ROW, (start + 2 * BLOCK) // ROW),
                 rows(xr, parts * SPEC), rows(xi, parts * SPEC), rows(wr_k, parts * SPEC), rows(wi_k, parts * SPEC),
                 rows(certainty, parts * SPEC), rows(psi, SPEC), *res_rows, rows(kept_r, parts * SPEC), rows(kept_i, parts * SPEC),
                 rows(tail, SPEC), axis=0)
    return frame, state


def _tail(g, p, st, w2, eps):
    """The room's echo past the filter's reach, per bin, as a power [1, 384]: the reference that
    left the last partition, through that partition's power gain, decaying pass by pass as the
    filter's last partitions decay (a reverberant room's tail goes on where the filter ends)."""
    parts, k = p["partitions"], p["tail_fit"]
    energy = g.op("ReduceSum", w2, g.ints(1), keepdims=1)                                      # [P, 1]
    ratio = g.op("Div", g.add(g.slice(energy, parts - 1, parts), eps), g.add(g.slice(energy, parts - 1 - k, parts - k), eps))
    decay = g.op("Min", g.op("Pow", ratio, g.const([1.0 / k])), g.const([p["tail_most"]]))
    last = lambda name: g.slice(g.reshape(st[name], parts, SPEC), parts - 1, parts)
    xr, xi = last("spectra_re"), last("spectra_im")
    leaving = g.mul(g.slice(w2, parts - 1, parts), g.add(g.mul(xr, xr), g.mul(xi, xi)))
    return g.mul(decay, g.add(g.reshape(st["tail"], 1, SPEC), leaving))


def _realign(g, p, diverged, wr, wi, unc, div_now, talking, has_kept, kept_r, kept_i, xr, xi, y, error_energy):
    """When the filter diverged: move it so that its strongest tap (over 2 ms) sits where the
    stage aligns the echo (the stage moved the reference), unless it is within 6 ms of it already
    (the room moved) or the near end talks, let its uncertainty start again (from more of the
    prior while the far end talks alone) and have the suppressor forget its gains. The filter
    kept while it worked, when there is one, is the one moved, and where nothing moves it comes
    back when it explains the pass better."""
    parts, start = p["partitions"], p["start"]
    total = parts * BLOCK
    m = Graph("mv_")
    _, peak = _strongest_tap(m, wr, wi, parts)
    # Moves within the tracker's own steps are the room's, not the stage's: those keep their taps.
    shift = m.sub(m.const(LEAD - start, np.int64), peak)
    shift = m.op("Where", m.op("Greater", m.op("Abs", shift), m.const(p["realign_least"], np.int64)), shift, m.const(0, np.int64))
    # No move while the near end talks (the microphone above the estimate): a divergence then
    # says nothing of where the echo went, and the stage's alignment, pulled late by a
    # reverberant room, would move the taps off a path they had right.
    shift = m.op("Where", talking, m.const(0, np.int64), shift)
    # Most divergences only let the filter learn again where it is: the taps are moved (and
    # transformed back) only when they are to move.
    # The filter kept while it worked is the one moved, when there is one: its strongest tap goes
    # where the stage aligns the echo.
    mv = Graph("mvs_")
    src_r, src_i = mv.op("Where", has_kept, kept_r, wr), mv.op("Where", has_kept, kept_i, wi)
    src, src_peak = _strongest_tap(mv, src_r, src_i, parts)
    src_shift = mv.sub(mv.const(LEAD - start, np.int64), src_peak)
    idx = mv.sub(mv.const(np.arange(total), np.int64), src_shift)
    inside = mv.op("And", mv.op("GreaterOrEqual", idx, mv.const(0, np.int64)), mv.op("Less", idx, mv.const(total, np.int64)))
    source = mv.op("Clip", idx, mv.const(0, np.int64), mv.const(total - 1, np.int64))
    moved = mv.op("Where", inside, mv.op("Gather", mv.reshape(src, total), source), mv.const(0.0))
    mvr, mvi = _parts(mv, rfft(mv, mv.reshape(moved, parts, N1 // 2, ROW), half="first"), parts)
    moved_outs = [mv.op("Identity", mvr), mv.op("Identity", mvi)]
    # Where the taps stay, the kept filter comes back when it explains this pass's microphone
    # better than the one that diverged: the echo is back where it was.
    st = Graph("mvk_")
    kh_r, kh_i = _echo_spectrum(st, xr, xi, kept_r, kept_i, parts)
    kh = st.reshape(st.slice(irfft(st, _spec(st, kh_r, kh_i, 1)), N1 // 2, N1, axis=1), BLOCK // ROW, ROW)
    kept_energy = st.op("ReduceSumSquare", st.sub(y, kh), keepdims=0)
    back = st.op("And", has_kept, st.op("Less", kept_energy, st.scale(error_energy, p["kept_better"])))
    still_outs = [st.op("Where", back, kept_r, wr), st.op("Where", back, kept_i, wi)]
    pair = lambda names: [helper.make_tensor_value_info(n, F, [parts, SPEC]) for n in names]
    mr, mi = m.ops("If", [m.op("Not", m.op("Equal", shift, m.const(0, np.int64)))], 2,
                   then_branch=helper.make_graph(mv.nodes, "velto_echo_move", [], pair(moved_outs), initializer=mv.inits),
                   else_branch=helper.make_graph(st.nodes, "velto_echo_stay", [], pair(still_outs), initializer=st.inits))
    # Learning again fast while the near end talks would learn the near end.
    prior_start = m.op("Where", talking, m.const(p["realign_uncertainty"] * prior(p)[:, None] * np.ones((1, SPEC))),
                       m.const(p["restart_uncertainty"] * prior(p)[:, None] * np.ones((1, SPEC))))
    outs = [m.op("Identity", mr), m.op("Identity", mi), m.op("Max", unc, prior_start), m.op("Identity", m.const([0.0])),
            m.op("Identity", m.const(True, np.bool_))]
    kp = Graph("kp_")
    same = [kp.op("Identity", wr), kp.op("Identity", wi), kp.op("Identity", unc), kp.op("Identity", div_now),
            kp.op("Identity", kp.const(False, np.bool_))]
    shapes = [[parts, SPEC], [parts, SPEC], [parts, SPEC], [1], []]
    types = [F, F, F, F, TensorProto.BOOL]
    info = lambda names: [helper.make_tensor_value_info(n, ty, s) for n, ty, s in zip(names, types, shapes)]
    then_graph = helper.make_graph(m.nodes, "velto_echo_realign", [], info(outs), initializer=m.inits)
    else_graph = helper.make_graph(kp.nodes, "velto_echo_keep", [], info(same), initializer=kp.inits)
    return g.ops("If", [diverged], 5, then_branch=then_graph, else_branch=else_graph)


def _doubt(g, p, held, x2, w2, er, ei, vr, vi, judged, ratio, forget, sudden, unsure, doubt, holds):
    """While the filter is in doubt (it diverged, or its error came out above the microphone, and
    the microphone is no louder than the echo could be; or a settled filter's error rose at once,
    `sudden`; a share of it where the microphone rose too, `unsure`), the suppressor also takes a
    coarse echo:
    the filter's power gain per bin times the largest power of the newest reference, the
    filter's first partitions' and the part the stage leads the echo by. An echo that moved
    (earlier than the filter's first tap, or where the filter has not learnt it yet) is then
    taken before the filter or the stage follows it, while a near end louder than any echo
    puts no doubt in."""
    gain = g.op("ReduceSum", w2, g.ints(0), keepdims=1)                                        # [1, 384]
    rows = (p["start"] + 2 * BLOCK) // ROW
    ar, ai = _parts(g, rfft(g, g.slice(held, rows - FFT // ROW, rows)), 1)
    newest = g.op("Max", g.op("ReduceMax", g.slice(x2, 0, p["coarse_parts"]), axes=[0], keepdims=1), g.add(g.mul(ar, ar), g.mul(ai, ai)))
    coarse = g.mul(gain, newest)
    mr, mi = g.add(er, vr), g.add(ei, vi)
    mic_power = g.op("ReduceSum", g.add(g.mul(mr, mr), g.mul(mi, mi)), keepdims=0)
    within = g.op("Not", g.op("Greater", mic_power, g.scale(g.op("ReduceSum", coarse, keepdims=0), p["doubt_gate"])))
    adding = g.op("And", judged, g.op("Greater", ratio, g.const(p["doubt_ratio"])))
    doubting = g.op("Or", g.op("And", g.op("Or", forget, adding), within), sudden)
    released = g.op("Where", holds, doubt, g.scale(doubt, p["doubt_release"]))
    doubt_next = g.op("Where", doubting, g.const([1.0]),
                      g.op("Where", unsure, g.op("Max", released, g.const([p["sudden_share"]])), released))
    return doubt_next, coarse, mic_power


def _suppress(g, p, st, e, er, ei, e2, vr, vi, mis, forget, coarse, doubt, tail, talking, worked, mic_power):
    """The residual echo suppressor on the filter's own error spectrum: zero-phase gains whose
    time spread stays within a step, overlap-added across passes."""
    band = bands(p)
    nb = p["bands"]
    y2 = g.add(g.mul(vr, vr), g.mul(vi, vi))                                            # the estimate's power
    # While the filter is in doubt the near end talks only over the coarse echo the doubt would
    # take: an echo that moved leaves the microphone above the estimate, and easing the gains
    # for a near end there let that echo through.
    doubted = g.scale(doubt, p["coarse_over"])
    talking = g.op("And", talking, g.op("Greater", mic_power, g.op("ReduceSum", g.mul(coarse, doubted), keepdims=0)))
    bp = g.op("MatMul", g.op("Concat", e2, y2, axis=0), g.const(band))                 # [2, bands]
    pe, py = g.ops("Split", [bp, g.ints(1, 1)], 2, axis=0)
    inv_row = g.slice(st["inverse_erle"], 0, nb, axis=1)
    inv_erle = g.op("Where", forget, g.const(np.ones((1, nb))), inv_row)
    inst = g.op("Div", pe, g.add(py, g.const(1e-12)))
    learn = g.op("And", g.op("Greater", py, g.const(p["estimate_floor"])), g.op("Less", inst, g.scale(inv_erle, p["erle_outlier"])))
    floor = 10.0 ** (-p["erle_max_db"] / 10.0)
    ea = p["erle_smoothing"]
    ceiling = 10.0 ** (-p["erle_min_db"] / 10.0)
    inv_erle = g.op("Where", learn, g.add(g.scale(inv_erle, ea), g.scale(g.op("Clip", inst, g.const(floor), g.const(ceiling)), 1 - ea)), inv_erle)
    # The residual, over-subtraction included: the estimate over the filter's gain, or the
    # filter's uncertainty (up to a share of the estimate while the near end talks, whom it would
    # take too; alone, only echo is there to take), or the coarse echo (while the filter is in
    # doubt, half as much of it while the near end talks; once over while it does not), or the
    # room's tail past the filter's reach (less of it while the near end talks); held over the
    # room's decay.
    gamma = p["over_subtraction"]
    leak = g.mul(g.op("MatMul", inv_erle, g.const(gamma * band.T)), y2)
    uncertain = g.scale(mis, gamma)
    uncertain = g.op("Where", talking, g.op("Min", uncertain, g.scale(y2, gamma * p["uncertainty_share"])), uncertain)
    tail_over = g.op("Where", talking, g.const([p["tail_over_talking"]]), g.const([p["tail_over"]]))
    # Out of doubt too: a sound the far end had not made yet (a hiss after a pause) excites bins
    # whose echo the filter has not learnt, and leaves an error there that neither the estimate
    # nor its learnt gain knows of.
    coarse = g.mul(coarse, g.op("Where", talking, g.scale(doubt, p["coarse_over_talking"]), g.op("Max", doubted, g.const([p["coarse_alone"]]))))
    resid = g.op("Max", leak, uncertain, coarse, g.mul(tail, tail_over))
    # The residual held from the far end alone took the near end's first syllables with it; once
    # the filter has worked, its hold is short while the near end talks.
    release = g.op("Where", g.op("And", talking, worked), g.const([p["release_talking"]]), g.const([p["release"]]))
    held = g.op("Max", resid, g.mul(g.reshape(st["residual"], 1, SPEC), release))
    # What the gains take away, so that where they take nothing the error comes out exactly.
    most = lambda db: g.const([1.0 - 10.0 ** (db / 20.0)])
    deepest = g.op("Where", talking, most(p["gain_floor_db"]), most(p["gain_floor_alone_db"]))
    taken = g.op("Min", deepest, g.op("Div", held, g.add(e2, g.const(1e-10))))
    # Under the capture's high-pass and in its resampler's roll-off the reference carries too little
    # for the filter to learn from, and the estimate, and with it the residual, falls short there:
    # while the near end does not talk, what the microphone holds there is echo, taken whole.
    hz = bin_index() * 16000.0 / FFT
    edge = g.const(((hz < p["edge_low_hz"]) | (hz >= p["edge_high_hz"])).reshape(1, SPEC), np.bool_)
    taken = g.op("Where", g.op("And", edge, g.op("Not", talking)), deepest, taken)
    taken2 = g.op("Concat", g.reshape(taken, 1, N1, K2), g.reshape(taken, 1, N1, K2), axis=2)
    removed = irfft(g, g.mul(_spec(g, er, ei, 1), taken2))                              # [1, 24, 32]
    # The transforms leave out the Nyquist bin: what the error holds there, left in place, was the
    # floor of what a pass takes, 50 to 65 dB under a loud microphone. It is taken as the bin
    # below it, through the block's alternating sum.
    alt = np.where(np.arange(ROW) % 2 == 0, 1.0, -1.0)
    nyquist = g.mul(g.op("ReduceSum", g.mul(e, g.const(np.tile(alt, (N1 // 2, 1)))), keepdims=1), g.slice(taken, SPEC - 1, SPEC, axis=1))
    removed = g.add(removed, g.mul(nyquist, g.const(np.tile(alt / FFT, (1, N1, 1)))))
    # The block sits at rows [12, 24); its gains spread what they take into [8, 12) (the step
    # before, still open) and, wrapping, into [0, 4) (the next pass's first step).
    block = g.op("Pad", g.reshape(e, 1, N1 // 2, ROW), g.ints(0, 4, 0, 0, 0, 0))
    frame = g.add(g.sub(block, g.slice(removed, 8, N1, axis=1)),
                  g.op("Pad", g.reshape(st["carry"], 1, HOP // ROW, ROW), g.ints(0, 4, 0, 0, 8, 0)))
    tail = [g.op("Neg", g.reshape(g.slice(removed, 0, HOP // ROW, axis=1), HOP // ROW, ROW)), g.reshape(held, SPEC // ROW, ROW),
            g.op("Concat", inv_erle, g.const(np.zeros((1, ROW - nb))), axis=1)]
    return g.reshape(frame, 1, 1, WINDOW), tail


def stage2_model(params=PARAMS, mute=False, unsized=False, declare_waits=True):
    p = dict(params)
    state_shape = PUBLISHED_STATE if mute else [STATE_VALUES // ROW, ROW]
    if unsized:
        state_shape = [1, "state"]
    inputs = [
        helper.make_tensor_value_info("input_6", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_7", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("input_8", F, state_shape),
    ]
    outputs = [
        helper.make_tensor_value_info("Identity", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("Identity_1", F, state_shape),
    ]
    g = Graph("s2_")
    if mute:
        g.op("Identity", g.const(np.zeros([1, 1, WINDOW])), out="Identity")
        g.op("Identity", "input_8", out="Identity_1")
        return _finish(g.nodes, "velto_echo_stage2", inputs, outputs, g.inits, _meta("2", {"output": "silence"}))
    assert (p["partitions"], p["start"], p["bands"]) == (PARAMS["partitions"], PARAMS["start"], PARAMS["bands"]), "the layout is PARAMS'"
    # The header's first value counts the steps since the last pass; every third step works.
    count = g.op("Slice", "input_8", g.ints(0, 0), g.ints(1, 1))
    due = g.reshape(g.op("Greater", count, g.const(1.5)), 1)
    due = g.op("Squeeze", due, g.ints(0))

    work = Graph("work_")
    frame, state = _pass(work, p, "input_8", "input_6", "input_7")
    work.op("Identity", frame, out="work_frame")
    work.op("Identity", state, out="work_state")
    pass_graph = helper.make_graph(work.nodes, "velto_echo_pass", [], [
        helper.make_tensor_value_info("work_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("work_state", F, state_shape)], initializer=work.inits)
    # With the far end silent for longer than the filter reaches, and the room's tail past the reach
    # no longer heard, there is no echo to estimate, learn from or take: the microphone goes on as
    # it came (its first step, the one before this pass's blocks, already went out), and the state
    # only counts. Until then the pass takes the tail, in a reverberant room up to a second of it.
    hand = Graph("hand_")
    head = hand.slice("input_8", 0, 1)
    quiet = hand.slice(head, HEADER["quiet"], HEADER["quiet"] + 1, axis=1)
    fresh = hand.op("ReduceSumSquare", hand.slice("input_7", HOP, WINDOW, axis=2), keepdims=0)
    tail = hand.op("ReduceSum", hand.slice("input_8", *STATE["tail"]), keepdims=0)
    still = hand.op("And", hand.op("Greater", quiet, hand.const(p["partitions"] + 0.5)), hand.op("Less", fresh, hand.const(p["silence"])))
    still = hand.op("And", still, hand.op("Less", hand.reshape(tail, 1, 1), hand.const(p["tail_heard"])))
    still = hand.op("Squeeze", hand.reshape(still, 1), hand.ints(0))
    on = Graph("on_")
    carry = on.op("Pad", on.reshape(on.slice("input_8", *STATE["carry"]), 1, 1, HOP), on.ints(0, 0, HOP, 0, 0, WINDOW - 2 * HOP))
    on.op("Add", on.mul("input_6", on.const(np.concatenate([np.zeros(HOP), np.ones(WINDOW - HOP)]).reshape(1, 1, WINDOW))), carry,
          out="on_frame")
    mark = np.ones(state_shape)
    mark[0, HEADER["count"]] = 0.0
    mark[slice(*STATE["carry"])] = 0.0
    mark[slice(*STATE["residual"])] = 0.0
    on.op("Mul", "input_8", on.const(mark), out="on_state")
    on_graph = helper.make_graph(on.nodes, "velto_echo_hand_on", [], [
        helper.make_tensor_value_info("on_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("on_state", F, state_shape)], initializer=on.inits)
    hand.nodes.append(helper.make_node("If", [still], ["hand_frame", "hand_state"], then_branch=on_graph, else_branch=pass_graph))
    then_graph = helper.make_graph(hand.nodes, "velto_echo_due", [], [
        helper.make_tensor_value_info("hand_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("hand_state", F, state_shape)], initializer=hand.inits)
    wait = Graph("wait_")
    wait.op("Identity", wait.const(np.zeros([1, 1, WINDOW])), out="wait_frame")
    tick = np.zeros(state_shape)
    tick[0, 0] = 1.0
    wait.op("Add", "input_8", wait.const(tick), out="wait_state")
    else_graph = helper.make_graph(wait.nodes, "velto_echo_wait", [], [
        helper.make_tensor_value_info("wait_frame", F, [1, 1, WINDOW]),
        helper.make_tensor_value_info("wait_state", F, state_shape)], initializer=wait.inits)
    g.nodes.append(helper.make_node("If", [due], ["Identity", "Identity_1"], then_branch=then_graph,
                                    else_branch=else_graph))
    meta = _meta("2", dict(p, block=BLOCK, fft=FFT, lead=LEAD, state_values=STATE_VALUES))
    if declare_waits:
        # The host may then skip the steps between passes itself: their frame is silence and
        # their state the same with its first value, the count, one higher.
        meta["steps_between_passes"] = str(BLOCK // HOP - 1)
    return _finish(g.nodes, "velto_echo_stage2", inputs, outputs, g.inits, meta)


def generate(out):
    onnx.save(stage1_model(fail_loud=True), out / "echo_stage1_fail_loud.onnx")
    onnx.save(stage2_model(mute=True), out / "echo_stage2_mute.onnx")
    onnx.save(stage2_model(mute=True, unsized=True), out / "echo_stage2_unsized.onnx")
    onnx.save(stage2_model(declare_waits=False), out / "echo_stage2_every_step.onnx")


if __name__ == "__main__":
    which, target = sys.argv[1], pathlib.Path(sys.argv[2])
    target.parent.mkdir(parents=True, exist_ok=True)
    model = {"stage1": stage1_model, "stage2": stage2_model}[which]()
    onnx.save(model, target)
