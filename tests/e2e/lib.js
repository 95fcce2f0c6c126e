// Helpers of the black-box run: child processes, the X display (xdotool, screenshots) and the simulator's
// control API. Every wait here has a bound.
'use strict';
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const path = require('path');

const started = Date.now();
function log(text) {
  const seconds = ((Date.now() - started) / 1000).toFixed(1).padStart(6);
  process.stdout.write(`[${seconds}s] ${text}\n`);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Polls fn until it returns a truthy value; fails with what was awaited.
async function waitFor(what, fn, timeoutMs = 15000, everyMs = 250) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) {
      const detail = last instanceof Error ? `: ${last.message}` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${detail}`);
    }
    await sleep(everyMs);
  }
}

function run(command, args, timeoutMs = 15000) {
  const r = spawnSync(command, args, { encoding: 'utf8', timeout: timeoutMs });
  if (r.error) throw new Error(`${command} ${args.join(' ')}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')}: exit ${r.status} ${r.stderr.trim()}`);
  return r.stdout;
}

// Processes this run started, each in a process group of its own, so that a program's helpers
// (QtWebEngineProcess) go with it.
const children = [];
function startProcess(name, command, args, options, logFile) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(command, args, { ...options, detached: true, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  child.exitInfo = null;
  child.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      child.exitInfo = { code, signal };
      resolve(child.exitInfo);
    });
  });
  children.push({ name, child });
  if (process.env.VELQUOR_E2E_PIDS) fs.appendFileSync(process.env.VELQUOR_E2E_PIDS, `${child.pid}\n`);
  log(`started ${name} (pid ${child.pid})`);
  return child;
}

async function stopAll() {
  for (const { name, child } of children.slice().reverse()) {
    if (child.exitInfo) continue;
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch (e) {
      continue;
    }
    const gone = await Promise.race([child.exited.then(() => true), sleep(10000).then(() => false)]);
    if (!gone) {
      log(`${name} did not stop on SIGTERM; killing it`);
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch (e) {
        // already gone
      }
    }
  }
}

// ---------------------------------------------------------------- X display

function xdo(...args) {
  return run('xdotool', args.map(String), 10000).trim();
}

// The first visible window whose title matches the pattern, or '' when there is none.
function findWindow(pattern) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', pattern], { encoding: 'utf8', timeout: 10000 });
  return (r.stdout || '').trim().split('\n').filter(Boolean)[0] || '';
}

// The client area in screen coordinates (xwininfo's absolute corner does not count the frame twice, as
// xdotool's geometry does under a reparenting window manager).
function windowGeometry(id) {
  const out = run('xwininfo', ['-id', String(id)], 10000);
  const num = (label) => Number((new RegExp(`${label}:\\s+(-?\\d+)`).exec(out) || [])[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

async function click(x, y, { button = 1, double = false } = {}) {
  xdo('mousemove', Math.round(x), Math.round(y));
  await sleep(150);
  if (double) xdo('click', '--repeat', 2, '--delay', 80, button);
  else xdo('click', button);
  await sleep(250);
}

async function key(...keys) {
  xdo('key', '--clearmodifiers', '--delay', 60, ...keys);
  await sleep(200);
}

async function type(text) {
  xdo('type', '--delay', 40, text);
  await sleep(200);
}

// Types text the way a person does with text in another script: puts it on the clipboard and presses
// Ctrl+V (xdotool's typing of characters outside the keyboard map drops and repeats characters). With
// `picture` (a PNG file) the clipboard holds that picture instead, as a screenshot tool leaves it.
async function paste(text, picture) {
  const args = picture ? ['-selection', 'clipboard', '-quiet', '-t', 'image/png', '-i', picture]
    : ['-selection', 'clipboard', '-quiet'];
  const owner = spawn('xclip', args, { detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
  if (process.env.VELQUOR_E2E_PIDS) fs.appendFileSync(process.env.VELQUOR_E2E_PIDS, `${owner.pid}\n`);
  const gone = new Promise((resolve) => owner.on('exit', resolve));
  owner.stdin.end(text);
  await sleep(300);
  await key('ctrl+v');
  await sleep(300);
  try {
    process.kill(-owner.pid, 'SIGTERM');
  } catch (e) {
    // already gone
  }
  await Promise.race([gone, sleep(2000)]);
}

let shotDir = '.';
let shotCount = 0;
function setShotDir(dir) {
  shotDir = dir;
}
function screenshot(name) {
  shotCount += 1;
  const file = path.join(shotDir, `${String(shotCount).padStart(2, '0')}-${name}.png`);
  run('import', ['-window', 'root', file], 30000);
  log(`screenshot ${file}`);
  return file;
}

// Share of pixels that differ between the same rectangle of two screenshots (0..1).
function changedShare(fileA, fileB, rect) {
  const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
  const r = spawnSync(
    'compare',
    ['-metric', 'AE', '-fuzz', '5%', `${fileA}[${crop}]`, `${fileB}[${crop}]`, 'null:'],
    { encoding: 'utf8', timeout: 30000 },
  );
  const count = parseFloat((r.stderr || '').trim());
  if (Number.isNaN(count)) throw new Error(`compare failed: ${r.stderr}`);
  return count / (rect.width * rect.height);
}

// Mean brightness (0..1) of a rectangle of a screenshot.
function brightness(file, rect) {
  const crop = `${rect.width}x${rect.height}+${rect.x}+${rect.y}`;
  return parseFloat(run('convert', [file, '-crop', crop, '+repage', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:'], 30000));
}

// ---------------------------------------------------------------- simulator

// One request per connection: an idle kept-alive connection would hold the simulator's stop.
function httpRequest(url, { method = 'GET', body = null } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { Connection: 'close' };
    if (body !== null) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = Buffer.byteLength(body);
    }
    const req = http.request(url, { method, headers, agent: false, timeout: 5000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${url}: no answer in 5 s`)));
    req.on('error', reject);
    if (body !== null) req.write(body);
    req.end();
  });
}

class Sim {
  constructor(base) {
    this.base = base;
  }
  async request(method, p, body) {
    const r = await httpRequest(this.base + p, { method, body: body === undefined ? null : JSON.stringify(body) });
    const answer = JSON.parse(r.body.toString('utf8'));
    if (r.status !== 200) throw new Error(`${method} ${p}: ${r.status} ${JSON.stringify(answer)}`);
    return answer;
  }
  get(p) {
    return this.request('GET', p);
  }
  post(p, body = {}) {
    return this.request('POST', p, body);
  }
  // The bytes of a file the simulator serves.
  async download(p) {
    return (await httpRequest(this.base + p)).body;
  }
  // Logged requests to one script path, oldest first.
  async requests(scriptPath) {
    return (await this.get(`/_sim/requests?path=${encodeURIComponent(scriptPath)}`)).requests;
  }
  // Waits for a logged request to the path that the predicate accepts.
  async waitRequest(what, scriptPath, predicate = () => true, timeoutMs = 15000) {
    return waitFor(what, async () => (await this.requests(scriptPath)).find(predicate), timeoutMs);
  }
  async inbox(vid) {
    return (await this.get(`/_sim/visitors/${encodeURIComponent(vid)}/inbox`)).events;
  }
  async waitInbox(what, vid, predicate, timeoutMs = 15000) {
    return waitFor(what, async () => (await this.inbox(vid)).find(predicate), timeoutMs);
  }
}

// Runs a driver's main once: bounded in time, ended by SIGTERM or SIGINT, a failure logged with a screenshot;
// `finish(code)` stops what the driver started and exits.
function runDriver(main, finish, timeoutMs) {
  const deadline = setTimeout(() => {
    log('FAIL: the run took longer than its bound');
    finish(1);
  }, Number(process.env.VELQUOR_E2E_TIMEOUT_MS || timeoutMs));
  process.on('SIGTERM', () => finish(1));
  process.on('SIGINT', () => finish(1));
  main().then(
    () => {
      clearTimeout(deadline);
      return finish(0);
    },
    (e) => {
      clearTimeout(deadline);
      log(`FAIL: ${e.stack || e}`);
      try {
        screenshot('failure');
      } catch (ignored) {
        // the display may be gone
      }
      return finish(1);
    },
  );
}

module.exports = {
  log, sleep, waitFor, run, startProcess, stopAll, xdo, findWindow, windowGeometry, click, key, type, paste,
  setShotDir, screenshot, changedShare, brightness, Sim, runDriver,
};
