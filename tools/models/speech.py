"""Real speech clips for the voice-activity, streaming and denoiser tests, spoken by espeak-ng
and resampled to 16 kHz (48 kHz for the denoiser's, which go through the whole capture chain)
mono float32 (raw little-endian .f32 files). A JSON sidecar says where the speech lies."""
import json
import subprocess
import tempfile
import wave

import numpy as np

RATE = 16000


def speak(text, rate=RATE, voice="en-us", speed=150, pitch=50):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch), "-w", tmp.name, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(tmp.name, "rb") as w:
            w_rate = w.getframerate()
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    # espeak-ng pads its output with a little silence; trim it so the span is the speech.
    return trim(resample(pcm, w_rate, rate))


def resample(pcm, from_rate, to_rate):
    """Band-limited resampling by the FFT: keeps the spectrum below the new Nyquist."""
    n_out = int(round(len(pcm) * to_rate / from_rate))
    spec = np.fft.rfft(pcm)
    keep = min(n_out // 2 + 1, len(spec))
    padded = np.zeros(n_out // 2 + 1, dtype=complex)
    padded[:keep] = spec[:keep]
    return np.fft.irfft(padded, n_out) * (n_out / len(pcm))


def trim(x, threshold=0.01):
    loud = np.nonzero(np.abs(x) > threshold)[0]
    return x[loud[0]: loud[-1] + 1]


def generate(out):
    folder = out / "speech"
    folder.mkdir(parents=True, exist_ok=True)
    speech = speak("hello world, this is a dictation test for the voice activity detector")
    lead = RATE  # one second of silence before and after
    clip = np.concatenate([np.zeros(lead), speech, np.zeros(lead)]).astype("<f4")
    clip.tofile(folder / "hello.f32")
    (folder / "hello.json").write_text(json.dumps({
        "sample_rate": RATE,
        "speech_start": lead,
        "speech_end": lead + len(speech),
        "samples": len(clip),
    }))
    rng = np.random.default_rng(7)
    rng.normal(0.0, 0.05, 3 * RATE).astype("<f4").tofile(folder / "noise.f32")

    _phrases(folder)
    _denoiser_clips(out / "denoise")


PHRASES = ["open the window", "the meeting starts at nine", "send the report to anna",
           "turn left at the station", "thank you very much"]


def _phrases(folder):
    """Phrases with pauses for the voice-activity detector's onset and offset delays."""
    parts, spans, at = [np.zeros(RATE // 2)], [], RATE // 2
    for k, text in enumerate(PHRASES):
        speech = speak(text)
        spans.append([at, at + len(speech)])
        pause = np.zeros(int(RATE * (0.6 + 0.2 * (k % 3))))
        parts += [speech, pause]
        at += len(speech) + len(pause)
    clip = np.concatenate(parts).astype("<f4")
    clip.tofile(folder / "phrases.f32")
    (folder / "phrases.json").write_text(json.dumps({"sample_rate": RATE, "phrases": spans, "samples": len(clip)}))


def _denoiser_clips(folder):
    """48 kHz speech that starts at once and pauses between sentences, babble of four other
    voices, and white noise; the tests mix them at a chosen SNR."""
    folder.mkdir(parents=True, exist_ok=True)
    rate = 48000
    gap = np.zeros(int(rate * 0.4))
    sentences = ["please open the window", "the meeting starts at nine tomorrow",
                 "send the quarterly report to anna and peter"]
    speech = []
    for text in sentences:
        speech += [speak(text, rate), gap]
    speech = np.concatenate(speech) * 0.5
    speech.astype("<f4").tofile(folder / "speech48.f32")
    talkers = [("one two three four five six seven eight nine ten eleven twelve", "en-us", 170, 40),
               ("a stitch in time saves nine and many hands make light work", "en-gb", 140, 70),
               ("colourless green ideas sleep furiously in the night", "en-us", 180, 20),
               ("every good boy deserves fudge at the market on sunday", "en-gb-x-rp", 160, 60)]
    babble = sum(np.resize(speak(t, rate, v, s, p), len(speech)) for t, v, s, p in talkers)
    (babble / np.sqrt(np.mean(babble ** 2)) * 0.1).astype("<f4").tofile(folder / "babble48.f32")
    rng = np.random.default_rng(11)
    rng.normal(0.0, 0.1, len(speech)).astype("<f4").tofile(folder / "white48.f32")
