// Exports and the about box in the browser: the backlog report downloads, a bundle of the selection
// after its preflight (downloaded and opened by unzip), a folder pack to a chosen destination, the
// update banner from a stored check with its skip, the about box and the diagnostics export.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const H = require('./harness.js');

const { step, check } = H;

function unzipOk(file) {
  try {
    execFileSync('unzip', ['-tqq', file], { stdio: 'ignore' });
    return true;
  } catch (e) {
    if (e.code === 'ENOENT') return true; // no unzip on this machine: the service's own tests read the archive
    return false;
  }
}

async function main(tmp) {
  const { roots, exportsDirs } = H.synthLibrary(tmp);
  const home = path.join(tmp, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  // A project nobody rendered, with a name no render in the library resembles.
  const lonely = path.join(roots[0], 'Qwxz Lonely Sketch', 'Qwxz Lonely Sketch.flp');
  fs.mkdirSync(path.dirname(lonely), { recursive: true });
  fs.writeFileSync(lonely, H.flpBytes(120));
  const out = path.join(tmp, 'out');
  fs.mkdirSync(out);
  const program = await H.startProgram(home);
  const browser = await H.launchBrowser();
  try {
    const page = await H.newPage(browser);
    await H.openLibrary(page, program.base);
    const toastText = () => page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent).join(' | '));

    await step('the update banner shows the stored release and is skipped for that version', async () => {
      // This build has no release feed: its one check after start stores "enabled": false. Then a check
      // that found a newer release is put in its place, as a build with a feed would have stored it.
      const cache = path.join(home, 'Wrenly', 'update_cache.json');
      await H.waitFor(() => fs.existsSync(cache) && JSON.parse(fs.readFileSync(cache, 'utf8')).enabled === false, 30000, 'the start-up check');
      fs.writeFileSync(cache, JSON.stringify({
        enabled: true, current_version: '1.6.3', latest_version: 'v9.9.9', html_url: 'https://example.invalid/release',
        installer_url: '', portable_url: '', available: true, checked_at: '2026-09-03T12:00:00.000000+00:00', error: '',
      }));
      await H.openLibrary(page, program.base);
      await page.waitForSelector('#banner-update');
      check((await page.textContent('#banner-update')).includes('Wrenly v9.9.9 is available.'), 'banner text');
      await page.click('#banner-update .banner-actions button');
      await H.waitFor(async () => !(await page.$('#banner-update')), 5000, 'the banner to go');
      const cfg = await H.apiCall(page, '/api/config');
      check(cfg.data.update_check_skip_version === 'v9.9.9', 'skip stored: ' + cfg.data.update_check_skip_version);
      await H.openLibrary(page, program.base);
      await page.waitForTimeout(500);
      check(!(await page.$('#banner-update')), 'no banner after a reload');
    });

    await step('the backlog report downloads as CSV and Markdown', async () => {
      await page.click('#btn-export');
      await page.waitForSelector('#export-dialog[open] #ex-report-csv');
      const [csv] = await Promise.all([page.waitForEvent('download'), page.click('#ex-report-csv')]);
      check(/^Wrenly-Backlog-Report-\d{8}-\d{6}\.csv$/.test(csv.suggestedFilename()), 'csv name ' + csv.suggestedFilename());
      const text = fs.readFileSync(await csv.path(), 'utf8');
      check(text.startsWith('name,daw,folder,modified,reviewed,rating,tags,genres,artists,has_export,bounce_status,'), 'csv header');
      const rows = await page.evaluate(() => window.Wrenly.S.beats.length);
      check(text.split('\r\n').length - 2 === rows, 'one line per beat: ' + (text.split('\r\n').length - 2) + ' vs ' + rows);
      const [md] = await Promise.all([page.waitForEvent('download'), page.click('#ex-report-md')]);
      check(md.suggestedFilename().endsWith('.md'), 'md name');
      check(fs.readFileSync(await md.path(), 'utf8').startsWith('# Wrenly backlog report (1.6.3)'), 'md heading');
      await page.click('#ex-close');
    });

    const pick = await page.evaluate(() => {
      const S = window.Wrenly.S;
      const withAudio = S.filtered.find((b) => b.has_export && /\.flp$/i.test(b.flp_path || ''));
      const without = S.beats.find((b) => b.name === 'Qwxz Lonely Sketch');
      return { a: withAudio && withAudio.id, b: without && without.id };
    });
    check(pick.a && pick.b, 'the library has a rendered and an unrendered project: ' + JSON.stringify(pick));

    await step('a bundle of the selection shows the preflight and downloads an archive unzip accepts', async () => {
      await page.evaluate((ids) => { const S = window.Wrenly.S; S.selected = new Set(ids); S.cursorId = ids[0]; }, [pick.a, pick.b]);
      await page.click('#btn-export');
      await page.waitForSelector('#export-dialog[open] #ex-preflight-count');
      check((await page.textContent('#ex-preflight-count')).includes('1 of 2 selected beats have a render.'), 'preflight count');
      check(await page.$('#ex-render-missing'), 'offers to render the missing FL Studio project');
      check((await page.$$('#ex-missing li')).length === 1, 'one beat listed as missing');
      await page.selectOption('#ex-type', 'archive_pack');
      check(!(await page.$eval('[data-opt="require_audio"]', (c) => c.checked)), 'archive keeps beats without audio');
      const [zip] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click('#ex-build')]);
      check(/^Wrenly-archive-pack-\d{8}-\d{6}(-\d+)?\.zip$/.test(zip.suggestedFilename()), 'bundle name ' + zip.suggestedFilename());
      check(unzipOk(await zip.path()), 'unzip accepts the bundle');
      await H.waitFor(async () => (await toastText()).includes('Bundle ready: ' + zip.suggestedFilename() + ' (2 beats)'), 10000, 'the bundle toast');
    });

    await step('a folder pack goes to the chosen destination under its cleaned name', async () => {
      await page.selectOption('#ex-type', 'pack');
      check(await page.isVisible('#ex-dest'), 'destination field shown');
      await page.fill('#ex-dest', out);
      await page.fill('#ex-name', 'Beats: Summer/2026?');
      await page.selectOption('#ex-mode', 'folder');
      await page.click('#ex-build');
      const packDir = path.join(out, 'Beats Summer 2026');
      await H.waitFor(async () => (await toastText()).includes('Pack written: ' + packDir), 20000, 'the pack toast');
      const manifest = JSON.parse(fs.readFileSync(path.join(packDir, 'manifest.json'), 'utf8'));
      check(manifest.pack_name === 'Beats Summer 2026' && manifest.count === 1, 'pack manifest ' + JSON.stringify(manifest).slice(0, 200));
      await page.click('#ex-build');
      await H.waitFor(async () => (await toastText()).includes('already exists in the destination'), 10000, 'the second pack refused');
      await page.click('#ex-close');
    });

    await step('the about box shows the version, the update state and exports diagnostics', async () => {
      await page.click('#btn-about');
      await page.waitForSelector('#about-dialog[open] #ab-version');
      check((await page.textContent('#ab-version')).includes('1.6.3'), 'version');
      check((await page.textContent('#ab-update')).includes('v9.9.9 is available'), 'update state ' + await page.textContent('#ab-update'));
      check(!(await page.$('#ab-skip')), 'no skip for the version already skipped');
      await page.click('#ab-check');
      await H.waitFor(async () => (await page.textContent('#ab-update')).includes('Update checks are off in this build.'), 10000, 'the check answer');
      await page.click('#ab-diag');
      await H.waitFor(async () => (await toastText()).includes('Diagnostics saved: '), 10000, 'the diagnostics toast');
      const files = fs.readdirSync(path.join(home, 'Wrenly')).filter((n) => /^wrenly-diagnostics-\d{8}-\d{6}\.zip$/.test(n));
      check(files.length === 1 && unzipOk(path.join(home, 'Wrenly', files[0])), 'one diagnostics bundle: ' + files.join(','));
      await page.click('#ab-close');
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close();
    await program.stop();
  }
}

H.run(main);
