// End-to-end: the real program on a generated library, driven in headless Chromium.
// A producer finds a beat, plays it, rates it, tags it, drops a marker, and sees it all after a reload.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness.js');

const { step, check, waitFor, findFile } = H;
const BEAT = 'Sunset Drive 120bpm';
const LOOSE = 'Quenby';

function makeLibrary(dir) {
  const { roots, exportsDirs } = H.synthLibrary(dir);
  // One beat with a real render to hear: a project copied from the generated ones, its render beside it.
  const folder = path.join(roots[0], 'E2E Session');
  fs.mkdirSync(folder, { recursive: true });
  const anyFlp = findFile(roots[0], (f) => f.endsWith('.flp'));
  check(anyFlp, 'the generated library has FL Studio projects');
  const flp = path.join(folder, BEAT + '.flp');
  fs.copyFileSync(anyFlp, flp);
  H.backdate([flp]);
  H.writeWav(path.join(folder, BEAT + '.wav'), 8, 120);
  // A beat whose only render is a loose match in an export folder: one to confirm, not a done one.
  const loose = path.join(roots[0], 'E2E Loose');
  fs.mkdirSync(loose, { recursive: true });
  fs.copyFileSync(anyFlp, path.join(loose, LOOSE + '.flp'));
  H.writeWav(path.join(exportsDirs[0], LOOSE + ' - Cold Lights.wav'), 1, 90);
  H.backdate([path.join(loose, LOOSE + '.flp'), path.join(exportsDirs[0], LOOSE + ' - Cold Lights.wav')]);
  return { roots, exportsDirs };
}

async function main(tmp, shots) {
  let program = null;
  let browser = null;
  try {
    const { roots, exportsDirs } = makeLibrary(tmp);
    const home = path.join(tmp, 'config');
    H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
    program = await H.startProgram(home);
    const base = program.base;
    browser = await H.launchBrowser();
    const page = await H.newPage(browser);

    await step('the page loads the library and shows the first-run tips once', async () => {
      await page.goto(base + '/');
      await page.waitForSelector('#hints-dialog[open]', { timeout: 30000 });
      await page.screenshot({ path: path.join(shots, '01-first-run-tips.png') });
      await page.click('#hint-skip');
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && window.Wrenly.S.beats.length > 10, null, { timeout: 30000 });
      await page.waitForSelector('#list .row:not([hidden])');
      await page.screenshot({ path: path.join(shots, '02-library.png') });
      const rows = await page.$$eval('#list .row', (els) => els.length);
      const total = await page.evaluate(() => window.Wrenly.S.filtered.length);
      check(rows <= Math.min(total, 60), 'only the rows on screen are in the page (' + rows + ' of ' + total + ')');
    });

    await step('search finds the beat', async () => {
      await page.fill('#search', 'sunset drive');
      await page.waitForFunction(() => window.Wrenly.S.filtered.length === 1, null, { timeout: 10000 });
      const name = await page.textContent('#list .row:not([hidden]) .nm');
      check(name.includes('Sunset Drive'), 'the row shows the beat, got ' + name);
      await page.click('#list .row:not([hidden]) .c-name');
      await page.waitForSelector('#detail:not([hidden]) #detail-title');
    });

    await step('the beat plays with a waveform', async () => {
      await page.click('#list .row:not([hidden]) [data-act="play"]');
      await page.waitForFunction(() => window.Wrenly.P.playing && window.Wrenly.P.duration > 7, null, { timeout: 20000 });
      await page.waitForFunction(() => window.Wrenly.P.audio.currentTime > 0.4, null, { timeout: 10000 });
      await page.waitForFunction(() => window.Wrenly.P.ws && window.Wrenly.P.ws.getDecodedData(), null, { timeout: 10000 });
      const hasWave = await page.evaluate(() => !!document.querySelector('#waveform div') && !!window.WaveSurfer);
      check(hasWave, 'the waveform view is drawn');
      await page.screenshot({ path: path.join(shots, '03-playing.png') });
      await page.keyboard.press('Escape');
      await page.focus('#list');
      await page.keyboard.press(' ');
      await page.waitForFunction(() => !window.Wrenly.P.playing, null, { timeout: 5000 });
    });

    await step('rating, tags and a marker are stored', async () => {
      const saved = () => page.waitForResponse((r) => r.url().includes('/api/update_batch') && r.status() === 200, { timeout: 10000 });
      let done = saved();
      await page.focus('#list');
      await page.keyboard.press('4');
      await done;
      check(await page.$$eval('#list .row:not([hidden]) .star.on', (e) => e.length) === 4, 'four stars in the row');

      done = saved();
      await page.click('#detail [data-toggle-tag="🔥 Must finish"]');
      await done;
      done = saved();
      await page.fill('#add-tag', 'late night');
      await page.press('#add-tag', 'Enter');
      await done;

      await page.evaluate(() => { window.Wrenly.P.audio.currentTime = 2.5; });
      await page.focus('#list');
      await page.keyboard.press('m');
      await page.waitForSelector('#form-dialog[open]');
      await page.fill('#form-dialog input', 'Drop');
      done = saved();
      await page.press('#form-dialog input', 'Enter');
      await done;
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(shots, '04-edited.png') });
    });

    await step('a note typed while the list reloads is kept and stored', async () => {
      await page.click('#notes');
      await page.keyboard.type('needs a bridge', { delay: 5 });
      await page.evaluate(() => window.Wrenly.loadLibrary());
      await page.keyboard.type(' and vocals', { delay: 5 });
      const text = await page.inputValue('#notes');
      check(text === 'needs a bridge and vocals', 'the note survives the reload of the list: ' + JSON.stringify(text));
      await page.waitForResponse((r) => r.url().includes('/api/update_batch') && (r.request().postData() || '').includes('and vocals'), { timeout: 10000 });
    });

    await step('the changes survive a reload', async () => {
      await page.reload();
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded, null, { timeout: 30000 });
      check(!(await page.$('#hints-dialog[open]')), 'the tips do not come back');
      await page.fill('#search', 'sunset');
      await page.waitForFunction(() => window.Wrenly.S.filtered.length === 1, null, { timeout: 10000 });
      const b = await page.evaluate(() => window.Wrenly.S.filtered[0]);
      check(b.rating === 4, 'rating 4 after reload, got ' + b.rating);
      check(b.tags.includes('🔥 Must finish') && b.tags.includes('late night'), 'both tags after reload: ' + JSON.stringify(b.tags));
      check((b.waveform_markers || []).some((m) => m.note === 'Drop' && Math.abs(m.time - 2.5) < 0.3), 'the marker after reload: ' + JSON.stringify(b.waveform_markers));
      check(b.smart_reasons.includes('Must finish tag'), 'the priority counts the new tag: ' + JSON.stringify(b.smart_reasons));
      check(b.notes === 'needs a bridge and vocals', 'the note after reload: ' + JSON.stringify(b.notes));
      await page.click('#list .row:not([hidden]) .c-name');
      await page.waitForSelector('#detail [data-toggle-tag="late night"][aria-pressed="true"]');
      check(await page.$$eval('#list .row:not([hidden]) .star.on', (e) => e.length) === 4, 'four stars shown after reload');
      await page.screenshot({ path: path.join(shots, '05-after-reload.png') });
    });

    await step('tempo and key detection suggests, and fills the fields only when asked', async () => {
      const done = page.waitForResponse((r) => r.url().includes('/api/detect_bpm_key'), { timeout: 10000 });
      await page.click('#detail [data-act="detect"]');
      check((await done).status() === 200, 'the detection route answers');
      await page.waitForSelector('#detail #apply-detect', { timeout: 30000 });
      const suggestion = await page.textContent('#detect-result');
      check(/Suggested: \d+(\.\d+)? BPM \(from /.test(suggestion), 'the suggestion names its source: ' + suggestion);
      check(!(await page.evaluate(() => window.Wrenly.S.filtered[0].bpm)), 'nothing is filled before the producer agrees');
      const saved = page.waitForResponse((r) => r.url().includes('/api/update_batch') && r.status() === 200, { timeout: 10000 });
      await page.click('#detail #apply-detect');
      await saved;
      await page.waitForFunction(() => /^\d+(\.\d+)?$/.test(window.Wrenly.S.filtered[0].bpm || ''), null, { timeout: 10000 });
      check(/^\d/.test(await page.inputValue('#detail [data-field="bpm"]')), 'the BPM field shows the tempo');
    });

    await step('filters: the tag chip and the unreviewed view', async () => {
      await page.fill('#search', '');
      await page.click('#tag-filters [data-tag="late night"]');
      await page.waitForFunction(() => window.Wrenly.S.filtered.length === 1, null, { timeout: 5000 });
      await page.click('#tag-filters [data-tag="late night"]');
      await page.click('#views [data-view="unreviewed"]');
      const all = await page.evaluate(() => window.Wrenly.S.filtered.every((b) => !b.effective_reviewed && !b.hidden));
      check(all, 'the unreviewed view holds unreviewed beats only');
      await page.click('#views [data-view="all"]');
    });

    await step('arrow keys move between beats and H hides one', async () => {
      await page.focus('#list');
      await page.keyboard.press('Home');
      const first = await page.evaluate(() => window.Wrenly.S.cursorId);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      const third = await page.evaluate(() => window.Wrenly.S.cursorId);
      const ids = await page.evaluate(() => window.Wrenly.S.filtered.slice(0, 3).map((b) => b.id));
      check(first === ids[0] && third === ids[2], 'the cursor is on the third beat');
      const saved = page.waitForResponse((r) => r.url().includes('/api/update_batch') && r.status() === 200, { timeout: 10000 });
      await page.keyboard.press('h');
      await saved;
      check(await page.evaluate((id) => !window.Wrenly.S.filtered.some((b) => b.id === id), third), 'the hidden beat leaves the list');
      await page.click('#views [data-view="hidden"]');
      check(await page.evaluate((id) => window.Wrenly.S.filtered.some((b) => b.id === id), third), 'and shows under Hidden');
      await page.click('#views [data-view="all"]');
    });

    await step('a stale access key reloads the page and carries on', async () => {
      await page.evaluate(() => { document.cookie = 'wrenly_token=0123456789abcdef0123456789abcdef; path=/'; });
      const nav = page.waitForNavigation({ timeout: 10000 });
      await page.evaluate(() => window.Wrenly.loadLibrary().catch(() => {}));
      await nav;
      await page.waitForFunction(() => window.Wrenly && window.Wrenly.S.loaded && window.Wrenly.S.beats.length > 10, null, { timeout: 30000 });
    });

    // Routes of the library utilities and file operations: exercised when this build serves them.
    const has = async (route, body) => page.evaluate(async ([r, b]) => {
      const res = await fetch(r, { method: b ? 'POST' : 'GET', headers: { 'X-Wrenly-Token': document.cookie.match(/wrenly_token=([^;]*)/)[1], 'Content-Type': 'application/json' }, body: b ? JSON.stringify(b) : undefined });
      return res.status !== 404 || (res.headers.get('content-type') || '').includes('json');
    }, [route, body]);

    if (await has('/api/startup_health')) {
      await step('refresh shows its progress and the health report follows the scan', async () => {
        await page.evaluate(() => {
          window.__scanShown = false;
          new MutationObserver(() => { if (!document.querySelector('#scan-progress').hidden) window.__scanShown = true; })
            .observe(document.querySelector('#scan-progress'), { attributes: true });
        });
        const done = page.waitForResponse((r) => r.url().includes('/api/refresh'), { timeout: 120000 });
        await page.click('#btn-refresh');
        const res = await done;
        check(res.status() === 200, 'refresh answers 200, got ' + res.status());
        check(await page.evaluate(() => window.__scanShown), 'the progress bar showed while scanning');
        await page.waitForFunction(() => /beats/.test(document.querySelector('#health-text').textContent), null, { timeout: 10000 });
        await page.click('#health-btn');
        await page.waitForSelector('#health-dialog[open]');
        await page.screenshot({ path: path.join(shots, '07-health.png') });
        const text = await page.textContent('#health-dialog');
        check(/Last scan/.test(text) && !/Last scan\s*not yet/.test(text), 'the health report names the last scan: ' + text.slice(0, 300));
        await page.click('#hd-close');
      });
    } else console.log('  (skipped: this build has no /api/startup_health yet)');

    if (await has('/api/rename_assets', {})) {
      await step('rename and a new version keep the beat\'s rating and tags', async () => {
        await page.fill('#search', 'sunset drive');
        await page.waitForFunction(() => window.Wrenly.S.filtered.length === 1, null, { timeout: 10000 });
        await page.click('#list .row:not([hidden]) .c-name');
        await page.click('#detail [data-act="rename"]');
        await page.waitForSelector('#form-dialog[open]');
        await page.fill('#ff-0', 'Sunset Drive Final');
        await page.fill('#ff-2', 'Sunset Drive Final');
        const renamed = page.waitForResponse((r) => r.url().includes('/api/rename_assets'), { timeout: 20000 });
        await page.click('#form-dialog button[type="submit"]');
        check((await renamed).status() === 200, 'rename answers 200');
        const folder = path.join(roots[0], 'E2E Session');
        await waitFor(() => fs.existsSync(path.join(folder, 'Sunset Drive Final.flp')) && fs.existsSync(path.join(folder, 'Sunset Drive Final.wav')), 10000, 'the renamed files');
        await page.fill('#search', 'sunset drive final');
        await page.waitForFunction(() => window.Wrenly.S.filtered.some((b) => b.name === 'Sunset Drive Final' && b.rating === 4 && b.tags.includes('late night')), null, { timeout: 60000 });

        await page.click('#list .row:not([hidden]) .c-name');
        await page.click('#detail [data-act="version"]');
        await page.waitForSelector('#form-dialog[open]');
        check((await page.inputValue('#ff-0')) === 'Sunset Drive Final v2', 'the next version name is offered');
        const copied = page.waitForResponse((r) => r.url().includes('/api/duplicate_project_version'), { timeout: 20000 });
        await page.click('#form-dialog button[type="submit"]');
        check((await copied).status() === 200, 'new version answers 200');
        check(fs.existsSync(path.join(folder, 'Sunset Drive Final v2.flp')), 'the new version is on disk');
        await page.waitForFunction(() => window.Wrenly.S.beats.some((b) => b.name === 'Sunset Drive Final v2' && b.tags.includes('late night')), null, { timeout: 60000 });
        const copy = await page.evaluate(() => window.Wrenly.S.beats.find((b) => b.name === 'Sunset Drive Final v2'));
        check(!copy.has_export, 'the new version has no render of its own yet: ' + JSON.stringify(copy.exports));
        await page.screenshot({ path: path.join(shots, '08-versions.png') });
        await page.fill('#search', '');
      });
    } else console.log('  (skipped: this build has no /api/rename_assets yet)');

    if (await has('/api/link_audio', {}) && await has('/api/move_project', {})) {
      await step('linking a render by hand and moving a project', async () => {
        const folder = path.join(roots[0], 'E2E Session');
        const render = findFile(exportsDirs[0], (f) => f.endsWith('.wav') || f.endsWith('.mp3'));
        check(render, 'the export folder holds a render');
        await page.fill('#search', 'sunset drive final v2');
        await page.waitForFunction(() => window.Wrenly.S.filtered.length === 1, null, { timeout: 10000 });
        await page.click('#list .row:not([hidden]) .c-name');
        // No file picker on a headless desktop: the page asks for the path instead.
        await page.click('#detail [data-act="link"]');
        await page.waitForSelector('#form-dialog[open] #ff-0', { timeout: 10000 });
        await page.fill('#ff-0', render);
        const linked = page.waitForResponse((r) => r.url().includes('/api/link_audio'), { timeout: 10000 });
        await page.click('#form-dialog button[type="submit"]');
        check((await linked).status() === 200, 'link answers 200');
        await page.waitForSelector('#detail [data-unlink]', { timeout: 10000 });
        // The next full scan lists the file as the beat's hand-linked render.
        await page.evaluate(() => window.Wrenly.loadLibrary({ force: true }));
        const linkedRow = await page.evaluate((p) => {
          const b = window.Wrenly.S.beats.find((x) => x.name === 'Sunset Drive Final v2');
          return b && b.exports.concat(b.other_audio).find((e) => e.path === p) || null;
        }, render);
        check(linkedRow && linkedRow.source_type === 'manual', 'the scan lists the linked file: ' + JSON.stringify(linkedRow));

        const dest = path.join(roots[0], 'Moved');
        fs.mkdirSync(dest, { recursive: true });
        await page.click('#detail [data-act="move"]');
        await page.waitForSelector('#form-dialog[open] #ff-0');
        await page.fill('#ff-0', dest);
        const moved = page.waitForResponse((r) => r.url().includes('/api/move_project'), { timeout: 20000 });
        await page.click('#form-dialog button[type="submit"]');
        check((await moved).status() === 200, 'move answers 200');
        check(fs.existsSync(path.join(dest, 'Sunset Drive Final v2.flp')) && !fs.existsSync(path.join(folder, 'Sunset Drive Final v2.flp')), 'the project moved');
        await page.waitForFunction(() => window.Wrenly.S.beats.some((b) => b.name === 'Sunset Drive Final v2' && /Moved/.test(b.folder) && b.tags.includes('late night')), null, { timeout: 60000 });
        await page.fill('#search', '');
      });
    } else console.log('  (skipped: this build has no /api/link_audio or /api/move_project yet)');

    if (await has('/api/random')) {
      await step('a random pick opens a beat', async () => {
        const got = page.waitForResponse((r) => r.url().includes('/api/random'), { timeout: 10000 });
        await page.click('#btn-random');
        const body = await (await got).json();
        check(body && body.id, 'random answers a beat');
        await page.waitForFunction((id) => window.Wrenly.S.detailId === id, body.id, { timeout: 10000 });
      });
    } else console.log('  (skipped: this build has no /api/random yet)');

    await step('a loose match reads "Possible render?" and waits in Needs render', async () => {
      await page.fill('#search', LOOSE.toLowerCase());
      await page.waitForFunction((n) => window.Wrenly.S.filtered.length === 1 && window.Wrenly.S.filtered[0].name === n, LOOSE, { timeout: 60000 });
      const pill = await page.textContent('#list .row:not([hidden]) .c-render');
      const row = await page.evaluate(() => window.Wrenly.S.filtered[0]);
      check(pill.trim() === 'Possible render?', 'the render column says Possible render?, got ' + pill + ' for ' +
        JSON.stringify({ name: row.name, possible: row.render_possible, state: row.render_state, exports: row.exports }));
      await page.click('[data-view="needs_render"]');
      await page.waitForFunction((n) => window.Wrenly.S.filtered.length === 1 && window.Wrenly.S.filtered[0].name === n, LOOSE, { timeout: 10000 });
      await page.click('[data-view="all"]');
      await page.fill('#search', '');
    });

    await step('settings show the configured folders', async () => {
      await page.click('#btn-settings');
      await page.waitForSelector('#settings-dialog[open] #set-root');
      const v = await page.inputValue('#set-root');
      check(v === roots[0], 'the main folder is shown: ' + v);
      const exp = await page.$$eval('ul[data-list="exports"] input', (els) => els.map((e) => e.value));
      check(JSON.stringify(exp) === JSON.stringify(exportsDirs), 'the export folders are shown: ' + JSON.stringify(exp));
      await page.screenshot({ path: path.join(shots, '06-settings.png') });
      await page.click('#set-cancel');
    });

    if (await has('/api/startup_health')) {
      await step('a damaged library file shows the recovery notice after a restart', async () => {
        await program.stop();
        const dataDir = path.join(home, 'Wrenly');
        for (const f of ['wrenly_data.db', 'wrenly_data.json']) {
          if (fs.existsSync(path.join(dataDir, f))) fs.writeFileSync(path.join(dataDir, f), 'this is not a library\n'.repeat(100));
        }
        program = await H.startProgram(home);
        await page.goto(program.base + '/');
        await page.waitForSelector('#banner-recovery', { timeout: 30000 });
        const note = await page.textContent('#banner-recovery');
        check(/damaged/.test(note) && /corrupt/.test(note), 'the notice names the set-aside copy: ' + note);
        await page.screenshot({ path: path.join(shots, '09-recovery.png') });
      });
    }

    H.checkNoScriptErrors(page);
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (program) await program.stop();
  }
  console.log('screenshots: ' + shots);
}

H.run(main);
