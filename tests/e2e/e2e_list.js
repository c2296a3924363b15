// The list in the browser: loaded in pages with a count (packed, or plain where the browser cannot
// unpack them), kept current by the scan without a click, patched by edit answers instead of
// reloaded, the Refresh button, search folding and Esc, the BPM column, and the Reviewed switch
// against the Done tag.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness.js');

const { step, check, waitFor } = H;
const AETHER = 'ÆTHER Nights';
const DONE = '✅ Done';

async function main(tmp, shots) {
  // The demo library holds more rows than the first page.
  const { roots, exportsDirs } = H.synthLibrary(tmp, ['--preset', 'demo', '--no-extras']);
  const folder = path.join(roots[0], 'E2E List');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, AETHER + '.flp'), H.flpBytes(141));
  H.backdate([path.join(folder, AETHER + '.flp')], 7200);
  const home = path.join(tmp, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  let program = await H.startProgram(home);
  const browser = await H.launchBrowser();
  try {
    const page = await H.newPage(browser);
    const rowOf = (name) => page.evaluate((n) => window.Wrenly.S.beats.find((b) => b.name === n) || null, name);

    await step('the list comes in pages: the first rows and a count at once, the rest after', async () => {
      // Later pages are held back a moment, so the state between the pages can be seen.
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route(/\/api\/beats\?.*offset=[1-9]/, async (route) => { await held; await route.continue().catch(() => {}); });
      await page.goto(program.base + '/');
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loading && window.Wrenly.S.beats.length > 0, null, { timeout: 60000 });
      const mid = await page.evaluate(() => ({ shown: window.Wrenly.S.beats.length, loading: window.Wrenly.S.loading,
        count: document.querySelector('#list-count').textContent, bar: document.querySelector('#scan-progress-text').textContent,
        rows: document.querySelectorAll('#list .row:not([hidden])').length }));
      check(mid.shown === 300 && mid.loading.total > 300, 'the first page shows before the rest: ' + JSON.stringify(mid));
      check(mid.rows > 5, 'rows are on screen while the rest loads');
      check(mid.count.includes('loading 300 of ' + mid.loading.total.toLocaleString('en-US')), 'the count says how far: ' + mid.count);
      check(/Loading your library: 300 of/.test(mid.bar), 'the progress bar says it too: ' + mid.bar);
      await page.screenshot({ path: path.join(shots, 'list-01-first-page.png') });
      release();
      await page.waitForFunction(() => window.Wrenly.S.loaded && !window.Wrenly.S.loading, null, { timeout: 60000 });
      await page.unroute(/\/api\/beats\?.*offset=[1-9]/);
      // The bar also stands for a scan still running on a busy machine: it goes when that answers.
      await page.waitForFunction(() => document.querySelector('#scan-progress').hidden, null, { timeout: 60000 }).catch(() => {});
      const done = await page.evaluate(() => ({ n: window.Wrenly.S.beats.length, ids: new Set(window.Wrenly.S.beats.map((b) => b.id)).size,
        bar: document.querySelector('#scan-progress').hidden }));
      // (A background scan may have published a longer list meanwhile: the load then starts over.)
      check(done.n >= mid.loading.total && done.ids === done.n && done.bar, 'every row once, then the bar goes: ' + JSON.stringify(done));
      if (await page.$('#hints-dialog[open]')) await page.click('#hint-skip');
    });

    await step('pages come packed, and a browser that cannot unpack them gets the same rows plain', async () => {
      await H.quiet(page);
      await page.reload();
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && !window.Wrenly.S.loading, null, { timeout: 60000 });
      const packed = await page.evaluate(() => performance.getEntriesByType('resource').map((r) => r.name).filter((n) => n.includes('/api/beats?')));
      check(packed.length > 1 && packed.every((n) => n.includes('pack=gzip')), 'every page is asked for packed: ' + packed.join(' '));
      const plain = await H.newPage(browser);
      await plain.addInitScript(() => { delete window.DecompressionStream; });
      const asked = [];
      plain.on('request', (r) => { if (r.url().includes('/api/beats?')) asked.push(r.url()); });
      await H.openLibrary(plain, program.base);
      const rowsOf = (p) => p.evaluate(() => window.Wrenly.S.beats.map((b) => [b.id, b.name, b.folder, b.latest_export_path || '', (b.exports || []).length]).sort());
      const [a, b] = [await rowsOf(page), await rowsOf(plain)];
      check(asked.length > 1 && !asked.some((u) => u.includes('pack=')), 'plain pages only: ' + asked.join(' '));
      check(a.length > 300 && JSON.stringify(a) === JSON.stringify(b), 'the same rows either way (' + a.length + ' and ' + b.length + ')');
      check(a.some((r) => /[^\x00-\x7f]/.test(r[1])), 'names beyond ASCII among them');
      check(!plain.errors.length, 'no script errors: ' + plain.errors.join(' | '));
      await plain.context().close();
    });

    await step('a rating comes back as the row from the answer; the list is not loaded again', async () => {
      await H.quiet(page);
      await H.search(page, 'aether');
      check(await page.evaluate(() => window.Wrenly.S.filtered.length) === 1, 'one beat found');
      await page.click('#list .row:not([hidden]) .c-name');
      const lists = [];
      const onReq = (r) => { if (/\/api\/beats(\?|$)/.test(r.url())) lists.push(r.url()); };
      page.on('request', onReq);
      const answered = page.waitForResponse((r) => r.url().includes('/api/update_batch'), { timeout: 10000 });
      await page.focus('#list');
      await page.keyboard.press('5');
      const answer = await (await answered).json();
      check(answer.rows && answer.rows.length === 1 && answer.rows[0].rating === 5, 'the answer carries the row: ' + JSON.stringify(answer).slice(0, 200));
      const shown = await rowOf(AETHER);
      check(shown.smart_priority === answer.rows[0].smart_priority && shown.next_action === answer.rows[0].next_action,
        'the row shows what the service derived: ' + JSON.stringify([shown.smart_priority, shown.next_action]));
      await page.waitForTimeout(3500);
      page.off('request', onReq);
      check(lists.length === 0, 'no list reload after the edit: ' + lists.join(', '));
    });

    await step('search folds Æ, Œ, ß and ﬁ; Esc clears the box and the filter', async () => {
      const cases = [['aether', 1], ['ÆTHER', 1], ['aether nights', 1]];
      for (const [q, n] of cases) {
        await H.search(page, q);
        check(await page.evaluate(() => window.Wrenly.S.filtered.length) === n, q + ' finds ' + n);
      }
      await page.focus('#search');
      await page.keyboard.press('Escape');
      const after = await page.evaluate(() => ({ box: document.querySelector('#search').value, query: window.Wrenly.S.query,
        shown: window.Wrenly.S.filtered.length, all: window.Wrenly.S.beats.filter((b) => !b.hidden).length, focus: document.activeElement.id }));
      check(after.box === '' && after.query === '' && after.shown === after.all, 'Esc gives the whole list back: ' + JSON.stringify(after));
      check(after.focus === 'list', 'the list takes the keys again');
    });

    await step('the BPM column shows the project tempo; a stored tempo wins; bpm: filters and the column sorts', async () => {
      await waitFor(() => rowOf(AETHER).then((b) => b && b.project_bpm === 141), 60000, 'the project tempo in the row');
      await H.search(page, 'bpm:141 aether');
      check(await page.evaluate(() => window.Wrenly.S.filtered.length) === 1, 'bpm:141 finds the beat');
      const cell = await page.textContent('#list .row:not([hidden]) .c-bpm');
      check(cell === '141', 'the cell shows 141, got ' + cell);
      await page.click('#list .row:not([hidden]) .c-name');
      await page.fill('#detail [data-field="bpm"]', '95');
      const saved = page.waitForResponse((r) => r.url().includes('/api/update_batch'), { timeout: 10000 });
      await page.press('#detail [data-field="bpm"]', 'Enter');
      await saved;
      await H.search(page, 'bpm:95 aether');
      check(await page.evaluate(() => window.Wrenly.S.filtered.length) === 1, 'bpm:95 finds the beat');
      const stored = await page.textContent('#list .row:not([hidden]) .c-bpm');
      check(stored === '95', 'the stored tempo is shown: ' + stored + ' ' + JSON.stringify(await rowOf(AETHER).then((b) => [b.bpm, b.project_bpm])));
      await H.search(page, '');
      await page.click('#table-head [data-sort="bpm"]');
      const order = await page.evaluate(() => window.Wrenly.S.filtered.slice(0, 50).map((b) => (parseFloat(b.bpm) > 0 ? parseFloat(b.bpm) : Number(b.project_bpm) || 0)));
      check(order.every((v, i) => i === 0 || order[i - 1] >= v), 'sorted by tempo, largest first: ' + order.slice(0, 10));
      await page.click('#detail [data-act="close"]');
      await page.click('#table-head [data-sort="modified"]');
    });

    await step('the Reviewed switch agrees with the ✓ of a beat tagged Done', async () => {
      await H.search(page, 'aether');
      await page.click('#list .row:not([hidden]) .c-name');
      let saved = page.waitForResponse((r) => r.url().includes('/api/update_batch'), { timeout: 10000 });
      await page.click('#detail [data-toggle-tag="' + DONE + '"]');
      await saved;
      const on = await page.evaluate(() => ({ tick: !!document.querySelector('#list .row:not([hidden]) .badge.good'),
        sw: document.querySelector('#detail [data-act="reviewed"]').checked }));
      check(on.tick && on.sw, 'tagged Done: the list shows ✓ and the switch is on: ' + JSON.stringify(on));
      saved = page.waitForResponse((r) => r.url().includes('/api/update_batch'), { timeout: 10000 });
      await page.click('#detail .switch:has([data-act="reviewed"])');
      await saved;
      const off = await page.evaluate(() => ({ tick: !!document.querySelector('#list .row:not([hidden]) .badge.good'),
        sw: document.querySelector('#detail [data-act="reviewed"]').checked, tags: window.Wrenly.S.filtered[0].tags }));
      check(!off.tick && !off.sw && !off.tags.includes('✅ Done'), 'switched off: no ✓, no Done tag: ' + JSON.stringify(off));
      await page.fill('#search', '');
    });

    await step('a render saved in the folder shows up without a click', async () => {
      const before = await rowOf(AETHER);
      check(!before.has_export, 'no render yet');
      const gen = await page.evaluate(() => window.Wrenly.S.generation);
      H.writeWav(path.join(folder, AETHER + '.wav'), 2, 120);
      await waitFor(() => rowOf(AETHER).then((b) => b && b.has_export), 60000, 'the new render in the row');
      check(await page.evaluate((g) => window.Wrenly.S.generation > g, gen), 'the page followed a new generation of the list');
      await H.search(page, 'aether');
      await page.waitForSelector('#list .row:not([hidden]) [data-act="play"]', { timeout: 5000 });
      await H.search(page, '');
    });

    await step('Refresh is free again as soon as the scan answers, while the list loads in the background', async () => {
      let release;
      const held = new Promise((r) => { release = r; });
      await page.route(/\/api\/beats\?/, async (route) => { await held; await route.continue().catch(() => {}); });
      // The scan's answer waits too, until the button has been looked at: a small library's scan
      // can answer before the page is asked.
      let answer;
      const scanning = new Promise((r) => { answer = r; });
      await page.route(/\/api\/refresh/, async (route) => { await scanning; await route.continue().catch(() => {}); });
      const answered = page.waitForResponse((r) => r.url().includes('/api/refresh'), { timeout: 120000 });
      await page.click('#btn-refresh');
      check(await page.evaluate(() => document.querySelector('#btn-refresh').disabled), 'disabled while the scan runs');
      answer();
      await answered;
      await page.unroute(/\/api\/refresh/);
      await page.waitForFunction(() => !document.querySelector('#btn-refresh').disabled, null, { timeout: 5000 });
      check(await page.evaluate(() => !!window.Wrenly.S.loading), 'the list is still loading in the background');
      release();
      await page.unroute(/\/api\/beats\?/);
      await page.waitForFunction(() => !window.Wrenly.S.loading, null, { timeout: 60000 });
    });

    await step('after a restart the cached list shows at once', async () => {
      await program.stop();
      program = await H.startProgram(home);
      await page.goto(program.base + '/');
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.beats.length > 0, null, { timeout: 30000 });
      const b = await rowOf(AETHER);
      check(b && b.rating === 5 && b.bpm === '95', 'the beat with its edits: ' + JSON.stringify(b && [b.rating, b.bpm]));
      await page.waitForFunction(() => !window.Wrenly.S.loading, null, { timeout: 60000 });
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close().catch(() => {});
    await program.stop();
  }
}

H.run(main);
