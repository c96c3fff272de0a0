// keld mcp as other people's agents see it: the official MCP TypeScript SDK's client starts
// `keld mcp` over stdio against a keld-sandbox, calls every tool and lets the SDK check each
// result against the tool's outputSchema.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn, execFile } from "node:child_process";
import { mkdtempSync, readdirSync, readlinkSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";

const KELD = process.env.KELD;
const SANDBOX = process.env.KELD_SANDBOX;
const run = promisify(execFile);

let sandbox;  // { proc, key, apiURL, url }
const sessions = [];

// Starts keld-sandbox on a free port and reads what it prints until it listens.
function startSandbox() {
  return new Promise((resolve, reject) => {
    const proc = spawn(SANDBOX, ["--listen", "127.0.0.1:0"], { stdio: ["ignore", "pipe", "inherit"] });
    const s = { proc };
    proc.on("error", reject);
    createInterface({ input: proc.stdout }).on("line", (line) => {
      let m;
      if ((m = line.match(/^api key: (.*)$/))) s.key = m[1];
      if ((m = line.match(/^api url: (.*)$/))) s.apiURL = m[1];
      if ((m = line.match(/^listening on (.*)$/))) {
        s.url = m[1];
        resolve(s);
      }
    });
  });
}

// The environment of a keld run: a fresh HOME, the sandbox's key and URL.
function env(extra = {}) {
  return {
    HOME: mkdtempSync(join(tmpdir(), "keld-mcp-")),
    PATH: process.env.PATH,
    KORVANE_API_KEY: sandbox.key,
    KORVANE_API_URL: sandbox.apiURL,
    ...extra,
  };
}

async function connect(extra = {}, args = []) {
  const e = env(extra);
  for (const [k, v] of Object.entries(e)) if (v === undefined) delete e[k];
  const transport = new StdioClientTransport({ command: KELD, args: ["mcp", ...args], env: e, stderr: "inherit" });
  const client = new Client({ name: "keld-sdk-test", version: "1.0.0" });
  await client.connect(transport);
  await client.listTools();  // the SDK keeps each tool's output validator from here
  sessions.push(client);
  return { client, transport };
}

// What the matching command prints with --json, parsed.
async function cli(...args) {
  const { stdout } = await run(KELD, [...args, "--json"], { env: env() });
  return JSON.parse(stdout);
}

function deliver(to, subject, text) {
  return run(SANDBOX, ["deliver", "--url", sandbox.url, "--to", to, "--subject", subject, "--text", text]);
}

// Calls a tool that must succeed; the SDK has already checked structuredContent against the
// schema. The text item carries the same JSON.
async function call(client, name, args = {}, options = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, options);
  assert.equal(r.isError, false, `${name}: ${JSON.stringify(r.content)}`);
  assert.equal(r.content.length, 1);
  assert.equal(r.content[0].type, "text");
  assert.deepEqual(JSON.parse(r.content[0].text), r.structuredContent);
  return r.structuredContent;
}

before(async () => {
  sandbox = await startSandbox();
});

after(async () => {
  for (const c of sessions) await c.close();
  sandbox.proc.kill();
});

test("every tool is listed with its schemas and hints, and every call validates", async () => {
  const { client } = await connect();
  assert.equal(client.getServerVersion().name, "keld");
  assert.match(client.getInstructions(), /create_identity/);
  assert.ok(client.getServerCapabilities().logging);
  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name).sort(), [
    "create_identity", "delete_identity", "extend_identity", "get_account", "get_identity",
    "get_verification", "list_identities", "list_messages", "read_message", "wait_for_message",
  ]);
  for (const t of tools) {
    assert.equal(t.outputSchema.type, "object", t.name);
    for (const hint of ["readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"]) {
      assert.equal(typeof t.annotations[hint], "boolean", `${t.name} ${hint}`);
    }
  }

  const created = await call(client, "create_identity", { label: "sdk", persona: true, country: "US" });
  assert.equal(typeof created.password, "string");
  assert.equal(created.persona.country, "US");
  const id = created.id;

  // The structured result is what the command prints with --json.
  const detail = await call(client, "get_identity", { identity_id: id });
  assert.deepEqual(detail, await cli("get", id));
  // The schemas the SDK checks against are strict enough to catch a wrong result.
  const schema = tools.find((t) => t.name === "get_identity").outputSchema;
  const validate = new AjvJsonSchemaValidator().getValidator(schema);
  assert.equal(validate(detail).valid, true);
  assert.equal(validate({ ...detail, messageCount: "2" }).valid, false);
  assert.equal(validate({ ...detail, persona: { ...detail.persona, address: null } }).valid, false);
  const { email, ...withoutEmail } = detail;
  assert.equal(validate(withoutEmail).valid, false, email);
  assert.deepEqual(await call(client, "get_account"), await cli("account"));
  const listed = await call(client, "list_identities");
  assert.deepEqual(listed.identities, await cli("list"));
  assert.ok(listed.identities.some((i) => i.id === id));

  const extended = await call(client, "extend_identity", { identity_id: id, ttl_minutes: 45, label: "sdk2" });
  assert.equal(extended.ttlMinutes, 45);
  assert.equal(extended.label, "sdk2");

  await deliver(created.email, "Welcome <3", "Your verification code is 271828. " + "x".repeat(100));
  const messages = await call(client, "list_messages", { identity_id: id });
  assert.deepEqual(messages.messages, await cli("messages", id));
  const mid = messages.messages[0].id;
  const full = await call(client, "read_message", { identity_id: id, message_id: mid });
  assert.deepEqual(full, { ...(await cli("message", id, mid)), bodyHtml: null });
  const cut = await call(client, "read_message", { identity_id: id, message_id: mid, max_body_bytes: 10 });
  assert.equal(cut.truncated, true);
  assert.equal(cut.bodyText, full.bodyText.slice(0, 10));

  const waited = await call(client, "wait_for_message", { identity_id: id, timeout_seconds: 5 });
  assert.equal(waited.timedOut, false);
  assert.equal(waited.message.id, mid);
  const found = await call(client, "get_verification", { identity_id: id });
  assert.equal(found.found, true);
  assert.equal(found.value, "271828");

  assert.deepEqual(await call(client, "delete_identity", { identity_id: id }), { deleted: true, id });

  // A failed call is a result marked as an error, with the line the command prints after "✗ ".
  const gone = await client.callTool({ name: "get_identity", arguments: { identity_id: id } });
  assert.equal(gone.isError, true);
  const printed = await run(KELD, ["get", id], { env: env() }).catch((e) => e);
  assert.equal(printed.code, 1);
  assert.equal(`✗ ${gone.content[0].text}\n`, printed.stderr);
});

test("an agent signs up: create, mail arrives, wait, get the code, delete", async () => {
  const { client } = await connect();
  const me = await call(client, "create_identity", { label: "signup" });
  await deliver(me.email, "Confirm your account", "Welcome! Your verification code is 482913.");
  const got = await call(client, "wait_for_message", { identity_id: me.id, timeout_seconds: 10 });
  assert.equal(got.timedOut, false);
  assert.equal(got.message.subject, "Confirm your account");
  const code = await call(client, "get_verification", { identity_id: me.id, timeout_seconds: 5 });
  assert.equal(code.found, true);
  assert.equal(code.value, "482913");
  assert.equal(code.source.subject, "Confirm your account");
  await call(client, "delete_identity", { identity_id: me.id });
});

test("a wait reports progress while it waits", async () => {
  const { client } = await connect();
  const me = await call(client, "create_identity", {});
  const seen = [];
  let mailed;
  const waiting = call(client, "wait_for_message", { identity_id: me.id, timeout_seconds: 20 }, {
    onprogress: (p) => {
      seen.push(p);
      if (seen.length === 2) mailed = deliver(me.email, "late", "hello");
    },
  });
  const got = await waiting;
  await mailed;
  assert.equal(got.message.subject, "late");
  assert.ok(seen.length >= 2, `progress seen: ${JSON.stringify(seen)}`);
  for (let i = 0; i < seen.length; i++) {
    assert.equal(seen[i].total, 20);
    assert.match(seen[i].message, /^Waiting for email \(\d+s \/ 20s\)$/);
    if (i > 0) assert.ok(seen[i].progress > seen[i - 1].progress);
  }
});

// The connections of process `pid` to the sandbox, from /proc.
function connectionsToSandbox(pid) {
  const port = Number(new URL(sandbox.url).port);
  const inodes = new Set();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      const m = readlinkSync(`/proc/${pid}/fd/${fd}`).match(/^socket:\[(\d+)\]$/);
      if (m) inodes.add(m[1]);
    } catch {}
  }
  let n = 0;
  for (const line of readFileSync(`/proc/${pid}/net/tcp`, "utf8").split("\n").slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length < 10) continue;
    const remotePort = parseInt(f[2].split(":")[1], 16);
    if (remotePort === port && f[3] === "01" && inodes.has(f[9])) n++;
  }
  return n;
}

test("cancelling a wait stops its request within a second; the session goes on", async () => {
  const me = await cli("create");
  const { client, transport } = await connect();
  const abort = new AbortController();
  const waiting = client.callTool(
    { name: "wait_for_message", arguments: { identity_id: me.id, timeout_seconds: 60 } },
    undefined, { signal: abort.signal, timeout: 120000 });
  const pid = transport.pid;
  const deadline = Date.now() + 10000;
  while (connectionsToSandbox(pid) === 0) {
    assert.ok(Date.now() < deadline, "the wait never reached the sandbox");
    await new Promise((r) => setTimeout(r, 20));
  }
  const cancelledAt = Date.now();
  abort.abort("no longer needed");
  await assert.rejects(waiting);
  while (connectionsToSandbox(pid) > 0 && Date.now() - cancelledAt < 1000) {
    await new Promise((r) => setTimeout(r, 10));
  }
  assert.equal(connectionsToSandbox(pid), 0, "the cancelled wait still holds its connection after 1 s");
  await client.ping();
  assert.equal((await call(client, "get_identity", { identity_id: me.id })).id, me.id);
});

test("two waits in flight at once, each woken by its own mail", async () => {
  const { client } = await connect();
  const a = await call(client, "create_identity", { label: "a" });
  const b = await call(client, "create_identity", { label: "b" });
  let aDone = false;
  const waitA = call(client, "wait_for_message", { identity_id: a.id, timeout_seconds: 30 }).then((r) => {
    aDone = true;
    return r;
  });
  const waitB = call(client, "wait_for_message", { identity_id: b.id, timeout_seconds: 30 });
  await deliver(b.email, "for b", "b");
  const gotB = await waitB;
  assert.equal(gotB.message.subject, "for b");
  assert.equal(aDone, false, "the wait on a ended without its mail");
  await deliver(a.email, "for a", "a");
  assert.equal((await waitA).message.subject, "for a");
});

test("without an API key the tools are listed and a call says how to log in", async () => {
  const { client } = await connect({ KORVANE_API_KEY: undefined });
  const { tools } = await client.listTools();
  assert.equal(tools.length, 10);
  const r = await client.callTool({ name: "get_account", arguments: {} });
  assert.equal(r.isError, true);
  assert.equal(r.content[0].text, "Not authenticated. Run: keld auth login");

  // The options of `keld mcp` win over the environment, as for every command.
  const { client: given } = await connect(
    { KORVANE_API_KEY: "wrong", KORVANE_API_URL: "http://127.0.0.1:1/api" },
    ["--api-key", sandbox.key, "--api-url", sandbox.apiURL]);
  assert.deepEqual(await call(given, "get_account"), await cli("account"));
});

test("garbage lines are answered with errors and the session keeps working", async () => {
  const proc = spawn(KELD, ["mcp"], { env: env(), stdio: ["pipe", "pipe", "inherit"] });
  const replies = [];
  let wake;
  createInterface({ input: proc.stdout }).on("line", (line) => {
    replies.push(JSON.parse(line));  // every output line is one whole JSON message
    wake?.();
  });
  const until = async (pred) => {
    while (!replies.some(pred)) await new Promise((r) => (wake = r));
    return replies.find(pred);
  };
  const send = (s) => proc.stdin.write(s + "\n");
  send('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"raw","version":"0"}}}');
  send('{"jsonrpc":"2.0","method":"notifications/initialized"}');
  send("this is not JSON");
  send("[1, 2, 3]");
  send('{"jsonrpc":"2.0","id":2,"method":"no/such/method"}');
  send('{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_identity","arguments":{}}}');
  send('{"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"wait_for_message","arguments":{"identity_id":"x","timeout_seconds":"soon"}}}');
  send('"' + "z".repeat(5 << 20) + '"');
  send('{"jsonrpc":"2.0","id":5,"method":"ping"}');
  assert.deepEqual((await until((m) => m.id === 5)).result, {});
  assert.equal((await until((m) => m.id === 1)).result.protocolVersion, "2025-11-25");
  const anonymous = replies.filter((m) => m.id === undefined).map((m) => m.error.code);
  assert.deepEqual(anonymous, [-32700, -32600, -32600]);
  assert.equal((await until((m) => m.id === 2)).error.code, -32601);
  const missing = await until((m) => m.id === 3);
  assert.equal(missing.error.code, -32602);
  assert.equal(missing.error.data.argument, "identity_id");
  assert.equal((await until((m) => m.id === 4)).error.data.argument, "timeout_seconds");
  const exited = new Promise((r) => proc.on("exit", (code) => r(code)));
  proc.stdin.end();
  assert.equal(await exited, 0);
});
