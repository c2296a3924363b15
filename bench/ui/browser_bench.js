// The library window in the browser on a generated library, as a producer meets it: first rows
// after a relaunch, a rating's round trip, click to sound, opening a crowded row, scrolling, and the
// whole list when the page is reloaded while the program runs.
// Each figure is printed beside its aim and beside the same work on a small library measured in
// the same run.
//   bench/ui/browser_bench.sh [projects, default 10000]
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('../../tests/e2e/harness.js');

const SIZE = Number(H.args.size) || 10000;
const REFERENCE = 500;
const CROWD = 1700;  // audio files beside one project

const AIMS = {
  'first rows after relaunch': { aim: 2000, unit: 'ms' },
  'whole list after relaunch': { aim: null, unit: 'ms' },
  'whole list, page reloaded': { aim: 1000, unit: 'ms' },
  'rating round trip': { aim: 300, unit: 'ms' },
  'click to sound, 3-min WAV': { aim: 300, unit: 'ms' },
  'click to sound, again': { aim: 300, unit: 'ms' },
  'waveform drawn (peaks)': { aim: 1000, unit: 'ms' },
  'detail panel open, crowded row': { aim: 100, unit: 'ms' },
  'detail panel elements': { aim: null, unit: '' },
  'scroll frame, mean': { aim: 16.7, unit: 'ms' },
  'scroll frame, 95th pct': { aim: 33, unit: 'ms' },
  'idle frame, mean (browser)': { aim: null, unit: 'ms' },
  'render work per scrolled frame': { aim: 8, unit: 'ms' },
};

function median(v) {
  const s = v.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

/** A generated library with a 3-minute render and a project among 1,700 audio files. */
function makeLibrary(dir, size) {
  const { roots, exportsDirs } = H.synthLibrary(dir, ['--size', String(size), '--no-extras']);
  const long = path.join(roots[0], 'Bench', 'Three Minutes.flp');
  fs.mkdirSync(path.dirname(long), { recursive: true });
  fs.writeFileSync(long, H.flpBytes(120));
  H.writeWav(path.join(roots[0], 'Bench', 'Three Minutes.wav'), 180, 120);
  const crowd = path.join(roots[0], 'Bench Crowd');
  fs.mkdirSync(crowd, { recursive: true });
  fs.writeFileSync(path.join(crowd, 'Crowded Room.flp'), H.flpBytes(128));
  const tiny = path.join(dir, 'tiny.wav');
  H.writeWav(tiny, 0.05, 120, 8000);
  const bytes = fs.readFileSync(tiny);
  for (let i = 0; i < CROWD; i++) fs.writeFileSync(path.join(crowd, 'take ' + String(i).padStart(4, '0') + '.wav'), bytes);
  return { roots, exportsDirs };
}

/** Waits until the program has used next to no CPU for a second (its start-up scan and writes
 *  done; the page's polls cost a tick now and then), at most a minute. Linux: reads the process's
 *  CPU time from /proc. */
const IDLE_TICKS = 2;
async function programIdle(program) {
  const cpu = () => {
    try {
      const f = fs.readFileSync('/proc/' + program.proc.pid + '/stat', 'utf8').split(') ')[1].split(' ');
      return Number(f[11]) + Number(f[12]);  // utime + stime, in clock ticks
    } catch (e) {
      return NaN;
    }
  };
  const until = Date.now() + 60000;
  let last = cpu();
  while (Date.now() < until) {
    await new Promise((r) => setTimeout(r, 1000));
    const now = cpu();
    if (!(now - last > IDLE_TICKS)) return;
    last = now;
  }
}

/** The whole list after a reload of the page, the program idle with its list in memory (median of 5). */
async function reloadedList(page, program) {
  await programIdle(program);
  const times = [];
  for (let i = 0; i < 5; i++) {
    await page.goto(program.base + '/');
    await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && !window.Wrenly.S.loading, null, { timeout: 600000, polling: 20 });
    times.push(await page.evaluate(() => performance.now()));
  }
  return median(times);
}

/** Opens the page and answers when the first row and the whole list were on screen (ms after navigation). */
async function firstRows(page, base) {
  await page.goto(base + '/');
  await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && !window.Wrenly.S.loading, null, { timeout: 600000, polling: 50 });
  return page.evaluate(() => window.__firstRow);
}

async function ratingRoundTrip(page) {
  await page.click('#list .row:not([hidden]) .c-name');
  const times = [];
  for (let i = 0; i < 5; i++) {
    times.push(await page.evaluate(async (n) => {
      const S = window.Wrenly.S;
      const b = S.byId.get(S.cursorId);
      const t0 = performance.now();
      document.querySelector('#list').focus();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: String(n), bubbles: true }));
      // Done when the service's row for it has taken its place (its edit no longer in flight).
      while ((S.pending.size || S.byId.get(b.id) === b) && performance.now() - t0 < 10000) await new Promise((r) => setTimeout(r, 2));
      return performance.now() - t0;
    }, 1 + (i % 5)));
  }
  return median(times);
}

async function clickToSound(page) {
  await H.search(page, 'three minutes');
  return page.evaluate(() => new Promise((resolve) => {
    const P = window.Wrenly.P;
    const t0 = performance.now();
    const out = {};
    const done = () => { if (out.sound !== undefined && out.wave !== undefined) resolve(out); };
    P.audio.addEventListener('playing', () => { out.sound = performance.now() - t0; done(); }, { once: true });
    P.ws.once('ready', () => { out.wave = performance.now() - t0; done(); });
    document.querySelector('#list .row:not([hidden]) [data-act="play"]').click();
  }));
}

async function stopPlaying(page) {
  await page.evaluate(() => { window.Wrenly.P.audio.pause(); window.Wrenly.P.beatId = null; window.Wrenly.P.path = ''; });
}

async function openCrowded(page) {
  await H.search(page, 'crowded room');
  return page.evaluate(() => new Promise((resolve) => {
    const row = document.querySelector('#list .row:not([hidden]) .c-name');
    window.Wrenly.S.detailId = null;
    const t0 = performance.now();
    row.click();
    requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms: performance.now() - t0, nodes: document.querySelectorAll('#detail *').length })));
  }));
}

/** Frame intervals while the list scrolls a screenful per frame, beside the same frames idle (what
 *  this browser gives without any work), and the page's own work per scrolled frame. */
async function scrollFrames(page) {
  await H.search(page, '');
  return page.evaluate(() => new Promise((resolve) => {
    const list = document.querySelector('#list');
    list.scrollTop = 0;
    const stats = (v) => { v.sort((a, b) => a - b); return { mean: v.reduce((a, b) => a + b, 0) / v.length, p95: v[Math.floor(v.length * 0.95)] }; };
    const run = (scroll, frames, done) => {
      const out = [];
      const work = [];
      let last = performance.now();
      const tick = (now) => {
        out.push(now - last);
        last = now;
        if (scroll) {
          const t = performance.now();
          list.scrollTop += 330;
          window.Wrenly.renderList();
          void list.querySelector('.row').offsetHeight;
          work.push(performance.now() - t);
        }
        if (out.length < frames) requestAnimationFrame(tick);
        else done(stats(out.slice(1)), work.length ? stats(work) : null);
      };
      requestAnimationFrame(tick);
    };
    run(false, 60, (idle) => run(true, 150, (moving, work) => resolve({ idle, moving, work })));
  }));
}

/** Every figure for one library size. */
async function measure(tmp, size, browser) {
  const dir = path.join(tmp, 'lib-' + size);
  fs.mkdirSync(dir);
  const t0 = Date.now();
  const { roots, exportsDirs } = makeLibrary(dir, size);
  console.log('  ' + size + ' projects written in ' + ((Date.now() - t0) / 1000).toFixed(1) + ' s');
  const home = path.join(dir, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  let program = await H.startProgram(home);
  const page = await H.newPage(browser);
  await page.addInitScript(() => {
    new MutationObserver((_, obs) => {
      if (document.querySelector('#list .row:not([hidden])')) {
        window.__firstRow = performance.now();
        obs.disconnect();
      }
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  // The first launch scans and writes the scan cache; the relaunch is what is measured.
  const t1 = Date.now();
  await firstRows(page, program.base);
  await H.quiet(page);
  console.log('  first scan and index in ' + ((Date.now() - t1) / 1000).toFixed(1) + ' s');
  await program.stop();
  program = await H.startProgram(home);
  const got = {};
  const rowsAt = await firstRows(page, program.base);
  got['first rows after relaunch'] = rowsAt;
  got['whole list after relaunch'] = await page.evaluate(() => performance.now());
  if (await page.$('#hints-dialog[open]')) await page.click('#hint-skip');
  await H.quiet(page);
  got['rating round trip'] = await ratingRoundTrip(page);
  const cold = await clickToSound(page);
  got['click to sound, 3-min WAV'] = cold.sound;
  got['waveform drawn (peaks)'] = cold.wave;
  await stopPlaying(page);
  got['click to sound, again'] = (await clickToSound(page)).sound;
  await stopPlaying(page);
  const crowded = await openCrowded(page);
  got['detail panel open, crowded row'] = crowded.ms;
  got['detail panel elements'] = crowded.nodes;
  const scroll = await scrollFrames(page);
  got['scroll frame, mean'] = scroll.moving.mean;
  got['scroll frame, 95th pct'] = scroll.moving.p95;
  got['idle frame, mean (browser)'] = scroll.idle.mean;
  got['render work per scrolled frame'] = scroll.work.mean;
  got['whole list, page reloaded'] = await reloadedList(page, program);
  await page.close();
  await program.stop();
  return got;
}

async function main(tmp) {
  const browser = await H.launchBrowser();
  try {
    console.log('reference library:');
    const ref = await measure(tmp, REFERENCE, browser);
    console.log('measured library:');
    const got = await measure(tmp, SIZE, browser);
    const fmt = (v, unit) => (v === undefined || v === null ? '-' : (unit === 'ms' ? v.toFixed(v < 100 ? 1 : 0) + ' ms' : String(Math.round(v))));
    console.log('\n' + SIZE.toLocaleString('en-US') + ' projects (reference: ' + REFERENCE + ' projects, same run)');
    console.log('  ' + 'figure'.padEnd(32) + 'measured'.padStart(11) + 'aim'.padStart(11) + 'reference'.padStart(12));
    for (const [k, a] of Object.entries(AIMS)) {
      const miss = a.aim !== null && got[k] > a.aim ? '  MISSES' : '';
      console.log('  ' + k.padEnd(32) + fmt(got[k], a.unit).padStart(11) + (a.aim === null ? '-' : '< ' + fmt(a.aim, a.unit)).padStart(11) + fmt(ref[k], a.unit).padStart(12) + miss);
    }
  } finally {
    await browser.close().catch(() => {});
  }
}

H.run(main);
