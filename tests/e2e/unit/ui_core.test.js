// Pure logic of the interface (ui/wrenly.js): search, filters, sorting, counts, media URLs, loops, tempo.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const Core = require(path.join(__dirname, '..', '..', '..', 'ui', 'wrenly.js'));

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
];
const ids = (rows) => rows.map((b) => b.id);

test('search: words, accents, field filters and quoted values', () => {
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
  ];
  for (const [q, want] of cases) {
    assert.deepEqual(ids(Core.filterBeats(LIB, { query: q })), want, q);
  }
});

test('views: hidden rows only in the hidden view; renders needed; versions; reviewed', () => {
  const cases = [
    ['all', ['a', 'b', 'c', 'e', 'f']],
    ['hidden', ['d']],
    ['unreviewed', ['a', 'c', 'e', 'f']],
    ['needs_render', ['b', 'c']],
    ['ready', ['a']],
    ['versions', ['b', 'c']],
  ];
  for (const [view, want] of cases) assert.deepEqual(ids(Core.filterBeats(LIB, { view })), want, view);
  assert.deepEqual(ids(Core.filterBeats(LIB, { tags: ['✅ Done'] })), ['b']);
  assert.deepEqual(ids(Core.filterBeats(LIB, { daw: 'FL Studio' })), ['a', 'c', 'f']);
});

test('a cached search text follows edits once the row is invalidated', () => {
  const b = beat('x', { name: 'Velvet' });
  assert.equal(Core.filterBeats([b], { query: 'gem' }).length, 0);
  b.tags = ['💎 Hidden gem'];
  Core.invalidate(b);
  assert.equal(Core.filterBeats([b], { query: 'gem' }).length, 1);
  assert.equal(Object.keys(b).includes('_hay'), false, 'the cache never shows up in the row data');
});

test('sorting: numbers in names, direction, stable ties', () => {
  const rows = [beat('1', { name: 'Beat 10' }), beat('2', { name: 'beat 2' }), beat('3', { name: 'Beat 1' })];
  assert.deepEqual(ids(Core.sortBeats(rows, 'name', 'asc')), ['3', '2', '1']);
  assert.deepEqual(ids(Core.sortBeats(rows, 'name', 'desc')), ['1', '2', '3']);
  // Equal ratings: newest first, then the id, whatever the direction.
  const tied = [beat('q', { rating: 2, modified: 1 }), beat('p', { rating: 2, modified: 1 }), beat('r', { rating: 2, modified: 9 })];
  assert.deepEqual(ids(Core.sortBeats(tied, 'rating', 'asc')), ['r', 'p', 'q']);
  assert.deepEqual(ids(Core.sortBeats(tied, 'rating', 'desc')), ['r', 'p', 'q']);
  assert.deepEqual(ids(Core.sortBeats(LIB, 'render', 'asc')).slice(0, 3), ['c', 'd', 'f']);
  assert.deepEqual(ids(Core.sortBeats(LIB, 'bogus', 'desc')), ['a', 'b', 'c', 'd', 'f', 'e']);
  const display = [beat('m', { name: 'zzz', display_name: 'Alpha' }), beat('n', { name: 'Beta' })];
  assert.deepEqual(ids(Core.sortBeats(display, 'name', 'asc')), ['m', 'n']);
});

test('progress leaves out hidden rows and, when asked, older duplicates', () => {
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

test('the file to play: preferred version while it exists, else the newest render', () => {
  const b = beat('p', {
    exports: [{ path: 'C:\\Beats\\A (Master).wav' }],
    other_audio: [{ path: 'C:\\Beats\\A rough.mp3' }, { path: 'c:/beats/a (master).wav' }],
    latest_export_path: 'C:\\Beats\\A (Master).wav',
  });
  assert.equal(Core.audioFiles(b).length, 2, 'the same file under two spellings is listed once');
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A (Master).wav');
  b.preferred_version_path = 'c:/beats/a rough.mp3';
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A rough.mp3');
  b.preferred_version_path = 'C:\\Beats\\deleted.wav';
  assert.equal(Core.playablePath(b), 'C:\\Beats\\A (Master).wav');
  assert.equal(Core.playablePath(beat('none', {})), '');
  assert.equal(Core.playablePath(beat('o', { other_audio: [{ path: '/x/loop.wav' }] })), '/x/loop.wav');
});

test('media URLs survive the service decoding the path twice', () => {
  for (const p of ['/music/100% Finished/a%41b.wav', 'C:\\Beats\\Night & Day #2 + more.wav', '/m/東京 ?.mp3']) {
    const url = Core.mediaUrl('/api/audio', p, 'abc');
    const q = new URLSearchParams(url.split('?')[1]);
    assert.equal(decodeURIComponent(q.get('path')), p);
    assert.equal(q.get('t'), 'abc');
  }
});

test('loops: the stored default plays through; a region becomes clamped fractions', () => {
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

test('names for markers and new versions', () => {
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

test('tempo estimate from audio', () => {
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

test('time and date formats', () => {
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
