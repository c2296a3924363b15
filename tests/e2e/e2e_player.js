// The player in the browser: playback streams (nothing downloads the whole file first) with the
// waveform from the service's peaks, a broken render is named in a short message, play buttons
// only for a beat's own audio, "Other audio" collapsed and loaded on demand, tempo suggestions that
// never come from another project's file.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness.js');

const { step, check } = H;

function makeLibrary(dir) {
  const { roots, exportsDirs } = H.synthLibrary(dir);
  const put = (rel, bytes) => {
    const f = path.join(roots[0], rel);
    fs.mkdirSync(path.dirname(f), { recursive: true });
    if (bytes) fs.writeFileSync(f, bytes);
    return f;
  };
  const files = [];
  // A long render: a minute of audio, 10 MB.
  files.push(put('Long/Long Night.flp', H.flpBytes(120)));
  H.writeWav(put('Long/Long Night.wav'), 60, 120);
  files.push(path.join(roots[0], 'Long/Long Night.wav'));
  // A render that is no audio at all.
  files.push(put('Broken/Broken Beat.flp', H.flpBytes(100)), put('Broken/Broken Beat.wav', Buffer.from('RIFF-not-really-a-wave-file'.repeat(40))));
  // A beat whose only audio is the render of another version, which states its own tempo.
  files.push(put('Velvet/Velvet Rain.flp', H.flpBytes(0)), put('Velvet/Velvet Rain v2.flp', H.flpBytes(150)));
  H.writeWav(put('Velvet/Velvet Rain v2 150bpm.wav'), 1, 150);
  files.push(path.join(roots[0], 'Velvet/Velvet Rain v2 150bpm.wav'));
  // A beat in a folder full of unrelated samples.
  files.push(put('Crowded/Crowded Room.flp', H.flpBytes(128)));
  const sample = path.join(dir, 'sample.wav');
  H.writeWav(sample, 0.05, 120, 8000);
  for (let i = 0; i < 400; i++) files.push(put('Crowded/sample ' + String(i).padStart(3, '0') + '.wav', fs.readFileSync(sample)));
  H.backdate(files);
  return { roots, exportsDirs };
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
    // Shows the beat named name (searched by q) in the panel. The list may draw its rows anew
    // meanwhile (tempos read in the background arrive): a row that went is looked up again.
    const open = async (q, name) => {
      await H.search(page, q);
      for (let attempt = 0; ; attempt++) {
        try {
          const rows = await page.$$('#list .row:not([hidden])');
          for (const r of rows) {
            if ((await r.$eval('.nm', (e) => e.textContent)) === name) {
              await (await r.$('.c-name')).click();
              await page.waitForFunction((n) => window.Wrenly.S.byId.get(window.Wrenly.S.detailId).name === n, name, { timeout: 5000 });
              return r;
            }
          }
        } catch (e) {
          if (attempt >= 3 || !/not attached|detached/i.test(String(e && e.message))) throw e;
          continue;
        }
        throw new Error('no row ' + name);
      }
    };

    await step('a long render plays at once: streamed, its waveform from the service\'s peaks', async () => {
      await open('long night', 'Long Night');
      const requests = [];
      const onReq = (r) => { if (/\/api\/audio(_peaks)?\?/.test(r.url())) requests.push({ url: r.url(), range: r.headers().range || '' }); };
      page.on('request', onReq);
      await page.click('#list .row:not([hidden]) [data-act="play"]');
      await page.waitForFunction(() => window.Wrenly.P.playing && window.Wrenly.P.audio.currentTime > 0.2, null, { timeout: 20000 });
      await page.waitForFunction(() => window.Wrenly.P.fromPeaks && window.Wrenly.P.ws.getDecodedData(), null, { timeout: 20000 });
      page.off('request', onReq);
      const audio = requests.filter((r) => r.url.includes('/api/audio?'));
      check(requests.some((r) => r.url.includes('/api/audio_peaks?')), 'the waveform comes from the peaks route');
      check(audio.length && audio.every((r) => /^bytes=/.test(r.range)), 'the file is only read in ranges by the media element: ' + JSON.stringify(audio));
      const d = await page.evaluate(() => window.Wrenly.P.ws.getDuration());
      check(Math.abs(d - 60) < 0.5, 'the waveform spans the file: ' + d);
      await page.screenshot({ path: path.join(shots, 'player-01-streaming.png') });
      await page.focus('#list');
      await page.keyboard.press(' ');
      await page.waitForFunction(() => !window.Wrenly.P.playing, null, { timeout: 5000 });
    });

    await step('a broken render is named in a short message', async () => {
      await open('broken beat', 'Broken Beat');
      await page.click('#list .row:not([hidden]) [data-act="play"]');
      const toast = await page.waitForSelector('.toast.error', { timeout: 20000 });
      const text = (await toast.textContent()).trim();
      check(/^Can’t play “Broken Beat\.wav”/.test(text) && text.length < 110, 'a short message naming the file: ' + text);
      await page.screenshot({ path: path.join(shots, 'player-02-broken.png') });
    });

    await step('play buttons only for a beat\'s own audio; the rest sits collapsed in "Other audio"', async () => {
      const cases = [['velvet rain', 'Velvet Rain', false], ['velvet rain', 'Velvet Rain v2', true], ['crowded room', 'Crowded Room', false], ['long night', 'Long Night', true]];
      for (const [q, name, own] of cases) {
        const row = await open(q, name);
        check(!!(await row.$('[data-act="play"]')) === own, name + (own ? ' has' : ' has no') + ' play button');
        check(!!(await page.$('#detail [data-act="play"]')) === own, name + (own ? ' has' : ' has no') + ' Play in the panel');
      }
      await open('crowded room', 'Crowded Room');
      const panel = await page.evaluate(() => ({ nodes: document.querySelectorAll('#detail *').length,
        play: !!document.querySelector('#detail [data-act="play"]'), summary: document.querySelector('#other-audio summary').textContent,
        open: document.querySelector('#other-audio').open, listed: document.querySelectorAll('#other-audio li').length }));
      check(!panel.play && !panel.open && panel.listed === 0, 'nothing of the other audio is drawn until asked: ' + JSON.stringify(panel));
      check(/Other audio\s*400/.test(panel.summary), 'the section counts every file: ' + panel.summary);
      check(panel.nodes < 1500, 'the panel stays small: ' + panel.nodes + ' elements');
      await page.click('#other-audio summary');
      await page.waitForSelector('#other-audio li', { timeout: 10000 });
      const listed = await page.evaluate(() => document.querySelectorAll('#other-audio li').length);
      check(listed === 50, 'a page of 50 files at a time: ' + listed);
      await page.screenshot({ path: path.join(shots, 'player-03-other-audio.png') });
    });

    await step('tempo suggestions never come from another project\'s render', async () => {
      await open('velvet rain', 'Velvet Rain');
      const answered = page.waitForResponse((r) => r.url().includes('/api/detect_bpm_key'), { timeout: 10000 });
      await page.click('#detail [data-act="detect"]');
      const body = await (await answered).json();
      check(body.bpm !== '150', 'the service suggests nothing from the v2 render: ' + JSON.stringify(body));
      await page.waitForFunction(() => /Nothing found|Suggested/.test(document.querySelector('#detect-result').textContent), null, { timeout: 20000 });
      const text = await page.textContent('#detect-result');
      check(!/150/.test(text), 'the page suggests no 150 either: ' + text);
    });
    H.checkNoScriptErrors(page);
  } finally {
    await browser.close().catch(() => {});
    await program.stop();
  }
}

H.run(main);
