// Claude Desktop's configuration edited in place: the result reads back with a JSON-with-comments
// parser, holds the relay's entry, and keeps every byte of the user's text outside it.
//   node jsonc_edit_test.mjs <velto_assistant_test_server>
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { parse } from "jsonc-parser";

const [program] = process.argv.slice(2);
const original = `// Claude Desktop settings, edited by hand
{
  "globalShortcut": "Ctrl+Space", /* keep this */
  "mcpServers": {
    // the files server
    "files": {
      "command": "npx",
      "args": ["-y", "files", "/home/me"], // trailing comma next
    },
  },
}
`;
const dir = mkdtempSync(join(tmpdir(), "velto-jsonc-"));
try {
  const file = join(dir, "claude_desktop_config.json");
  writeFileSync(file, original);
  execFileSync(program, ["--put-entry", file, "/opt/velto/velto-mcp"]);
  const edited = readFileSync(file, "utf8");
  const errors = [];
  const tree = parse(edited, errors, { allowTrailingComma: true, disallowComments: false });
  assert.deepEqual(errors, []);
  assert.deepEqual(tree.mcpServers.velto, { command: "/opt/velto/velto-mcp", args: [] });
  assert.deepEqual(tree.mcpServers.files.args, ["-y", "files", "/home/me"]);
  assert.equal(tree.globalShortcut, "Ctrl+Space");
  // Byte for byte: the edit only inserted the new property after the last server.
  const at = original.indexOf("    },\n  },") + "    },".length;
  const inserted = edited.slice(at, edited.length - (original.length - at));
  assert.equal(edited.slice(0, at), original.slice(0, at));
  assert.equal(edited.slice(at + inserted.length), original.slice(at));
  assert.match(inserted, /^\n {4}"velto": \{"command": "\/opt\/velto\/velto-mcp", "args": \[\]\}$/);
  assert.equal(readFileSync(file + ".velto.bak", "utf8"), original);
  // Again: nothing to change.
  execFileSync(program, ["--put-entry", file, "/opt/velto/velto-mcp"]);
  assert.equal(readFileSync(file, "utf8"), edited);
  console.log("the edited configuration reads back with its comments and layout kept");
} finally {
  rmSync(dir, { recursive: true, force: true });
}
