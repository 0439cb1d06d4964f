// Builds the interface into one folder, the only one the program embeds. Usage:
// node build.mjs <output folder>. The packages come from the committed lock file.
import { existsSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const out = resolve(process.argv[2] ?? join(here, "dist"));
// The folder is emptied first: it must not hold the sources.
if (here === out || here.startsWith(out + "/")) throw new Error(`refusing to build into ${out}, which holds the sources`);

const installed = join(here, "node_modules", ".package-lock.json");
if (!existsSync(installed) || statSync(join(here, "package-lock.json")).mtimeMs > statSync(installed).mtimeMs) {
  execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--silent"], { cwd: here, stdio: "inherit" });
}

const { build } = await import("vite");
await build({
  root: here,
  configFile: join(here, "vite.config.ts"),
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true },
});
