"""Speaker models with the interfaces the speaker loaders check, from the speaker recognition
literature, trained at build time on espeak-ng voices.

Run as a program (`speaker.py segmenter OUT.onnx` or `speaker.py encoder OUT.onnx`) it writes
a model the build embeds by default in place of a published network. Both share one training
(kept in speaker_training.npz beside OUT, or where VELTO_SPEAKER_TRAINING says):

- A universal background model of 32 diagonal Gaussians over 24 cepstra of the mean-normalised
  log-mel frames, and a linear discriminant projection of the adapted Gaussian means (the GMM
  supervector) to 20 dimensions, learnt from 160 voices made up for the training (random pitch
  ranges and formant frequencies in espeak-ng's variant format) that speak in changing accents,
  speeds and noise, so that it follows the voice rather than the words, the accent or the
  channel. The per-clip mean normalisation of the front end removes the channel.
- The encoder reads mean-normalised log-mel frames [1, T, 80] ("feats") and answers one
  256-value vector ("embs"): the projection of the clip's speech frames (those within 4 of the
  loudest mean log-mel) and, calibrated for the program's similarity thresholds, the products
  of its pairs, so that two clips' cosine is (c + 2 c^2) / 3 of the projection's cosine c:
  different voices stay below the accept and merge thresholds, one voice above them.
- The segmenter reads one f32 waveform [1, 1, 160000] ("input_values") and answers powerset
  logits [1, 589, 7] ("logits"), one frame every 270 samples. A frame is speech when its level
  over 990 samples stands 15 dB above the window's quietest stretch and above -55 dBFS. Within
  speech a change of speaker is a peak of the distance between the encoder's representation of
  the 1.5 s before and the 1.5 s after a frame; each change moves the speech on to the next of
  the three local speakers, so that a change without a pause splits the turn.

`generate(out)` writes both, as "speaker_segmenter.onnx" and "speaker_encoder.onnx", the
variants the loader tests refuse or accept, and conversations of espeak-ng voices the training
never heard (speakers/<name>.f32, 16 kHz mono float32, with a <name>.json of the reference turns
and who speaks them) for the diarization quality tests and the benchmark."""
import concurrent.futures
import fcntl
import functools
import hashlib
import io
import json
import os
import pathlib
import shutil
import subprocess
import sys
import wave

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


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


# ---- the training: a universal background model and a projection, learnt from espeak-ng
# voices made up for it, none of them a conversation's ----

# Accents: a person keeps their voice whichever accent espeak-ng gives a sentence, so the
# projection learns to look past it. ("en-gb" would drop the variant: espeak-ng reads it as
# another voice.)
ACCENTS = ["en-us", "en", "en-gb-scotland", "en-gb-x-rp", "en-029", "en-us-nyc", "en-gb-x-gbclan", "en-gb-x-gbcwmd"]
TRAINING_SENTENCES = [
    "we should ask the finance team before we promise anything", "could you share your screen for a moment",
    "the old system goes offline at the end of the quarter", "our users keep asking for a dark mode",
    "I am not sure the estimate includes testing", "the contract renewal is due in two weeks",
    "the support queue doubled after the release", "the pilot went well in the northern region",
    "I can take the action item on the security review", "we are waiting for the data from the partner",
    "the warehouse move starts on the first of june", "the dashboard shows a drop in sign ups",
    "the marketing plan depends on the launch date", "the interns start next monday and need laptops",
    "the printer on the third floor is broken again", "could we get a quick update from the sales side",
    "we promised the client a demo before christmas", "please send me the invoice by the end of the week",
    "the app crashes when the network drops", "the audit found nothing serious this time",
]
CEPSTRA = 24       # cepstra of the mean-normalised log-mel frames (c1 to c24)
COMPONENTS = 32    # Gaussians of the background model
RELEVANCE = 8.0    # MAP relevance factor of the adapted means
PCA_DIMS = 200
LDA_DIMS = 20
# The weight k of the pair products in the encoder's output: its cosine is (c + k c^2) / (1 + k)
# of the projection's cosine c. The projection puts one voice's clips near 0.9 and different
# voices near 0, two alike up to about 0.65; with k = 2 one voice stays near 0.85 and the pair
# alike falls below 0.52, under the 0.55 a match needs to name a saved person.
CALIBRATION = 2.0
SPEECH_RANGE = 4.0  # frames more than this (mean log-mel) below the clip's loudest are pauses
TRAINING_SPEAKERS = 160
TRAINING_TAKES = 3  # espeak-ng calls per speaker, each cut into two clips
TRAINING_NOISE = [None, None, -70.0, -60.0, -50.0, -45.0]


@functools.lru_cache(maxsize=None)
def say(text, voice, speed, pitch, data=None):
    """espeak-ng's 22,050 Hz speech at 16 kHz, silence trimmed as speech.py does. The spectrum is
    cut at a padded length of 441 times a power of two, which makes both transforms fast (the
    clip's own length can make them a hundred times slower)."""
    where = ["--path", data] if data else []
    wav = subprocess.run(["espeak-ng", *where, "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout", text],
                         check=True, capture_output=True).stdout
    with wave.open(io.BytesIO(wav), "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    padded = 441
    while padded < len(pcm):
        padded *= 2
    out = np.fft.irfft(np.fft.rfft(pcm, padded)[: padded * 160 // 441 + 1], padded * 320 // 441) * (320 / 441)
    out = out[: int(round(len(pcm) * 320 / 441))]
    loud = np.nonzero(np.abs(out) > 0.01)[0]
    return out[loud[0]: loud[-1] + 1]


def _mel(hz):
    return 1127.0 * np.log(1.0 + hz / 700.0)


def _fbank_plan():
    n = np.arange(400)
    window = (0.54 - 0.46 * np.cos(float(np.float32(2 * np.pi)) * n / 399)).astype(np.float32)
    low = _mel(20.0)
    delta = (_mel(8000.0) - low) / (MEL + 1)
    m = _mel(np.arange(256) * 31.25)
    filters = np.zeros((MEL, 257), np.float32)
    for i in range(MEL):
        left, centre, right = low + i * delta, low + (i + 1) * delta, low + (i + 2) * delta
        filters[i, :256] = np.maximum(np.minimum((m - left) / (centre - left), (right - m) / (right - centre)), 0)
    return window, filters


def fbank(x):
    """The encoder row's front end (Kaldi's fbank, as the program computes it): 25 ms Hamming
    frames every 10 ms of samples scaled by 32768, DC removed, pre-emphasis 0.97, 512-point power
    spectrum, 80 mel filters from 20 Hz to 8 kHz, natural log, each bin's mean over the clip
    subtracted."""
    window, filters = _fbank_plan()
    count = (len(x) - 400) // 160 + 1
    frames = x[np.arange(400)[None, :] + 160 * np.arange(count)[:, None]].astype(np.float32) * 32768.0
    frames = frames - frames.mean(1, keepdims=True)
    emphasised = frames.copy()
    emphasised[:, 1:] = frames[:, 1:] - 0.97 * frames[:, :-1]
    emphasised[:, 0] = frames[:, 0] * 0.03
    spectrum = np.fft.rfft(emphasised * window, 512, axis=1)
    power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
    logmel = np.log(np.maximum(power @ filters.T, 1.1920929e-7))
    return logmel - logmel.mean(0, keepdims=True)


def _dct():
    k = np.arange(1, CEPSTRA + 1)
    n = np.arange(MEL)
    return (np.cos(np.pi * k[None, :] * (n[:, None] + 0.5) / MEL) * np.sqrt(2.0 / MEL)).astype(np.float32)


def _frames(logmel):
    """Cepstra of the frames and which of them are speech."""
    level = logmel.mean(1)
    return logmel @ _dct(), level >= level.max() - SPEECH_RANGE


def _log_likelihoods(c, weights, means, variances):
    inv = 1.0 / variances
    return ((np.log(weights) - 0.5 * np.log(variances).sum(1) - 0.5 * (means * means * inv).sum(1))[None, :]
            + c @ (means * inv).T - 0.5 * (c * c) @ inv.T)


def _posteriors(c, ubm):
    ll = _log_likelihoods(c, *ubm)
    g = np.exp(ll - ll.max(1, keepdims=True))
    return g / g.sum(1, keepdims=True)


def _supervector(c, speech, ubm):
    """Mean offsets of the frames from each Gaussian, adapted as in GMM-UBM speaker
    verification (Reynolds, Quatieri and Dunn 2000) and scaled as a supervector (Campbell
    et al. 2006)."""
    weights, means, variances = ubm
    g = _posteriors(c, ubm) * speech[:, None]
    n = g.sum(0)
    offsets = (g.T @ c - n[:, None] * means) / (n[:, None] + RELEVANCE)
    return (np.sqrt(weights)[:, None] * offsets / np.sqrt(variances)).ravel()


def _train_ubm(c, rng, iterations=10):
    means = c[rng.choice(len(c), COMPONENTS, replace=False)].copy()
    variances = np.tile(c.var(0), (COMPONENTS, 1))
    weights = np.full(COMPONENTS, 1.0 / COMPONENTS)
    for _ in range(iterations):
        g = _posteriors(c, (weights, means, variances))
        n = g.sum(0) + 1e-6
        weights = n / n.sum()
        means = (g.T @ c) / n[:, None]
        variances = np.maximum((g.T @ (c * c)) / n[:, None] - means ** 2, 0.01 * c.var(0))
    return weights, means, variances


def _voice_file(rng):
    """A voice of espeak-ng's variant format: a man or a woman, with a pitch range and
    formant frequencies (percent of the default voice's) of their own."""
    woman = rng.random() < 0.5
    base = rng.uniform(150, 220) if woman else rng.uniform(65, 115)
    scale = rng.uniform(1.02, 1.22) if woman else rng.uniform(0.86, 1.04)
    lines = ["name training", f"gender {'female' if woman else 'male'}",
             f"pitch {base:.0f} {base * rng.uniform(1.2, 1.7):.0f}"]
    for k in range(9):
        height = 0 if k >= 3 and rng.random() < 0.1 else rng.uniform(40, 160)
        lines.append(f"formant {k} {100 * scale * rng.uniform(0.85, 1.15):.0f} {height:.0f} {rng.uniform(60, 160):.0f}")
    lines += [f"flutter {rng.integers(0, 8)}", f"roughness {rng.integers(0, 5)}", f"voicing {rng.integers(70, 150)}",
              f"breath {' '.join(str(int(rng.integers(0, 4))) for _ in range(8))}"]
    return "\n".join(lines) + "\n"


def _espeak_data_with(voices):
    """A copy of espeak-ng's data folder made of links, with the given variants added."""
    import tempfile
    system = pathlib.Path(subprocess.run(["espeak-ng", "--version"], check=True, capture_output=True, text=True).stdout.split("Data at: ")[1].strip())
    root = pathlib.Path(tempfile.mkdtemp(prefix="velto-espeak-"))
    data = root / "espeak-ng-data"
    (data / "voices" / "!v").mkdir(parents=True)
    for entry in system.iterdir():
        if entry.name != "voices":
            (data / entry.name).symlink_to(entry)
    for entry in (system / "voices").iterdir():
        if entry.name != "!v":
            (data / "voices" / entry.name).symlink_to(entry)
    for name, text in voices.items():
        (data / "voices" / "!v" / name).write_text(text)
    return root


def _training_clips():
    """Two clips of 2 to 6 s from each of a speaker's takes. Every speaker is a voice made up
    for the training (none of the conversations' people), speaking in changing accents, speeds
    and noise."""
    rng = np.random.default_rng(2)
    voices = {f"velto{s}": _voice_file(rng) for s in range(TRAINING_SPEAKERS)}
    root = _espeak_data_with(voices)
    jobs = []
    for s in range(TRAINING_SPEAKERS):
        pitch = int(rng.integers(35, 66))
        for _ in range(TRAINING_TAKES):
            text = ". ".join(TRAINING_SENTENCES[int(i)] for i in rng.choice(len(TRAINING_SENTENCES), 3, replace=False))
            voice = f"{ACCENTS[int(rng.integers(len(ACCENTS)))]}+velto{s}"
            jobs.append((s, text, voice, int(rng.integers(130, 201)), pitch + int(rng.integers(-3, 4))))
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            takes = list(pool.map(lambda j: say(*j[1:], data=str(root)), jobs))
    finally:
        shutil.rmtree(root)
    clips = []
    for (s, *_), take in zip(jobs, takes):
        for _ in range(2):
            n = min(len(take), int(rng.uniform(2.0, 6.0) * RATE))
            at = int(rng.integers(0, len(take) - n + 1))
            x = take[at:at + n].astype(np.float32)
            level = TRAINING_NOISE[int(rng.integers(len(TRAINING_NOISE)))]
            if level is not None:
                x = x + rng.standard_normal(len(x)).astype(np.float32) * np.float32(10 ** (level / 20))
            clips.append((s, fbank(x)))
    return clips


def _train():
    rng = np.random.default_rng(3)
    clips = [(s, *_frames(logmel)) for s, logmel in _training_clips()]
    ubm = _train_ubm(np.concatenate([c[speech] for _, c, speech in clips])[::3], rng)
    sv = np.array([_supervector(c, speech, ubm) for _, c, speech in clips])
    labels = np.array([s for s, _, _ in clips])
    # Linear discriminant analysis of the supervectors (as for i-vectors: Dehak et al. 2011),
    # after a principal-component step that keeps the within-speaker scatter invertible.
    mean = sv.mean(0)
    _, _, vt = np.linalg.svd(sv - mean, full_matrices=False)
    pca = vt[:PCA_DIMS].T
    z = (sv - mean) @ pca
    speakers = np.unique(labels)
    centres = np.array([z[labels == k].mean(0) for k in speakers])
    within = sum((z[labels == k] - centres[i]).T @ (z[labels == k] - centres[i]) for i, k in enumerate(speakers)) / len(z)
    within += 1e-3 * np.trace(within) / len(within) * np.eye(len(within))
    between = (centres - z.mean(0)).T @ (centres - z.mean(0)) / len(speakers)
    whiten = np.linalg.inv(np.linalg.cholesky(within))
    values, vectors = np.linalg.eigh(whiten @ between @ whiten.T)
    lda = pca @ (whiten.T @ vectors[:, np.argsort(values)[::-1][:LDA_DIMS]])
    projected = (sv - mean) @ lda
    # Centred on the training speakers, so that voices unlike each other point apart.
    bias = -mean @ lda - projected.mean(0)
    weights, means, variances = ubm
    return {"weights": weights, "means": means, "variances": variances, "lda": lda, "bias": bias}


def trained(cache):
    """The training, kept in `cache` for the next model of the same build and retrained when
    this script changes; the lock lets the two builds of it wait for one another."""
    cache = pathlib.Path(cache)
    cache.parent.mkdir(parents=True, exist_ok=True)
    digest = hashlib.sha256(pathlib.Path(__file__).read_bytes()).hexdigest()
    with open(str(cache) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if cache.exists():
            kept = np.load(cache)
            if str(kept["digest"]) == digest:
                return {k: kept[k] for k in kept.files if k != "digest"}
        params = _train()
        with open(str(cache) + ".tmp", "wb") as f:
            np.savez(f, digest=digest, **params)
        os.replace(str(cache) + ".tmp", cache)
        return params


def _background_inits(params):
    """The background model's constants: the cepstral transform and each Gaussian's
    log-likelihood as a quadratic of the cepstra."""
    weights, means, variances = (params[k].astype(np.float64) for k in ("weights", "means", "variances"))
    inv = 1.0 / variances
    return [
        _const("dct", _dct()), _const("linear", (means * inv).T), _const("square", -0.5 * inv.T),
        _const("offset", np.log(weights) - 0.5 * np.log(variances).sum(1) - 0.5 * (means * means * inv).sum(1)),
    ]


def _posterior_nodes(logmel, speech):
    """Nodes from mean-normalised log-mel frames [1, T, 80] to their cepstra "c" and the
    Gaussians' posteriors over the speech frames, "gamma" [1, T, 32]."""
    return [
        helper.make_node("MatMul", [logmel, "dct"], ["c"]),
        helper.make_node("Mul", ["c", "c"], ["c2"]),
        helper.make_node("MatMul", ["c", "linear"], ["ll_linear"]),
        helper.make_node("MatMul", ["c2", "square"], ["ll_square"]),
        helper.make_node("Add", ["ll_linear", "ll_square"], ["ll_sum"]),
        helper.make_node("Add", ["ll_sum", "offset"], ["ll"]),
        helper.make_node("Softmax", ["ll"], ["posterior"], axis=2),
        helper.make_node("Mul", ["posterior", speech], ["gamma"]),
    ]


def encoder_model(params, input_shape=(1, None, MEL), out_dim=DIM, out_decl=None, mel_first=False):
    """The graph of the trained encoder: cepstra of the frames, posteriors of the background
    model's Gaussians over the speech frames, their adapted mean offsets as a supervector, and
    its discriminant projection, turned into `out_dim` values by a fixed rotation (which keeps
    every angle between voices)."""
    weights, means, variances = (params[k].astype(np.float64) for k in ("weights", "means", "variances"))
    pairs = LDA_DIMS * (LDA_DIMS + 1) // 2
    # Orthonormal columns keep every angle; a declared width below the expansion's (a loader test's
    # model) keeps only the first rows.
    rotation, _ = np.linalg.qr(np.random.default_rng(1234).standard_normal((max(out_dim, LDA_DIMS + pairs), LDA_DIMS + pairs)))
    rotation = rotation[:out_dim]
    # The products of every pair of the normalised values, each once (off-diagonal ones weighted
    # by the square root of two), so that the output's cosine is (c + k c^2) / (1 + k) of the
    # projection's cosine c.
    rows, cols = np.triu_indices(LDA_DIMS)
    pick = np.zeros((LDA_DIMS * LDA_DIMS, pairs))
    pick[rows * LDA_DIMS + cols, np.arange(pairs)] = np.where(rows == cols, 1.0, np.sqrt(2.0)) * np.sqrt(CALIBRATION)
    projection = params["lda"]
    inits = _background_inits(params) + [
        _const("means", means[None]), _const("relevance", RELEVANCE),
        _const("scale", (np.sqrt(weights)[:, None] / np.sqrt(variances))[None]),
        _const("range", SPEECH_RANGE), _const("frames_axis", [1], np.int64),
        _const("flat", [1, COMPONENTS * CEPSTRA], np.int64),
        _const("projection", projection), _const("bias", params["bias"]),
        _const("pick", pick), _const("rotation", rotation.T), _const("outer_shape", [1, LDA_DIMS * LDA_DIMS], np.int64),
        _const("col_axis", [2], np.int64), _const("row_axis", [1], np.int64),
    ]
    x = "feats"
    nodes = []
    if mel_first:
        nodes.append(helper.make_node("Transpose", ["feats"], ["frames"], perm=[0, 2, 1]))
        x = "frames"
    nodes += [
        # Pauses: frames well below the clip's loudest.
        helper.make_node("ReduceMean", [x], ["level"], axes=[2], keepdims=1),
        helper.make_node("ReduceMax", ["level"], ["top"], axes=[1], keepdims=1),
        helper.make_node("Sub", ["top", "range"], ["floor"]),
        helper.make_node("GreaterOrEqual", ["level", "floor"], ["loud"]),
        helper.make_node("Cast", ["loud"], ["speech"], to=TensorProto.FLOAT),
    ]
    nodes += _posterior_nodes(x, "speech")
    nodes += [
        helper.make_node("ReduceSum", ["gamma", "frames_axis"], ["n_row"], keepdims=1),
        helper.make_node("Transpose", ["n_row"], ["n"], perm=[0, 2, 1]),
        helper.make_node("Transpose", ["gamma"], ["gamma_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["gamma_t", "c"], ["first_order"]),
        helper.make_node("Mul", ["n", "means"], ["expected"]),
        helper.make_node("Sub", ["first_order", "expected"], ["offsets_raw"]),
        helper.make_node("Add", ["n", "relevance"], ["n_relevance"]),
        helper.make_node("Div", ["offsets_raw", "n_relevance"], ["offsets"]),
        helper.make_node("Mul", ["offsets", "scale"], ["scaled"]),
        helper.make_node("Reshape", ["scaled", "flat"], ["supervector"]),
        helper.make_node("MatMul", ["supervector", "projection"], ["projected_lda"]),
        helper.make_node("Add", ["projected_lda", "bias"], ["z"]),
        helper.make_node("ReduceL2", ["z"], ["z_len"], axes=[1], keepdims=1),
        helper.make_node("Div", ["z", "z_len"], ["unit"]),
        helper.make_node("Unsqueeze", ["unit", "col_axis"], ["unit_col"]),
        helper.make_node("Unsqueeze", ["unit", "row_axis"], ["unit_row"]),
        helper.make_node("Mul", ["unit_col", "unit_row"], ["unit_outer"]),
        helper.make_node("Reshape", ["unit_outer", "outer_shape"], ["unit_outer_flat"]),
        helper.make_node("MatMul", ["unit_outer_flat", "pick"], ["products"]),
        helper.make_node("Concat", ["unit", "products"], ["expanded"], axis=1),
        helper.make_node("MatMul", ["expanded", "rotation"], ["projected"]),
    ]
    if out_decl:
        # A length the runtime only learns when it runs: the values pass through a gather whose
        # indices come from NonZero, so no shape inference can pin the last axis.
        inits += [_const("ones", np.ones(out_dim)), _const("zeros", np.zeros(out_dim)), _const("first_axis", [0], np.int64)]
        nodes += [
            helper.make_node("Identity", ["projected"], ["raw"]),
            helper.make_node("ReduceMax", ["feats"], ["any"], keepdims=0),
            helper.make_node("Mul", ["any", "zeros"], ["nothing"]),
            helper.make_node("Add", ["nothing", "ones"], ["keep"]),
            helper.make_node("NonZero", ["keep"], ["where"]),
            helper.make_node("Squeeze", ["where", "first_axis"], ["index"]),
            helper.make_node("Gather", ["raw", "index"], ["embs"], axis=1),
        ]
    else:
        nodes.append(helper.make_node("Identity", ["projected"], ["embs"]))
    return _model(nodes, [helper.make_tensor_value_info("feats", F, list(input_shape))],
                  [helper.make_tensor_value_info("embs", F, out_decl if out_decl else [1, out_dim])], "speaker_encoder", inits)


# Speaker changes within speech: the trained encoder's representation of the 1.5 s before and
# the 1.5 s after every frame, compared by their cosine (change detection on speaker embeddings
# of adjacent windows, as with the Bayesian-information-criterion test of Chen and Gopalakrishnan
# 1998 but on a speaker-discriminant model); a change is a peak of the distance above a level.
CHANGE_CONTEXT = 90      # frames (of 270 samples) on either side
CHANGE_NEIGHBOURS = 30   # a change is the largest distance within this many frames either side
CHANGE_DISTANCE = 0.85   # one minus the cosine of the two sides
CHANGE_SPEECH = 25.0     # speech frames each side needs


def _frame_spectrum():
    """The linear map from a 400-sample frame to its spectrum as the encoder's front end takes it:
    scaled by 32768, DC removed, pre-emphasised, Hamming-windowed, 512-point DFT (real parts,
    then imaginary parts)."""
    window, _ = _fbank_plan()
    dc = np.eye(400) - 1.0 / 400
    emphasis = np.eye(400) - 0.97 * np.eye(400, k=-1)
    emphasis[0, 0] = 0.03
    k = np.arange(257)[:, None] * np.arange(400)[None, :] * 2 * np.pi / 512
    dft = np.concatenate([np.cos(k), -np.sin(k)]) * window.astype(np.float64)
    return (dft @ emphasis @ dc * 32768.0)[:, None, :]


def segmenter_model(params, input_shape=(1, 1, WINDOW)):
    weights, means, variances = (params[k].astype(np.float64) for k in ("weights", "means", "variances"))
    _, filters = _fbank_plan()
    w = CHANGE_CONTEXT
    inits = _background_inits(params) + [
        _const("starts", [495], np.int64), _const("ends", [WINDOW], np.int64), _const("axes", [2], np.int64),
        _const("pads", [0, 0, 0, 0, 0, 495], np.int64),
        _const("tiny", 1e-10), _const("db", 10.0 / np.log(10.0)), _const("margin", 15.0), _const("lowest", -55.0),
        _const("scale", 1.0 / 3.0), _const("other", -20.0), _const("zero", 0.0), _const("one", 1.0), _const("three", 3.0),
        _const("first_frame", [790], np.int64), _const("spectrum", _frame_spectrum()),
        _const("re_at", [0], np.int64), _const("im_at", [257], np.int64), _const("spectrum_end", [514], np.int64),
        _const("channel_axis", [1], np.int64), _const("filters", filters.T), _const("log_floor", 1.1920929e-7),
        _const("frames_axis", [1], np.int64), _const("last_axis", [2], np.int64), _const("outer_axis", [3], np.int64),
        _const("flat_outer", [1, FRAMES, COMPONENTS * CEPSTRA], np.int64),
        _const("by_component", [1, FRAMES, COMPONENTS, CEPSTRA], np.int64),
        _const("means4", means[None, None]), _const("relevance", RELEVANCE),
        _const("scale4", (np.sqrt(weights)[:, None] / np.sqrt(variances))[None, None]),
        _const("lda", params["lda"]), _const("bias", params["bias"]),
        _const("front", [0, w + 1, 0, 0, 0, 0], np.int64), _const("back", [0, 0, 0, 0, w, 0], np.int64),
        _const("at_0", [0], np.int64), _const("at_w", [w], np.int64), _const("at_2w", [2 * w], np.int64),
        _const("to_f", [FRAMES], np.int64), _const("to_wf", [w + FRAMES], np.int64), _const("to_2wf", [2 * w + FRAMES], np.int64),
        _const("n_end", [COMPONENTS], np.int64), _const("f_end", [COMPONENTS * (CEPSTRA + 1)], np.int64),
        _const("time_axis", 1, np.int64), _const("frame_axis_scalar", 2, np.int64),
        _const("distance", CHANGE_DISTANCE), _const("enough", CHANGE_SPEECH),
    ]
    nodes = [
        # Speech: a frame's level over 990 samples, 15 dB above the window's quietest stretch
        # and above -55 dBFS.
        helper.make_node("Mul", ["input_values", "input_values"], ["sq"]),
        helper.make_node("Slice", ["sq", "starts", "ends", "axes"], ["late"]),
        helper.make_node("Pad", ["late", "pads"], ["centred"]),
        helper.make_node("AveragePool", ["centred"], ["power"], kernel_shape=[990], strides=[270]),
        helper.make_node("Add", ["power", "tiny"], ["power_t"]),
        helper.make_node("Log", ["power_t"], ["ln"]),
        helper.make_node("Mul", ["ln", "db"], ["level"]),
        helper.make_node("AveragePool", ["level"], ["smooth"], kernel_shape=[9], strides=[1], pads=[4, 4], count_include_pad=0),
        helper.make_node("ReduceMin", ["smooth"], ["floor"], axes=[2], keepdims=1),
        helper.make_node("Add", ["floor", "margin"], ["above_floor"]),
        helper.make_node("Max", ["above_floor", "lowest"], ["threshold"]),
        helper.make_node("Sub", ["level", "threshold"], ["over"]),
        helper.make_node("Mul", ["over", "scale"], ["speech"]),
        helper.make_node("Neg", ["speech"], ["silence"]),
        helper.make_node("Greater", ["speech", "zero"], ["is_speech"]),
        helper.make_node("Cast", ["is_speech"], ["speech_mask"], to=TensorProto.FLOAT),
        helper.make_node("Transpose", ["speech_mask"], ["speech_t"], perm=[0, 2, 1]),
        # The encoder's frames, one centred on each segmenter frame, mean-normalised over speech.
        helper.make_node("Slice", ["input_values", "first_frame", "ends", "axes"], ["from_first"]),
        helper.make_node("Conv", ["from_first", "spectrum"], ["spec"], strides=[270]),
        helper.make_node("Slice", ["spec", "re_at", "im_at", "channel_axis"], ["re"]),
        helper.make_node("Slice", ["spec", "im_at", "spectrum_end", "channel_axis"], ["im"]),
        helper.make_node("Mul", ["re", "re"], ["re2"]),
        helper.make_node("Mul", ["im", "im"], ["im2"]),
        helper.make_node("Add", ["re2", "im2"], ["bins"]),
        helper.make_node("Transpose", ["bins"], ["bins_t"], perm=[0, 2, 1]),
        helper.make_node("MatMul", ["bins_t", "filters"], ["energies"]),
        helper.make_node("Max", ["energies", "log_floor"], ["floored"]),
        helper.make_node("Log", ["floored"], ["logmel"]),
        helper.make_node("Mul", ["logmel", "speech_t"], ["logmel_speech"]),
        helper.make_node("ReduceSum", ["logmel_speech", "frames_axis"], ["logmel_sum"], keepdims=1),
        helper.make_node("ReduceSum", ["speech_t", "frames_axis"], ["speech_count"], keepdims=1),
        helper.make_node("Add", ["speech_count", "tiny"], ["speech_count_t"]),
        helper.make_node("Div", ["logmel_sum", "speech_count_t"], ["logmel_mean"]),
        helper.make_node("Sub", ["logmel", "logmel_mean"], ["normalised"]),
    ]
    # Posteriors of the background model's Gaussians, and the statistics they gather.
    nodes += _posterior_nodes("normalised", "speech_t")
    nodes += [
        helper.make_node("Unsqueeze", ["gamma", "outer_axis"], ["gamma4"]),
        helper.make_node("Unsqueeze", ["c", "last_axis"], ["c4"]),
        helper.make_node("Mul", ["gamma4", "c4"], ["outer"]),
        helper.make_node("Reshape", ["outer", "flat_outer"], ["outer_flat"]),
        helper.make_node("Concat", ["gamma", "outer_flat"], ["stats"], axis=2),
        # Sums over the frames before and after each frame, from running sums.
        helper.make_node("CumSum", ["stats", "time_axis"], ["running"]),
        helper.make_node("Pad", ["running", "front"], ["running_front"]),
        helper.make_node("Pad", ["running_front", "back"], ["running_padded"], mode="edge"),
        helper.make_node("Slice", ["running_padded", "at_0", "to_f", "frames_axis"], ["r0"]),
        helper.make_node("Slice", ["running_padded", "at_w", "to_wf", "frames_axis"], ["rw"]),
        helper.make_node("Slice", ["running_padded", "at_2w", "to_2wf", "frames_axis"], ["r2w"]),
        helper.make_node("Sub", ["rw", "r0"], ["before"]),
        helper.make_node("Sub", ["r2w", "rw"], ["after"]),
    ]
    for side in ("before", "after"):
        nodes += [
            helper.make_node("Slice", [side, "at_0", "n_end", "last_axis"], [f"{side}_n"]),
            helper.make_node("Slice", [side, "n_end", "f_end", "last_axis"], [f"{side}_f_flat"]),
            helper.make_node("Reshape", [f"{side}_f_flat", "by_component"], [f"{side}_f"]),
            helper.make_node("Unsqueeze", [f"{side}_n", "outer_axis"], [f"{side}_n4"]),
            helper.make_node("Mul", [f"{side}_n4", "means4"], [f"{side}_expected"]),
            helper.make_node("Sub", [f"{side}_f", f"{side}_expected"], [f"{side}_raw"]),
            helper.make_node("Add", [f"{side}_n4", "relevance"], [f"{side}_nr"]),
            helper.make_node("Div", [f"{side}_raw", f"{side}_nr"], [f"{side}_offsets"]),
            helper.make_node("Mul", [f"{side}_offsets", "scale4"], [f"{side}_scaled"]),
            helper.make_node("Reshape", [f"{side}_scaled", "flat_outer"], [f"{side}_sv"]),
            helper.make_node("MatMul", [f"{side}_sv", "lda"], [f"{side}_lda"]),
            helper.make_node("Add", [f"{side}_lda", "bias"], [f"{side}_z"]),
            helper.make_node("ReduceL2", [f"{side}_z"], [f"{side}_len"], axes=[2], keepdims=1),
            helper.make_node("ReduceSum", [f"{side}_n", "last_axis"], [f"{side}_frames"], keepdims=1),
            helper.make_node("GreaterOrEqual", [f"{side}_frames", "enough"], [f"{side}_enough"]),
        ]
    nodes += [
        helper.make_node("Mul", ["before_z", "after_z"], ["zz"]),
        helper.make_node("ReduceSum", ["zz", "last_axis"], ["dot"], keepdims=1),
        helper.make_node("Mul", ["before_len", "after_len"], ["lens"]),
        helper.make_node("Add", ["lens", "tiny"], ["lens_t"]),
        helper.make_node("Div", ["dot", "lens_t"], ["cosine"]),
        helper.make_node("Sub", ["one", "cosine"], ["apart"]),
        helper.make_node("And", ["before_enough", "after_enough"], ["both"]),
        helper.make_node("Cast", ["both"], ["both_f"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["apart", "both_f"], ["apart_valid"]),
        helper.make_node("Transpose", ["apart_valid"], ["apart_row"], perm=[0, 2, 1]),
        helper.make_node("MaxPool", ["apart_row"], ["apart_peak"], kernel_shape=[2 * CHANGE_NEIGHBOURS + 1], strides=[1],
                         pads=[CHANGE_NEIGHBOURS, CHANGE_NEIGHBOURS]),
        helper.make_node("GreaterOrEqual", ["apart_row", "apart_peak"], ["is_peak"]),
        helper.make_node("Greater", ["apart_row", "distance"], ["is_far"]),
        helper.make_node("And", ["is_peak", "is_far"], ["is_change"]),
        helper.make_node("Cast", ["is_change"], ["change"], to=TensorProto.FLOAT),
        # A local speaker after each change: the changes so far, counted round the three.
        helper.make_node("CumSum", ["change", "frame_axis_scalar"], ["changes"]),
        helper.make_node("Div", ["changes", "three"], ["thirds"]),
        helper.make_node("Floor", ["thirds"], ["rounds"]),
        helper.make_node("Mul", ["rounds", "three"], ["whole"]),
        helper.make_node("Sub", ["changes", "whole"], ["local"]),
        helper.make_node("Mul", ["speech", "tiny"], ["nothing"]),
        helper.make_node("Add", ["nothing", "other"], ["rest"]),
        helper.make_node("Sub", ["speech", "rest"], ["lift"]),
    ]
    classes = ["silence"]
    for k in range(3):
        nodes += [
            helper.make_node("Sub", ["local", f"k{k}"], [f"from_{k}"]),
            helper.make_node("Abs", [f"from_{k}"], [f"off_{k}"]),
            helper.make_node("Less", [f"off_{k}", "half"], [f"is_{k}"]),
            helper.make_node("Cast", [f"is_{k}"], [f"one_{k}"], to=TensorProto.FLOAT),
            helper.make_node("Mul", ["lift", f"one_{k}"], [f"lifted_{k}"]),
            helper.make_node("Add", ["rest", f"lifted_{k}"], [f"speaker_{k}"]),
        ]
        inits.append(_const(f"k{k}", float(k)))
        classes.append(f"speaker_{k}")
    inits.append(_const("half", 0.5))
    nodes += [
        helper.make_node("Concat", classes + ["rest", "rest", "rest"], ["by_class"], axis=1),
        helper.make_node("Transpose", ["by_class"], ["logits"], perm=[0, 2, 1]),
    ]
    frames = FRAMES if input_shape[-1] == WINDOW else None
    return _model(nodes, [helper.make_tensor_value_info("input_values", F, list(input_shape))],
                  [helper.make_tensor_value_info("logits", F, [1, frames, CLASSES])], "speaker_segmenter", inits)


def _simple(inputs, outputs, name, nodes, inits=()):
    return _model(nodes, inputs, outputs, name, inits)


def training_cache(out):
    """Where the encoder's training is kept: one file per build tree, shared by the program's
    model and the tests' (VELTO_SPEAKER_TRAINING names it)."""
    return pathlib.Path(os.environ.get("VELTO_SPEAKER_TRAINING") or pathlib.Path(out) / "speaker_training.npz")


def generate(out):
    out = pathlib.Path(out)
    params = trained(training_cache(out))
    onnx.save(segmenter_model(params), out / "speaker_segmenter.onnx")
    onnx.save(encoder_model(params), out / "speaker_encoder.onnx")
    # Shapes the loaders accept or refuse.
    onnx.save(segmenter_model(params, (None, 1, None)), out / "speaker_segmenter_dynamic.onnx")
    onnx.save(encoder_model(params, (None, MEL, None), mel_first=True), out / "speaker_encoder_mel_first.onnx")
    onnx.save(encoder_model(params, out_dim=192), out / "speaker_encoder_192.onnx")
    onnx.save(encoder_model(params, out_dim=255, out_decl=[1, None]), out / "speaker_encoder_255.onnx")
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


# Sentences of the conversations (none of the training's).
SENTENCES = [
    "the quarterly numbers look better than we expected", "can you send me the slides after the call",
    "I think we should move the launch to next month", "the customer asked for a second review of the contract",
    "let us meet again on thursday morning", "the new build fixed most of the crashes we saw last week",
    "we still need someone to own the migration plan", "please add the budget figures to the shared document",
    "the design team wants more time for the interviews", "I agree, but the deadline is fixed by the board",
    "who is taking notes for this meeting today", "the server costs went down after the change",
    "we could split the work between the two teams", "that sounds reasonable to me, let us try it",
    "the test results will be ready by the end of the day", "remember to book the room for the workshop",
    "the numbers for march are still missing from the report", "I will follow up with the vendor this afternoon",
    "let me check my calendar and get back to you", "the training session was moved to the big room",
    "we need a decision on the hiring plan by friday", "please keep the summary short and clear",
    "maybe we can reuse the design from last year", "who has the latest version of the spreadsheet",
    "the legal team has a few questions about the terms", "let us park that topic for the next meeting",
    "I would rather fix the bug than work around it", "we can probably save money on the cloud bill",
    "thanks everyone, that was a useful discussion", "our biggest risk is the timeline, not the budget",
    "I sent the draft to the board yesterday evening", "the new office has much better light",
    "the survey results were better than last year", "I think the second option is cheaper in the long run",
    "we need more people on the night shift", "let us schedule a follow up for next tuesday",
]

# The people of the conversations: accent, espeak-ng variant, pitch and speed, each variant one
# that the encoder never trained on. The same person speaks in several conversations.
VOICES = {
    "ann": ("en", "f1", 55, 150), "bob": ("en-us", "m3", 45, 160), "cal": ("en-gb-scotland", "m7", 35, 175),
    "dee": ("en-us", "f5", 65, 140), "eli": ("en-029", "Andy", 50, 185), "fay": ("en-gb-x-rp", "Annie", 45, 155),
    "gus": ("en-us-nyc", "travis", 40, 150), "ivy": ("en", "steph", 60, 170),
}

# Conversations: who speaks, the noise floor (dBFS, none for digital silence), and whether the
# turns follow each other without pauses.
CONVERSATIONS = {
    "pair": (["bob", "ann"], None, False),      # a man and a woman
    "men": (["bob", "cal"], -60.0, False),      # two men
    "noisy": (["dee", "eli"], -45.0, False),    # a woman and a man over a loud noise floor
    "fast": (["ann", "cal"], -55.0, True),      # changes within 0.2 s, some overlap, no pauses
    "three": (["eli", "fay", "gus"], -50.0, False),
    "four": (["bob", "dee", "fay", "ivy"], -65.0, False),
}
RATE = 16000


def _speak(text, who):
    accent, variant, pitch, speed = VOICES[who]
    return say(text, f"{accent}+{variant}", speed, pitch)


def conversation(voices, seed, noise=None, fast=False, turns=20):
    """Turns of 2 to 15 s (sentences 0.05 to 0.25 s apart), speakers taking turns. Between
    turns mostly a pause of 0.3 to 1 s, sometimes less than 0.2 s or an overlap of 0.1 to 0.4 s;
    a fast exchange has only the short changes and the overlaps."""
    rng = np.random.default_rng(seed)
    total, reference, end, last = np.zeros(RATE // 2), [], RATE // 2, -1
    for k in range(turns):
        who = int(rng.integers(len(voices)))
        while who == last:
            who = int(rng.integers(len(voices)))
        last = who
        limit = rng.uniform(2.0, 15.0) * RATE
        said = np.zeros(0)
        while len(said) < 2 * RATE or len(said) < 0.6 * limit:
            piece = _speak(SENTENCES[int(rng.integers(len(SENTENCES)))], voices[who])
            if len(said) and len(said) + len(piece) > limit:
                break
            said = np.concatenate([said, np.zeros(int(rng.uniform(0.05, 0.25) * RATE)), piece]) if len(said) else piece
        said = said[: 15 * RATE]
        if fast:
            gap = rng.uniform(-0.3, 0.2)
        else:
            gap = [rng.uniform(0.3, 1.0), rng.uniform(0.0, 0.2), rng.uniform(-0.4, -0.1)][int(rng.choice(3, p=[0.7, 0.2, 0.1]))]
        start = max(RATE // 4, end + int(gap * RATE)) if k else end
        if start + len(said) > len(total):
            total = np.concatenate([total, np.zeros(start + len(said) - len(total))])
        total[start:start + len(said)] += said
        reference.append({"start": int(start), "end": int(start + len(said)), "speaker": who})
        end = start + len(said)
    total = np.concatenate([total, np.zeros(RATE // 2)])
    if noise is not None:
        total += np.random.default_rng(seed + 100).standard_normal(len(total)) * 10 ** (noise / 20)
    return total.astype("<f4"), reference


def conversations(out):
    folder = pathlib.Path(out) / "speakers"
    folder.mkdir(parents=True, exist_ok=True)
    for k, (name, (voices, noise, fast)) in enumerate(CONVERSATIONS.items()):
        audio, reference = conversation(voices, seed=11 + k, noise=noise, fast=fast)
        audio.tofile(folder / f"{name}.f32")
        (folder / f"{name}.json").write_text(json.dumps({"speakers": len(voices), "voices": voices, "noise_dbfs": noise,
                                                         "turns": reference}))


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    params = trained(training_cache(pathlib.Path(path).parent))
    onnx.save(segmenter_model(params) if kind == "segmenter" else encoder_model(params), path)
