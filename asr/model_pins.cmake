# Where the speech models of the catalogue come from. For each model id, either
#   velto_model_pin(<model id> <repository> <revision> "<file>|<size>|<sha256>" ...)
#     the hub repository, the revision (a commit) and, per file, its size in bytes and SHA-256
#     (size 0 and an empty digest mean "not pinned"), or
#   velto_model_local_dir(<model id> <folder under the home folder> "<file>|<size>|<sha256>" ...)
#     a folder filled by hand, every file with its size and digest (scripts/pin_speech_models.sh
#     writes these for the folders it finds).
# A packager passes a file of this form with -DVELTO_MODEL_PINS=/path/to/pins.cmake; the README's
# "Getting the speech models" says how a user makes one.
#
# The values below are placeholders: the revisions name no published commit and no file carries a
# size or digest. A build with them never downloads a speech model from the public hub; dictation
# is refused at the key press with a notice that says so. A hub given through HF_ENDPOINT (a
# mirror, or the tests' own hub) still serves them.

velto_model_pin(parakeet-tdt-0.6b-v3-int8-prs
  dernvik/parakeet-tdt-0.6b-v3-onnx-int8
  6f4c1a0e9b7d3c2a8e5f1b0d4c7a9e3f2b6d8c1a
  "encoder-model.int8.onnx|0|"
  "decoder_joint-model.int8.onnx|0|"
  "nemo128.onnx|0|"
  "vocab.txt|0|")

velto_model_pin(nemotron-speech-streaming-en-0.6b
  dernvik/nemotron-speech-streaming-en-0.6b-onnx-int8
  3b9e7d2f5a1c8e4b6d0f2a9c7e5b3d1f8a6c4e2b
  "encoder.onnx|0|"
  "encoder.onnx.data|0|"
  "decoder_joint.onnx|0|"
  "tokenizer.model|0|")
