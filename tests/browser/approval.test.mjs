// keld auth login against keld-sandbox, approved in Debian's chromium: the page opened from the
// login shows the code, its Approve button completes the login, and a plain GET approves nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, chmodSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const build = process.env.KELD_BINARY_DIR ?? '../../build/asan';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// What `child` has written to standard output so far, gathered as it comes.
function gather(child) {
  const seen = { text: '' };
  child.stdout.on('data', (d) => (seen.text += d));
  return seen;
}

// The rest of the first line that starts with `prefix`, once there is one.
function lineStarting(seen, prefix) {
  const line = seen.text.split('\n').find((l) => l.startsWith(prefix) && seen.text.includes(l + '\n'));
  return line === undefined ? undefined : line.slice(prefix.length);
}

async function until(what, check, ms = 20000) {
  for (const end = Date.now() + ms; Date.now() < end; await sleep(50)) {
    const got = check();
    if (got) return got;
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('the approval page approves on the button, never on a GET', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'keld-browser-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  // keld opens the page with xdg-open: this one writes the URL down for the test.
  mkdirSync(join(home, 'bin'));
  const opener = join(home, 'bin', 'xdg-open');
  writeFileSync(opener, '#!/bin/sh\nprintf "%s" "$1" > "$HOME/opened.tmp" && mv "$HOME/opened.tmp" "$HOME/opened"\n');
  chmodSync(opener, 0o755);

  const sandbox = spawn(join(build, 'sandbox/keld-sandbox'), ['--listen', '127.0.0.1:0']);
  t.after(() => sandbox.kill());
  const started = gather(sandbox);
  await until('the sandbox to listen', () => lineStarting(started, 'listening on '));
  const api = lineStarting(started, 'api url: ');
  const key = lineStarting(started, 'api key: ');

  const keld = spawn(join(build, 'src/keld'), ['auth', 'login', '--api-url', api], {
    env: { HOME: home, PATH: `${home}/bin:/usr/bin:/bin`, KELD_POLL_UNIT_MS: '50' },
  });
  let out = '';
  keld.stdout.on('data', (d) => (out += d));
  keld.stderr.on('data', (d) => (out += d));
  const exited = new Promise((resolve) => keld.on('exit', resolve));
  t.after(() => keld.kill());

  const url = await until('keld to open the page', () =>
    existsSync(join(home, 'opened')) && readFileSync(join(home, 'opened'), 'utf8'));
  const code = new URL(url).searchParams.get('code');
  assert.match(code, /^[A-Z]{4}-[A-Z]{4}$/);

  // A plain GET, as a link preview or a prefetch would send it: the page, and no approval.
  const plain = await fetch(url);
  assert.equal(plain.status, 200);
  assert.match(await plain.text(), new RegExp(code));
  const early = await Promise.race([exited.then(() => 'exited'), sleep(1500).then(() => 'waiting')]);
  assert.equal(early, 'waiting', `keld finished after a plain GET:\n${out}`);

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  t.after(() => browser.close());
  const page = await browser.newPage();
  await page.goto(url);
  assert.equal(await page.textContent('#code'), code);
  await page.click('#approve');
  await page.waitForSelector('text=Device approved');

  assert.equal(await exited, 0, out);
  assert.match(out, /Authenticated successfully/);
  const config = JSON.parse(readFileSync(join(home, '.config/keld/config.json'), 'utf8'));
  assert.equal(config.api_key, key);
});
