// Builds the interface into one folder, the only one the program embeds: the page, the files of
// src/ and public/ beside it. Usage: node build.mjs <output folder>
import { cpSync, mkdirSync, readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, "dist"));
// The folder is emptied first: it must not hold the sources.
if (here === out || here.startsWith(out + "/")) throw new Error(`refusing to build into ${out}, which holds the sources`);

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
cpSync(join(here, "index.html"), join(out, "index.html"));
for (const folder of ["src", "public"]) {
  for (const entry of readdirSync(join(here, folder), { withFileTypes: true })) {
    cpSync(join(here, folder, entry.name), join(out, entry.name), { recursive: true });
  }
}
