// Whole renders from the render queue panel, on the program whose render queue runs the stand-in
// FL Studio (a host that answers "Windows" with this machine's processes): the question before the
// producer's open FL Studio is closed, a job's live progress, the history newest first with its error
// and hint, cancelling a hung render, and each row's render status following the jobs.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const H = require('./harness.js');

const { step, check } = H;

// Each beat is a project in a folder of its own, with what the stand-in does when it renders it.
const BEATS = {
  'Quick Beat': 'seconds=2\n',
  'Slow Beat': 'slow=4\nseconds=2\n',
  'Broken Beat': 'write=none\nexit=1\n',
  'Stuck Beat': 'write=none\nhang=1\nchild=1\n',
  'Batch One': 'slow=6\nseconds=2\n',
  'Batch Two': 'seconds=2\n',
};

function makeLibrary(tmp) {
  const root = path.join(tmp, 'Beats');
  for (const [name, scenario] of Object.entries(BEATS)) {
    const dir = path.join(root, name);
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name + '.flp'), H.flpBytes(140));
    fs.writeFileSync(path.join(dir, 'scenario.txt'), scenario);
  }
  return root;
}

// The stand-in installed as fl64.exe in a folder of its own, as the host finds it.
function installStandIn(tmp) {
  const dir = path.join(tmp, 'FL Studio');
  fs.mkdirSync(dir, { recursive: true });
  const exe = path.join(dir, 'fl64.exe');
  fs.copyFileSync(path.join(H.args.build, 'tests', 'support', 'fl_stand_in'), exe);
  fs.chmodSync(exe, 0o755);
  return exe;
}

// The producer's own FL Studio, open with their work: it never exits by itself.
function openProducerFl(tmp, exe) {
  const dir = path.join(tmp, 'producer');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'scenario.txt'), 'write=none\nhang=1\n');
  return spawn(exe, [], { cwd: dir, stdio: 'ignore' });
}

function alive(pid) {
  try {
    const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch (e) { return false; }
}

// The pids of every start of the stand-in so far: the render and the child it started.
function standInPids(exe) {
  const log = path.join(path.dirname(exe), 'calls.log');
  if (!fs.existsSync(log)) return [];
  return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).flatMap((line) => {
    const m = line.match(/^pid (\d+) child (\d+)/);
    return m ? [Number(m[1]), Number(m[2])].filter((p) => p) : [];
  });
}

async function main(tmp) {
  const root = makeLibrary(tmp);
  const exe = installStandIn(tmp);
  const home = path.join(tmp, 'config');
  H.writeConfig(home, { beats_root: root });
  const program = await H.startProgram(home, {
    program: 'wrenly_with_stand_in',
    env: { WRENLY_TEST_FL_STUDIO: exe, WRENLY_TEST_PROCESS_ROOT: String(process.pid) },
  });
  const browser = await H.launchBrowser();
  let producer = null;
  try {
    const page = await H.newPage(browser);
    await H.openLibrary(page, program.base);
    await H.quiet(page);
    const beatId = (name) => page.evaluate((n) => window.Wrenly.S.filtered.find((b) => b.name === n).id, name);
    const pillOf = async (name) => {
      await H.search(page, name);
      return page.textContent('#list .row:not([hidden]) .c-render');
    };
    const openPanelOn = async (name) => {
      const id = await beatId(name);
      await page.evaluate((i) => { window.Wrenly.S.selected.clear(); window.Wrenly.S.cursorId = i; }, id);
      if (!(await page.$('#rendrel-dialog[open]'))) await page.click('#btn-rendrel');
      await page.waitForSelector('#rendrel-dialog[open] #rd-queue-btn:not([disabled])');
    };
    const historyItems = () => page.$$eval('#rd-history li', (li) => li.map((l) => l.textContent));
    const waitHistory = (n, what) => H.waitFor(async () => (await historyItems()).length >= n && !(await page.$('#rd-current')), 30000, what);

    await step('the panel names the FL Studio it found', async () => {
      await page.click('#btn-rendrel');
      await page.waitForSelector('#rendrel-dialog[open] #rd-fl');
      check((await page.textContent('#rd-fl')).includes(exe), 'FL Studio line names the program');
      await page.click('#rd-close');
    });

    await step('with FL Studio open the producer is asked first; agreeing closes it and the beat renders', async () => {
      producer = openProducerFl(tmp, exe);
      await H.waitFor(async () => (await H.apiCall(page, '/api/rendrel/status')).data.fl_studio_running, 10000, 'FL Studio seen open');
      await openPanelOn('Quick Beat');
      await page.click('#rd-queue-btn');
      await page.waitForSelector('#form-dialog[open]');
      check((await page.textContent('#form-title')).includes('Close FL Studio?'), 'the question is asked');
      check((await H.apiCall(page, '/api/rendrel/status')).data.queue_count === 0, 'nothing queued before the answer');
      await page.click('#form-dialog button[value="ok"]');
      await H.waitFor(async () => !alive(producer.pid), 15000, "the producer's FL Studio to close");
      await waitHistory(1, 'the first render');
      const [first] = await historyItems();
      check(first.includes('Done') && first.includes('Quick Beat.flp'), 'history: ' + first);
      check(fs.readdirSync(path.join(root, 'Quick Beat')).some((f) => /^Quick Beat.*\.wav$/.test(f)), 'the render beside the project');
      await page.click('#rd-close');
      await H.waitFor(async () => (await pillOf('Quick Beat')).includes('Up to date'), 15000, 'the row shows its render');
    });

    await step('a running job shows its stage and progress live', async () => {
      await H.search(page, '');
      await openPanelOn('Slow Beat');
      await page.click('#rd-queue-btn');
      await page.waitForSelector('#rd-current', { timeout: 10000 });
      check((await page.textContent('#rd-current')).includes('Slow Beat.flp'), 'the running beat is named');
      check((await page.textContent('#rd-stage')).trim().length > 0, 'a stage is shown');
      check(await page.$('#rd-current [role=progressbar]'), 'a progress bar');
      await waitHistory(2, 'the slow render');
      check((await historyItems())[0].includes('Slow Beat.flp'), 'the newest job comes first');
    });

    await step('a failed render is in the history with its error and hint, and on its row', async () => {
      await openPanelOn('Broken Beat');
      await page.click('#rd-queue-btn');
      await waitHistory(3, 'the failed render');
      const newest = await page.$('#rd-history li');
      check((await newest.textContent()).includes('Failed'), 'marked failed');
      check((await newest.$('.rd-error')) && (await newest.$('.rd-hint')), 'error and hint shown');
      await page.click('#rd-close');
      await H.waitFor(async () => (await pillOf('Broken Beat')).includes('Render failed'), 15000, 'the row shows the failure');
    });

    await step('a selection queues as one batch, waits in the queue, and "Cancel all" empties it', async () => {
      await H.search(page, '');
      const ids = [await beatId('Batch One'), await beatId('Batch Two')];
      await page.evaluate((list) => { const S = window.Wrenly.S; S.selected = new Set(list); S.cursorId = list[0]; }, ids);
      await page.click('#btn-rendrel');
      await page.waitForSelector('#rendrel-dialog[open] #rd-queue-btn:not([disabled])');
      check((await page.textContent('#rd-queue-btn')).includes('2 beats'), 'both beats to render');
      await page.click('#rd-queue-btn');
      await page.waitForSelector('#rd-current', { timeout: 10000 });
      await page.waitForSelector('#rd-queue li', { timeout: 5000 });
      check((await page.textContent('#rd-queue')).includes('Batch Two.flp'), 'the second beat waits in the queue');
      await page.click('#rd-cancel-all');
      await waitHistory(4, 'the cancelled batch');
      check((await historyItems())[0].includes('Cancelled'), 'the running job is cancelled');
      const st = (await H.apiCall(page, '/api/rendrel/status')).data;
      check(st.queue_count === 0 && st.current === null, 'nothing left to render');
      await page.evaluate(() => window.Wrenly.S.selected.clear());
      await page.click('#rd-close');
    });

    await step('cancelling a hung render ends every process it started', async () => {
      await H.search(page, '');
      const before = standInPids(exe).length;
      await openPanelOn('Stuck Beat');
      await page.click('#rd-queue-btn');
      await page.waitForSelector('#rd-current', { timeout: 10000 });
      await H.waitFor(async () => standInPids(exe).length > before, 10000, 'the stand-in to start');
      const pids = standInPids(exe).slice(before);
      check(pids.length === 2 && pids.every(alive), 'the render and its child run: ' + pids);
      await page.click('#rd-current [data-cancel]');
      await waitHistory(5, 'the cancelled render');
      check((await historyItems())[0].includes('Cancelled'), 'marked cancelled');
      await H.waitFor(async () => !pids.some(alive), 10000, 'every process of the render to end');
      await page.click('#rd-close');
    });
    H.checkNoScriptErrors(page);
  } finally {
    if (producer && alive(producer.pid)) producer.kill('SIGKILL');
    await browser.close();
    await program.stop();
  }
}

H.run(main);
