// The relay program and the in-app listener refuse to serve where they cannot tell the other end
// is this user's: each refusal ends the connection and says why in its own sentence, and the
// listener goes on serving this user. The relay refuses an option it does not know, with its usage. Run as root, it also takes the cases of another user
// (the relay run as nobody, a socket served by root to a relay of nobody's, and a connection of
// nobody's to root's listener); otherwise only the folder left open to others.
//   node relay_refusals_test.mjs <velto-mcp> <velto_assistant_test_server>
import { spawn } from "node:child_process";
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { getDefaultEnvironment, StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [relay, serverProgram] = process.argv.slice(2).map((p) => resolve(p));
const belongsToAnother = "Velto's assistant connection belongs to another user.";
const nobody = 65534;
const asRoot = process.getuid() === 0;
if (!asRoot) console.log("not root: the cases of another user are not tried");

function startServer(runtimeDir, storeDir) {
  const child = spawn(serverProgram, [join(runtimeDir, "ai.velto.app"), storeDir], { stdio: ["pipe", "pipe", "inherit"] });
  // Its log lines come on standard output with "ready".
  let output = "";
  const waiting = [];
  child.stdout.on("data", (d) => {
    output += String(d);
    for (const w of waiting) if (output.includes(w.text)) w.resolve();
  });
  const logged = (text) => new Promise((resolve) => (output.includes(text) ? resolve() : waiting.push({ text, resolve })));
  const ready = new Promise((resolve, reject) => {
    logged("ready").then(resolve);
    child.on("exit", (code) => reject(new Error(`the test server ended with ${code}: ${output}`)));
  });
  return { child, ready, logged };
}

// The relay as an assistant starts it, here as `uid` when given: its exit status and what it
// wrote to standard error. It is refused at its first look, before any request: its input ends
// at once, so that a relay that was not refused ends too, without the sentence.
function runRelay(runtimeDir, uid, args = []) {
  const child = spawn(relay, args, {
    env: { ...getDefaultEnvironment(), XDG_RUNTIME_DIR: runtimeDir },
    stdio: ["pipe", "pipe", "pipe"],
    cwd: "/",
    ...(uid === undefined ? {} : { uid, gid: uid }),
  });
  child.stdin.end();
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (d) => { stderr += String(d); });
  child.stdout.on("data", (d) => { stdout += String(d); });
  return new Promise((resolve) => child.on("close", (status) => resolve({ status, stderr, stdout })));
}

async function listsTheTools(runtimeDir) {
  const transport = new StdioClientTransport({ command: relay, args: [], env: { XDG_RUNTIME_DIR: runtimeDir }, stderr: "inherit" });
  const client = new Client({ name: "velto-refusals-test", version: "1.0.0" });
  await client.connect(transport);
  const list = await client.callTool({ name: "velto_list_meetings", arguments: {} });
  assert.ok(!list.isError, JSON.stringify(list));
  await client.close();
}

const dir = mkdtempSync(join(tmpdir(), "velto-refusals-"));
// Others may pass through to the folders made for them.
chmodSync(dir, 0o711);
const runtime = join(dir, "run");
mkdirSync(runtime, { mode: 0o700 });
const server = startServer(runtime, join(dir, "meetings"));
const endpoint = join(runtime, "ai.velto.app");
try {
  await server.ready;
  await listsTheTools(runtime);

  // The user's own folder, left open to others: named, with what to do.
  chmodSync(endpoint, 0o755);
  const loose = await runRelay(runtime);
  assert.equal(loose.status, 1);
  assert.equal(loose.stdout, "");
  assert.equal(
    loose.stderr,
    `Velto's assistant connection is in ${endpoint}, which other users can open. Close it to them (chmod 700 '${endpoint}'), then try again.\n`,
  );
  chmodSync(endpoint, 0o700);

  // An option the relay does not know: refused with its usage, before any relay runs.
  for (const args of [["--bogus"], ["--bogus", "--help"], ["x", "-v"]]) {
    const refused = await runRelay(runtime, undefined, args);
    assert.equal(refused.status, 2, JSON.stringify(args));
    assert.equal(refused.stdout, "");
    assert.ok(refused.stderr.startsWith(`velto-mcp: unknown option ${args.find((a) => a.startsWith("-") && a !== "--help")}\n\nUsage: velto-mcp\n`), refused.stderr);
  }

  if (asRoot) {
    // Another user's runtime folder.
    const foreign = await runRelay(runtime, nobody);
    assert.deepEqual([foreign.status, foreign.stderr, foreign.stdout], [1, `${belongsToAnother}\n`, ""]);

    // A connection of another user's reaches the listener: it is closed unanswered, and logged.
    chmodSync(runtime, 0o711);
    chmodSync(endpoint, 0o711);
    const socket = join(endpoint, readFileSync(join(endpoint, "assistant.pipe"), "utf8"));
    chmodSync(socket, 0o666);
    const refusedLog = server.logged("an assistant connection from another user was refused");
    const asked = spawn(
      process.execPath,
      [
        "-e",
        `const s = require("node:net").createConnection(process.argv[1]);
         let got = "";
         s.on("connect", () => s.write('{"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}\\n'));
         s.on("data", (d) => { got += d; s.destroy(); });
         s.on("error", () => {});
         s.on("close", () => { process.stdout.write(JSON.stringify(got)); });`,
        socket,
      ],
      { uid: nobody, gid: nobody, cwd: "/", stdio: ["ignore", "pipe", "inherit"] },
    );
    let answer = "";
    asked.stdout.on("data", (d) => { answer += String(d); });
    await new Promise((resolve) => asked.on("close", resolve));
    assert.equal(answer, '""');
    await refusedLog;
    chmodSync(socket, 0o600);
    chmodSync(endpoint, 0o700);
    chmodSync(runtime, 0o700);
    await listsTheTools(runtime);

    // The relay of another user finds a folder and socket of its own, served by root: the
    // server's credentials refuse it.
    for (const path of [runtime, endpoint, join(endpoint, "assistant.pipe"), socket]) chownSync(path, nobody, nobody);
    const served = await runRelay(runtime, nobody);
    assert.deepEqual([served.status, served.stderr, served.stdout], [1, `${belongsToAnother}\n`, ""]);
  }
} finally {
  server.child.kill();
  rmSync(dir, { recursive: true, force: true });
}
console.log("the relay and the listener refused what they could not trust, each with its sentence");
