#!/usr/bin/python3
"""The denoiser benchmark's material, built apart from what the denoiser was tuned on (espeak-ng
speech; white, FFT-shaped pink, espeak-ng babble, a hum over FFT-shaped noise, exponential
clicks): speech of flite's and festival's voices and real recordings (ktuberling-data's English
words), and five noises made another way: white, pink by the Voss-McCartney rows, babble of six
real recorded talkers in other languages, a fan (blade tones that wander, over low-passed
noise), and typing (key-down and key-up clicks of damped resonances over a quiet room).
usage: denoise_material.py OUT_DIR. Writes speech_<source>.f32 and noise_<kind>.f32, 48 kHz mono
float32."""
import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools" / "models"))
from speech import resample, trim  # noqa: E402

RATE = 48000
SENTENCES = ["please open the window before the meeting", "the quarterly report is due on friday",
             "call anna when the train leaves the station", "we moved the review to nine tomorrow"]
RECORDINGS = pathlib.Path("/usr/share/ktuberling/sounds")


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
        pcm = pcm.reshape(-1, w.getnchannels()).mean(axis=1)
        return resample(pcm, w.getframerate(), RATE)


def run_to_wav(command, text=None):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        subprocess.run([c.replace("{out}", tmp.name) for c in command], input=text, text=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return read_wav(tmp.name)


def recorded(language, names=None, limit=None):
    files = sorted(f for f in (RECORDINGS / language).iterdir() if f.suffix in (".ogg", ".wav"))
    if names:
        files = [f for f in files if f.stem in names]
    out = []
    for f in files[:limit]:
        x = read_wav(f) if f.suffix == ".wav" else run_to_wav(["oggdec", "-Q", "-o", "{out}", str(f)])
        out.append(trim(x, 0.02))
    return out


def with_pauses(parts, pause_s=0.4):
    gap = np.zeros(int(RATE * pause_s))
    return np.concatenate([x for p in parts for x in (p / np.max(np.abs(p)) * 0.5, gap)])


def speech_sources():
    flite = [run_to_wav(["flite", "-voice", v, "-t", t, "-o", "{out}"]) for v, t in zip(["slt", "rms", "awb", "kal"], SENTENCES)]
    festival = [run_to_wav(["text2wave", "-o", "{out}"], t) for t in SENTENCES]
    words = ["ball", "umbrella", "sunglasses", "tv_bicycle", "pizzeria_mushroom", "moon_astronaut", "egypt_camel",
             "flower", "spectacles", "moon_satellite", "pizzeria_pineapple", "tv_train"]
    return {"flite": with_pauses([trim(x) for x in flite]), "festival": with_pauses([trim(x) for x in festival]),
            "recorded": with_pauses(recorded("en", words), 0.3)}


def voss_pink(n, rng, rows=16):
    """Pink noise as the sum of rows each held for 2^k samples (Voss-McCartney)."""
    out = np.zeros(n)
    for k in range(rows):
        hold = 2 ** k
        values = rng.normal(0, 1, n // hold + 1)
        out += np.repeat(values, hold)[:n]
    return out + rng.normal(0, 1, n)


def babble(n):
    talkers = []
    for language in ["de", "fr", "es", "it", "nl", "sv"]:
        words = recorded(language, limit=40)
        stream = np.concatenate([w / np.sqrt(np.mean(w ** 2)) for w in words])
        talkers.append(np.resize(stream, n))
    return sum(np.roll(t, 7919 * i) for i, t in enumerate(talkers))


def fan(n, rng):
    t = np.arange(n) / RATE
    # The blade rate wanders by a percent over seconds; its harmonics fall off.
    wander = 1 + 0.01 * np.sin(2 * np.pi * 0.13 * t) + 0.004 * np.sin(2 * np.pi * 0.71 * t)
    phase = 2 * np.pi * np.cumsum(61.0 * wander) / RATE
    tones = sum(np.sin(k * phase + rng.uniform(0, 2 * np.pi)) / k ** 1.5 for k in range(1, 20))
    rumble = np.zeros(n)
    white = rng.normal(0, 1, n)
    acc = 0.0
    for i in range(n):  # one-pole low-pass near 250 Hz
        acc = 0.967 * acc + white[i]
        rumble[i] = acc
    rumble /= np.sqrt(np.mean(rumble ** 2))
    return 0.25 * tones / np.sqrt(np.mean(tones ** 2)) + rumble + 0.05 * white


def typing(n, rng):
    out = rng.normal(0, 0.003, n)
    at = int(0.05 * RATE)
    click_len = int(0.012 * RATE)
    tt = np.arange(click_len) / RATE
    while at + int(0.2 * RATE) < n:
        for offset, level in ((0, 1.0), (int(rng.uniform(0.06, 0.09) * RATE), 0.6)):
            click = sum(rng.uniform(0.3, 1) * np.sin(2 * np.pi * f * tt) * np.exp(-tt / rng.uniform(0.002, 0.004))
                        for f in rng.uniform(2000, 6500, 3))
            click += 0.5 * np.sin(2 * np.pi * rng.uniform(150, 300) * tt) * np.exp(-tt / 0.006)
            out[at + offset: at + offset + click_len] += level * rng.uniform(0.5, 1.0) * click
        at += int(rng.gamma(4.0, 0.045) * RATE) + int(0.05 * RATE)
    return out


def main():
    folder = pathlib.Path(sys.argv[1])
    folder.mkdir(parents=True, exist_ok=True)
    speech = speech_sources()
    for name, x in speech.items():
        x.astype("<f4").tofile(folder / f"speech_{name}.f32")
    n = max(len(x) for x in speech.values())
    rng = np.random.default_rng(2024)
    noises = {"white": rng.normal(0, 1, n), "pink": voss_pink(n, rng), "babble": babble(n), "fan": fan(n, rng),
              "keyboard": typing(n, rng)}
    for name, x in noises.items():
        (x / np.sqrt(np.mean(x ** 2)) * 0.1).astype("<f4").tofile(folder / f"noise_{name}.f32")


if __name__ == "__main__":
    main()
