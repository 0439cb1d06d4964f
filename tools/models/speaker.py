"""Speaker models with the interfaces the speaker loaders check, from the speaker recognition
literature, trained at build time on people recorded in Debian's packages and on flite's and
festival's voices.

Run as a program (`speaker.py segmenter OUT.onnx` or `speaker.py encoder OUT.onnx`) it writes
a model the build embeds by default in place of a published network. Both share one training
(kept in speaker_training.npz beside OUT, or where VELTO_SPEAKER_TRAINING says; made again when
this script, the recordings or the denoiser's scripts change):

- A universal background model of 32 diagonal Gaussians over 24 cepstra of the mean-normalised
  log-mel frames, the supervector of a clip's adapted Gaussian means, the histogram of its
  voiced frames' F0 (a harmonic comb over the low mel bins), and a linear discriminant
  projection of both to LDA_DIMS dimensions; the encoder joins ENCODER_SYSTEMS of these, whose
  background models start from other draws. It learns from FIT_RECORDED's recordings (telephone
  prompts, a game's voiced dialogue, two word games' recording people) and FIT_ENGINES (flite,
  festival) and MADE_UP_IN_FIT voices made up for it in espeak-ng's variant format, in changing
  accents, speeds, noise floors and a telephone's band, so that it follows the voice rather than
  the words, the language or the channel; every clip heard through the capture chain's
  denoiser, as a meeting's speakers hear it (`as_heard`). DEV_RECORDED and the made-up voices after FIT_MADE_UP
  tune the settings; HELD_OUT_RECORDED, HELD_OUT_ENGINES and
  espeak-ng's own variants (VOICES) only score.
- The encoder reads mean-normalised log-mel frames [1, T, 80] ("feats") and answers one
  256-value vector ("embs"): the projections of the clip's speech frames (those within 4 of the
  loudest mean log-mel), each of unit length, joined and turned by a fixed rotation.
- The segmenter reads one f32 waveform [1, 1, 160000] ("input_values") and answers powerset
  logits [1, 589, 7] ("logits"), one frame every 270 samples. A frame is speech when its level
  over 990 samples stands SPEECH_MARGIN_DB above the window's quietest stretch and above -55
  dBFS. Within speech a change of speaker is a peak of the distance between the projection of
  the 1.5 s before and the 1.5 s after a frame, beyond what the distance reaches in four of five
  of its peaks inside one recorded voice of the training, or beyond 1.7 times the window's
  median distance where that is lower (a voice that agrees closely with itself); each change
  moves the speech on to the next of the three local speakers, so that a change without a pause
  splits the turn.

`generate(out)` writes both, as "speaker_segmenter.onnx" and "speaker_encoder.onnx", the
variants the loader tests refuse or accept, and the conversations the tests read (TESTED, of
CONVERSATIONS: speakers/<name>.f32, 16 kHz mono float32, with a <name>.json of who speaks when,
the speech of each turn with its pauses of 0.3 s or more left out), made once for the
checkout's trees beside the training; `speaker.py conversations OUT_DIR` adds the others, which
only the benchmark reads."""
import concurrent.futures
import fcntl
import functools
import hashlib
import io
import json
import math
import multiprocessing
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import wave

# numpy's linear algebra on one thread: its waiting threads cost more CPU here than they save.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import onnx  # noqa: E402
from onnx import TensorProto, helper, numpy_helper  # noqa: E402


RATE = 16000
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


# ---- the training: a universal background model and a projection, learnt from people recorded
# in Debian's packages, from flite's and festival's voices and from espeak-ng voices made up for
# it; the conversations that score the models are of other people and other voices ----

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
LDA_DIMS = 30
# The encoder averages the cosines of this many systems, each a background model trained from
# another start with its own projection, by joining their unit vectors (the segmenter uses the
# first alone). On 2 to 6 s clips of the recorded people the training never heard, one system
# gave an equal error rate of 12.2 to 12.8 % over four starts and the four together 10.9, their
# scores on the same scale (the threshold at that rate 0.41 where 0.40 to 0.41).
ENCODER_SYSTEMS = 4
# Pitch: the voice's harmonics stand out as a ripple of the low mel bins, which a comb of each
# candidate F0 picks up frame by frame (a harmonic-sieve pitch estimate, as in Duifhuis, Willems
# and Sluyter 1982, on the mel spectrum). The histogram of the voiced frames' F0 over a clip, as
# its square root less the training's average, joins the supervector in the discriminant
# analysis, which weighs it against the spectra: the mean-normalised front end has taken out the
# voice's long-term spectrum, but not its pitch.
PITCH_BINS = 40           # mel bins the comb reads (up to about 1.3 kHz)
PITCH_CANDIDATES = 48     # F0 from 65 to 400 Hz, evenly in log frequency
PITCH_SHARPNESS = 12.0    # of the softmax over the candidates' comb scores
PITCH_VOICED = 0.3        # comb score a frame needs to count as voiced
PITCH_WEIGHT = 1.0        # of the pitch histogram beside the supervector
SPEECH_RANGE = 4.0  # frames more than this (mean log-mel) below the clip's loudest are pauses
# Made-up espeak-ng voices: those after the first FIT_MADE_UP tune, and only the first
# MADE_UP_IN_FIT train. Many of them taught the projection the differences of one synthesiser's
# formant scales, which part no two recorded people (140 of them beside the recorded people left
# the development people's clips told apart at an equal error rate of 28 %, 20 of them at 20 %).
TRAINING_SPEAKERS = 160
FIT_MADE_UP = 140
MADE_UP_IN_FIT = 40
TRAINING_TAKES = 3  # espeak-ng calls per made-up voice, each cut into two clips
# Which engine voices train and which score (the recorded people's sides are beside RECORDED).
# One person's voices in two engines stay together: flite's and festival's kal are Kevin Lenzo's
# diphones, their slt CMU ARCTIC's SLT.
FIT_ENGINES = [("flite", "kal16"), ("flite", "slt"), ("festival", "voice_kal_diphone"), ("festival", "voice_cmu_us_slt_arctic_hts")]
# festival's Czech and Finnish men (machac's and mv's diphones) score only, reading the English
# sentences in their own language's sounds.
HELD_OUT_ENGINES = {"awb": ("flite", "awb"), "rms": ("flite", "rms"), "ked": ("festival", "voice_ked_diphone"),
                    "machac": ("festival", "voice_czech_machac"), "mv": ("festival", "voice_hy_fi_mv_diphone")}
RECORDED_CLIPS = 120  # training clips of each recorded person
ENGINE_TAKES = 8      # calls per engine voice, each cut into two clips
TRAINING_NOISE = [None, None, -70.0, -60.0, -50.0, -45.0]


def resample(pcm, rate):
    """16 kHz from another rate by the spectrum: the transform is padded to the rate's share of a
    power of two (441 times one for 22,050 Hz), which keeps both transforms fast (the clip's own
    length can make them a hundred times slower)."""
    if rate == RATE or len(pcm) == 0:
        return pcm
    g = math.gcd(int(rate), RATE)
    up, down = RATE // g, int(rate) // g
    padded = down
    while padded < len(pcm):
        padded *= 2
    out_len = padded * up // down
    spectrum = np.fft.rfft(pcm, padded)[: min(padded, out_len) // 2 + 1]
    out = np.fft.irfft(spectrum, out_len) * (up / down)
    return out[: int(round(len(pcm) * up / down))]


def _read_wav(data):
    with wave.open(io.BytesIO(data) if isinstance(data, bytes) else str(data), "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        if w.getnchannels() > 1:
            pcm = pcm.reshape(-1, w.getnchannels()).mean(1)
        return resample(pcm, w.getframerate())


def _trimmed(x):
    loud = np.nonzero(np.abs(x) > 0.01)[0]
    return x[loud[0]: loud[-1] + 1] if len(loud) else x[:0]


@functools.lru_cache(maxsize=None)
def say(text, voice, speed, pitch, data=None):
    """espeak-ng's speech at 16 kHz, silence trimmed as speech.py does."""
    where = ["--path", data] if data else []
    wav = subprocess.run(["espeak-ng", *where, "-v", voice, "-s", str(speed), "-p", str(pitch), "--stdout", text],
                         check=True, capture_output=True).stdout
    return _trimmed(_read_wav(wav))


@functools.lru_cache(maxsize=None)
def flite(text, voice, stretch=1.0):
    """flite's speech at 16 kHz, slowed or hurried by `stretch`."""
    with tempfile.TemporaryDirectory(prefix="velto-flite-") as d:
        out = pathlib.Path(d) / "out.wav"
        subprocess.run(["flite", "-voice", voice, "--setf", f"duration_stretch={stretch:.2f}", "-t", text, "-o", str(out)],
                       check=True, capture_output=True)
        return _trimmed(_read_wav(out))


# What text2wave does for one text, as a function of festival's, so that one process reads many:
# each utterance of the text synthesised, taken to 16 kHz and written after the last, the WAV
# header counting them all.
_FESTIVAL_TAKE = f"""(load (path-append datadir "init.scm"))
(gc-status nil)
(define (velto_keep utt)
  (utt.wave.resample utt {RATE})
  (if (eq? velto_samples 0)
      (wave.save.header velto_fp (utt.wave utt) 'riff nil (list (list "numsamples" 0))))
  (set! velto_samples (+ velto_samples (get_param 'num_samples (wave.info (utt.wave utt)) 0)))
  (wave.save.data.fp (utt.wave utt) velto_fp 'riff nil)
  (set! velto_last utt))
(set! tts_hooks (list utt.synth velto_keep))
(define (velto_take voice stretch text out)
  (eval (list voice))
  (Parameter.set 'Duration_Stretch stretch)
  (set! velto_samples 0)
  (set! velto_fp (fopen out "wb"))
  (tts_file text (tts_find_text_mode text auto-text-mode-alist))
  (fseek velto_fp 0 0)
  (wave.save.header velto_fp (utt.wave velto_last) 'riff nil (list (list "numsamples" velto_samples)))
  (fclose velto_fp))
"""


def festival_takes(takes):
    """festival's speech at 16 kHz of each (text, voice, stretch) (voice_kal_diphone and the like),
    from one festival process: its start costs more than most takes."""
    with tempfile.TemporaryDirectory(prefix="velto-festival-") as d:
        d = pathlib.Path(d)
        script = [_FESTIVAL_TAKE]

        def quoted(path):  # a string of festival's Scheme, whatever the temporary folder's name
            return '"' + str(path).replace("\\", "\\\\").replace('"', '\\"') + '"'
        for k, (text, voice, stretch) in enumerate(takes):
            (d / f"{k}.txt").write_text(text)
            script.append(f"(velto_take '{voice} {stretch:.2f} {quoted(d / f'{k}.txt')} {quoted(d / f'{k}.wav')})")
        (d / "takes.scm").write_text("\n".join(script) + "\n")
        subprocess.run(["festival", "--script", str(d / "takes.scm")], check=True, capture_output=True)
        return [_trimmed(_read_wav(d / f"{k}.wav")) for k in range(len(takes))]


@functools.lru_cache(maxsize=None)
def festival(text, voice, stretch=1.0):
    """festival's speech at 16 kHz with one of its voices."""
    return festival_takes([(text, voice, stretch)])[0]


def engine_say(engine, text, voice, stretch=1.0):
    return (flite if engine == "flite" else festival)(text, voice, stretch)


# ---- recorded people: Debian's packages of voice prompts and voiced game dialogue ----

ASTERISK = pathlib.Path("/usr/share/asterisk/sounds")
FILLETS = pathlib.Path("/usr/share/games/fillets-ng/sound")
KTUBERLING = pathlib.Path("/usr/share/ktuberling/sounds")
KLETTRES = pathlib.Path("/usr/share/klettres")
# One voice each. The telephone prompts are 8 kHz recordings of one speaker per folder (the US
# English and the Mexican Spanish prompts are the same woman, so one person); Fish Fillets'
# dialogue gives each language's two fish to two actors ("m" the small one, "v" the big one),
# whose other characters are left out, since an actor may voice several. KTuberling's words and
# KLettres' letters and syllables are each language's one recording person; the two games'
# recordings of one language may be one person, so they always go to the same side below and
# never speak to each other in a conversation. (KTuberling's Serbian folders share one set of
# recordings; the first stands for them.)
RECORDED = {
    "allison": ("asterisk-core-sounds-en-wav, asterisk-core-sounds-es-wav", [(ASTERISK / "en_US_f_Allison", "*.wav"), (ASTERISK / "en_US_f_Allison", "*/*.wav"),
                                                                           (ASTERISK / "es_MX_f_Allison", "*.wav"), (ASTERISK / "es_MX_f_Allison", "*/*.wav")]),
    "june": ("asterisk-core-sounds-fr-wav", [(ASTERISK / "fr_CA_f_June", "*.wav"), (ASTERISK / "fr_CA_f_June", "*/*.wav")]),
    "carlo": ("asterisk-core-sounds-it-wav", [(ASTERISK / "it_IT_m_Carlo", "*.wav"), (ASTERISK / "it_IT_m_Carlo", "*/*.wav")]),
    "menardi": ("asterisk-prompt-it-menardi-wav", [(ASTERISK / "it_IT_f_Menardi", "*.wav"), (ASTERISK / "it_IT_f_Menardi", "*/*.wav")]),
    "irina": ("asterisk-core-sounds-ru-wav", [(ASTERISK / "ru_RU_f_IvrvoiceRU", "*.wav"), (ASTERISK / "ru_RU_f_IvrvoiceRU", "*/*.wav")]),
    "armelle": ("asterisk-prompt-fr-armelle", [(ASTERISK / "fr", "*.gsm")]),
    "es-co": ("asterisk-prompt-es-co", [(ASTERISK / "es", "*.gsm")]),
    "cs-small": ("fillets-ng-data-cs", [(FILLETS, "*/cs/*-m-*.ogg")]),
    "cs-big": ("fillets-ng-data-cs", [(FILLETS, "*/cs/*-v-*.ogg")]),
    "nl-small": ("fillets-ng-data-nl", [(FILLETS, "*/nl/*-m-*.ogg")]),
    "nl-big": ("fillets-ng-data-nl", [(FILLETS, "*/nl/*-v-*.ogg")]),
}
KTUBERLING_LANGUAGES = ["ca", "da", "de", "el", "en", "es", "fi", "fr", "ga", "gl", "it", "lt", "nds", "nl", "pt", "ro", "ru", "sl", "sr",
                        "sv", "uk", "wa"]
KLETTRES_LANGUAGES = ["ar", "cs", "da", "de", "en", "en_GB", "es", "fr", "he", "hu", "it", "lt", "ml", "nb", "nds", "nl", "pt_BR", "ru",
                      "tn", "uk"]
RECORDED.update({f"ktuberling-{lang}": ("ktuberling-data", [(KTUBERLING / lang, "*.ogg"), (KTUBERLING / lang, "*.wav")])
                 for lang in KTUBERLING_LANGUAGES})
RECORDED.update({f"klettres-{lang}": ("klettres-data", [(KLETTRES / lang, "*/*.ogg")]) for lang in KLETTRES_LANGUAGES})
# Telephone recordings: 8 kHz, so nothing above 4 kHz.
TELEPHONE = {"allison", "june", "carlo", "menardi", "irina", "armelle", "es-co"}
# Who trains the models, who tunes their settings and who scores them; no voice is in two of
# these, and the word games' people of one language stay on one side.
HELD_OUT_RECORDED = ["carlo", "menardi", "irina", "es-co", "nl-small", "nl-big", "ktuberling-lt", "klettres-lt", "ktuberling-uk",
                     "klettres-uk", "klettres-ml", "klettres-hu"]
DEV_RECORDED = ["june", "cs-big", "ktuberling-da", "klettres-da"]
FIT_RECORDED = [who for who in RECORDED if who not in HELD_OUT_RECORDED + DEV_RECORDED]


def language_of(who):
    """The language a word game's recording person speaks (None for the others): the one person
    the two games may share."""
    return who.split("-", 1)[1].split("_")[0] if who.startswith(("ktuberling-", "klettres-")) else None


def _check_sides():
    """No language of the word games on two sides, and no conversation between its two people."""
    side_of = {}
    for side, people in (("trains", FIT_RECORDED), ("tunes", DEV_RECORDED), ("scores", HELD_OUT_RECORDED)):
        for who in people:
            if language_of(who) and side_of.setdefault(language_of(who), side) != side:
                raise SystemExit(f"speaker.py: {who} {side}, but the other recording of its language {side_of[language_of(who)]}")
    for name, (voices, *_) in CONVERSATIONS.items():
        languages = [language_of(v) for v in voices if language_of(v)]
        if len(set(languages)) != len(languages):
            raise SystemExit(f"speaker.py: conversation {name} has one language's two recordings, who may be one person")


def _recorded_files(who):
    package, places = RECORDED[who]
    files = []
    for root, pattern in places:
        files += sorted(root.glob(pattern))
    if not files:
        raise SystemExit(f"speaker.py: no recordings of {who}; install {package} (scripts/setup.sh does)")
    return files


def _decode(path):
    if path.suffix == ".gsm":
        # GSM 06.10 telephone prompts: 8 kHz linear samples from the codec's own decoder.
        pcm = subprocess.run(["untoast", "-l", "-c", str(path)], check=True, capture_output=True).stdout
        return resample(np.frombuffer(pcm[: len(pcm) // 2 * 2], dtype="=i2").astype(np.float64) / 32768.0, 8000)
    if path.suffix == ".ogg":
        # A Vorbis file's length is known before it is decoded, so its WAV header is whole on a pipe.
        return _read_wav(subprocess.run(["oggdec", "-Q", "-o", "-", str(path)], check=True, capture_output=True).stdout)
    return _read_wav(path)


def _trimmed_recording(x):
    """A recording without the room at either end: its 10 ms frames more than 30 dB below its
    loudest are cut off there (a fixed level alone would keep a loud room's tone as speech); one
    with nothing above the fixed level (the telephone prompts' silence files) is empty."""
    x = _trimmed(x)
    frames = len(x) // 160
    if frames == 0:
        return x[:0]
    level = 10 * np.log10(np.mean(x[: frames * 160].reshape(frames, 160) ** 2, 1) + 1e-12)
    kept = np.nonzero(level >= level.max() - 30.0)[0]
    return x[kept[0] * 160: (kept[-1] + 1) * 160]


def recorded(who, count, rng):
    """`count` of the person's recordings (all when there are fewer), 16 kHz, their silence at
    either end trimmed, in a random order of `rng`; one shorter than 0.25 s is left out."""
    files = _recorded_files(who)
    pick = [files[int(i)] for i in rng.permutation(len(files))[:count]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=_workers()) as pool:
        return [x for x in pool.map(lambda f: _trimmed_recording(_decode(f)), pick) if len(x) >= RATE // 4]


def recorded_inputs():
    """What the training reads besides this script, for its cache's key: every recording's name
    and size, and the denoiser's scripts that its clips are heard through."""
    h = hashlib.sha256()
    for who in sorted(RECORDED):
        for f in _recorded_files(who):
            h.update(f"{f}:{f.stat().st_size}\n".encode())
    for script in DENOISER_SCRIPTS:
        h.update(script.read_bytes())
    return h.hexdigest()


def _workers():
    return max(1, min(4, os.cpu_count() or 2))


def _mel(hz):
    return 1127.0 * np.log(1.0 + hz / 700.0)


@functools.lru_cache(maxsize=None)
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
    # Each filter's bins, for a sum over them alone: the same sum in the same order as the
    # product with the whole matrix, at a third of its time under Debian's reference BLAS. The
    # sum runs over every filter at once, its k-th step adding each filter's k-th bin (a weight of
    # zero past a filter's last bin leaves its sum as it is).
    spans = [(int(np.nonzero(f)[0].min()), int(np.nonzero(f)[0].max()) + 1) for f in filters]
    first = np.array([a for a, _ in spans])
    steps = [(np.minimum(first + k, 256), np.array([filters[i, a + k] if a + k < b else 0.0 for i, (a, b) in enumerate(spans)],
                                                   np.float32)[:, None])
             for k in range(max(b - a for a, b in spans))]
    return window, filters, steps


def _mel_energies(power, steps):
    bins = np.ascontiguousarray(power.T)
    (at, weight), *rest = steps
    out = bins[at] * weight
    for at, weight in rest:
        out += bins[at] * weight
    # In rows again: the clip's mean sums its frames in their order only so.
    return np.ascontiguousarray(out.T)


def fbank(x):
    """The encoder row's front end (Kaldi's fbank, as the program computes it): 25 ms Hamming
    frames every 10 ms of samples scaled by 32768, DC removed, pre-emphasis 0.97, 512-point power
    spectrum, 80 mel filters from 20 Hz to 8 kHz, natural log, each bin's mean over the clip
    subtracted."""
    window, _, steps = _fbank_plan()
    count = (len(x) - 400) // 160 + 1
    # A view of the overlapping frames, not a gathered copy of them (most of the training's time).
    frames = np.lib.stride_tricks.sliding_window_view(x, 400)[::160][:count].astype(np.float32) * 32768.0
    frames -= frames.mean(1, keepdims=True)
    emphasised = np.empty_like(frames)
    np.subtract(frames[:, 1:], 0.97 * frames[:, :-1], out=emphasised[:, 1:])
    emphasised[:, 0] = frames[:, 0] * 0.03
    spectrum = np.fft.rfft(emphasised * window, 512, axis=1)
    power = (spectrum.real ** 2 + spectrum.imag ** 2).astype(np.float32)
    logmel = np.log(np.maximum(_mel_energies(power, steps), 1.1920929e-7))
    return logmel - logmel.mean(0, keepdims=True)


@functools.lru_cache(maxsize=None)
def _dct():
    k = np.arange(1, CEPSTRA + 1)
    n = np.arange(MEL)
    return (np.cos(np.pi * k[None, :] * (n[:, None] + 0.5) / MEL) * np.sqrt(2.0 / MEL)).astype(np.float32)


def _frames(logmel):
    """Cepstra of the frames and which of them are speech."""
    level = logmel.mean(1)
    return logmel @ _dct(), level >= level.max() - SPEECH_RANGE


@functools.lru_cache(maxsize=None)
def _pitch_plan():
    """The linear map from a frame's low log-mel bins to its ripple (the frame less its 5-bin
    moving average, centred), and the ripple each candidate F0's harmonics leave there (unit
    length, as columns)."""
    n = PITCH_BINS
    smooth = sum(np.eye(n, k=k) for k in range(-2, 3)) / 5.0
    ripple = (np.eye(n) - smooth).T @ (np.eye(n) - np.full((n, n), 1.0 / n))
    _, filters, _ = _fbank_plan()
    freqs = np.arange(257) * 31.25
    combs = []
    for f0 in np.exp(np.linspace(np.log(65.0), np.log(400.0), PITCH_CANDIDATES)):
        spectrum = np.full(257, 1e-3)
        for h in range(1, int(4000 / f0)):
            spectrum += np.exp(-0.5 * ((freqs - h * f0) / (0.12 * f0 + 8.0)) ** 2)
        comb = np.log(filters[:n].astype(np.float64) @ spectrum + 1e-9) @ ripple
        combs.append(comb / np.linalg.norm(comb))
    return ripple, np.array(combs).T


def _pitch_histogram(logmel, speech):
    """The square root of the clip's F0 histogram over its voiced speech frames."""
    ripple, combs = _pitch_plan()
    r = logmel[:, :PITCH_BINS] @ ripple
    score = (r / (np.linalg.norm(r, axis=1, keepdims=True) + 1e-6)) @ combs
    p = np.exp(PITCH_SHARPNESS * (score - score.max(1, keepdims=True)))
    p /= p.sum(1, keepdims=True)
    voiced = speech * (score.max(1) > PITCH_VOICED)
    h = (p * voiced[:, None]).sum(0) + 1e-3
    return np.sqrt(h / h.sum())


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


def _telephone(x):
    """The band a telephone call keeps: nothing above 3.8 kHz."""
    padded = 1 << max(1, int(len(x) - 1).bit_length())
    spectrum = np.fft.rfft(x, padded)
    spectrum[int(len(spectrum) * 3800 / 8000):] = 0
    return np.fft.irfft(spectrum, padded)[: len(x)]


# The generated denoiser's graph and its arithmetic in numpy, which the training hears through.
DENOISER_SCRIPTS = [pathlib.Path(__file__).resolve().parent / "denoiser.py",
                    pathlib.Path(__file__).resolve().parent.parent / "denoiser_tuning.py"]


@functools.lru_cache(maxsize=None)
def _denoiser_mirror():
    sys.path.insert(0, str(DENOISER_SCRIPTS[1].parent))
    import denoiser_tuning
    return denoiser_tuning


HEARD_BATCH = 64  # pieces heard at once, each its own stream: the denoiser's frames are a loop


def heard_batches(pieces):
    """The places in `pieces` ((x, lead) pairs) of each batch each_heard hears at once: the
    shortest first, since a batch is as long as its longest."""
    order = sorted(range(len(pieces)), key=lambda i: len(pieces[i][0]) + len(pieces[i][1]))
    return [order[first:first + HEARD_BATCH] for first in range(0, len(order), HEARD_BATCH)]


def each_heard(pieces):
    """(i, heard) for each x of `pieces` ((x, lead) pairs), a batch at a time, as a meeting's
    track hands x on to the speakers: through the capture chain's high-pass (as its response per
    bin) and denoiser, settled first on `lead` (the room before x; with none, on x's own start)
    as they are in a running meeting. A meeting's speakers hear nothing else, and models trained
    on the clean recordings alone cut their voices into many speakers once denoised. A caller
    may let pieces[i] go once it has its i."""
    d = _denoiser_mirror()
    for batch in heard_batches(pieces):
        length = max(len(pieces[i][0]) + len(pieces[i][1]) for i in batch) + d.N_FFT
        spec = np.stack([d.stft(np.concatenate([pieces[i][1], pieces[i][0], np.zeros(length - len(pieces[i][0]) - len(pieces[i][1]))]))
                         for i in batch])
        gains = d.suppressor_gains(spec) * d.high_pass_response()
        sizes = [(len(pieces[i][1]), len(pieces[i][0])) for i in batch]
        for i, s, g, (lead, n) in zip(batch, spec, gains, sizes):
            yield i, d.istft(s * g, length)[lead: lead + n]


def as_heard(pieces):
    """Each x of `pieces` as each_heard hears it, in their order."""
    heard = [None] * len(pieces)
    for i, x in each_heard(pieces):
        heard[i] = x
    return heard


def _clip(x, rng, telephone_share):
    """A training clip in a random noise floor, and in a telephone's band at times, so that the
    projection learns that neither is the voice; with the room before it, to be heard as a
    meeting's track hands it on (`as_heard`)."""
    x = x.astype(np.float64)
    if rng.random() < telephone_share:
        x = _telephone(x)
    level = TRAINING_NOISE[int(rng.integers(len(TRAINING_NOISE)))]
    lead = np.zeros(RATE)
    if level is not None:
        x = x + rng.standard_normal(len(x)) * 10 ** (level / 20)
        # From a generator of its own, so that the clips' draw is the one without the chain.
        lead = np.random.default_rng(len(x)).standard_normal(RATE) * 10 ** (level / 20)
    return x, lead


def turn_of(pieces, seconds, rng, start=None):
    """About `seconds` of one person: their pieces one after another from `start` (random when
    none), 0.05 to 0.3 s apart."""
    out, total = [], 0
    at = int(rng.integers(len(pieces))) if start is None else start
    while total < seconds * RATE:
        if out:
            out.append(np.zeros(int(rng.uniform(0.05, 0.3) * RATE)))
        out.append(pieces[at % len(pieces)])
        total += len(out[-1])
        at += 1
    return np.concatenate(out)[: int(seconds * RATE)]


def _clips_of_takes(jobs, takes, rng):
    """Two clips of 2 to 6 s from each take, labelled with its job's speaker."""
    clips = []
    for (s, *_), take in zip(jobs, takes):
        for _ in range(2):
            n = min(len(take), int(rng.uniform(2.0, 6.0) * RATE))
            at = int(rng.integers(0, len(take) - n + 1))
            clips.append((s, _clip(take[at:at + n], rng, 0.2)))
    return clips


def made_up_voices():
    """Every made-up voice: the first MADE_UP_IN_FIT train, those after FIT_MADE_UP tune."""
    rng = np.random.default_rng(2)
    return {f"velto{s}": _voice_file(rng) for s in range(TRAINING_SPEAKERS)}


def _made_up_clips(rng):
    """Two clips of 2 to 6 s from each of a made-up voice's takes, in changing accents, speeds and
    noise."""
    voices = {f"velto{s}": _voice_file(rng) for s in range(TRAINING_SPEAKERS)}
    root = _espeak_data_with(voices)
    jobs = []
    for s in range(TRAINING_SPEAKERS):
        pitch = int(rng.integers(35, 66))
        for _ in range(TRAINING_TAKES):
            text = ". ".join(TRAINING_SENTENCES[int(i)] for i in rng.choice(len(TRAINING_SENTENCES), 3, replace=False))
            voice = f"{ACCENTS[int(rng.integers(len(ACCENTS)))]}+velto{s}"
            jobs.append((s, text, voice, int(rng.integers(130, 201)), pitch + int(rng.integers(-3, 4))))
    jobs = [j for j in jobs if j[0] < MADE_UP_IN_FIT]
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=_workers()) as pool:
            takes = list(pool.map(lambda j: say(*j[1:], data=str(root)), jobs))
    finally:
        shutil.rmtree(root)
    return _clips_of_takes(jobs, takes, rng)


def _engine_clips(rng, first_label):
    """flite's and festival's voices of the training, each in takes of three sentences at
    changing speeds, two clips of 2 to 6 s from each."""
    jobs = []
    for k, (engine, voice) in enumerate(FIT_ENGINES):
        for _ in range(ENGINE_TAKES):
            text = ". ".join(TRAINING_SENTENCES[int(i)] for i in rng.choice(len(TRAINING_SENTENCES), 3, replace=False))
            jobs.append((first_label + k, engine, text, voice, float(rng.uniform(0.9, 1.15))))
    with concurrent.futures.ThreadPoolExecutor(max_workers=_workers()) as pool:
        spoken = pool.submit(festival_takes, [(j[2], j[3], round(j[4], 2)) for j in jobs if j[1] == "festival"])
        flites = list(pool.map(lambda j: flite(j[2], j[3], round(j[4], 2)), [j for j in jobs if j[1] == "flite"]))
        said = {"festival": iter(spoken.result()), "flite": iter(flites)}
    return _clips_of_takes(jobs, [next(said[j[1]]) for j in jobs], rng)


def _recorded_clips(rng, first_label):
    """Clips of 2 to 6 s of each recorded person of the training, their recordings one after
    another as a turn of theirs."""
    clips, speech = [], {}
    for k, who in enumerate(FIT_RECORDED):
        pieces = recorded(who, 400, rng)
        speech[who] = pieces
        for _ in range(RECORDED_CLIPS):
            clips.append((first_label + k, _clip(turn_of(pieces, rng.uniform(2.0, 6.0), rng), rng, 0.0 if who in TELEPHONE else 0.2)))
    return clips, speech


def _training_clips():
    rng = np.random.default_rng(2)
    clips = _made_up_clips(rng)
    clips += _engine_clips(rng, TRAINING_SPEAKERS)
    recorded_clips, speech = _recorded_clips(rng, TRAINING_SPEAKERS + len(FIT_ENGINES))
    clips += recorded_clips
    labels, pieces = [s for s, _ in clips], [piece for _, piece in clips]
    del clips, recorded_clips
    # In the batches each_heard makes, a batch to each process: heard one after another the
    # clips took most of the training's time.
    batches = heard_batches(pieces)
    heard = [None] * len(pieces)
    for batch, described in zip(batches, _forked_map(_described_batch, pieces, batches)):
        for i, d in zip(batch, described):
            heard[i] = d
    return [(s, *d) for s, d in zip(labels, heard)], speech


# What the processes of _forked_map read: forked with it, each finds it where it already is
# rather than being sent a copy (the training's audio is gigabytes).
_SHARED = None


def _forked_map(fn, shared, jobs):
    """[fn(job) for job in jobs], run in up to _workers() processes that read `shared` as _SHARED,
    no more than the cores this process may use: each holds a batch's spectra besides."""
    global _SHARED
    _SHARED = shared
    workers = min(_workers(), len(os.sched_getaffinity(0)))
    try:
        with concurrent.futures.ProcessPoolExecutor(max_workers=workers, mp_context=multiprocessing.get_context("fork")) as pool:
            return list(pool.map(fn, jobs))
    finally:
        _SHARED = None


def _described_batch(batch):
    """For each piece at `batch` of _SHARED, as each_heard hears it: its cepstra, which of its
    frames are speech and its pitch histogram. Only these come back: all the clips' audio held
    twice over took several gigabytes."""
    out = [None] * len(batch)
    for i, x in each_heard([_SHARED[i] for i in batch]):
        logmel = fbank(x.astype(np.float32))
        c, speech = _frames(logmel)
        out[i] = (c, speech, _pitch_histogram(logmel, speech))
    return out


def _supervectors_of(chunk):
    clips, ubm = _SHARED
    return [_supervector(clips[i][1], clips[i][2], ubm) for i in chunk]


def _system(clips, pitch_mean, rng):
    """One discriminant system on the clips: its background model (from `rng`) and the linear
    discriminant projection of the supervectors and pitch histograms to LDA_DIMS dimensions."""
    ubm = _train_ubm(np.concatenate([c[speech] for _, c, speech, _ in clips])[::3], rng)
    pitch = np.array([h for _, _, _, h in clips])
    chunks = [range(first, min(first + 256, len(clips))) for first in range(0, len(clips), 256)]
    supervectors = [v for vs in _forked_map(_supervectors_of, (clips, ubm), chunks) for v in vs]
    sv = np.array([np.concatenate([v, PITCH_WEIGHT * (h - pitch_mean)]) for v, h in zip(supervectors, pitch)])
    labels = np.array([s for s, _, _, _ in clips])
    # Linear discriminant analysis of the supervectors (as for i-vectors: Dehak et al. 2011),
    # after a principal-component step that keeps the within-speaker scatter invertible. Each
    # speaker's scatter counts alike, however many clips they have.
    mean = sv.mean(0)
    # The principal directions as the eigenvectors of the scatter: the SVD's right singular
    # vectors (up to sign) at a tenth of its time, there being more clips than dimensions.
    values, vectors = np.linalg.eigh((sv - mean).T @ (sv - mean))
    pca = vectors[:, np.argsort(values)[::-1][:PCA_DIMS]]
    z = (sv - mean) @ pca
    speakers = np.unique(labels)
    centres = np.array([z[labels == k].mean(0) for k in speakers])
    within = sum(np.cov(z[labels == k].T, bias=True) for k in speakers) / len(speakers)
    within += 1e-3 * np.trace(within) / len(within) * np.eye(len(within))
    between = np.cov(centres.T, bias=True)
    whiten = np.linalg.inv(np.linalg.cholesky(within))
    values, vectors = np.linalg.eigh(whiten @ between @ whiten.T)
    lda = pca @ (whiten.T @ vectors[:, np.argsort(values)[::-1][:LDA_DIMS]])
    projected = (sv - mean) @ lda
    # Centred on the training speakers, so that voices unlike each other point apart.
    bias = -mean @ lda - projected.mean(0)
    weights, means, variances = ubm
    return {"weights": weights, "means": means, "variances": variances, "lda": lda[:COMPONENTS * CEPSTRA],
            "lda_pitch": lda[COMPONENTS * CEPSTRA:], "bias": bias}


SYSTEM_KEYS = ("weights", "means", "variances", "lda", "lda_pitch", "bias")


def _tag(k):
    return "" if k == 0 else f"_{k}"


def system_of(params, k):
    """The k-th of the encoder's ENCODER_SYSTEMS systems in `params` (the first is the segmenter's too)."""
    return {name: params[name + _tag(k)] for name in SYSTEM_KEYS}


def _train():
    rng = np.random.default_rng(3)
    clips, speech = _training_clips()
    pitch_mean = np.array([h for _, _, _, h in clips]).mean(0)
    params = dict(_system(clips, pitch_mean, rng), pitch_mean=pitch_mean)
    params["change_distance"] = np.float64(_change_distance(params, speech, rng))
    # The encoder's other systems differ from the first only in where their background models'
    # training starts, so their errors are partly their own and the mean of their cosines
    # tells voices apart better than any one of them.
    for k in range(1, ENCODER_SYSTEMS):
        params.update({name + _tag(k): v for name, v in _system(clips, pitch_mean, np.random.default_rng(3 + k)).items()})
    return params


def _window_apart(params, x):
    """What the segmenter computes for a window of at most 10 s: per frame, one minus the cosine
    of the voice of the CHANGE_CONTEXT frames before and after it, and whether both sides hold
    enough speech."""
    x = np.concatenate([x, np.zeros(WINDOW - len(x))]).astype(np.float64)
    energy = np.concatenate([[0.0], np.cumsum(np.concatenate([x * x, np.zeros(495)]))])
    power = ((energy[990:] - energy[:-990]) / 990)[495::270][:FRAMES]
    level = 10 * np.log10(power + 1e-10)
    counts = np.convolve(np.ones(len(level)), np.ones(9), "same")
    smooth = np.convolve(level, np.ones(9), "same") / counts
    speech = (level > max(smooth.min() + SPEECH_MARGIN_DB, -55.0)).astype(np.float64)
    window, filters, _ = _fbank_plan()
    starts = 790 + 270 * np.arange(FRAMES)
    frames = x[np.minimum(starts[:, None] + np.arange(400)[None, :], WINDOW - 1)] * 32768.0
    frames = frames - frames.mean(1, keepdims=True)
    emphasised = frames.copy()
    emphasised[:, 1:] = frames[:, 1:] - 0.97 * frames[:, :-1]
    emphasised[:, 0] = frames[:, 0] * 0.03
    spectrum = np.fft.rfft(emphasised * window, 512, axis=1)
    logmel = np.log(np.maximum((spectrum.real ** 2 + spectrum.imag ** 2) @ filters.T, 1.1920929e-7))
    logmel -= (logmel * speech[:, None]).sum(0) / (speech.sum() + 1e-10)
    c = logmel @ _dct()
    ubm = (params["weights"], params["means"], params["variances"])
    gamma = _posteriors(c, ubm) * speech[:, None]
    stats = np.concatenate([gamma, (gamma[:, :, None] * c[:, None, :]).reshape(FRAMES, -1)], 1)
    running = np.concatenate([np.zeros((1, stats.shape[1])), np.cumsum(stats, 0)])
    w = CHANGE_CONTEXT
    at = np.arange(FRAMES)
    before = running[np.clip(at, 0, FRAMES)] - running[np.clip(at - w, 0, FRAMES)]
    after = running[np.clip(at + w, 0, FRAMES)] - running[np.clip(at, 0, FRAMES)]
    weights, means, variances = ubm
    scale = np.sqrt(weights)[:, None] / np.sqrt(variances)
    sides = []
    for side in (before, after):
        n, f = side[:, :COMPONENTS], side[:, COMPONENTS:].reshape(FRAMES, COMPONENTS, CEPSTRA)
        offsets = (f - n[:, :, None] * means[None]) / (n[:, :, None] + RELEVANCE) * scale[None]
        sides.append((offsets.reshape(FRAMES, -1) @ params["lda"] + params["bias"], n.sum(1)))
    ripple, combs = _pitch_plan()
    r = logmel[:, :PITCH_BINS] @ ripple
    score = (r / (np.linalg.norm(r, axis=1, keepdims=True) + 1e-6)) @ combs
    pitch = np.exp(PITCH_SHARPNESS * (score - score.max(1, keepdims=True)))
    pitch = pitch / pitch.sum(1, keepdims=True) * (speech * (score.max(1) > PITCH_VOICED))[:, None]
    pitch_running = np.concatenate([np.zeros((1, PITCH_CANDIDATES)), np.cumsum(pitch, 0)])
    for k, side in enumerate((pitch_running[at] - pitch_running[np.clip(at - w, 0, FRAMES)],
                              pitch_running[np.clip(at + w, 0, FRAMES)] - pitch_running[at])):
        h = side + 1e-3
        h = np.sqrt(h / h.sum(1, keepdims=True))
        sides[k] = (sides[k][0] + PITCH_WEIGHT * (h - params["pitch_mean"]) @ params["lda_pitch"], sides[k][1])
    (zb, nb), (za, na) = sides
    cosine = (zb * za).sum(1) / (np.linalg.norm(zb, axis=1) * np.linalg.norm(za, axis=1) + 1e-10)
    return 1.0 - cosine, (nb >= CHANGE_SPEECH) & (na >= CHANGE_SPEECH)


def _peaks(apart, valid):
    values = np.where(valid, apart, 0.0)
    padded = np.pad(values, CHANGE_NEIGHBOURS)
    top = np.lib.stride_tricks.sliding_window_view(padded, 2 * CHANGE_NEIGHBOURS + 1).max(1)
    return values[(values >= top) & valid]


def _change_distance(params, speech, rng):
    """The distance a change needs: beyond what one voice's own speech reaches, measured on the
    recorded people of the training (the peaks of the distance inside 10 s of one person's
    speech, at CHANGE_WITHIN_PERCENTILE); and what a change between two of them reaches."""
    within, across = [], []
    people = list(speech)
    turns = [turn_of(speech[who], 10.0, rng) for who in people for _ in range(max(2, 144 // len(people)))]
    for x in as_heard([(x, np.zeros(0)) for x in turns]):
        apart, valid = _window_apart(params, x)
        within += list(_peaks(apart, valid))
    changes = []
    for _ in range(24):
        a, b = rng.choice(len(people), 2, replace=False)
        changes.append(np.concatenate([turn_of(speech[people[a]], 5.0, rng), turn_of(speech[people[b]], 5.0, rng)]))
    for x in as_heard([(x, np.zeros(0)) for x in changes]):
        apart, valid = _window_apart(params, x)
        change = (5 * RATE - 990) // 270
        near = slice(change - 10, change + 11)
        if valid[near].any():
            across.append(apart[near][valid[near]].max())
    threshold = float(np.percentile(within, CHANGE_WITHIN_PERCENTILE))
    print(f"speaker.py: within one recorded voice the change distance peaks at median {np.median(within):.2f}, "
          f"{CHANGE_WITHIN_PERCENTILE}th percentile {threshold:.2f}; at a change between two it reaches median "
          f"{np.median(across):.2f} ({100 * np.mean(np.array(across) > threshold):.0f} % above the threshold)", file=sys.stderr)
    return threshold


def trained(cache):
    """The training, kept in `cache` for the next model of the same build and retrained when
    this script changes; the lock lets the two builds of it wait for one another."""
    _check_sides()
    cache = pathlib.Path(cache)
    cache.parent.mkdir(parents=True, exist_ok=True)
    # Keyed on this script and on the recordings it reads, so that a changed package trains again.
    digest = hashlib.sha256(pathlib.Path(__file__).read_bytes() + recorded_inputs().encode()).hexdigest()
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


def _background_inits(params, tag=""):
    """The background model's constants: the cepstral transform and each Gaussian's
    log-likelihood as a quadratic of the cepstra."""
    weights, means, variances = (params[k].astype(np.float64) for k in ("weights", "means", "variances"))
    inv = 1.0 / variances
    return ([_const("dct", _dct())] if not tag else []) + [
        _const(f"linear{tag}", (means * inv).T), _const(f"square{tag}", -0.5 * inv.T),
        _const(f"offset{tag}", np.log(weights) - 0.5 * np.log(variances).sum(1) - 0.5 * (means * means * inv).sum(1)),
    ]


def _posterior_nodes(logmel, speech, tag=""):
    """Nodes from mean-normalised log-mel frames [1, T, 80] to their cepstra "c" and the
    Gaussians' posteriors over the speech frames, "gamma" [1, T, 32] (the cepstra only once,
    for the first of several background models, `tag` naming the others)."""
    cepstra = [] if tag else [helper.make_node("MatMul", [logmel, "dct"], ["c"]), helper.make_node("Mul", ["c", "c"], ["c2"])]
    return cepstra + [
        helper.make_node("MatMul", ["c", f"linear{tag}"], [f"ll_linear{tag}"]),
        helper.make_node("MatMul", ["c2", f"square{tag}"], [f"ll_square{tag}"]),
        helper.make_node("Add", [f"ll_linear{tag}", f"ll_square{tag}"], [f"ll_sum{tag}"]),
        helper.make_node("Add", [f"ll_sum{tag}", f"offset{tag}"], [f"ll{tag}"]),
        helper.make_node("Softmax", [f"ll{tag}"], [f"posterior{tag}"], axis=2),
        helper.make_node("Mul", [f"posterior{tag}", speech], [f"gamma{tag}"]),
    ]


def _pitch_inits():
    ripple, combs = _pitch_plan()
    return [_const("pitch_low", [0], np.int64), _const("pitch_high", [PITCH_BINS], np.int64), _const("mel_axis", [2], np.int64),
            _const("ripple", ripple), _const("combs", combs), _const("pitch_tiny", 1e-6), _const("pitch_sharpness", PITCH_SHARPNESS),
            _const("pitch_voiced", PITCH_VOICED)]


def _pitch_nodes(logmel, speech):
    """Nodes from log-mel frames [1, T, 80] and their speech mask [1, T, 1] to each frame's F0
    posteriors over the candidates, counted only where the frame is voiced speech: "pitch" [1, T, 48]."""
    return [
        helper.make_node("Slice", [logmel, "pitch_low", "pitch_high", "mel_axis"], ["low_bins"]),
        helper.make_node("MatMul", ["low_bins", "ripple"], ["ripple_raw"]),
        helper.make_node("ReduceL2", ["ripple_raw"], ["ripple_len"], axes=[2], keepdims=1),
        helper.make_node("Add", ["ripple_len", "pitch_tiny"], ["ripple_len_t"]),
        helper.make_node("Div", ["ripple_raw", "ripple_len_t"], ["ripple_unit"]),
        helper.make_node("MatMul", ["ripple_unit", "combs"], ["comb_score"]),
        helper.make_node("ReduceMax", ["comb_score"], ["comb_best"], axes=[2], keepdims=1),
        helper.make_node("Mul", ["comb_score", "pitch_sharpness"], ["comb_sharp"]),
        helper.make_node("Softmax", ["comb_sharp"], ["f0_posterior"], axis=2),
        helper.make_node("Greater", ["comb_best", "pitch_voiced"], ["is_voiced"]),
        helper.make_node("Cast", ["is_voiced"], ["voiced"], to=TensorProto.FLOAT),
        helper.make_node("Mul", ["voiced", speech], ["voiced_speech"]),
        helper.make_node("Mul", ["f0_posterior", "voiced_speech"], ["pitch"]),
    ]


def _pitch_projection_nodes(counts, axis, out):
    """From F0 counts (candidates on `axis`, the last) to their part of the projection: the square
    root of the normalised histogram less the training's, weighed and projected."""
    return [
        helper.make_node("Add", [counts, "histogram_floor"], [f"{out}_h"]),
        helper.make_node("ReduceSum", [f"{out}_h", axis], [f"{out}_total"], keepdims=1),
        helper.make_node("Div", [f"{out}_h", f"{out}_total"], [f"{out}_share"]),
        helper.make_node("Sqrt", [f"{out}_share"], [f"{out}_root"]),
        helper.make_node("Sub", [f"{out}_root", "pitch_mean"], [f"{out}_centred"]),
        helper.make_node("Mul", [f"{out}_centred", "pitch_weight"], [f"{out}_weighed"]),
        helper.make_node("MatMul", [f"{out}_weighed", "lda_pitch"], [out]),
    ]


def _pitch_projection_inits(params):
    return [_const("histogram_floor", 1e-3), _const("pitch_mean", params["pitch_mean"]), _const("pitch_weight", PITCH_WEIGHT),
            _const("lda_pitch", params["lda_pitch"])]


def encoder_model(params, input_shape=(1, None, MEL), out_dim=DIM, out_decl=None, mel_first=False):
    """The graph of the trained encoder: cepstra of the frames and, for each of its systems, the
    posteriors of the background model's Gaussians over the speech frames, their adapted mean
    offsets as a supervector and its discriminant projection as a unit vector; the systems'
    vectors joined, each weighed by one over the root of their number (so that two clips'
    cosine is the mean of the systems' cosines), and turned into `out_dim` values by a fixed
    rotation (which keeps every angle between voices)."""
    systems = [system_of(params, k) for k in range(ENCODER_SYSTEMS)]
    width = ENCODER_SYSTEMS * LDA_DIMS
    # Orthonormal columns keep every angle; a declared width below the projection's (none of the
    # loader tests' models) would keep only the first rows.
    rotation, _ = np.linalg.qr(np.random.default_rng(1234).standard_normal((max(out_dim, width), width)))
    rotation = rotation[:out_dim]
    inits = [
        _const("relevance", RELEVANCE), _const("range", SPEECH_RANGE), _const("frames_axis", [1], np.int64),
        _const("flat", [1, COMPONENTS * CEPSTRA], np.int64), _const("rotation", rotation.T),
        _const("candidates_axis", [1], np.int64), _const("share", 1.0 / np.sqrt(ENCODER_SYSTEMS)),
    ] + _pitch_inits() + _pitch_projection_inits(params)[:-1]  # each system brings its own lda_pitch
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
    nodes += _pitch_nodes(x, "speech")
    nodes += [helper.make_node("ReduceSum", ["pitch", "frames_axis"], ["f0_counts"], keepdims=0)]
    # The pitch histogram's part of each projection, up to the system's own directions.
    nodes += _pitch_projection_nodes("f0_counts", "candidates_axis", "pitch_z")[:-1]
    units = []
    for k, system in enumerate(systems):
        t = _tag(k)
        weights, means, variances = (system[n].astype(np.float64) for n in ("weights", "means", "variances"))
        inits += _background_inits(system, t) + [
            _const(f"means{t}", means[None]), _const(f"scale{t}", (np.sqrt(weights)[:, None] / np.sqrt(variances))[None]),
            _const(f"projection{t}", system["lda"]), _const(f"bias{t}", system["bias"]),
            _const(f"lda_pitch{t}", system["lda_pitch"]),
        ]
        nodes += _posterior_nodes(x, "speech", t)
        nodes += [
            helper.make_node("MatMul", ["pitch_z_weighed", f"lda_pitch{t}"], [f"pitch_z{t}"]),
            helper.make_node("ReduceSum", [f"gamma{t}", "frames_axis"], [f"n_row{t}"], keepdims=1),
            helper.make_node("Transpose", [f"n_row{t}"], [f"n{t}"], perm=[0, 2, 1]),
            helper.make_node("Transpose", [f"gamma{t}"], [f"gamma_t{t}"], perm=[0, 2, 1]),
            helper.make_node("MatMul", [f"gamma_t{t}", "c"], [f"first_order{t}"]),
            helper.make_node("Mul", [f"n{t}", f"means{t}"], [f"expected{t}"]),
            helper.make_node("Sub", [f"first_order{t}", f"expected{t}"], [f"offsets_raw{t}"]),
            helper.make_node("Add", [f"n{t}", "relevance"], [f"n_relevance{t}"]),
            helper.make_node("Div", [f"offsets_raw{t}", f"n_relevance{t}"], [f"offsets{t}"]),
            helper.make_node("Mul", [f"offsets{t}", f"scale{t}"], [f"scaled{t}"]),
            helper.make_node("Reshape", [f"scaled{t}", "flat"], [f"supervector{t}"]),
            helper.make_node("MatMul", [f"supervector{t}", f"projection{t}"], [f"projected_sv{t}"]),
            helper.make_node("Add", [f"projected_sv{t}", f"pitch_z{t}"], [f"projected_lda{t}"]),
            helper.make_node("Add", [f"projected_lda{t}", f"bias{t}"], [f"z{t}"]),
            helper.make_node("ReduceL2", [f"z{t}"], [f"z_len{t}"], axes=[1], keepdims=1),
            helper.make_node("Div", [f"z{t}", f"z_len{t}"], [f"unit{t}"]),
        ]
        units.append(f"unit{t}")
    nodes += [
        helper.make_node("Concat", units, ["units"], axis=1),
        helper.make_node("Mul", ["units", "share"], ["joined"]),
        helper.make_node("MatMul", ["joined", "rotation"], ["projected"]),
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
# The speech margin and the change level were set on the development conversations: 12 dB left a
# recorded person's soft sounds unheard, and a change only beyond the 98th percentile of one
# voice's own peaks found 16 of their 73 changes without a pause; a cut too many inside one voice
# costs less, since each piece is embedded and placed by its own voice.
SPEECH_MARGIN_DB = 10.0  # a frame is speech this far above the window's quietest stretch
CHANGE_CONTEXT = 90      # frames (of 270 samples) on either side
CHANGE_NEIGHBOURS = 30   # a change is the largest distance within this many frames either side
CHANGE_WITHIN_PERCENTILE = 80  # of the distance's peaks inside one recorded voice, where a change starts
CHANGE_SPEECH = 25.0     # speech frames each side needs
# A voice that agrees closely with itself (a synthesiser's) changes to another far below that
# level, so a change also counts at CHANGE_OVER_VOICE times the window's median distance, never
# under CHANGE_LOWEST. Set on the development conversations over three draws of the training:
# 1.6 to 1.8 did best there, 2.0 and 1.4 worse.
CHANGE_OVER_VOICE = 1.7
CHANGE_LOWEST = 0.25


def _frame_spectrum():
    """The linear map from a 400-sample frame to its spectrum as the encoder's front end takes it:
    scaled by 32768, DC removed, pre-emphasised, Hamming-windowed, 512-point DFT (real parts,
    then imaginary parts)."""
    window, _, _ = _fbank_plan()
    dc = np.eye(400) - 1.0 / 400
    emphasis = np.eye(400) - 0.97 * np.eye(400, k=-1)
    emphasis[0, 0] = 0.03
    k = np.arange(257)[:, None] * np.arange(400)[None, :] * 2 * np.pi / 512
    dft = np.concatenate([np.cos(k), -np.sin(k)]) * window.astype(np.float64)
    return (dft @ emphasis @ dc * 32768.0)[:, None, :]


def segmenter_model(params, input_shape=(1, 1, WINDOW)):
    weights, means, variances = (params[k].astype(np.float64) for k in ("weights", "means", "variances"))
    _, filters, _ = _fbank_plan()
    w = CHANGE_CONTEXT
    inits = _background_inits(params) + [
        _const("starts", [495], np.int64), _const("ends", [WINDOW], np.int64), _const("axes", [2], np.int64),
        _const("pads", [0, 0, 0, 0, 0, 495], np.int64),
        _const("tiny", 1e-10), _const("db", 10.0 / np.log(10.0)), _const("margin", SPEECH_MARGIN_DB), _const("lowest", -55.0),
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
        _const("distance", float(params["change_distance"])), _const("enough", CHANGE_SPEECH),
        _const("all_frames", [FRAMES], np.int64), _const("over_voice", CHANGE_OVER_VOICE), _const("lowest_change", CHANGE_LOWEST),
        _const("p_end", [COMPONENTS * (CEPSTRA + 1) + PITCH_CANDIDATES], np.int64),
    ] + _pitch_inits() + _pitch_projection_inits(params)
    nodes = [
        # Speech: a frame's level over 990 samples, SPEECH_MARGIN_DB above the window's quietest stretch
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
    # Posteriors of the background model's Gaussians and of the F0 candidates, and the
    # statistics they gather.
    nodes += _posterior_nodes("normalised", "speech_t")
    nodes += _pitch_nodes("normalised", "speech_t")
    nodes += [
        helper.make_node("Unsqueeze", ["gamma", "outer_axis"], ["gamma4"]),
        helper.make_node("Unsqueeze", ["c", "last_axis"], ["c4"]),
        helper.make_node("Mul", ["gamma4", "c4"], ["outer"]),
        helper.make_node("Reshape", ["outer", "flat_outer"], ["outer_flat"]),
        helper.make_node("Concat", ["gamma", "outer_flat", "pitch"], ["stats"], axis=2),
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
            helper.make_node("MatMul", [f"{side}_sv", "lda"], [f"{side}_sv_lda"]),
            helper.make_node("Slice", [side, "f_end", "p_end", "last_axis"], [f"{side}_f0"]),
        ]
        nodes += _pitch_projection_nodes(f"{side}_f0", "last_axis", f"{side}_pitch_z")
        nodes += [
            helper.make_node("Add", [f"{side}_sv_lda", f"{side}_pitch_z"], [f"{side}_lda"]),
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
        # The level a change must pass: the change distance, or CHANGE_OVER_VOICE times the
        # window's median distance where that is lower, never under CHANGE_LOWEST.
        helper.make_node("TopK", ["apart_row", "all_frames"], ["apart_sorted", "apart_order"], axis=2),
        helper.make_node("ReduceSum", ["both_f"], ["valid_count"], keepdims=1),
        helper.make_node("Mul", ["valid_count", "half"], ["valid_half"]),
        helper.make_node("Floor", ["valid_half"], ["median_at_f"]),
        helper.make_node("Cast", ["median_at_f"], ["median_at"], to=TensorProto.INT64),
        helper.make_node("GatherElements", ["apart_sorted", "median_at"], ["apart_median"], axis=2),
        helper.make_node("Mul", ["apart_median", "over_voice"], ["voice_level"]),
        helper.make_node("Min", ["voice_level", "distance"], ["level_held"]),
        helper.make_node("Max", ["level_held", "lowest_change"], ["change_level"]),
        helper.make_node("Greater", ["apart_row", "change_level"], ["is_far"]),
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
    conversations(out, TESTED)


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

# The voices of the conversations, none of them the training's: espeak-ng's own variants (accent,
# variant, pitch, speed), flite's and festival's voices, and recorded people. The same person
# speaks in several conversations.
VOICES = {
    "ann": ("en", "f1", 55, 150), "bob": ("en-us", "m3", 45, 160), "cal": ("en-gb-scotland", "m7", 35, 175),
    "dee": ("en-us", "f5", 65, 140), "eli": ("en-029", "Andy", 50, 185), "fay": ("en-gb-x-rp", "Annie", 45, 155),
    "gus": ("en-us-nyc", "travis", 40, 150), "ivy": ("en", "steph", 60, 170),
    # tuning only
    "dev-m1": ("en-us", "m1", 45, 160), "dev-f2": ("en", "f2", 60, 150), "dev-m4": ("en-gb-x-rp", "m4", 40, 170),
}

# Conversations: who speaks, the noise floor (dBFS, none for digital silence), whether the turns
# follow each other without pauses, and whether the call carries only a telephone's band (so
# that the recorded people's 8 kHz prompts do not stand apart by their band alone). Those named
# "dev-" tune the settings; the others score.
CONVERSATIONS = {
    "pair": (["bob", "ann"], None, False, False),      # a man and a woman
    "men": (["bob", "cal"], -60.0, False, False),      # two men
    "women": (["ann", "fay"], -60.0, False, False),    # two women
    "noisy": (["dee", "eli"], -45.0, False, False),    # a woman and a man over a loud noise floor
    "fast": (["ann", "cal"], -55.0, True, False),      # changes within 0.2 s, some overlap, no pauses
    "three": (["eli", "fay", "gus"], -50.0, False, False),
    "four": (["bob", "dee", "fay", "ivy"], -65.0, False, False),
    "engines-men": (["awb", "rms"], -60.0, False, False),          # two of flite's men
    "engines-three": (["awb", "rms", "ked"], -55.0, False, False),  # three men of two engines
    "engines-fast": (["rms", "ked"], -50.0, True, False),
    "people-pair": (["nl-big", "nl-small"], -60.0, False, False),   # two actors of a game's dialogue
    "people-call": (["carlo", "menardi"], -60.0, False, True),      # a man and a woman on a call
    "people-women": (["menardi", "irina"], -60.0, False, True),     # two women on a call
    "people-noisy": (["carlo", "nl-big"], -45.0, False, True),      # two men over a loud noise floor
    "people-fast": (["menardi", "carlo"], -55.0, True, True),
    "people-three": (["carlo", "menardi", "irina"], -55.0, False, True),
    "people-four": (["carlo", "menardi", "irina", "nl-big"], -55.0, False, True),
    # people of the word games, each word a piece of their turn
    "people-words": (["klettres-ml", "ktuberling-uk"], -60.0, False, False),
    "people-words-fast": (["ktuberling-lt", "klettres-hu"], -55.0, True, False),
    "people-words-three": (["klettres-hu", "ktuberling-lt", "klettres-ml"], -55.0, False, False),
    "people-mixed-four": (["es-co", "klettres-ml", "ktuberling-uk", "nl-small"], -55.0, False, True),
    "dev-people": (["june", "cs-big"], -60.0, False, True),
    "dev-people-fast": (["cs-big", "june"], -55.0, True, True),
    "dev-people-words": (["ktuberling-da", "cs-big", "june"], -55.0, False, True),
    "dev-voices": (["dev-m1", "dev-f2", "dev-m4"], -55.0, False, False),
    # made-up voices the fit leaves out: the k-th man or woman among them
    "dev-made-up-pair": (["made-up-man-0", "made-up-woman-0"], -60.0, False, False),
    "dev-made-up-men": (["made-up-man-1", "made-up-man-2"], -60.0, False, False),
    "dev-made-up-women": (["made-up-woman-1", "made-up-woman-2"], -55.0, False, False),
    "dev-made-up-fast": (["made-up-man-3", "made-up-woman-3"], -55.0, True, False),
    "dev-made-up-four": (["made-up-man-4", "made-up-man-5", "made-up-woman-4", "made-up-woman-5"], -55.0, False, False),
    # "fresh-": a second scored set, made after the settings were last chosen and never used to
    # choose them: the held-out people in other pairings (KLettres' Lithuanian and Ukrainian
    # speakers talk in none of the others), other engines' and espeak-ng's pairings.
    "fresh-people-letters": (["klettres-lt", "klettres-uk"], -60.0, False, False),
    "fresh-people-letters-fast": (["klettres-uk", "nl-small"], -55.0, True, False),
    "fresh-people-letters-noisy": (["klettres-lt", "klettres-hu"], -45.0, False, False),
    "fresh-people-call": (["carlo", "es-co"], -60.0, False, True),
    "fresh-people-call-three": (["irina", "es-co", "nl-small"], -50.0, False, True),
    "fresh-people-letters-three": (["klettres-lt", "klettres-uk", "nl-big"], -55.0, False, False),
    "fresh-people-four": (["klettres-lt", "klettres-uk", "menardi", "nl-big"], -55.0, False, True),
    "fresh-engines-fast": (["awb", "ked"], -55.0, True, False),
    "fresh-men-fast": (["bob", "gus"], -55.0, True, False),
    "fresh-women-three": (["dee", "fay", "ivy"], -60.0, False, False),
    # and two made later, of festival's men that no other conversation has
    "fresh-engines-festival-men": (["machac", "mv"], -60.0, False, False),  # a Czech and a Finnish man
    "fresh-engines-festival-three": (["machac", "mv", "ked"], -55.0, False, False),
    # One person alone on a call, the most common meeting: scored ("solo-") and tuning ("dev-solo-").
    "solo-carlo": (["carlo"], -60.0, False, True),
    "solo-menardi": (["menardi"], -55.0, False, True),
    "solo-irina": (["irina"], -60.0, False, True),
    "solo-es-co": (["es-co"], -50.0, False, True),
    "solo-nl-big": (["nl-big"], -60.0, False, False),
    "solo-nl-small": (["nl-small"], -55.0, False, False),
    "solo-ktuberling-lt": (["ktuberling-lt"], -60.0, False, False),
    "solo-klettres-uk": (["klettres-uk"], -45.0, False, False),
    "solo-awb": (["awb"], -60.0, False, False),
    "solo-ked": (["ked"], -55.0, False, False),
    "solo-machac": (["machac"], -55.0, False, False),
    "solo-bob": (["bob"], -60.0, False, False),
    "solo-fay": (["fay"], -55.0, False, False),
    "solo-eli": (["eli"], -45.0, False, False),
    "dev-solo-june": (["june"], -55.0, False, True),
    "dev-solo-cs-big": (["cs-big"], -60.0, False, False),
    "dev-solo-ktuberling-da": (["ktuberling-da"], -55.0, False, False),
    "dev-solo-m1": (["dev-m1"], -60.0, False, False),
    "dev-solo-f2": (["dev-f2"], -55.0, False, False),
    "dev-solo-m4": (["dev-m4"], -50.0, False, False),
    "dev-solo-man-0": (["made-up-man-0"], -60.0, False, False),
    "dev-solo-man-1": (["made-up-man-1"], -55.0, False, False),
    "dev-solo-woman-0": (["made-up-woman-0"], -60.0, False, False),
    "dev-solo-woman-1": (["made-up-woman-1"], -55.0, False, False),
}
# The conversations the tests read (the diarization quality tests, the live workers' test); the
# benchmark reads them all.
TESTED = ("pair", "men", "noisy", "fast", "three", "fresh-men-fast", "dev-solo-ktuberling-da")
SPEECH_DBFS = -20.0  # each person's level in a conversation, within 3 dB


class _Speaker:
    """Turns of one voice of a conversation, each about as long as asked."""

    def __init__(self, who, rng):
        self.who = who
        self.pieces = recorded(who, 150, rng) if who in RECORDED else None
        self.gain = 10 ** ((SPEECH_DBFS + rng.uniform(-3, 3)) / 20)

    def sentence(self, text):
        if self.who.startswith("made-up-"):
            _, _, gender, k = self.who.split("-")
            voices = made_up_voices()
            tuning = [name for name in list(voices)[FIT_MADE_UP:] if f"gender {'male' if gender == 'man' else 'female'}\n" in voices[name]]
            return say(text, f"en-us+{tuning[int(k)]}", 160, 50, data=str(_made_up_data()))
        if self.who in VOICES:
            accent, variant, pitch, speed = VOICES[self.who]
            return say(text, f"{accent}+{variant}", speed, pitch)
        engine, voice = HELD_OUT_ENGINES[self.who]
        return engine_say(engine, text, voice)

    def turn(self, limit, rng):
        if self.pieces is not None:
            said = turn_of(self.pieces, rng.uniform(0.6, 1.0) * limit / RATE, rng)
        else:
            said = np.zeros(0)
            while len(said) < 2 * RATE or len(said) < 0.6 * limit:
                piece = self.sentence(SENTENCES[int(rng.integers(len(SENTENCES)))])
                if len(said) and len(said) + len(piece) > limit:
                    break
                said = np.concatenate([said, np.zeros(int(rng.uniform(0.05, 0.25) * RATE)), piece]) if len(said) else piece
        said = said[: 15 * RATE]
        loud = said[np.abs(said) > 0.01]
        rms = np.sqrt(np.mean(loud ** 2)) if len(loud) else 1.0
        return said * (self.gain / rms)


def _speech_of(said):
    """Where a turn holds speech, as a careful listener marks it: 10 ms frames within 25 dB of the
    level of its speech (its louder half of frames) and 10 dB above its quietest tenth, pauses
    shorter than 0.3 s bridged. Some recordings hold a word in a second or more of their room's
    hiss, 25 dB under the word's peak but most of the turn's frames: heard as speech, a denoiser
    that takes it away would be counted as missing speech."""
    frames = len(said) // 160
    power = np.mean(said[: frames * 160].reshape(frames, 160) ** 2, 1) + 1e-20
    speech = np.mean(np.sort(power)[frames // 2:]) if frames else 1.0
    room = np.percentile(power, 10) if frames else 0.0
    active = power >= max(speech * 10 ** (-25 / 10), room * 10 ** (10 / 10))
    out = []
    for f in np.nonzero(active)[0]:
        if out and f * 160 - out[-1][1] < 0.3 * RATE:
            out[-1][1] = (f + 1) * 160
        else:
            out.append([f * 160, (f + 1) * 160])
    return out


@functools.lru_cache(maxsize=None)
def _made_up_data():
    """espeak-ng's data with the made-up voices, for this process (removed when it ends)."""
    root = _espeak_data_with(made_up_voices())
    import atexit
    atexit.register(shutil.rmtree, root, True)
    return root


def conversation(voices, seed, noise=None, fast=False, telephone=False, turns=20):
    """Turns of 2 to 15 s (sentences or recordings 0.05 to 0.3 s apart), speakers taking turns.
    Between turns mostly a pause of 0.3 to 1 s, sometimes less than 0.2 s or an overlap of 0.1 to
    0.4 s; a fast exchange has only the short changes and the overlaps. One voice alone pauses
    between its turns, mostly 0.3 to 1 s, sometimes 1 to 3 s."""
    rng = np.random.default_rng(seed)
    speakers = [_Speaker(v, rng) for v in voices]
    total, reference, end, last = np.zeros(RATE // 2), [], RATE // 2, -1
    for k in range(turns):
        who = int(rng.integers(len(voices)))
        while who == last and len(voices) > 1:
            who = int(rng.integers(len(voices)))
        last = who
        said = speakers[who].turn(rng.uniform(2.0, 15.0) * RATE, rng)
        if len(voices) == 1:
            gap = [rng.uniform(0.3, 1.0), rng.uniform(1.0, 3.0)][int(rng.choice(2, p=[0.7, 0.3]))]
        elif fast:
            gap = rng.uniform(-0.3, 0.2)
        else:
            gap = [rng.uniform(0.3, 1.0), rng.uniform(0.0, 0.2), rng.uniform(-0.4, -0.1)][int(rng.choice(3, p=[0.7, 0.2, 0.1]))]
        start = max(RATE // 4, end + int(gap * RATE)) if k else end
        if start + len(said) > len(total):
            total = np.concatenate([total, np.zeros(start + len(said) - len(total))])
        total[start:start + len(said)] += said
        for a, b in _speech_of(said):
            reference.append({"start": int(start + a), "end": int(start + b), "speaker": who})
        end = start + len(said)
    total = np.concatenate([total, np.zeros(RATE // 2)])
    if telephone:
        total = _telephone(total)
    if noise is not None:
        total += np.random.default_rng(seed + 100).standard_normal(len(total)) * 10 ** (noise / 20)
    return total.astype("<f4"), reference


def conversations(out, names=None):
    """The conversations `names` (all of CONVERSATIONS by default) in out/speakers, linked to one
    copy beside the training's cache that every tree of the checkout shares, each made once and
    all made again when this script or the recordings change."""
    folder = pathlib.Path(out) / "speakers"
    kept = training_cache(out).parent / "speaker_conversations"
    digest = hashlib.sha256(pathlib.Path(__file__).read_bytes() + recorded_inputs().encode()).hexdigest()
    kept.mkdir(parents=True, exist_ok=True)
    with open(kept / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = kept / "digest"
        if not stamp.exists() or stamp.read_text() != digest:
            for old in [*kept.glob("*.f32"), *kept.glob("*.json")]:
                old.unlink()
            stamp.write_text(digest)
        # A conversation's seed is its place in CONVERSATIONS, whichever of them are made.
        jobs = [(name, voices, 11 + k, noise, fast, telephone)
                for k, (name, (voices, noise, fast, telephone)) in enumerate(CONVERSATIONS.items())
                if (names is None or name in names) and not (kept / f"{name}.json").exists()]

        def make(job):
            name, voices, seed, noise, fast, telephone = job
            audio, reference = conversation(voices, seed=seed, noise=noise, fast=fast, telephone=telephone)
            audio.tofile(kept / f"{name}.f32")
            # The reference last: a conversation is there once its reference is.
            (kept / f"{name}.json.tmp").write_text(json.dumps({"speakers": len(voices), "voices": voices, "noise_dbfs": noise,
                                                               "fast": fast, "telephone": telephone, "turns": reference}))
            os.replace(kept / f"{name}.json.tmp", kept / f"{name}.json")

        with concurrent.futures.ThreadPoolExecutor(max_workers=_workers()) as pool:
            list(pool.map(make, jobs))
    if folder.is_symlink() or folder.is_file():
        folder.unlink()
    elif folder.exists():
        shutil.rmtree(folder)
    folder.symlink_to(kept.resolve(), target_is_directory=True)


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "conversations":
        conversations(path)
        sys.exit(0)
    pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
    params = trained(training_cache(pathlib.Path(path).parent))
    onnx.save(segmenter_model(params) if kind == "segmenter" else encoder_model(params), path)
