// Support for the browser suite: the real linkpage server on a link file of
// the test's own, a second small HTTP server that redirects land on, and
// headless Chromium. Everything listens on loopback inside the private
// network namespace that run.sh makes, so the fixed port 3333 is free.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export const PAGE_ORIGIN = 'http://127.0.0.1:3333';
export const TARGET_PORT = 4444;
export const TARGET_ORIGIN = `http://127.0.0.1:${TARGET_PORT}`;

// CI keeps this folder: screenshots and the server's output.
export const ARTIFACTS = path.resolve(import.meta.dirname, '../../build/browser');

// The machine has no internet: without these switches Chromium keeps trying
// to reach its own services, and those refused connections get in the way.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'linkpage-browser-'));
}

// A scalar the YAML reader takes as it stands, whatever its characters.
function quoted(text) {
  return `'${text.replaceAll("'", "''")}'`;
}

export function linkFileText(links) {
  return links.map((l) => `- text: ${quoted(l.text)}\n  url: ${quoted(l.url)}\n`).join('');
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1');
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });
}

// Starts `binary` with "-linkfile" naming a link file of `links` written into
// `dir`, and resolves once port 3333 accepts. Its output is collected (a full
// pipe would stall the request log) and written to `logPath` at stop().
export async function startLinkpage(binary, dir, links, logPath) {
  const linkfile = path.join(dir, 'mylinks.yml');
  fs.writeFileSync(linkfile, linkFileText(links));
  const child = spawn(binary, ['-linkfile', linkfile], {
    cwd: dir,
    env: { PATH: process.env.PATH, NO_COLOR: '1' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  let exited = null;
  child.once('exit', (code, signal) => { exited = { code, signal }; });
  child.once('error', (err) => { exited = { error: err.message }; });

  const server = {
    output: () => output,
    async stop() {
      if (!exited) {
        const gone = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGKILL');
        await gone;
      }
      fs.writeFileSync(logPath, output);
    },
  };
  const deadline = Date.now() + 10_000;
  while (!(await portOpen(3333))) {
    if (exited || Date.now() > deadline) {
      await server.stop();
      throw new Error(`linkpage did not start listening (${JSON.stringify(exited)}):\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 25));
  }
  return server;
}

// The second server: every path answers the same small HTML page.
export async function startTarget() {
  const server = http.createServer((req, res) => {
    const body = `<!doctype html><html><head><meta charset="utf-8"><title>Ziel</title></head>` +
      `<body><p>Angekommen</p></body></html>`;
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(TARGET_PORT, '127.0.0.1', resolve);
  });
  return {
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Headless Chromium on a fresh, empty profile; closing it removes the profile.
export async function launchBrowser() {
  const profile = tempDir();
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    acceptDownloads: true,
    viewport: { width: 800, height: 600 },
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
