"""Runs a command that makes or reads the speaker models' training (tools/models/speaker.py, or
gen_models.py, which runs it) with the training kept in the user's cache too, as the compiler
cache keeps objects: one entry for each content of the training script and of the recordings
it reads, copied into the checkout before the command and from it after, so that a fresh clone
takes what another clone of the same code trained. With the compiler cache off
(CCACHE_DISABLE, as a cold build has it) the command runs alone and trains.

Usage: kept_speaker_training.py COMMAND [ARGS...]   (VELTO_SPEAKER_TRAINING names the
checkout's training file; its conversations are the folder speaker_conversations beside it)
"""
import fcntl
import hashlib
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SPEAKER = pathlib.Path(__file__).resolve().parent / "models" / "speaker.py"
TRAINING = "speaker_training.npz"
CONVERSATIONS = "speaker_conversations"
# Entries beyond these, unused for a week, are removed: each holds a few hundred megabytes. A
# checkout holds copies, so removing an entry breaks no tree.
KEEP = 4
IDLE_SECONDS = 7 * 24 * 3600


def cache_disabled():
    value = os.environ.get("CCACHE_DISABLE")
    return value is not None and value.lower() not in ("0", "false", "no", "disable")


def key():
    found = importlib.util.spec_from_file_location("speaker", SPEAKER)
    speaker = importlib.util.module_from_spec(found)
    found.loader.exec_module(speaker)
    return hashlib.sha256(SPEAKER.read_bytes() + speaker.recorded_inputs().encode()).hexdigest()[:24]


def prune(root, keep):
    entries = sorted((p for p in root.glob("speaker-*") if p.is_dir() and p != keep),
                     key=lambda p: p.stat().st_mtime, reverse=True)
    for old in entries[KEEP - 1:]:
        if time.time() - old.stat().st_mtime > IDLE_SECONDS:
            shutil.rmtree(old, ignore_errors=True)


def replace_folder(source, target):
    staged = target.with_name(target.name + ".copying")
    shutil.rmtree(staged, ignore_errors=True)
    shutil.copytree(source, staged, ignore=shutil.ignore_patterns(".lock"))
    shutil.rmtree(target, ignore_errors=True)
    os.replace(staged, target)


def consistent(training, conversations):
    """The checkout's training and conversations come from one run of the same script."""
    import numpy as np
    stamp = conversations / "digest"
    if not training.exists() or not stamp.exists():
        return False
    with np.load(training) as kept:
        return str(kept["digest"]) == stamp.read_text()


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    training = os.environ.get("VELTO_SPEAKER_TRAINING")
    if cache_disabled() or not training:
        os.execvp(command[0], command)
    training = pathlib.Path(training)
    conversations = training.with_name(CONVERSATIONS)
    marker = training.with_name(TRAINING + ".kept")
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    root = pathlib.Path(cache) / "velto-models"
    root.mkdir(parents=True, exist_ok=True)
    entry = root / f"speaker-{key()}"
    training.parent.mkdir(parents=True, exist_ok=True)
    # The same lock the training takes: the other commands of the checkout wait for the copy.
    with open(str(training) + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if entry.is_dir() and not (marker.exists() and marker.read_text() == entry.name):
            shutil.copyfile(entry / TRAINING, str(training) + ".copying")
            os.replace(str(training) + ".copying", training)
            replace_folder(entry / CONVERSATIONS, conversations)
            marker.write_text(entry.name)
    status = subprocess.run(command).returncode
    if status == 0 and not entry.is_dir() and consistent(training, conversations):
        staged = pathlib.Path(tempfile.mkdtemp(prefix=".speaker-", dir=root))
        os.chmod(staged, 0o755)
        try:
            shutil.copyfile(training, staged / TRAINING)
            shutil.copytree(conversations, staged / CONVERSATIONS, ignore=shutil.ignore_patterns(".lock"))
            os.rename(staged, entry)
            marker.write_text(entry.name)
        except OSError:
            pass  # another build kept the same entry first
        finally:
            shutil.rmtree(staged, ignore_errors=True)
    if entry.is_dir():
        os.utime(entry)
        prune(root, entry)
    sys.exit(status)


if __name__ == "__main__":
    main()
