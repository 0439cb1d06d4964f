"""Real speech clips for the voice-activity and streaming tests, spoken by espeak-ng and
resampled to 16 kHz mono float32 (raw little-endian .f32 files). Each clip has a JSON
sidecar that says where the speech lies."""
import json
import subprocess
import tempfile
import wave

import numpy as np

RATE = 16000


def _speak(text):
    with tempfile.NamedTemporaryFile(suffix=".wav") as tmp:
        subprocess.run(["espeak-ng", "-v", "en-us", "-s", "150", "-w", tmp.name, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with wave.open(tmp.name, "rb") as w:
            rate = w.getframerate()
            pcm = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    # Band-limited resampling by the FFT: keep the spectrum below the new Nyquist.
    n_out = int(round(len(pcm) * RATE / rate))
    spec = np.fft.rfft(pcm)
    out = np.fft.irfft(spec[: n_out // 2 + 1], n_out) * (n_out / len(pcm))
    # espeak-ng pads its output with a little silence; trim it so the span is the speech.
    loud = np.nonzero(np.abs(out) > 0.01)[0]
    return out[loud[0]: loud[-1] + 1]


def generate(out):
    folder = out / "speech"
    folder.mkdir(parents=True, exist_ok=True)
    speech = _speak("hello world, this is a dictation test for the voice activity detector")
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
