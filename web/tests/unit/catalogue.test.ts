// The interface's replies, event payloads and pages are the core's: the core's own test writes
// its catalogue (web/golden/catalogue.json), every command with its reply's record, every event
// with its payload's and the main window's pages, and the interface's declarations must name
// the same.
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";
import { golden } from "./golden_files";
import { APP_PAGES } from "../../src/bridge/records";

const web = join(__dirname, "../..");
const catalogue = golden<{
  commands: Record<string, string | null>;
  events: Record<string, string>;
  pages: string[];
}>("catalogue");

// The members of one interface of a bridge file, each with its type as written ("R." dropped).
function members(file: string, name: string): Record<string, string> {
  const source = ts.createSourceFile(file, readFileSync(join(web, "src/bridge", file), "utf8"), ts.ScriptTarget.ES2020, true);
  const out: Record<string, string> = {};
  source.forEachChild((node) => {
    if (!ts.isInterfaceDeclaration(node) || node.name.text !== name) return;
    for (const m of node.members) {
      if (!ts.isPropertySignature(m) || !m.type) continue;
      const key = ts.isStringLiteral(m.name) ? m.name.text : m.name.getText(source);
      out[key] = m.type.getText(source).replace(/\bR\./g, "").replace(/\s+/g, " ");
    }
  });
  return out;
}

describe("the core's catalogue", () => {
  it("names the reply of every command as commands.ts does", () => {
    const ours = members("commands.ts", "CommandReplies");
    expect(Object.keys(catalogue.commands)).toHaveLength(159);
    expect(ours).toEqual(Object.fromEntries(Object.entries(catalogue.commands).map(([k, v]) => [k, v ?? "null"])));
  });

  it("names the payload of every event as events.ts does", () => {
    expect(members("events.ts", "EventPayloads")).toEqual(catalogue.events);
  });

  it("names the main window's pages as records.ts does, in the same order", () => {
    expect([...APP_PAGES]).toEqual(catalogue.pages);
  });

  it("leaves no reply or payload the interface does not know", () => {
    for (const file of ["commands.ts", "events.ts", "records.ts"]) {
      // A type, not the name "unknown" of a value set.
      expect(readFileSync(join(web, "src/bridge", file), "utf8")).not.toMatch(/(?<!")\b(unknown|any)\b(?!")/);
    }
  });
});
