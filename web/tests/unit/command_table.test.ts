// The interface's command names and argument keys are the core's: both read the same table.
import { expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const root = join(__dirname, "../../..");

it("names every command of the core's table with its argument keys", () => {
  const table = readFileSync(join(root, "app/velto_app_lib/commands/command_table.cpp"), "utf8");
  const core = [...table.matchAll(/^\s+\{"(\w+)", Kind::\w+, "([^"]*)"/gm)].map((m) => `${m[1]}(${m[2].split(" ").filter(Boolean).join(",")})`);
  const ts = readFileSync(join(root, "web/src/bridge/commands.ts"), "utf8");
  const body = ts.slice(ts.indexOf("export interface CommandArgs {"), ts.indexOf("\n}", ts.indexOf("export interface CommandArgs {")));
  const ours = [...body.matchAll(/^ {2}(\w+): \{(.*)\};$/gm)].map((m) => `${m[1]}(${[...m[2].matchAll(/(\w+)\??:/g)].map((k) => k[1]).join(",")})`);
  expect(core.length).toBe(159);
  expect(ours).toEqual(core);
});
