// Pure logic of the interface (ui/js/core.js and ui/js/audio_core.js): search, filters, sorting,
// counts, the beat's own audio, media URLs, loops, tempo.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const load = (name) => import(pathToFileURL(path.join(__dirname, '..', '..', '..', 'ui', 'js', name)).href);
// The page's modules are ES modules; every test waits for them.
const modules = Promise.all([load('core.js'), load('audio_core.js')]).then(([core, audio]) => Object.assign({}, core, audio));
let Core;
const loaded = modules.then((m) => { Core = m; });

function beat(id, fields) {
  return Object.assign({ id, name: id, tags: [], genre: [], rating: 0, modified: 0, render_state: 'missing', hidden: false }, fields);
}

const LIB = [
  beat('a', { name: 'Corazón 140 Gm', tags: ['🔥 Must finish'], bpm: '140', rating: 5, modified: 300, render_state: 'up_to_date', ready_to_send: true, daw_type: 'FL Studio', rel_folder: 'Projects/2024' }),
  beat('b', { name: 'Night Shift v2', tags: ['✅ Done'], bpm: '140.0', rating: 3, modified: 200, render_state: 'outdated', version_count: 2, version_rank: 1, daw_type: 'Ableton' }),
  beat('c', { name: 'Night Shift', notes: 'needs a bridge', rating: 1, modified: 100, version_count: 2, version_rank: 2, daw_type: 'FL Studio' }),
  beat('d', { name: 'Untitled 10', hidden: true, modified: 50, daw_type: 'FL Studio' }),
  beat('e', { name: 'loop 3', audio_only: true, render_state: 'up_to_date', modified: 10, daw_type: 'Audio Only', bounce_status: '' }),
  beat('f', { name: 'Untitled 2', modified: 50, bounce_status: 'rendering', daw_type: 'FL Studio' }),
  beat('g', { name: 'ÆTHER Œuvre', notes: 'ﬁre at the Straße, Cœur', modified: 5, daw_type: 'FL Studio' }),
];
const ids = (rows) => rows.map((b) => b.id);

test('search: words, accents, field filters and quoted values', async () => {
  await loaded;
  const cases = [
    ['corazon', ['a']],
    ['CORAZÓN gm', ['a']],
    ['night', ['b', 'c']],
    ['night bridge', ['c']],
    ['tag:"must finish"', ['a']],
    ['tag:done night', ['b']],
    ['bpm:140', ['a', 'b']],
    ['bpm:141', []],
    ['rating:3', ['a', 'b']],
    ['daw:ableton', ['b']],
    ['folder:2024', ['a']],
    ['"night shift v2"', ['b']],
    ['http://x', []],
    // Letters that decompose into nothing plain are spelled out, as the scan folds names.
    ['aether', ['g']],
    ['AETHER straße', ['g']],
    ['coeur', ['g']],
    ['fire', ['g']],
    ['strasse', ['g']],
  ];
  for (const [q, want] of cases) {
    assert.deepEqual(ids(Core.filterBeats(LIB, { query: q })), want, q);
  }
});

test('views: hidden rows only in the hidden view; renders needed; versions; reviewed', async () => {
  await loaded;
  const cases = [
    ['all', ['a', 'b', 'c', 'e', 'f', 'g']],
    ['hidden', ['d']],
    ['unreviewed', ['a', 'c', 'e', 'f', 'g']],
    ['needs_render', ['b', 'c', 'g']],
    ['ready', ['a']],
    ['versions', ['b', 'c']],
  ];
  for (const [view, want] of cases) assert.deepEqual(ids(Core.filterBeats(LIB, { view })), want, view);
  assert.deepEqual(ids(Core.filterBeats(LIB, { tags: ['✅ Done'] })), ['b']);
  assert.deepEqual(ids(Core.filterBeats(LIB, { daw: 'FL Studio' })), ['a', 'c', 'f', 'g']);
});

test('a cached search text follows edits once the row is invalidated', async () => {
  await loaded;
  const b = beat('x', { name: 'Velvet' });
  assert.equal(Core.filterBeats([b], { query: 'gem' }).length, 0);
  b.tags = ['💎 Hidden gem'];
  Core.invalidate(b);
  assert.equal(Core.filterBeats([b], { query: 'gem' }).length, 1);
  assert.equal(Object.keys(b).includes('_hay'), false, 'the cache never shows up in the row data');
});

test('sorting: numbers in names, direction, stable ties', async () => {
  await loaded;
  const rows = [beat('1', { name: 'Beat 10' }), beat('2', { name: 'beat 2' }), beat('3', { name: 'Beat 1' })];
  assert.deepEqual(ids(Core.sortBeats(rows, 'name', 'asc')), ['3', '2', '1']);
  assert.deepEqual(ids(Core.sortBeats(rows, 'name', 'desc')), ['1', '2', '3']);
  // Equal ratings: newest first, then the id, whatever the direction.
  const tied = [beat('q', { rating: 2, modified: 1 }), beat('p', { rating: 2, modified: 1 }), beat('r', { rating: 2, modified: 9 })];
  assert.deepEqual(ids(Core.sortBeats(tied, 'rating', 'asc')), ['r', 'p', 'q']);
  assert.deepEqual(ids(Core.sortBeats(tied, 'rating', 'desc')), ['r', 'p', 'q']);
  assert.deepEqual(ids(Core.sortBeats(LIB, 'render', 'asc')).slice(0, 3), ['c', 'd', 'f']);
  assert.deepEqual(ids(Core.sortBeats(LIB, 'bogus', 'desc')), ['a', 'b', 'c', 'd', 'f', 'e', 'g']);
  const display = [beat('m', { name: 'zzz', display_name: 'Alpha' }), beat('n', { name: 'Beta' })];
  assert.deepEqual(ids(Core.sortBeats(display, 'name', 'asc')), ['m', 'n']);
});

test('progress leaves out hidden rows and, when asked, older duplicates', async () => {
  await loaded;
  const rows = [
    beat('1', { reviewed: true, is_duplicate: true, duplicate_rank: 1 }),
    beat('2', { is_duplicate: true, duplicate_rank: 2 }),
    beat('3', { tags: ['✅ Done'] }),
    beat('4', { hidden: true, reviewed: true }),
    beat('5', {}),
  ];
  assert.deepEqual(Core.progress(rows, true), { total: 3, reviewed: 2, percent: 67 });
  assert.deepEqual(Core.progress(rows, false), { total: 4, reviewed: 2, percent: 50 });
  assert.deepEqual(Core.progress([], true), { total: 0, reviewed: 0, percent: 0 });
});

test('the play button plays the beat\'s own audio only', async () => {
  await loaded;
  const b = beat('p', {
    exports: [{ path: 'C:\\Beats\\A (Master).wav', source_type: 'local' }],
    other_audio: [{ path: 'C:\\Beats\\A rough.mp3', source_type: 'local', match_label: 'different version render' },
      { path: 'c:/beats/a (master).wav' }, { path: 'D:\\Links\\take 2.wav', source_type: 'manual' }],
    latest_export_path: 'C:\\Beats\\A (Master).wav',
  });
  assert.equal(Core.audioFiles(b).length, 3, 'the same file under two spellings is listed once');
  assert.deepEqual(Core.ownAudio(b).map((e) => e.path), ['C:\\Beats\\A (Master).wav', 'D:\\Links\\take 2.wav']);
  assert.deepEqual(Core.otherAudio(b).map((e) => e.path), ['C:\\Beats\\A rough.mp3']);
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A (Master).wav');
  // A preferred version counts as the beat's own while the row lists it.
  b.preferred_version_path = 'c:/beats/a rough.mp3';
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A rough.mp3');
  assert.deepEqual(Core.otherAudio(b), []);
  b.preferred_version_path = 'C:\\Beats\\deleted.wav';
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A (Master).wav');

  const cases = [
    ['nothing', {}, ''],
    ['only a loose candidate', { other_audio: [{ path: '/x/loop.wav', source_type: 'export_folder' }] }, ''],
    ['a render of another version', { other_audio: [{ path: '/x/Night v2.wav', source_type: 'local', match_label: 'different version render' }] }, ''],
    ['a file linked by hand', { other_audio: [{ path: '/x/linked.wav', source_type: 'manual' }] }, '/x/linked.wav'],
    ['a Rendrel render', { other_audio: [{ path: '/x/r.mp3', source_type: 'rendrel' }] }, '/x/r.mp3'],
    ['a possible render is still the primary one', { render_possible: true, exports: [{ path: '/x/maybe.wav' }] }, '/x/maybe.wav'],
  ];
  for (const [what, fields, want] of cases) assert.equal(Core.playablePath(beat('q', fields)), want, what);
});

test('tempo: the stored value wins over the project\'s; filters and sorts follow it', async () => {
  await loaded;
  const rows = [beat('s', { bpm: '96', project_bpm: 140 }), beat('p', { project_bpm: 140 }), beat('n', {}), beat('x', { bpm: 'fast', project_bpm: 128 })];
  assert.deepEqual(rows.map(Core.effectiveBpm), [96, 140, 0, 128]);
  assert.deepEqual(ids(Core.filterBeats(rows, { query: 'bpm:140' })), ['p']);
  assert.deepEqual(ids(Core.filterBeats(rows, { query: 'bpm:96' })), ['s']);
  assert.deepEqual(ids(Core.sortBeats(rows, 'bpm', 'desc')), ['p', 'x', 's', 'n']);
  assert.equal(Core.formatBpm(92.5), '92.5');
  assert.equal(Core.formatBpm(0), '');
});

test('a file that cannot be played is named in a short message', async () => {
  await loaded;
  const cases = [[4, /^Can’t play “Night Shift\.wav”: the file is damaged or not in a format/], [2, /could not be read/], [undefined, /^Can’t play “Night Shift\.wav”\.$/]];
  for (const [code, rx] of cases) {
    const text = Core.playbackProblem('C:\\Beats\\Night Shift.wav', code);
    assert.match(text, rx);
    assert.ok(text.length < 110, text);
  }
});

test('media URLs survive the service decoding the path twice', async () => {
  await loaded;
  for (const p of ['/music/100% Finished/a%41b.wav', 'C:\\Beats\\Night & Day #2 + more.wav', '/m/東京 ?.mp3']) {
    const url = Core.mediaUrl('/api/audio', p, 'abc');
    const q = new URLSearchParams(url.split('?')[1]);
    assert.equal(decodeURIComponent(q.get('path')), p);
    assert.equal(q.get('t'), 'abc');
  }
});

test('loops: the stored default plays through; a region becomes clamped fractions', async () => {
  await loaded;
  assert.equal(Core.loopActive({ start: 0, end: 1, enabled: true }), false);
  assert.equal(Core.loopActive({ start: 0.2, end: 0.5, enabled: true }), true);
  assert.equal(Core.loopActive({ start: 0.2, end: 0.5, enabled: false }), false);
  assert.equal(Core.loopActive(null), false);
  assert.deepEqual(Core.loopFromSeconds(30, 10, 100, true), { start: 0.1, end: 0.3, enabled: true });
  assert.deepEqual(Core.loopFromSeconds(-5, 250, 100, false), { start: 0, end: 1, enabled: false });
  assert.deepEqual(Core.loopFromSeconds(50, 50, 100, true), { start: 0.5, end: 0.5025, enabled: true });
  assert.deepEqual(Core.loopFromSeconds(100, 100, 100, true), { start: 0.9975, end: 1, enabled: true });
  assert.deepEqual(Core.loopFromSeconds(1, 2, 0, true), { start: 0, end: 1, enabled: true });
});

test('names for markers and new versions', async () => {
  await loaded;
  assert.equal(Core.nextMarkerNote([]), 'Marker 1');
  assert.equal(Core.nextMarkerNote([{ note: 'Marker 1' }, { note: 'Drop' }]), 'Marker 2');
  const cases = [['Night Shift', 'Night Shift v2'], ['Night Shift v2', 'Night Shift v3'], ['Night Shift_v9', 'Night Shift_v10'],
    ['Tape V3', 'Tape V4'], ['', 'New version'], ['140 Gm', '140 Gm v2']];
  for (const [i, o] of cases) assert.equal(Core.nextVersionName(i), o, i);
});

function clicks(bpm, seconds, sr) {
  const out = new Float32Array(Math.round(seconds * sr));
  const period = (60 / bpm) * sr;
  for (let k = 0; k * period < out.length; k++) {
    const at = Math.round(k * period);
    for (let i = 0; i < 400 && at + i < out.length; i++) out[at + i] = Math.sin(i / 3) * Math.exp(-i / 80) * (k % 4 === 0 ? 1 : 0.6);
  }
  return out;
}

test('tempo estimate from audio', async () => {
  await loaded;
  const sr = 22050;
  for (const bpm of [92, 120, 140, 174]) {
    const got = Core.estimateBpm(clicks(bpm, 12, sr), sr);
    assert.ok(Math.abs(got - bpm) <= 1, bpm + ' BPM estimated as ' + got);
  }
  // 60 BPM is folded into the usual range.
  assert.ok(Math.abs(Core.estimateBpm(clicks(60, 12, sr), sr) - 120) <= 1);
  assert.equal(Core.estimateBpm(new Float32Array(sr * 10), sr), 0, 'silence has no tempo');
  assert.equal(Core.estimateBpm(clicks(120, 1, sr), sr), 0, 'too short to tell');
});

test('time and date formats', async () => {
  await loaded;
  assert.equal(Core.formatTime(0), '0:00');
  assert.equal(Core.formatTime(65.9), '1:05');
  assert.equal(Core.formatTime(3725), '1:02:05');
  assert.equal(Core.formatTime(NaN), '0:00');
  assert.equal(Core.formatDate(0), '');
  assert.match(Core.formatDate(1718000000), /^\d\d [A-Z][a-z]{2} 2024$/);
  const now = Date.parse('2025-01-01T12:00:00Z');
  assert.equal(Core.formatAgo('2025-01-01T11:59:30Z', now), 'just now');
  assert.equal(Core.formatAgo('2025-01-01T11:30:00Z', now), '30 min ago');
  assert.equal(Core.formatAgo('2024-12-29T12:00:00Z', now), '3 days ago');
  assert.equal(Core.formatAgo('garbage', now), '');
});
