// The render queue in the browser on the Linux program, where FL Studio is never found: the panel,
// queueing a beat answered with the reason, the report refusal, and the Rendrel settings saved
// through their own route with the service's normalisation.
'use strict';
const H = require('./harness.js');

const { step, check } = H;

async function main(tmp) {
  const { roots, exportsDirs } = H.synthLibrary(tmp);
  const home = require('node:path').join(tmp, 'config');
  H.writeConfig(home, { beats_root: roots[0], extra_beats_folders: roots.slice(1), export_folders: exportsDirs });
  const program = await H.startProgram(home);
  const browser = await H.launchBrowser();
  try {
    const page = await H.newPage(browser);
    await H.openLibrary(page, program.base);
    const toastText = () => page.$$eval('#toasts .toast', (ts) => ts.map((t) => t.textContent).join(' | '));

    await step('the panel shows that FL Studio is missing and nothing runs', async () => {
      await page.click('#btn-rendrel');
      await page.waitForSelector('#rendrel-dialog[open] #rd-fl');
      const fl = await page.textContent('#rd-fl');
      check(fl.includes('FL Studio was not detected. Set FL64.exe in Settings before queueing.'), 'FL Studio line: ' + fl);
      check(await page.$('#rd-idle'), 'nothing rendering');
      check(await page.$eval('#rd-cancel-all', (b) => b.disabled), 'cancel all is off with an empty queue');
      check(await page.$eval('#rd-queue-btn', (b) => b.disabled), 'no beat chosen: nothing to queue');
      await page.click('#rd-close');
    });

    await step('queueing a beat answers why it cannot render and queues nothing', async () => {
      const flp = await page.evaluate(() => window.Wrenly.S.filtered.find((b) => /\.flp$/i.test(b.flp_path || '')).id);
      await page.evaluate((id) => { window.Wrenly.S.cursorId = id; }, flp);
      await page.click('#btn-rendrel');
      await page.waitForSelector('#rendrel-dialog[open] #rd-queue-btn:not([disabled])');
      check((await page.textContent('#rd-queue-btn')).includes('this beat'), 'one beat to render');
      await page.selectOption('#rd-format', 'mp3');
      await page.click('#rd-queue-btn');
      await H.waitFor(async () => (await toastText()).includes('FL Studio was not detected'), 10000, 'the refusal toast');
      const st = await H.apiCall(page, '/api/rendrel/status');
      check(st.data.queue_count === 0 && st.data.current === null, 'nothing queued: ' + JSON.stringify(st.data).slice(0, 200));
    });

    await step('the report is refused while nothing happened', async () => {
      await page.click('#rd-report');
      await H.waitFor(async () => (await toastText()).includes('No Rendrel activity to report yet.'), 10000, 'the report answer');
      await page.click('#rd-close');
    });

    await step('Rendrel settings are saved through their route and normalised', async () => {
      await page.click('#btn-settings');
      await page.waitForSelector('#settings-dialog[open] #set-rendrel');
      await page.fill('#set-rd-timeout', '1');
      await page.selectOption('#set-rd-mode', 'manual');
      await page.selectOption('#set-rd-format', 'mp3');
      await page.click('#settings-form button[type=submit]');
      await H.waitFor(async () => {
        const st = await H.apiCall(page, '/api/rendrel/status');
        const s = st.data.settings;
        return s.rendrel_timeout_seconds === 300 && s.rendrel_render_mode === 'manual' && s.rendrel_format === 'mp3';
      }, 10000, 'the stored Rendrel settings');
      await page.click('#btn-settings');
      await page.waitForSelector('#settings-dialog[open] #set-rendrel');
      check(await page.$eval('#set-rd-timeout', (i) => i.value) === '5', 'the limit shows the stored 5 minutes');
      await page.click('#set-cancel');
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close();
    await program.stop();
  }
}

H.run(main);
