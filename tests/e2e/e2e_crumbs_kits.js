// Kits, downloads and corrections in the Crumbs browser: a MIDI download and its drag-out payload,
// a copy for FL Studio, hiding and re-categorising, kits made, renamed, edited and deleted, and a kit
// exported twice (the second time under the free name the service suggests).
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness.js');

const { step, check, waitFor } = H;

const flp = H.flpProject;

function makeLibrary(tmp) {
  const lib = H.synthLibrary(tmp);
  const session = path.join(lib.roots[0], 'Kit Session');
  const kickWav = path.join(session, 'Samples', 'Kit Kick.wav');
  fs.mkdirSync(path.dirname(kickWav), { recursive: true });
  H.writeWav(kickWav, 0.3, 120);
  const hits = [0, 96, 192, 288].map((pos) => ({ pos, rack: 0, len: 0, key: 60 }));
  const melody = [57, 60, 64, 67].map((key, i) => ({ pos: i * 96, rack: 1, len: 80, key, vel: 90 + i }));
  fs.writeFileSync(path.join(session, 'Sunday Keys.flp'), flp(128, [{ name: 'Kit Kick', sample: kickWav }, { name: 'Kit Melody' }],
    [{ id: 1, name: 'Kit Groove', notes: hits.concat(melody) }]));
  H.backdate([path.join(session, 'Sunday Keys.flp')]);
  return lib;
}

// ------------------------------------------------------------------ page helpers
async function listSettled(page) {
  await page.waitForFunction(() => {
    const st = window.Wrenly.crumbs.state;
    return !st.searchTimer && st.pending === 0 && st.items.length === document.querySelectorAll('#cr-list .cr-row').length;
  }, null, { timeout: 10000 });
}

async function rowId(page, name) {
  return page.$$eval('#cr-list .cr-row', (els, n) => {
    const r = els.find((e) => e.querySelector('.cr-title').textContent === n);
    return r ? Number(r.dataset.id) : 0;
  }, name);
}

async function findCrumb(page, text, name) {
  await page.fill('#cr-search', text);
  await listSettled(page);
  const id = await rowId(page, name);
  check(id, name + ' is listed');
  return id;
}

async function selectRow(page, id) {
  await page.click('#cr-list .cr-row[data-id="' + id + '"] .cr-title');
  await page.waitForSelector('#cr-detail-actions [data-crumb-action="stage"]');
}

const toastText = (page) => page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent).join(' | '));
const kitItems = (page) => page.$$eval('#ck-items .ck-item strong', (els) => els.map((e) => e.textContent));

/** Notes of a MIDI file's first track as [tick, on/off, pitch, velocity]. */
function midiNotes(buf) {
  check(buf.toString('latin1', 0, 4) === 'MThd' && buf.readUInt16BE(8) === 1, 'a format 1 Standard MIDI File');
  let p = 14 + 8;
  const end = 14 + 8 + buf.readUInt32BE(18);
  const vlq = () => { let v = 0; for (;;) { const c = buf[p++]; v = (v << 7) | (c & 0x7f); if (!(c & 0x80)) return v; } };
  const out = [];
  let tick = 0;
  while (p < end) {
    tick += vlq();
    const s = buf[p++];
    if (s === 0xff) { p += 1; const n = vlq(); p += n; continue; }
    out.push([tick, (s & 0xf0) === 0x90 ? 'on' : 'off', buf[p], buf[p + 1]]);
    p += 2;
  }
  return out;
}

async function main(tmp, shots) {
  const { roots, exportsDirs } = makeLibrary(tmp);
  const home = path.join(tmp, 'config');
  const out = path.join(tmp, 'Packs');
  fs.mkdirSync(out);
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  process.env.TMPDIR = path.join(tmp, 'sys-tmp');  // the program's staging folder lives below it
  fs.mkdirSync(process.env.TMPDIR);
  const program = await H.startProgram(home);
  const browser = await H.launchBrowser();
  try {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 }, acceptDownloads: true });
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    await H.openLibrary(page, program.base);
    await H.quiet(page);
    let melody = 0;

    await step('the index is built and the kits panel sits beside the list', async () => {
      await page.click('#btn-crumbs');
      await page.waitForSelector('#cr-start:not([disabled])', { timeout: 30000 });
      await page.click('#cr-start');
      await waitFor(async () => /crumbs from \d+ projects/.test(await page.textContent('#cr-build-text')), 60000, 'the index to be built');
      await page.waitForSelector('#cr-side:not([hidden]) #ck-kit');
      check((await page.textContent('#ck-kit')).includes('My kit (0)'), 'the default kit, empty');
    });

    await step('a MIDI crumb downloads as a file with its notes', async () => {
      melody = await findCrumb(page, 'kit melody', 'Kit Melody');
      await selectRow(page, melody);
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('#cr-detail-actions [data-crumb-action="download"]')]);
      check(download.suggestedFilename() === 'Kit Melody.mid', 'the name: ' + download.suggestedFilename());
      const file = path.join(tmp, 'melody.mid');
      await download.saveAs(file);
      const notes = midiNotes(fs.readFileSync(file));
      const want = [[0, 'on', 57, 90], [80, 'off', 57, 0], [96, 'on', 60, 91], [176, 'off', 60, 0], [192, 'on', 64, 92], [272, 'off', 64, 0],
        [288, 'on', 67, 93], [368, 'off', 67, 0]];
      check(JSON.stringify(notes) === JSON.stringify(want), 'the notes: ' + JSON.stringify(notes));
    });

    await step('dragging a crumb out hands the browser a download of it', async () => {
      const drag = await page.$eval('#cr-list .cr-row[data-id="' + melody + '"] [data-crumb-drag]', (el) => {
        const dt = new DataTransfer();
        el.dispatchEvent(new DragEvent('dragstart', { dataTransfer: dt, bubbles: true }));
        return { url: dt.getData('DownloadURL'), uri: dt.getData('text/uri-list') };
      });
      check(drag.url.startsWith('audio/midi:Kit Melody.mid:' + program.base + '/api/crumbs/file?id=' + melody + '&t='), 'DownloadURL: ' + drag.url);
      const res = await page.request.get(drag.uri);
      check(res.status() === 200 && res.headers()['content-type'] === 'audio/midi', 'the dragged URL answers the file: ' + res.status());
    });

    await step('copy for FL Studio stages the file (no file-list clipboard off Windows)', async () => {
      await page.click('#cr-detail-actions [data-crumb-action="stage"]');
      await waitFor(async () => (await toastText(page)).includes('Saved 1 file in'), 10000, 'the staging toast');
      check(fs.existsSync(path.join(process.env.TMPDIR, 'Wrenly Crumbs', 'Kit Melody.mid')), 'the staged file');
    });

    await step('hiding takes a crumb out of the list and Hidden only shows it', async () => {
      await page.click('#cr-detail-actions [data-crumb-action="hide"]');
      await waitFor(async () => (await rowId(page, 'Kit Melody')) === 0, 10000, 'the hidden crumb to leave the list');
      await page.check('#cr-hidden');
      await listSettled(page);
      check(await rowId(page, 'Kit Melody') === melody, 'listed among the hidden');
      await selectRow(page, melody);
      check((await page.textContent('#cr-detail-actions [data-crumb-action="hide"]')) === 'Unhide', 'offers to unhide');
      await page.click('#cr-detail-actions [data-crumb-action="hide"]');
      await waitFor(async () => (await rowId(page, 'Kit Melody')) === 0, 10000, 'shown again: gone from the hidden list');
      await page.uncheck('#cr-hidden');
      await listSettled(page);
      check(await rowId(page, 'Kit Melody') === melody, 'back in the list');
    });

    await step('a category correction shows on the row and can be undone', async () => {
      await selectRow(page, melody);
      await page.selectOption('#cr-detail-actions select[data-ck-category]', 'chord');
      const pill = '#cr-list .cr-row[data-id="' + melody + '"] .pill.cat';
      await waitFor(async () => (await page.textContent(pill)) === 'chord', 10000, 'the corrected category');
      await selectRow(page, melody);
      await page.waitForSelector('#cr-detail-actions [data-crumb-action="category-auto"]');
      await page.click('#cr-detail-actions [data-crumb-action="category-auto"]');
      await waitFor(async () => (await page.textContent(pill)) !== 'chord', 10000, 'the automatic category back');
    });

    await step('kits are made, filled, renamed, edited and deleted', async () => {
      await page.click('#cr-list .cr-row[data-id="' + melody + '"] [data-crumb-action="kit-add"]');
      await waitFor(async () => (await kitItems(page)).join() === 'Kit Melody', 10000, 'the melody in the kit');
      const kick = await findCrumb(page, 'kit kick.wav', 'Kit Kick.wav');
      await page.click('#cr-list .cr-row[data-id="' + kick + '"] [data-crumb-action="kit-add"]');
      await waitFor(async () => (await kitItems(page)).join() === 'Kit Melody,Kit Kick.wav', 10000, 'two items');
      await page.click('#ck-new');
      await page.fill('#form-dialog input', 'Second');
      await page.click('#form-dialog button[type=submit]');
      await waitFor(async () => (await page.$eval('#ck-kit', (s) => s.selectedOptions[0].textContent)) === 'Second (0)', 10000, 'the new kit, active');
      await page.click('#cr-list .cr-row[data-id="' + kick + '"] [data-crumb-action="kit-add"]');
      await waitFor(async () => (await kitItems(page)).join() === 'Kit Kick.wav', 10000, 'the kick in the second kit');
      await page.click('#ck-rename');
      await page.fill('#form-dialog input', 'Drum Kit');
      await page.click('#form-dialog button[type=submit]');
      await waitFor(async () => (await page.textContent('#ck-kit')).includes('Drum Kit (1)'), 10000, 'renamed');
      await page.click('#ck-items [data-ck-remove="0"]');
      await waitFor(async () => (await page.textContent('#ck-kit')).includes('Drum Kit (0)'), 10000, 'the item removed');
      await page.click('#ck-delete');
      await page.click('#form-dialog button[type=submit]');
      await waitFor(async () => (await page.$eval('#ck-kit', (s) => Array.from(s.options).map((o) => o.textContent).join())) === 'My kit (2)', 10000, 'only My kit left');
      const stored = await H.apiCall(page, '/api/crumbs/kits');
      check(stored.data.kits.length === 1 && stored.data.kits[0].items.every((i) => i.available), 'stored: ' + JSON.stringify(stored.data).slice(0, 300));
      await page.screenshot({ path: path.join(shots, 'crumbs-kits-01-panel.png') });
    });

    await step('a kit exports as a pack, and again under the suggested free name', async () => {
      const exportTo = async () => {
        await page.click('#ck-export');
        await page.waitForSelector('#form-dialog[open] input[name="name"]');
        await page.fill('#form-dialog input[name="name"]', 'Sunday Pack');
        await page.fill('#form-dialog input[name="output_dir"]', out);
        await page.click('#form-dialog button[type=submit]');
      };
      await exportTo();
      await waitFor(async () => (await toastText(page)).includes('Exported 2 files to ' + path.join(out, 'Sunday Pack')), 15000, 'the export toast');
      for (const f of ['manifest.json', 'SOURCES.txt', 'midi/Kit Melody.mid', 'samples/Kit Kick.wav']) check(fs.existsSync(path.join(out, 'Sunday Pack', f)), f + ' in the pack');
      const manifest = JSON.parse(fs.readFileSync(path.join(out, 'Sunday Pack', 'manifest.json'), 'utf8'));
      check(manifest.midi_count === 1 && manifest.sample_count === 1 && manifest.pack_name === 'Sunday Pack', 'the manifest: ' + JSON.stringify(manifest).slice(0, 200));

      await exportTo();
      await page.waitForSelector('#form-dialog[open] #form-title');
      const title = await page.textContent('#form-title');
      const offer = await page.textContent('#form-dialog button[type=submit]');
      check(title.includes('“Sunday Pack” already exists') && offer.includes('Sunday Pack (2)'), 'the suggestion: ' + title + ' / ' + offer);
      await page.screenshot({ path: path.join(shots, 'crumbs-kits-02-name-exists.png') });
      await page.click('#form-dialog button[type=submit]');
      await waitFor(async () => fs.existsSync(path.join(out, 'Sunday Pack (2)', 'manifest.json')), 15000, 'the second pack');
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close();
    await program.stop();
  }
}

H.run(main);
