// The Crumbs browser's pure helpers (ui/js/crumbs_notes.js): the list's query, note timing, the
// piano roll's geometry, sample pitch and the build summary.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const loaded = import(pathToFileURL(path.join(__dirname, '..', '..', '..', 'ui', 'js', 'crumbs_notes.js')).href);

test('the query keeps only the filters that say something', async () => {
  const { crumbQuery, sourcesQuery } = await loaded;
  const f = { search: ' 808 ', kind: '', category: 'kick', bpm_min: '140', never_exported: true, hidden: false, project_key: ['a', 'b'], sort: 'name', sort_dir: 'asc' };
  assert.equal(crumbQuery(f, 2, 100), 'search=808&category=kick&bpm_min=140&never_exported=1&project_key=a&project_key=b&sort=name&sort_dir=asc&page=2&page_size=100');
  assert.equal(sourcesQuery(Object.assign({ source_root: 'Drums' }, f)), 'search=808&category=kick&bpm_min=140&never_exported=1&project_key=a&project_key=b');
});

test('notes are timed at the tempo, one-shots without a gate ring, velocity 0 plays at 100', async () => {
  const { noteSchedule, loopSeconds, secondsPerTick } = await loaded;
  const p = { ppq: 96, tempo: 120, loop_ticks: 384, notes: [
    { midi: 62, position: 96, length: 48, gate: 48, velocity: 0, rack_channel: 1 },
    { midi: 60, position: 0, length: 0, gate: 0, velocity: 100, rack_channel: 0 }] };
  const s = noteSchedule(p);
  assert.deepEqual(s.map((n) => [n.time, n.dur, n.ring, n.velocity]), [[0, 0, true, 100], [0.5, 0.25, false, 100]]);
  assert.equal(loopSeconds(p), 2);
  assert.equal(secondsPerTick({ ppq: 96, tempo: null }), 60 / (120 * 96));
});

test('the piano roll spans the notes with a key of room and whole loop width', async () => {
  const { rollGeometry } = await loaded;
  const g = rollGeometry({ ppq: 96, loop_ticks: 384, notes: [
    { midi: 60, position: 0, length: 96, gate: 96, velocity: 100, rack_channel: 0 },
    { midi: 64, position: 192, length: 0, gate: 0, velocity: 100, rack_channel: 0 },
    { midi: 62, position: 336, length: 96, gate: 96, velocity: 100, rack_channel: 0 }] }, 384, 70);
  assert.equal(g.lanes, 7);
  assert.deepEqual(g.rects.map((r) => [r.x, r.y, r.w]), [[0, 50, 96], [192, 10, 24], [336, 30, 48]]);
  assert.deepEqual(rollGeometry({ notes: [] }, 10, 10).rects, []);
});

test('names, pitch of samples and how a crumb sounds', async () => {
  const { noteName, sampleRate, voiceOf } = await loaded;
  assert.deepEqual([60, 61, 0, 131].map(noteName), ['C5', 'C#5', 'C0', 'B10']);
  assert.equal(sampleRate(72, 60), 2);
  assert.equal(sampleRate(60, undefined), 1);
  assert.equal(voiceOf({ kind: 'midi', scope: 'channel', exists_on_disk: true, preview_path: '/k.wav', category: 'kick' }), 'sample');
  assert.equal(voiceOf({ kind: 'midi', scope: 'channel', exists_on_disk: false, preview_path: '/k.wav', category: 'kick' }), 'drum');
  assert.equal(voiceOf({ kind: 'midi', scope: 'pattern', category: 'melody' }), 'synth');
});

test('the build summary reads as a sentence', async () => {
  const { buildSummary, buildPercent } = await loaded;
  assert.equal(buildSummary({ enabled: true, building: true, paused: false, processed_projects: 12, total_projects: 40 }), 'Indexing 12 of 40 projects');
  assert.equal(buildSummary({ enabled: true, building: true, paused: true, processed_projects: 1200, total_projects: 4000 }), 'Paused at 1,200 of 4,000 projects');
  assert.equal(buildSummary({ enabled: true, ready: true, crumb_count: 5120, project_count: 40, unreadable_projects: 2 }), '5,120 crumbs from 40 projects (2 unreadable)');
  assert.equal(buildSummary({ enabled: false }), 'Crumbs is turned off in Settings.');
  assert.equal(buildPercent({ processed_projects: 1, total_projects: 3 }), 33);
});
