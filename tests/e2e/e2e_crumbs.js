// The Crumbs browser in the browser: a library of generated FL Studio projects (the Crumbs corpus
// tool's and a few written here with known names, one playing a real sample), the index built from
// the page, search, filters and sorting, and a preview that draws its notes and plays them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const H = require('./harness.js');

const { step, check, waitFor } = H;

const flp = H.flpProject;

function makeLibrary(tmp) {
  const { roots, exportsDirs } = H.synthLibrary(tmp);
  const corpusBin = path.join(H.args.build, 'tools', 'crumbs_corpus', 'crumbs_corpus');
  check(fs.existsSync(corpusBin), 'the corpus tool is built: ' + corpusBin);
  execFileSync(corpusBin, [path.join(roots[0], 'Corpus'), '400']);
  const session = path.join(roots[0], 'Crumbs Session');
  fs.mkdirSync(session, { recursive: true });
  const kickWav = path.join(session, 'Samples', 'E2E Kick.wav');
  fs.mkdirSync(path.dirname(kickWav), { recursive: true });
  H.writeWav(kickWav, 0.4, 120);
  const hits = [0, 96, 192, 288].map((pos) => ({ pos, rack: 0, len: 0, key: 60 }));
  const melody = [57, 60, 64, 67, 69].map((key, i) => ({ pos: i * 96, rack: 1, len: 80, key }));
  fs.writeFileSync(path.join(session, 'Night Groove.flp'), flp(160, [{ name: 'E2E Kick', sample: kickWav }, { name: 'E2E Melody' }],
    [{ id: 1, name: 'Groove', notes: hits.concat(melody) }]));
  H.backdate(fs.readdirSync(session).filter((f) => f.endsWith('.flp')).map((f) => path.join(session, f)));
  return { roots, exportsDirs };
}

async function rows(page) {
  return page.$$eval('#cr-list .cr-row', (els) => els.map((r) => ({
    id: Number(r.dataset.id), name: r.querySelector('.cr-title').textContent, category: r.querySelector('.pill.cat').textContent,
    sub: r.querySelector('.cr-name .muted').textContent })));
}

async function listSettled(page) {
  // Typing waits 250 ms before asking; then the answer is shown.
  await page.waitForFunction(() => {
    const st = window.Wrenly.crumbs.state;
    return !st.searchTimer && st.pending === 0 && st.items.length === document.querySelectorAll('#cr-list .cr-row').length;
  }, null, { timeout: 10000 });
}

async function main(tmp, shots) {
  const { roots, exportsDirs } = makeLibrary(tmp);
  const home = path.join(tmp, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  const program = await H.startProgram(home);
  const browser = await H.launchBrowser();
  try {
    const page = await H.newPage(browser);
    await H.openLibrary(page, program.base);
    await H.quiet(page);
    let melodyId = 0;

    await step('the browser opens from the header and builds the index', async () => {
      await page.click('#btn-crumbs');
      await page.waitForSelector('#crumbs-dialog[open] #cr-build-text');
      check((await page.textContent('#cr-build-text')).includes('Not indexed yet.'), 'not built yet');
      await page.waitForSelector('#cr-start:not([disabled])', { timeout: 30000 });
      await page.click('#cr-start');
      await waitFor(async () => /crumbs from \d+ projects/.test(await page.textContent('#cr-build-text')), 60000, 'the index to be built');
      await waitFor(async () => (await rows(page)).length > 20, 10000, 'crumbs listed');
      await page.screenshot({ path: path.join(shots, 'crumbs-01-built.png') });
    });

    await step('search finds a pattern by its channel name', async () => {
      await page.fill('#cr-search', 'e2e melody');
      await listSettled(page);
      const r = await rows(page);
      // The channel's crumb and the pattern that plays it with the kick.
      check(r.map((x) => x.name).sort().join() === 'E2E Melody,Groove', 'the melody and its pattern: ' + JSON.stringify(r));
      melodyId = r.find((x) => x.name === 'E2E Melody').id;
      check(r[0].sub.includes('Night Groove') && r[0].sub.includes('160 BPM'), 'the project and its tempo: ' + r[0].sub);
    });

    await step('a preview draws the notes and plays them', async () => {
      await page.click('#cr-list .cr-row[data-id="' + melodyId + '"] .cr-title');
      await page.waitForSelector('#cr-roll');
      const info = await page.textContent('#cr-roll-box');
      check(info.includes('5 notes') && info.includes('2 bar loop'), 'notes and loop: ' + info);
      const painted = await page.$eval('#cr-roll', (c) => {
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        let lit = 0;
        for (let i = 0; i < d.length; i += 4) if (d[i] > 150) lit += 1;
        return lit;
      });
      check(painted > 50, 'the piano roll shows notes (' + painted + ' bright pixels)');
      await page.click('#cr-detail-play');
      await waitFor(async () => (await page.textContent('#cr-detail-play')).includes('Stop'), 5000, 'playing');
      const running = await page.evaluate(() => new Promise((r) => setTimeout(() => r(document.querySelector('.cr-row .cr-play').textContent), 300)));
      check(running === '■', 'the row shows it plays');
      await page.screenshot({ path: path.join(shots, 'crumbs-02-preview.png') });
      await page.click('#cr-detail-play');
      await waitFor(async () => (await page.textContent('#cr-detail-play')).includes('Play'), 5000, 'stopped');
    });

    await step('a drum pattern plays its channels\' own samples through the media route', async () => {
      await page.fill('#cr-search', 'e2e kick');
      await listSettled(page);
      const r = await rows(page);
      const kick = r.find((x) => x.name === 'E2E Kick');
      const groove = r.find((x) => x.name === 'Groove');
      check(kick && kick.category === 'kick' && groove, 'the kick channel and its pattern: ' + JSON.stringify(r));
      const audio = page.waitForResponse((res) => res.url().includes('/api/audio?') && res.status() === 200, { timeout: 10000 });
      await page.click('#cr-list .cr-row[data-id="' + groove.id + '"] .cr-play');
      await audio;
      await waitFor(async () => (await page.textContent('#cr-detail-play')).includes('Stop'), 5000, 'the pattern plays');
      await page.click('#cr-list .cr-row[data-id="' + kick.id + '"] .cr-play');
      await waitFor(async () => (await page.textContent('#cr-detail-play')).includes('Stop') &&
        (await page.textContent('.cr-detail-title')) === 'E2E Kick', 5000, 'the kick plays instead');
      check((await page.textContent('#cr-detail')).includes('its sample'), 'the kick sounds with its sample');
      await page.click('#cr-detail-play');
    });

    await step('filters narrow the list and sorting orders it', async () => {
      await page.fill('#cr-search', '');
      await page.selectOption('#cr-category', 'kick');
      await listSettled(page);
      let r = await rows(page);
      check(r.length > 0 && r.every((x) => x.category === 'kick'), 'only kicks: ' + r.map((x) => x.category).join(','));
      await page.selectOption('#cr-category', '');
      await page.fill('#cr-bpm-min', '155');
      await page.fill('#cr-bpm-max', '165');
      await listSettled(page);
      r = await rows(page);
      check(r.length > 0 && r.every((x) => /1(5[5-9]|6[0-5])(\.\d)? BPM/.test(x.sub)), 'tempo 155 to 165: ' + r.map((x) => x.sub).join(' | '));
      await page.fill('#cr-bpm-min', '');
      await page.fill('#cr-bpm-max', '');
      await page.selectOption('#cr-kind', 'sample');
      await page.selectOption('#cr-sort', 'name');
      await page.click('#cr-dir');  // ascending
      await listSettled(page);
      r = await rows(page);
      const names = r.map((x) => x.name.toLowerCase());
      check(names.length > 1 && names.every((n, i) => i === 0 || names[i - 1] <= n), 'names ascending: ' + names.join(', '));
      const sources = await page.$$eval('#cr-source option', (os) => os.map((o) => o.value).filter(Boolean));
      check(sources.length > 1, 'several sample sources: ' + sources.join(', '));
      await page.selectOption('#cr-source', sources[0]);
      await listSettled(page);
      r = await page.$$eval('#cr-list .cr-source', (els) => els.map((e) => e.textContent));
      check(r.length > 0 && r.every((s) => s.startsWith(sources[0])), 'one source: ' + r.join(' | '));
      await page.click('#cr-reset');
      await listSettled(page);
    });

    await step('a rebuild asks first, pauses and resumes, then indexes again', async () => {
      await page.click('#cr-rebuild');
      await page.waitForSelector('#form-dialog[open]');
      await page.click('#form-dialog button[type=submit]');
      await page.waitForSelector('#cr-pause', { timeout: 10000 });
      await page.click('#cr-pause');
      await waitFor(async () => /^Paused at/.test(await page.textContent('#cr-build-text')), 10000, 'the paused build');
      const held = await page.textContent('#cr-build-text');
      await page.waitForTimeout(1500);
      check(await page.textContent('#cr-build-text') === held, 'the build holds still: ' + held);
      await page.screenshot({ path: path.join(shots, 'crumbs-03-paused.png') });
      await page.click('#cr-resume');
      await waitFor(async () => /crumbs from \d+ projects/.test(await page.textContent('#cr-build-text')), 60000, 'the rebuilt index');
      check((await rows(page)).length > 20, 'crumbs listed again');
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close();
    await program.stop();
  }
}

H.run(main);
