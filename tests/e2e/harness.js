// What the browser tests share: the arguments, steps and checks, audio and library fixtures, the
// program started headless on its own settings, and Chromium through playwright-core.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, execFileSync } = require('node:child_process');

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { chromium } = require(path.join(process.env.WRENLY_E2E_MODULES, 'playwright-core'));
const CHROMIUM = process.env.WRENLY_CHROMIUM || '/usr/bin/chromium';
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--no-first-run', '--autoplay-policy=no-user-gesture-required'];

let passed = 0;
let failed = 0;
async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    passed += 1;
    console.log('ok - ' + name + ' (' + (Date.now() - t0) + ' ms)');
  } catch (e) {
    failed += 1;
    console.log('not ok - ' + name + '\n  ' + String((e && e.stack) || e).split('\n').join('\n  '));
    throw e;
  }
}
function check(cond, msg) {
  if (!cond) throw new Error(msg);
}

async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
}

/** 16-bit stereo WAV: a kick on every beat and a soft chord, so the waveform and the player have something to show. */
function writeWav(file, seconds, bpm, sampleRate) {
  const sr = sampleRate || 44100;
  const n = Math.round(seconds * sr);
  const data = Buffer.alloc(n * 4);
  const beatLen = Math.round((60 / bpm) * sr);
  for (let i = 0; i < n; i++) {
    const inBeat = i % beatLen;
    const kick = Math.sin(2 * Math.PI * (50 + 90 * Math.exp(-inBeat / 900)) * inBeat / sr) * Math.exp(-inBeat / 5000);
    const t = i / sr;
    const pad = 0.18 * (Math.sin(2 * Math.PI * 220 * t) + Math.sin(2 * Math.PI * 261.6 * t) + Math.sin(2 * Math.PI * 329.6 * t)) / 3;
    const s = Math.round(Math.max(-1, Math.min(1, 0.7 * kick + pad * (0.6 + 0.4 * Math.sin(t)))) * 30000);
    data.writeInt16LE(s, i * 4);
    data.writeInt16LE(s, i * 4 + 2);
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(2, 22);
  h.writeUInt32LE(sr, 24);
  h.writeUInt32LE(sr * 4, 28);
  h.writeUInt16LE(4, 32);
  h.writeUInt16LE(16, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

/** A small FL Studio project stating a tempo: header, version, one channel, the tempo event. */
function flpBytes(bpm) {
  const version = Buffer.from('20.8.4.2576\0', 'latin1');
  const tempo = Buffer.alloc(5);
  tempo[0] = 156;
  tempo.writeUInt32LE(Math.round(bpm * 1000), 1);
  const events = Buffer.concat([Buffer.from([199, version.length]), version, Buffer.from([64, 0, 0]), tempo]);
  const head = Buffer.alloc(22);
  head.write('FLhd', 0);
  head.writeUInt32LE(6, 4);
  head.writeUInt16LE(0, 8);
  head.writeUInt16LE(1, 10);
  head.writeUInt16LE(96, 12);
  head.write('FLdt', 14);
  head.writeUInt32LE(events.length, 18);
  return Buffer.concat([head, events]);
}

// A small FL Studio project with channels (named, with or without a sample) and patterns of notes.
function varint(n) {
  const out = [];
  do { let b = n & 0x7f; n >>>= 7; if (n) b |= 0x80; out.push(b); } while (n);
  return Buffer.from(out);
}
const utf16 = (s) => Buffer.concat([Buffer.from(s, 'utf16le'), Buffer.alloc(2)]);
const word = (id, v) => { const b = Buffer.alloc(3); b[0] = id; b.writeUInt16LE(v, 1); return b; };
const dword = (id, v) => { const b = Buffer.alloc(5); b[0] = id; b.writeUInt32LE(v, 1); return b; };
const blob = (id, payload) => Buffer.concat([Buffer.from([id]), varint(payload.length), payload]);
function notesBlob(notes) {
  return blob(224, Buffer.concat(notes.map((n) => {
    const b = Buffer.alloc(24);
    b.writeUInt32LE(n.pos, 0);
    b.writeUInt16LE(0x4000, 4);
    b.writeUInt16LE(n.rack, 6);
    b.writeUInt32LE(n.len, 8);
    b.writeUInt16LE(n.key, 12);
    b[16] = 120; b[18] = 64; b[20] = 64; b[21] = n.vel || 100; b[22] = 128; b[23] = 128;
    return b;
  })));
}
/** channels: [{name, sample?, type}], patterns: [{id, name, notes: [{pos, rack, len, key}]}] */
function flpProject(tempo, channels, patterns) {
  const ev = [blob(199, Buffer.from('20.8.4.2576\0', 'latin1')), dword(156, Math.round(tempo * 1000))];
  for (const p of patterns) ev.push(word(65, p.id), notesBlob(p.notes));
  channels.forEach((c, i) => {
    ev.push(word(64, i), Buffer.from([21, c.sample ? 0 : 2]), blob(203, utf16(c.name)));
    if (c.sample) ev.push(blob(196, utf16(c.sample)));
  });
  for (const p of patterns) ev.push(word(65, p.id), blob(193, utf16(p.name)));
  const events = Buffer.concat(ev);
  const head = Buffer.alloc(22);
  head.write('FLhd', 0);
  head.writeUInt32LE(6, 4);
  head.writeUInt16LE(0, 8);
  head.writeUInt16LE(channels.length, 10);
  head.writeUInt16LE(96, 12);
  head.write('FLdt', 14);
  head.writeUInt32LE(events.length, 18);
  return Buffer.concat([head, events]);
}

function findFile(dir, pred) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isFile() && pred(p)) return p;
    if (e.isDirectory() && !e.name.startsWith('.')) {
      const hit = findFile(p, pred);
      if (hit) return hit;
    }
  }
  return null;
}

function backdate(files, secondsAgo) {
  const t = new Date(Date.now() - (secondsAgo || 3600) * 1000);
  for (const f of files) fs.utimesSync(f, t, t);
}

/** A synthlib library in dir: { roots, exportsDirs }. */
function synthLibrary(dir, extra) {
  const lib = path.join(dir, 'library');
  const report = JSON.parse(execFileSync(args.synthlib, ['--out', lib, '--json'].concat(extra || ['--preset', 'tiny', '--no-extras']), { encoding: 'utf8', maxBuffer: 64 << 20 }));
  check(report.project_roots.length && report.export_roots.length, 'synthlib names its folders');
  return { roots: report.project_roots, exportsDirs: report.export_roots };
}

function writeConfig(home, config) {
  fs.mkdirSync(path.join(home, 'Wrenly'), { recursive: true });
  fs.writeFileSync(path.join(home, 'Wrenly', 'config.json'), JSON.stringify(config, null, 2));
}

function spawnProgram(home, opts) {
  const o = opts || {};
  const env = Object.assign({}, o.env || {});
  for (const [k, v] of Object.entries(process.env)) {
    if (!['DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'WRENLY_DEV', 'BROWSER'].includes(k)) env[k] = v;
  }
  env.XDG_CONFIG_HOME = home;
  env.BROWSER = '/bin/true';
  const errFile = fs.openSync(path.join(home, 'wrenly.stderr.txt'), 'w');
  return spawn(path.join(args.build, o.program || 'wrenly'), [], { env, stdio: ['ignore', 'ignore', errFile] });
}

// Programs started and not yet ended: a script that fails part-way still ends them on its way out.
const running = new Set();

/** Starts the program on the settings in home; answers { proc, base, stop() }. opts.program: another
 *  program of the build folder; opts.env: variables added to its environment. */
async function startProgram(home, opts) {
  const log = path.join(home, 'Wrenly', 'wrenly_runtime.log');
  fs.rmSync(log, { force: true });
  for (let attempt = 0; attempt < 5; attempt++) {
    const proc = spawnProgram(home, opts);
    running.add(proc);
    proc.once('exit', () => running.delete(proc));
    const exited = new Promise((r) => proc.once('exit', () => r(null)));
    const text = await Promise.race([
      waitFor(() => { const s = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''; return s.includes('Native window unavailable') && s; }, 30000, 'the program to serve'),
      exited,
    ]);
    const m = text && text.match(/on http:\/\/127\.0\.0\.1:(\d+)/);
    if (m) {
      const stop = async () => {
        if (proc.exitCode !== null) return;
        proc.kill('SIGTERM');
        await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      };
      return { proc, base: 'http://127.0.0.1:' + m[1], stop };
    }
    // Another test may hold every port of the range for a moment: try again.
    try { proc.kill('SIGKILL'); } catch (e) { /* gone */ }
    fs.rmSync(log, { force: true });
    await new Promise((r) => setTimeout(r, 2000));
  }
  throw new Error('the program did not start');
}

async function launchBrowser(opts) {
  const o = opts || {};
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS,
    // Real scroll bars take room as they do in the window; the default hides them.
    ignoreDefaultArgs: o.scrollbars ? ['--hide-scrollbars'] : [] });
}

/** A 1440x900 page that collects script errors in page.errors. */
async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
  page.on('pageerror', (e) => page.errors.push(String(e)));
  return page;
}

async function openLibrary(page, base) {
  await page.goto(base + '/');
  await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && !window.Wrenly.S.loading, null, { timeout: 60000 });
  if (await page.$('#hints-dialog[open]')) await page.click('#hint-skip');
}

/** Types a search and waits until the list is filtered by it. */
async function search(page, text) {
  await page.fill('#search', text);
  await page.waitForFunction((q) => window.Wrenly.S.query === q, text, { timeout: 5000 });
}

/** Waits until the service has nothing running that would bring the page a new list (scans, the
 *  audio index, the tempo reader) and the page holds the newest list. */
async function quiet(page) {
  await page.waitForFunction(() => {
    const S = window.Wrenly.S;
    const st = S.state;
    return st && !st.scanning && !st.audio_indexing && !st.tempo_reading && st.generation === S.generation && !S.loading &&
      !(st.tempo_version > S.tempoVersion);
  }, null, { timeout: 120000, polling: 250 });
}

/** The token the page holds, for calls made by the test itself. */
async function apiCall(page, route, body) {
  return page.evaluate(async ([r, b]) => {
    const res = await fetch(r, { method: b ? 'POST' : 'GET', headers: { 'X-Wrenly-Token': document.cookie.match(/wrenly_token=([^;]*)/)[1], 'Content-Type': 'application/json' }, body: b ? JSON.stringify(b) : undefined });
    let data = null;
    try { data = await res.json(); } catch (e) { data = null; }
    return { status: res.status, data };
  }, [route, body || null]);
}

function checkNoScriptErrors(page) {
  check(!page.errors.some((e) => /TypeError|ReferenceError|SyntaxError/.test(e)), 'no script errors: ' + page.errors.join(' | '));
}

/** Runs main(tmp) in a scratch folder and reports; exits 1 on any failure. */
function run(main) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'wrenly-e2e-'));
  const shots = path.join(args.out, 'screenshots');
  fs.mkdirSync(shots, { recursive: true });
  main(tmp, shots).then(
    () => ({ ok: true }),
    (e) => { if (!failed) console.log('not ok - setup\n  ' + ((e && e.stack) || e)); return { ok: false }; },
  ).then((r) => {
    for (const proc of running) {
      try { proc.kill('SIGKILL'); } catch (e) { /* gone */ }
    }
    if (!process.env.WRENLY_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
    else console.log('kept ' + tmp);
    console.log(passed + ' passed, ' + (failed || (r.ok ? 0 : 1)) + ' failed');
    process.exit(failed || !r.ok ? 1 : 0);
  });
}

module.exports = {
  args, step, check, waitFor, writeWav, flpBytes, flpProject, findFile, backdate, synthLibrary, writeConfig, startProgram, launchBrowser,
  newPage, openLibrary, search, quiet, apiCall, checkNoScriptErrors, run,
};
