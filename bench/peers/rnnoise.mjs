// RNNoise as the denoiser benchmark's peer: reads 48 kHz mono float32 samples (IN, raw little
// endian, full scale 1), denoises them in 480-sample frames and writes the result to OUT the
// same way. Prints the processing time per frame in microseconds.
import { readFileSync, writeFileSync } from "node:fs";
import createRNNWasmModuleSync from "@jitsi/rnnoise-wasm/dist/rnnoise-sync.js";

const [input, output] = process.argv.slice(2);
const bytes = readFileSync(input);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
const module = createRNNWasmModuleSync();
await module.ready;
const frame = 480;
const state = module._rnnoise_create(0);
const ptr = module._malloc(frame * 4);
const out = new Float32Array(samples.length);
let spent = 0n;
let frames = 0;
for (let at = 0; at + frame <= samples.length; at += frame) {
  const heap = new Float32Array(module.HEAPF32.buffer, ptr, frame);
  // RNNoise works on 16-bit sample values.
  for (let i = 0; i < frame; ++i) heap[i] = samples[at + i] * 32768;
  const t0 = process.hrtime.bigint();
  module._rnnoise_process_frame(state, ptr, ptr);
  spent += process.hrtime.bigint() - t0;
  ++frames;
  const result = new Float32Array(module.HEAPF32.buffer, ptr, frame);
  for (let i = 0; i < frame; ++i) out[at + i] = result[i] / 32768;
}
module._rnnoise_destroy(state);
writeFileSync(output, Buffer.from(out.buffer));
console.log((Number(spent) / 1000 / Math.max(frames, 1)).toFixed(2));
