// The page's layout in the browser, with real scroll bars: the window is filled with no dead band
// and no stretching bar, the top bar never scrolls away, header and cells share their columns,
// toasts keep clear of the player's buttons, tag emoji are drawn in colour; and the first-run form
// refuses a folder that does not exist.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness.js');

const { step, check } = H;

/** Where the fixed parts of the page are. */
function frame(page) {
  return page.evaluate(() => {
    const r = (s) => { const b = document.querySelector(s).getBoundingClientRect(); return { top: Math.round(b.top), bottom: Math.round(b.bottom), height: Math.round(b.height) }; };
    return { top: r('.topbar'), main: r('.main'), player: r('.player'), inner: innerHeight, scrolled: document.scrollingElement.scrollTop };
  });
}

function checkFrame(f, what) {
  check(f.top.top === 0 && f.scrolled === 0, what + ': the top bar is at the top: ' + JSON.stringify(f));
  check(f.player.bottom === f.inner, what + ': the player ends at the bottom of the window: ' + JSON.stringify(f));
  check(f.main.bottom === f.player.top, what + ': the library reaches down to the player: ' + JSON.stringify(f));
}

/** Left edges of the header's columns and of the first row's cells, for the columns shown. */
function columns(page) {
  return page.evaluate(() => {
    const shown = (e) => getComputedStyle(e).display !== 'none';
    const head = [...document.querySelectorAll('#table-head .c')].filter(shown).map((e) => Math.round(e.getBoundingClientRect().left));
    const row = document.querySelector('#list .row:not([hidden])');
    const cells = [...row.querySelectorAll('.c')].filter(shown).map((e) => Math.round(e.getBoundingClientRect().left));
    const list = document.querySelector('#list');
    return { head, cells, bar: list.offsetWidth - list.clientWidth };
  });
}

function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

async function toastClearsPlayer(page, what) {
  // Two toasts through the page's own module, one long enough to wrap.
  await page.evaluate(async () => {
    document.querySelectorAll('.toast').forEach((t) => t.remove());
    const ui = await import('/assets/js/ui.js');
    ui.toast('Saved.');
    ui.toast('Can’t play “A rather long file name of a render, take 12 (final mix) v3.wav”: the file is damaged.', 'error');
  });
  const boxes = await page.evaluate(() => {
    const rect = (e) => { const b = e.getBoundingClientRect(); return { left: b.left, right: b.right, top: b.top, bottom: b.bottom }; };
    return { toasts: [...document.querySelectorAll('.toast')].map(rect), player: rect(document.querySelector('.player')) };
  });
  check(boxes.toasts.length > 0, what + ': a toast shows');
  // Not only the buttons: the waveform is clicked to seek, so the whole player stays clear.
  for (const t of boxes.toasts) check(!overlaps(t, boxes.player), what + ': a toast covers the player: ' + JSON.stringify([t, boxes.player]));
}

async function main(tmp, shots) {
  const { roots, exportsDirs } = H.synthLibrary(tmp, ['--preset', 'demo', '--no-extras']);
  const tagged = path.join(roots[0], 'Tagged', 'Emoji Test.flp');
  fs.mkdirSync(path.dirname(tagged), { recursive: true });
  fs.writeFileSync(tagged, H.flpBytes(120));
  H.writeWav(path.join(roots[0], 'Tagged', 'Emoji Test.wav'), 20, 120);
  H.backdate([tagged, path.join(roots[0], 'Tagged', 'Emoji Test.wav')], 60);
  const home = path.join(tmp, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  let program = await H.startProgram(home);
  const browser = await H.launchBrowser({ scrollbars: true });
  try {
    const page = await H.newPage(browser);
    await H.openLibrary(page, program.base);
    await H.quiet(page);

    await step('the window is filled: no band under the player, the player never stretches', async () => {
      checkFrame(await frame(page), 'at rest');
      const resting = (await frame(page)).player.height;
      // While a scan runs the progress bar shows; the library gives up the room, not the player.
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route(/\/api\/refresh/, async (route) => { await held; await route.continue().catch(() => {}); });
      await page.click('#btn-refresh');
      await page.waitForSelector('#scan-progress:not([hidden])');
      const scanning = await frame(page);
      checkFrame(scanning, 'while scanning');
      check(scanning.player.height === resting, 'the player keeps its height while scanning: ' + scanning.player.height + ' vs ' + resting);
      await page.screenshot({ path: path.join(shots, 'layout-01-scanning.png') });
      release();
      await page.unroute(/\/api\/refresh/);
      await page.waitForFunction(() => !document.querySelector('#btn-refresh').disabled, null, { timeout: 120000 });
      await H.quiet(page);
    });

    await step('the top bar stays: moving to the last row, opening panels and dialogs scroll nothing away', async () => {
      await page.focus('#list');
      await page.keyboard.press('End');
      await page.keyboard.press('ArrowUp');
      checkFrame(await frame(page), 'at the end of the list');
      await page.evaluate(() => document.querySelector('#detail').scrollIntoView());
      await page.evaluate(() => document.querySelector('#detail .d-sec:last-child').scrollIntoView());
      checkFrame(await frame(page), 'after scrolling the panel into view');
      await page.click('#btn-settings');
      await page.waitForSelector('#settings-dialog[open]');
      await page.evaluate(() => document.querySelector('#set-backup-box').scrollIntoView());
      await page.click('#set-cancel');
      checkFrame(await frame(page), 'after the settings');
    });

    await step('header and cells share their columns beside a real scroll bar', async () => {
      for (const width of [1440, 1200, 1000]) {
        await page.setViewportSize({ width, height: 900 });
        await page.waitForTimeout(150);
        const c = await columns(page);
        check(c.bar > 0, 'the list has a scroll bar that takes room (' + c.bar + ' px)');
        check(c.head.length === c.cells.length && c.head.every((x, i) => Math.abs(x - c.cells[i]) <= 1),
          'at ' + width + ' px the columns line up: ' + JSON.stringify(c));
      }
      await page.setViewportSize({ width: 1440, height: 900 });
      const sizes = await page.evaluate(() => [...document.querySelectorAll('#table-head .sort-btn')].map((e) => getComputedStyle(e).fontSize));
      check(new Set(sizes).size === 1, 'every header reads in one size: ' + sizes);
    });

    await step('toasts keep clear of the player, also with the spectrogram open', async () => {
      await toastClearsPlayer(page, 'plain player');
      await H.search(page, 'emoji test');
      await page.click('#list .row:not([hidden]) [data-act="play"]');
      await page.waitForFunction(() => window.Wrenly.P.playing && window.Wrenly.P.ws.getDecodedData(), null, { timeout: 20000 });
      await page.click('#pl-spectro');
      await page.waitForSelector('#spectrogram:not([hidden]) canvas', { timeout: 20000 });
      await page.click('#pl-play');
      await page.waitForFunction(() => !window.Wrenly.P.playing, null, { timeout: 5000 });
      await toastClearsPlayer(page, 'with the spectrogram');
      checkFrame(await frame(page), 'with the spectrogram');
      await page.screenshot({ path: path.join(shots, 'layout-02-toast-spectrogram.png') });
      await page.click('#pl-spectro');
    });

    await step('tag emoji are drawn in colour', async () => {
      await page.click('#list .row:not([hidden]) .c-name');
      await page.waitForSelector('#detail [data-toggle-tag="🔥 Must finish"]');
      const colour = await page.evaluate(() => {
        const chip = document.querySelector('#detail [data-toggle-tag="🔥 Must finish"]');
        const c = document.createElement('canvas');
        c.width = 64;
        c.height = 64;
        const g = c.getContext('2d');
        g.font = '40px ' + getComputedStyle(chip).fontFamily;
        g.fillText('🔥', 4, 48);
        const d = g.getImageData(0, 0, 64, 64).data;
        let coloured = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0 && (Math.abs(d[i] - d[i + 1]) > 40 || Math.abs(d[i + 1] - d[i + 2]) > 40)) coloured += 1;
        return coloured;
      });
      check(colour > 100, 'the emoji font draws in colour (' + colour + ' coloured pixels); is fonts-noto-color-emoji installed?');
      await H.search(page, '');
    });
    H.checkNoScriptErrors(page);
    await program.stop();

    await step('the first run refuses a folder that does not exist, and says so', async () => {
      const fresh = path.join(tmp, 'fresh');
      H.writeConfig(fresh, {});
      const configFile = path.join(fresh, 'Wrenly', 'config.json');
      program = await H.startProgram(fresh);
      const first = await H.newPage(browser);
      await first.goto(program.base + '/');
      await first.waitForSelector('#welcome:not([hidden]) #welcome-form');
      const missing = path.join(tmp, 'No Such Beats');
      await first.fill('#wf-root', missing);
      const answered = first.waitForResponse((r) => r.url().includes('/api/config') && r.request().method() === 'POST');
      await first.click('#welcome-form button[type="submit"]');
      check((await answered).status() === 400, 'the service refuses it');
      // The page shows the refusal once it has read the answer, a moment after it arrived.
      await first.waitForFunction(() => document.querySelector('#wf-error').textContent !== '', null, { timeout: 5000 }).catch(() => {});
      const error = await first.textContent('#wf-error');
      check(error === 'This folder does not exist: ' + missing, 'the form names the folder: ' + error);
      check(await first.evaluate(() => !document.querySelector('#welcome').hidden && document.activeElement.id === 'wf-root'), 'the form stays, the field has the focus');
      check(!/No Such Beats/.test(fs.readFileSync(configFile, 'utf8')), 'nothing was stored');
      await first.screenshot({ path: path.join(shots, 'layout-03-first-run-refused.png') });
      await first.fill('#wf-root', roots[0]);
      await first.click('#welcome-form button[type="submit"]');
      await first.waitForSelector('#welcome', { state: 'hidden', timeout: 60000 });
      H.checkNoScriptErrors(first);
    });
  } finally {
    await browser.close().catch(() => {});
    await program.stop();
  }
}

H.run(main);
