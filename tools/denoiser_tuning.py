"""The tuning harness of the generated denoiser (tools/models/denoiser.py), run by hand; the build
runs none of it but `suppressor_gains` and the transforms, through which the speaker models'
training hears its clips (tools/models/speaker.py). Needs espeak-ng, vorbis-tools,
ktuberling-data and libspeexdsp, as the denoiser's benchmark does.

It scores gain rules on a check set that neither the build nor the benchmark uses
(bench/material/denoise_material.py scores flite's and festival's voices, ktuberling's English
words and babble of its German, French, Spanish, Italian, Dutch and Swedish talkers): ktuberling's
recorded Finnish, Irish, Portuguese, Romanian, Low German and Serbian words and espeak-ng voices,
each in white, coloured (random slopes and bumps), babble (three to eight talkers of the other
set), hum (a wandering harmonic series over a rumble), transients (decaying bursts at random
times over a quiet floor) and slowly modulated noise at 0, 5 and 10 dB, by the benchmark's
figures (segmental SNR gain, change of the STOI proxy) and beside speexdsp's preprocessor on the
same scenes.

  denoiser_tuning.py tune      the suppressor's parameters over a grid, ranked by the worst scene
                               against speexdsp plus the worst STOI change (both want >= 0)
  denoiser_tuning.py variants  variations of the suppressor beside it, each at its best values
                               from a grid: the fresh floor, k, floor and rise by frequency, a
                               floor that follows a quicker band power, a noise mean held below a
                               multiple of the floor, higher gain floors, a gain that falls at
                               most so far a frame, a floor that rises and a multiple that falls
                               with each band's speech presence (MCRA's indicator, Cohen 2002)
  denoiser_tuning.py learned   trains the hybrid estimator tried in place of the suppressor (a
                               48-unit GRU over the log energies of 32 ERB-spaced bands and their
                               tracked floor, predicting each band's ideal amplitude gain, after
                               Valin 2018) on other material (espeak-ng voices, ktuberling's
                               Catalan, Danish, Greek, Galician, Lithuanian, Russian, Slovenian,
                               Ukrainian and Walloon words, the same kinds of noise from other
                               seeds) and scores it beside the suppressor

The suppressor here is the graph's arithmetic in numpy (`suppressor_gains`), so a setting found
here is the model the generator writes with it."""
import pathlib
import subprocess
import sys
import tempfile
import time
import wave

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "models"))
import denoiser  # noqa: E402
from speech import resample  # noqa: E402

RATE = 16000
N_FFT = 512
HOP = 256
BINS = N_FFT // 2 + 1
RECORDINGS = pathlib.Path("/usr/share/ktuberling/sounds")
CHECK_LANGUAGES = ["fi", "ga", "pt", "ro", "nds", "sr"]
CHECK_VOICES = [("en-gb-x-rp", "+m7"), ("en-us-nyc", "+f4"), ("af", "+m6"), ("id", "+f5")]
TRAIN_LANGUAGES = ["ca", "da", "el", "gl", "lt", "ru", "sl", "uk", "wa"]
TRAIN_VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-029", "de", "fr-fr", "es", "it", "pt-br", "nl", "pl", "cs",
                "hu", "ru", "sv", "da"]
TRAIN_VARIANTS = ["", "+m1", "+m2", "+m3", "+m4", "+f1", "+f2", "+f3", "+klatt", "+klatt2", "+croak", "+whisper"]

TEXTS = [
    "she put the kettle on and waited for the water to boil",
    "numbers like forty two and seven hundred are read aloud",
    "the bridge was closed for repairs during the whole summer",
    "could you forward the invoice to the accounting team",
    "a quick brown fox jumps over the lazy dog near the river",
    "we need three more chairs for the workshop on thursday",
    "the printer on the second floor is out of paper again",
    "remember to water the plants while i am away next week",
    "her flight lands at half past six in the evening",
    "the committee approved the budget after a long debate",
    "turn the volume down a little, the baby is sleeping",
    "his bicycle has a flat tyre and a broken bell",
    "the museum opens at ten and closes early on sundays",
    "please spell your surname slowly for the record",
    "thunder rolled across the valley before the storm",
    "the soup needs more salt and a pinch of pepper",
    "our team scored twice in the final minutes of the game",
    "mark the date in your calendar and send a reminder",
    "the library extended its opening hours for students",
    "a gentle breeze moved the curtains by the open door",
]


# ---- signal processing ----

def window():
    n = np.arange(N_FFT)
    return np.sqrt(0.5 - 0.5 * np.cos(2 * np.pi * n / N_FFT))


def high_pass_response():
    """The capture chain's 90 Hz second-order Butterworth high-pass, as a gain per bin."""
    f = np.arange(BINS) * RATE / N_FFT
    return 1 / np.sqrt(1 + (90.0 / np.maximum(f, 1e-3)) ** 4)


def stft(x):
    w = window()
    frames = (len(x) - N_FFT) // HOP + 1
    return np.fft.rfft(np.lib.stride_tricks.sliding_window_view(x, N_FFT)[::HOP][:frames] * w, axis=1)


def istft(spec, length):
    # Overlap-add of frames that overlap by half: each frame's halves at once.
    w = window()
    frames = np.fft.irfft(spec, N_FFT, axis=1) * w
    count = spec.shape[0]
    y = np.zeros(max(length, (count + 1) * HOP))
    norm = np.zeros_like(y)
    for half in (0, 1):
        y[half * HOP: (count + half) * HOP] += frames[:, half * HOP: (half + 1) * HOP].ravel()
        norm[half * HOP: (count + half) * HOP] += np.tile(w[half * HOP: (half + 1) * HOP] ** 2, count)
    return (y / np.maximum(norm, 1e-8))[:length]


# ---- material ----

def _read_wav(path):
    with wave.open(str(path), "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        pcm = pcm.reshape(-1, w.getnchannels()).mean(axis=1)
        return resample(pcm, w.getframerate(), RATE) if w.getframerate() != RATE else pcm


def _trim(x, threshold=0.01):
    loud = np.nonzero(np.abs(x) > threshold * np.max(np.abs(x)) * 4)[0]
    return x[loud[0]: loud[-1] + 1] if len(loud) else x


def recorded_words(languages):
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        for language in languages:
            folder = RECORDINGS / language
            if not folder.is_dir():
                continue
            for f in sorted(folder.iterdir()):
                if f.suffix == ".wav":
                    x = _read_wav(f)
                elif f.suffix == ".ogg":
                    wav = pathlib.Path(tmp) / "word.wav"
                    subprocess.run(["oggdec", "-Q", "-o", str(wav), str(f)], check=True)
                    x = _read_wav(wav)
                else:
                    continue
                if len(x) > RATE // 10:
                    out.append(_trim(x))
    return out


def spoken(voices, texts):
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        wav = pathlib.Path(tmp) / "speech.wav"
        for i, (voice, variant) in enumerate(voices):
            for j, text in enumerate(texts):
                speed, pitch = 130 + (i * 7 + j * 13) % 60, 25 + (i * 11 + j * 5) % 50
                subprocess.run(["espeak-ng", "-v", voice + variant, "-s", str(speed), "-p", str(pitch), "-w", str(wav), text],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                out.append(_trim(_read_wav(wav)))
    return out


def _talk(pool, n, rng, pause=(0.05, 0.6)):
    """One talker's stream of n samples: utterances of the pool with pauses between them."""
    parts, length = [], 0
    while length < n:
        u = pool[rng.integers(len(pool))]
        u = u / (np.sqrt(np.mean(u ** 2)) + 1e-9) * 10 ** rng.uniform(-0.4, 0.4)
        gap = np.zeros(int(rng.uniform(*pause) * RATE))
        parts += [u, gap]
        length += len(u) + len(gap)
    return np.concatenate(parts)[:n]


def _shaped(n, rng, slope_db_per_octave, bumps=0):
    spec = np.fft.rfft(rng.normal(0, 1, n))
    f = np.maximum(np.fft.rfftfreq(n, 1 / RATE), 20.0)
    gain_db = slope_db_per_octave * np.log2(f / 1000.0)
    for _ in range(bumps):
        centre, width, height = rng.uniform(100, 7000), rng.uniform(0.1, 1.0), rng.uniform(-12, 12)
        gain_db += height * np.exp(-0.5 * (np.log2(f / centre) / width) ** 2)
    return np.fft.irfft(spec * 10 ** (gain_db / 20), n)


def noise(kind, n, rng, talkers):
    t = np.arange(n) / RATE
    if kind == "white":
        x = rng.normal(0, 1, n)
    elif kind == "coloured":
        x = _shaped(n, rng, rng.uniform(-7, 2), bumps=rng.integers(0, 4))
    elif kind == "babble":
        x = sum(_talk(talkers, n, rng, (0.0, 0.3)) for _ in range(rng.integers(3, 9)))
    elif kind == "hum":
        f0 = rng.uniform(35, 250) * (1 + 0.02 * np.cumsum(rng.normal(0, 1, n)) / np.sqrt(RATE * 20))
        phase = 2 * np.pi * np.cumsum(f0) / RATE
        harmonics = sum(rng.uniform(0.2, 1) / k ** rng.uniform(0.5, 2) * np.sin(k * phase + rng.uniform(0, 6.3))
                        for k in range(1, 30) if k * f0.mean() < 7500)
        x = harmonics / np.sqrt(np.mean(harmonics ** 2)) + rng.uniform(0.2, 2) * _normed(_shaped(n, rng, -9, 1))
    elif kind == "transients":
        x = rng.normal(0, 10 ** rng.uniform(-3.5, -1.5), n)
        at = 0
        while True:
            at += int(rng.exponential(rng.uniform(0.05, 0.4)) * RATE) + 200
            if at >= n - 1000:
                break
            length = int(rng.uniform(0.001, 0.03) * RATE)
            burst = _shaped(1024, rng, rng.uniform(-6, 6), 2)[:length] * np.exp(-np.arange(length) / (length / rng.uniform(2, 6)))
            x[at: at + length] += burst / (np.std(burst) + 1e-9) * rng.uniform(0.3, 1.0)
    elif kind == "modulated":
        knots = np.arange(0, n / RATE + 2, rng.uniform(0.2, 1.5))
        envelope = np.interp(t, knots, 10 ** rng.uniform(-1, 0, len(knots)))
        x = _shaped(n, rng, rng.uniform(-6, 0), 2) * envelope
    else:
        raise ValueError(kind)
    return _normed(x)


def _normed(x):
    return x / (np.sqrt(np.mean(x ** 2)) + 1e-12)


NOISES = ["white", "coloured", "babble", "hum", "transients", "modulated"]


def training_scenes(speech, talkers, count, seconds, rng, kinds=NOISES):
    """count clips of clean speech (utterances and pauses; its active samples at unit level) and
    count of noise (unit level), as high-passed STFTs; training pairs and scales them anew."""
    n = int(seconds * RATE)
    hp = high_pass_response()
    clean, noises = [], []
    for i in range(count):
        c = _talk(speech, n, rng, (0.1, 1.0))
        # Some clips start in the middle of a word, as a recording started while talking.
        c = np.roll(c, -rng.integers(0, RATE)) if rng.random() < 0.3 else c
        c = c / (np.sqrt(np.mean(c[np.abs(c) > 0] ** 2)) + 1e-12)
        kind = kinds[i % len(kinds)]
        nz = noise(kind, n, rng, talkers)
        if rng.random() < 0.25:
            nz = _normed(nz + 10 ** rng.uniform(-1, 0) * noise(kinds[rng.integers(len(kinds))], n, rng, talkers))
        clean.append((stft(c) * hp).astype(np.complex64))
        noises.append((stft(nz) * hp).astype(np.complex64))
    return np.array(clean), np.array(noises)


def scaled_pairs(clean, noises, hiss, rng):
    """Each clean clip with a noise clip at a random speech level (about -44 to -6 dBFS) and SNR
    (-5 to 25 dB, or none), over a converter's floor (`hiss`, complex noise of unit level in the
    clips' shape, drawn once: only its level changes)."""
    n = len(clean)
    level = 10 ** rng.uniform(-2.2, -0.3, n)
    snr = rng.uniform(-5, 25, n)
    noise_gain = np.where(rng.random(n) < 0.08, 0.0, level * 10 ** (-snr / 20))
    floor = 10 ** rng.uniform(-5.5, -4, n) * np.sqrt(np.sum(window() ** 2))
    pick = rng.permutation(n)
    return (clean * level[:, None, None].astype(np.float32),
            noises[pick] * noise_gain[:, None, None].astype(np.float32) + hiss * floor[:, None, None].astype(np.float32))


# ---- figures ----

def segmental_snr_db(clean, test):
    frame = 320
    n = min(len(clean), len(test)) // frame
    c = clean[: n * frame].reshape(n, frame)
    e = (clean[: n * frame] - test[: n * frame]).reshape(n, frame)
    s, d = (c ** 2).sum(1), (e ** 2).sum(1)
    active = s > s.max() * 1e-4
    snr = np.clip(10 * np.log10(np.maximum(s, 1e-20) / np.maximum(d, 1e-20)), -10, 35)
    return snr[active].mean()


def stoi_proxy(clean, test):
    frame, hop, fft, segment = 410, 205, 1024, 30
    w = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1, frame + 1) / (frame + 1))
    n = min(len(clean), len(test))
    starts = np.arange(0, n - frame + 1, hop)
    idx = starts[:, None] + np.arange(frame)[None]
    level = 10 * np.log10(((clean[idx] * w) ** 2).sum(1) + 1e-20)
    keep = level >= level.max() - 40
    edges = []
    for b in range(15):
        centre = 150 * 2 ** (b / 3)
        edges.append((int(np.ceil(centre * 2 ** (-1 / 6) * fft / RATE)), int(np.ceil(centre * 2 ** (1 / 6) * fft / RATE))))

    def env(x):
        spec = np.abs(np.fft.rfft(x[idx[keep]] * w, fft, axis=1)) ** 2
        return np.sqrt(np.stack([spec[:, a:b].sum(1) for a, b in edges], axis=1))

    x, y = env(clean), env(test)
    if len(x) < segment:
        return 0.0
    scores = []
    for m in range(segment, len(x) + 1):
        xs, ys = x[m - segment: m], y[m - segment: m]
        alpha = np.sqrt((xs ** 2).sum(0) / ((ys ** 2).sum(0) + 1e-20))
        yc = np.minimum(alpha * ys, xs * (1 + 10 ** 0.75))
        dx, dy = xs - xs.mean(0), yc - yc.mean(0)
        scores.append((dx * dy).sum(0) / (np.sqrt((dx ** 2).sum(0) * (dy ** 2).sum(0)) + 1e-20))
    return float(np.mean(scores))


# ---- the suppressor ----

# Variations of the suppressor tried beside it (`variants`); their defaults are the graph's.
VARIANT_DEFAULTS = {
    "first_floor": 1.0,   # share of the first frame's smoothed power that fresh caches take as the floor
    "alpha_floor": None,  # smoothing of a second band power the floor follows (None: the gain's own)
    "noise_clip": None,   # noise as a slow mean of the power held below this multiple of the floor
    "noise_keep": 0.9,    # that mean's share of its last value per frame
    "profile": None,      # {"k": (low, high), "gain_min_db": ..., "rise_db_per_s": ...}: below 500 Hz
                          # and above 4 kHz, log-linear between
    "presence_above": None,   # a band's speech presence: a slow mean of its power being above this
                              # multiple of the floor (None: no presence, the graph's)
    "presence_keep": 0.8,     # that mean's share of its last value per frame
    "speech_floor_db": None,  # the gain floor where speech is surely present, the floor above where not
    "speech_k": None,         # the multiple where speech is surely present, k where not
    "fall_db": None,          # how far the gain may fall a frame (None: at once)
}


def _band_profile(values, centres):
    lo, hi = values
    x = np.clip(np.log(np.maximum(centres, 1.0) / 500.0) / np.log(4000.0 / 500.0), 0.0, 1.0)
    return lo + (hi - lo) * x


def suppressor_gains(spec, params=None):
    """Per-bin gains the generated suppressor gives a noisy STFT [..., T, BINS] from fresh caches
    (each of a batch's leading rows its own stream): its graph's arithmetic
    (tools/models/denoiser.py), with the chain's dry mix included.
    The VARIANT_DEFAULTS keys change it into the variations `variants` scores."""
    p = {**denoiser.PARAMS, **VARIANT_DEFAULTS, **(params or {})}
    # Each band's bins follow one another: sums over them, not a product with a membership matrix
    # (which took most of the time).
    band = np.array(denoiser.BAND_OF_BIN)
    counts = np.bincount(band)
    starts = np.concatenate([[0], np.cumsum(counts)[:-1]])
    power = np.add.reduceat(np.abs(spec) ** 2, starts, axis=-1) / counts
    centres = np.add.reduceat(np.arange(BINS, dtype=np.float64), starts) / counts * RATE / N_FFT
    per_band = {key: p[key] for key in ("k", "gain_min_db", "rise_db_per_s")}
    for key, values in (p["profile"] or {}).items():
        per_band[key] = _band_profile(values, centres)
    dry = p["dry_mix"]
    k_net = per_band["k"] / (1 - dry)
    answer_min = (10 ** (per_band["gain_min_db"] / 20) - dry) / (1 - dry)
    ratio_max = (1 - answer_min) / k_net
    rise = 10 ** (per_band["rise_db_per_s"] / 10 * denoiser.HOP_S)
    bands = power.shape[-1]
    smoothed, minimum, started = np.zeros(bands), np.zeros(bands), 0.0
    followed, noise = np.zeros(bands), np.zeros(bands)
    presence, last = np.zeros(bands), np.ones(bands)
    k_speech = k_net if p["speech_k"] is None else p["speech_k"] / (1 - dry)
    floor_speech = answer_min if p["speech_floor_db"] is None else (10 ** (p["speech_floor_db"] / 20) - dry) / (1 - dry)
    fall = 0.0 if p["fall_db"] is None else 10 ** (-p["fall_db"] / 20)
    out = np.zeros_like(power)
    for t in range(power.shape[-2]):
        smoothed = np.maximum(p["alpha_s"] * smoothed + (1 - p["alpha_s"]) * power[..., t, :], p["eps"])
        if p["alpha_floor"] is not None:
            followed = p["alpha_floor"] * followed + (1 - p["alpha_floor"]) * power[..., t, :]
        else:
            followed = smoothed
        m = np.minimum(followed, minimum)
        if p["noise_clip"] is not None:
            noise = p["noise_keep"] * noise + (1 - p["noise_keep"]) * np.minimum(smoothed, p["noise_clip"] * m)
            m = noise
        if p["presence_above"] is None:
            answer = 1 - k_net * np.minimum(m / smoothed, ratio_max)
        else:
            keep = p["presence_keep"]
            presence = keep * presence + (1 - keep) * (smoothed > p["presence_above"] * m)
            answer = np.maximum(1 - (k_net + (k_speech - k_net) * presence) * m / smoothed,
                                answer_min + (floor_speech - answer_min) * presence)
        out[..., t, :] = np.maximum(dry + (1 - dry) * answer, fall * last)
        last = out[..., t, :]
        minimum = np.maximum(np.minimum(followed, minimum) * rise, p["first_floor"] * followed - started)
        started = denoiser.STARTED
    return out[..., band]


# ---- the peer ----

def speexdsp(x, frame=160):
    """speexdsp's preprocessor with its noise suppression, the benchmark's peer, on 16 kHz audio."""
    import ctypes
    import ctypes.util
    lib = ctypes.CDLL(ctypes.util.find_library("speexdsp") or "libspeexdsp.so.1")
    lib.speex_preprocess_state_init.restype = ctypes.c_void_p
    lib.speex_preprocess_run.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int16)]
    lib.speex_preprocess_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    lib.speex_preprocess_state_destroy.argtypes = [ctypes.c_void_p]
    st = lib.speex_preprocess_state_init(frame, RATE)
    on = ctypes.c_int(1)
    lib.speex_preprocess_ctl(st, 0, ctypes.byref(on))  # SPEEX_PREPROCESS_SET_DENOISE
    pcm = np.clip(np.round(x * 32768), -32768, 32767).astype(np.int16)
    out = np.zeros(len(x))
    buf = (ctypes.c_int16 * frame)()
    for at in range(0, len(x) - frame + 1, frame):
        ctypes.memmove(buf, pcm[at: at + frame].ctypes.data, frame * 2)
        lib.speex_preprocess_run(st, buf)
        out[at: at + frame] = np.frombuffer(buf, dtype=np.int16) / 32768.0
    lib.speex_preprocess_state_destroy(st)
    return out


def _lag(clean, processed, most=800):
    return int(np.argmax([np.dot(clean[: len(clean) - most], processed[lag: lag + len(clean) - most]) for lag in range(most + 1)]))


def score_speexdsp(scenes):
    """The peer's figures on the same scenes, taken at its own delay."""
    rows = []
    for sc in scenes:
        lag = _lag(sc["clean_t"], speexdsp(sc["clean_t"]))
        out = speexdsp(sc["mix_t"])[lag:]
        rows.append((segmental_snr_db(sc["clean_t"], out) - sc["seg_in"], (stoi_proxy(sc["clean_t"], out) - sc["stoi_in"]) * 100))
    return np.array(rows)


def check_scenes(seed=99):
    """The check's scenes: held-out speech in each noise at 0, 5 and 10 dB, as high-passed STFTs
    with the clean and the noisy signal they give."""
    rng = np.random.default_rng(seed)
    words = recorded_words(CHECK_LANGUAGES)
    synthetic = spoken(CHECK_VOICES, TEXTS[12:])
    hp = high_pass_response()
    out = []
    for name, pool, talkers in (("recorded", words, synthetic), ("espeak", synthetic, words)):
        for kind in NOISES:
            for snr in (0, 5, 10):
                n = int(8 * RATE)
                clean = _talk(pool, n, rng, (0.2, 0.6)) * 0.05
                nz = noise(kind, n, rng, talkers)
                nz = nz * np.sqrt(np.mean(clean[np.abs(clean) > 0] ** 2)) * 10 ** (-snr / 20)
                c_spec, n_spec = stft(clean) * hp, stft(nz) * hp
                length = (c_spec.shape[0] - 1) * HOP + N_FFT
                c_t, mix_t = istft(c_spec, length), istft(c_spec + n_spec, length)
                out.append({"name": name, "kind": kind, "snr": snr, "mix": c_spec + n_spec, "clean_t": c_t, "mix_t": mix_t,
                            "length": length, "seg_in": segmental_snr_db(c_t, mix_t), "stoi_in": stoi_proxy(c_t, mix_t)})
    return out


def score(scenes, gains):
    """(segmental SNR gain, STOI change x100) of each scene for gains(mix STFT) -> per-bin gains."""
    rows = []
    for sc in scenes:
        out_t = istft(sc["mix"] * gains(sc["mix"]), sc["length"])
        rows.append((segmental_snr_db(sc["clean_t"], out_t) - sc["seg_in"], (stoi_proxy(sc["clean_t"], out_t) - sc["stoi_in"]) * 100))
    return np.array(rows)


# ---- the learned estimator tried in its place ----

BANDS = 32
HIDDEN = 48
EPS = 1e-7           # band power floor, keeps the logarithm finite in digital silence
SHIFT = 20.0         # log band energies are taken less this, so that they are always below 0
RISE = 4.0 / 10 * np.log(10) * HOP / RATE  # how far the tracked floor may rise a frame (4 dB/s), in log units


def band_centres():
    """Bin of each band's centre: evenly spaced on the ERB-rate scale from 0 to 8 kHz, at least
    two bins apart (the lowest bands are then two bins wide)."""
    erb = lambda f: 21.4 * np.log10(1 + 0.00437 * f)  # noqa: E731
    inv = lambda e: (10 ** (e / 21.4) - 1) / 0.00437  # noqa: E731
    hz_per_bin = RATE / N_FFT
    lo, hi = 0.1, 10.0
    for _ in range(60):  # the ERB step that gives exactly BANDS centres
        step = (lo + hi) / 2
        c = [0.0]
        while True:
            nxt = max(c[-1] + 2, inv(erb(c[-1] * hz_per_bin) + step) / hz_per_bin)
            if nxt >= BINS - 1:
                break
            c.append(nxt)
        if len(c) + 1 > BANDS:
            lo = step
        elif len(c) + 1 < BANDS:
            hi = step
        else:
            break
    c.append(BINS - 1)
    assert len(c) == BANDS, len(c)
    return np.array(c)


def band_matrix():
    """[BINS, BANDS]: each bin's share of the two bands whose centres enclose it; the shares of
    a bin add up to 1, so the same matrix gathers band energies and spreads band gains back."""
    c = band_centres()
    m = np.zeros((BINS, BANDS))
    for k in range(BINS):
        b = min(np.searchsorted(c, k, side="right") - 1, BANDS - 2)
        frac = (k - c[b]) / (c[b + 1] - c[b])
        m[k, b] = 1 - frac
        m[k, b + 1] = frac
    return m


def features(power, bands):
    """Log band energies of the power spectra [..., BINS]."""
    return np.log(power @ bands + EPS)


def tracked_floor(logs):
    """The running minimum of shifted log band energies [N, T, BANDS] that may rise by RISE a
    frame: the noise floor a stationary noise leaves between words. A fresh state (0) is above
    any shifted energy, so the first frame is taken as the floor."""
    floor = np.zeros_like(logs)
    state = np.zeros(logs.shape[:1] + logs.shape[2:], logs.dtype)
    for t in range(logs.shape[1]):
        state = np.minimum(logs[:, t], state + RISE)
        floor[:, t] = state
    return floor


def inputs(logs):
    """The network's inputs: the shifted log band energies and their tracked floor."""
    return np.concatenate([logs, tracked_floor(logs)], axis=-1)


def _sigmoid(x):
    return 1 / (1 + np.exp(-x))


def init_params(rng, inputs=2 * BANDS, hidden=HIDDEN, outputs=BANDS):
    s_in, s_h = 1 / np.sqrt(inputs), 1 / np.sqrt(hidden)
    p = {
        "W": rng.uniform(-s_in, s_in, (3 * hidden, inputs)),
        "R": rng.uniform(-s_h, s_h, (3 * hidden, hidden)),
        "bw": np.zeros(3 * hidden),
        "br": np.zeros(3 * hidden),
        # The gains read the state and, directly, the inputs: a band's energy over its floor
        # needs no memory to say much of its gain.
        "Wo": rng.uniform(-s_h, s_h, (outputs, hidden + inputs)),
        "bo": np.full(outputs, 1.0),
    }
    p["bw"][:hidden] = 1.0  # the update gate starts closed: the state keeps what it has
    return p


def forward(p, x, keep=False, h=None):
    """x [N, T, inputs] (normalised features) -> gains [N, T, outputs]; the ONNX GRU's formulas
    with linear_before_reset (gates z, r, h)."""
    n, steps, _ = x.shape
    hidden = p["R"].shape[1]
    # einsum over contiguous operands: several times quicker than the reference BLAS that
    # Debian's numpy calls for matrices this small.
    xw = np.einsum("nti,ig->ntg", x, np.ascontiguousarray(p["W"].T)) + p["bw"]
    rt = np.ascontiguousarray(p["R"].T)
    h = np.zeros((n, hidden), x.dtype) if h is None else h
    hs, cache = [], []
    for t in range(steps):
        hr = np.einsum("nh,hg->ng", h, rt) + p["br"]
        z = _sigmoid(xw[:, t, :hidden] + hr[:, :hidden])
        r = _sigmoid(xw[:, t, hidden:2 * hidden] + hr[:, hidden:2 * hidden])
        c = np.tanh(xw[:, t, 2 * hidden:] + r * hr[:, 2 * hidden:])
        h_new = (1 - z) * c + z * h
        if keep:
            cache.append((h, z, r, c, hr[:, 2 * hidden:]))
        h = h_new
        hs.append(h)
    hs = np.stack(hs, axis=1)
    read = np.concatenate([hs, x], axis=-1)
    g = _sigmoid(np.einsum("nth,ho->nto", read, np.ascontiguousarray(p["Wo"].T)) + p["bo"])
    return (g, read, cache) if keep else g


def loss_and_grads(p, x, target, weight, h=None):
    g, read, cache = forward(p, x, keep=True, h=h)
    sg, st = np.sqrt(g + 1e-9), np.sqrt(target)
    diff = sg - st
    # Taking too much of a band costs speech, taking too little only leaves noise: the first
    # weighs more.
    w = weight * np.where(diff < 0, np.float32(2.0), np.float32(1.0))
    norm = max(weight.sum(), 1.0)
    loss = np.sum(w * diff ** 2) / norm
    dg = w * 2 * diff / norm * 0.5 / sg
    dz_out = dg * g * (1 - g)
    grads = {k: np.zeros_like(v) for k, v in p.items()}
    grads["Wo"] = np.einsum("no,nh->oh", dz_out.reshape(-1, dz_out.shape[-1]), read.reshape(-1, read.shape[-1]))
    grads["bo"] = dz_out.sum(axis=(0, 1))
    n, steps, _ = x.shape
    hidden = p["R"].shape[1]
    dhs = np.einsum("nto,oh->nth", dz_out, np.ascontiguousarray(p["Wo"][:, :hidden]))
    dxw = np.zeros((n, steps, 3 * hidden), x.dtype)
    dhrs = np.zeros((steps, n, 3 * hidden), x.dtype)
    hps = np.zeros((steps, n, hidden), x.dtype)
    dh = np.zeros((n, hidden), x.dtype)
    for t in range(steps - 1, -1, -1):
        h, z, r, c, hr_c = cache[t]
        dh = dh + dhs[:, t]
        dc = dh * (1 - z)
        dz = dh * (h - c)
        dh_prev = dh * z
        dac = dc * (1 - c ** 2)
        dr = dac * hr_c
        daz = dz * z * (1 - z)
        dar = dr * r * (1 - r)
        dhr = np.concatenate([daz, dar, dac * r], axis=1)
        dxw[:, t] = np.concatenate([daz, dar, dac], axis=1)
        dhrs[t], hps[t] = dhr, h
        dh = dh_prev + np.einsum("ng,gh->nh", dhr, p["R"])
    grads["R"] = np.einsum("tng,tnh->gh", dhrs, hps)
    grads["br"] = dhrs.sum(axis=(0, 1))
    grads["W"] = np.einsum("ng,ni->gi", dxw.reshape(-1, dxw.shape[-1]), x.reshape(-1, x.shape[-1]))
    grads["bw"] = dxw.sum(axis=(0, 1))
    return loss, grads, read[:, -1, :hidden]


def targets(clean, nz, bands):
    """Features, ideal band gains and their weights for STFTs [..., BINS]."""
    mix = clean + nz
    e_mix = (np.abs(mix) ** 2) @ bands
    e_clean = (np.abs(clean) ** 2) @ bands
    gain = np.clip(np.sqrt(e_clean / (e_mix + 1e-20)), 0, 1)
    # Bands with next to nothing in them (the converter's floor) teach nothing.
    weight = (e_mix > 1e3 * EPS).astype(np.float32)
    return inputs((np.log(e_mix + EPS) - SHIFT).astype(np.float32)), gain.astype(np.float32), weight


def _train(seed=5, epochs=40, batch=16, steps=100, log=None):
    rng = np.random.default_rng(seed)
    t0 = time.time()
    voices = [(v, TRAIN_VARIANTS[i % len(TRAIN_VARIANTS)]) for i, v in enumerate(TRAIN_VOICES)]
    voices += [(v, TRAIN_VARIANTS[(i + 5) % len(TRAIN_VARIANTS)]) for i, v in enumerate(TRAIN_VOICES[:8])]
    synthetic = spoken(voices, TEXTS[: 12])
    words = recorded_words(TRAIN_LANGUAGES)
    speech = synthetic + words
    clean, noises = training_scenes(speech, speech, 96, 13.0, rng)
    bands = band_matrix().astype(np.float32)
    if log:
        log(f"material: {len(synthetic)} synthetic utterances, {len(words)} recorded words, {len(clean)} scenes "
            f"in {time.time() - t0:.1f} s")
    hiss = ((rng.normal(0, 1, clean.shape) + 1j * rng.normal(0, 1, clean.shape)) / np.sqrt(2)).astype(np.complex64)
    f0, _, _ = targets(*scaled_pairs(clean, noises, hiss, rng), bands)
    mean, std = f0.reshape(-1, 2 * BANDS).mean(0), f0.reshape(-1, 2 * BANDS).std(0) + 1e-3
    p = {k: v.astype(np.float32) for k, v in init_params(rng).items()}
    m = {k: np.zeros_like(v) for k, v in p.items()}
    v = {k: np.zeros_like(v) for k, v in p.items()}
    lr, b1, b2, step = 3e-3, 0.9, 0.999, 0
    frames = clean.shape[1]
    for epoch in range(epochs):
        x, tg, w = targets(*scaled_pairs(clean, noises, hiss, rng), bands)
        x = (x - mean) / std
        order = rng.permutation(len(x))
        total, count = 0.0, 0
        rate = lr * (0.05 ** (epoch / max(epochs - 1, 1)))
        for at in range(0, len(order) - batch + 1, batch):
            idx = order[at: at + batch]
            h = np.zeros((batch, HIDDEN), np.float32)
            # Whole clips in stretches of `steps` frames, the state carried from one to the next.
            for t in range(0, frames - steps + 1, steps):
                loss, grads, h = loss_and_grads(p, x[idx, t: t + steps], tg[idx, t: t + steps], w[idx, t: t + steps], h)
                total, count, step = total + loss, count + 1, step + 1
                for k in p:
                    gk = np.clip(grads[k], -1, 1)
                    m[k] = b1 * m[k] + (1 - b1) * gk
                    v[k] = b2 * v[k] + (1 - b2) * gk ** 2
                    p[k] -= rate * (m[k] / (1 - b1 ** step)) / (np.sqrt(v[k] / (1 - b2 ** step)) + 1e-8)
        if log:
            log(f"epoch {epoch}: loss {total / max(count, 1):.4f} ({time.time() - t0:.0f} s)")
    p["mean"], p["std"] = mean, std
    return p


def gains_of(p, spec, bands):
    """Per-bin gains the model gives a noisy STFT [T, BINS] (from fresh caches)."""
    f = (inputs(features(np.abs(spec) ** 2, bands)[None] - SHIFT)[0] - p["mean"]) / p["std"]
    g = forward(p, f[None])[0]
    return g @ bands.T


# ---- commands ----

def _table(scenes, rows, peer, log):
    for sc, r, s in zip(scenes, rows, peer):
        log(f"{sc['name']:9s} {sc['kind']:11s} {sc['snr']:2d} dB   gain {r[0]:6.2f} (speexdsp {s[0]:6.2f})   "
            f"STOI x100 {r[1]:6.2f} (speexdsp {s[1]:6.2f})")


def summary(scenes, rows, peer):
    """The worst scene against the peer, how many are below it, the worst STOI change, and the
    objective the tuning ranks by (their sum, in dB and STOI x100)."""
    d = rows[:, 0] - peer[:, 0]
    i, j = int(np.argmin(d)), int(np.argmin(rows[:, 1]))
    where = lambda k: f"{scenes[k]['name']} {scenes[k]['kind']} {scenes[k]['snr']} dB"  # noqa: E731
    text = (f"against speexdsp worst {d[i]:.2f} ({where(i)}), below it on {int((d < 0).sum())} of {len(d)}, mean {d.mean():.2f}; "
            f"gain mean {rows[:, 0].mean():.2f}; STOI x100 worst {rows[j, 1]:.2f} ({where(j)}), lowered on "
            f"{int((rows[:, 1] < 0).sum())}, mean {rows[:, 1].mean():.2f}")
    return d[i] + min(0.0, rows[j, 1]), text


GRID = {"alpha_s": (0.45, 0.6), "k": (3.0, 4.5), "gain_min_db": (-14.0, -17.0), "rise_db_per_s": (2.5, 4.0, 6.0)}


def tune(log=print):
    import itertools
    scenes = check_scenes()
    peer = score_speexdsp(scenes)
    ranked = []
    for values in itertools.product(*GRID.values()):
        params = dict(zip(GRID, values))
        objective, text = summary(scenes, score(scenes, lambda s: suppressor_gains(s, params)), peer)
        ranked.append((objective, params))
        log(f"{params}: objective {objective:.2f}: {text}")
    objective, best = max(ranked, key=lambda r: r[0])
    log(f"best {best} (objective {objective:.2f}); the generator has "
        f"{ {k: denoiser.PARAMS[k] for k in GRID} }")
    return best


# The variations scored beside the generator's setting, each with its best values from a grid
# on the same check set.
VARIANTS = {
    "the generator's": {},
    "fresh floor a tenth of the first frame": {"first_floor": 0.1},
    "fresh floor a third, rising 6 dB/s": {"first_floor": 0.3, "rise_db_per_s": 6.0},
    "k and floor by frequency": {"profile": {"k": (3.0, 2.0), "gain_min_db": (-10.0, -18.0)}},
    "floor from a quicker band power": {"alpha_floor": 0.3, "k": 6.0, "rise_db_per_s": 6.0},
    "noise as a mean held below twice the floor": {"noise_clip": 2.0, "noise_keep": 0.8, "k": 1.5},
    "gain floor -10 dB": {"gain_min_db": -10.0},
    "gain floor -4 dB, k 1.5": {"gain_min_db": -4.0, "k": 1.5},
    "gain falling at most 1 dB a frame": {"fall_db": 1.0},
    "floor -6 dB where speech is present": {"presence_above": 3.0, "speech_floor_db": -6.0},
    "floor -3 dB where speech is present": {"presence_above": 6.0, "speech_floor_db": -3.0},
    "multiple 1 where speech is present": {"presence_above": 6.0, "speech_k": 1.0},
    "multiple 2 where speech is present": {"presence_above": 3.0, "speech_k": 2.0},
}


def variants(log=print):
    scenes = check_scenes()
    peer = score_speexdsp(scenes)
    babble = [i for i, sc in enumerate(scenes) if sc["kind"] == "babble"]
    for name, params in VARIANTS.items():
        rows = score(scenes, lambda s: suppressor_gains(s, params))
        objective, text = summary(scenes, rows, peer)
        log(f"{name}: objective {objective:.2f}; babble gain mean {rows[babble, 0].mean():.2f} "
            f"(speexdsp {peer[babble, 0].mean():.2f}), STOI x100 worst on babble {rows[babble, 1].min():.2f}; {text}")


def learned(log=print):
    p = {k: v.astype(np.float64) for k, v in _train(log=log).items()}
    scenes = check_scenes()
    peer = score_speexdsp(scenes)
    bands = band_matrix()
    for name, gains in (("learned", lambda s: gains_of(p, s, bands)), ("suppressor", suppressor_gains)):
        rows = score(scenes, gains)
        _table(scenes, rows, peer, log)
        log(f"{name}: {summary(scenes, rows, peer)[1]}")


if __name__ == "__main__":
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "tune":
        tune()
    elif command == "learned":
        learned()
    elif command == "variants":
        variants()
    else:
        sys.exit(__doc__)
