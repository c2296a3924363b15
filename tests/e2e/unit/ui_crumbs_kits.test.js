// Pure logic of kits and crumb downloads in the Crumbs browser (ui/js/crumbs_kits_core.js).
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const loaded = import(pathToFileURL(path.join(__dirname, '..', '..', '..', 'ui', 'js', 'crumbs_kits_core.js')).href);

const lead = { id: 7, kind: 'midi', name: 'Lead', project_key: 'd:/beats/song.flp', pattern_iid: 3, scope: 'channel', rack_channel: 2, resolved_path: null, category: 'melody' };
const beat = { id: 8, kind: 'midi', name: 'Beat', project_key: 'd:/beats/song.flp', pattern_iid: 1, scope: 'pattern', rack_channel: 0 };
const kick = { id: 9, kind: 'sample', name: 'Kick.wav', project_key: 'd:/beats/song.flp', rack_channel: 1, resolved_path: 'D:/Samples/Kick.wav' };

test('identities keep only the fields of their kind', async () => {
  const K = await loaded;
  assert.deepEqual(K.identityOf(lead), { project_key: 'd:/beats/song.flp', kind: 'midi', pattern_iid: 3, scope: 'channel', rack_channel: 2, resolved_path: null });
  assert.equal(K.identityOf(beat).rack_channel, null);
  assert.deepEqual(K.identityOf(kick), { project_key: 'd:/beats/song.flp', kind: 'sample', pattern_iid: null, scope: null, rack_channel: null, resolved_path: 'D:/Samples/Kick.wav' });
  assert.notEqual(K.identityKey(lead), K.identityKey(beat));
});

test('kit edits answer new states and leave the old one alone', async () => {
  const K = await loaded;
  const start = { active_kit_id: 'kit-default', kits: [{ id: 'kit-default', name: 'My kit', items: [] }] };
  const { state, added } = K.addToKit(start, 'kit-default', [lead, kick, { ...lead, id: 70 }]);
  assert.equal(added, 2, 'the same crumb twice is one item');
  assert.equal(start.kits[0].items.length, 0);
  assert.equal(K.addToKit(state, 'kit-default', [lead]).added, 0);
  const removed = K.removeFromKit(state, 'kit-default', lead);
  assert.deepEqual(removed.kits[0].items.map((i) => i.kind), ['sample']);
  let s = K.newKit(state, 'My kit!');
  s = K.newKit(s, 'My kit!');
  assert.deepEqual(s.kits.map((k) => k.id), ['kit-default', 'My-kit', 'My-kit-2']);
  assert.equal(s.active_kit_id, 'My-kit-2');
  s = K.renameKit(s, 'My-kit', '  Drums ');
  assert.equal(K.kitById(s, 'My-kit').name, 'Drums');
  assert.equal(K.renameKit(s, 'My-kit', '   ').kits[1].name, 'Drums', 'a blank name keeps the old one');
  s = K.deleteKit(s, 'My-kit-2');
  assert.equal(s.active_kit_id, 'kit-default');
});

test('download names and the drag-out payload', async () => {
  const K = await loaded;
  const cases = [
    [{ kind: 'sample', name: 'Kick final.2' }, 'Kick final.2'],
    [{ kind: 'sample', name: 'Kick', resolved_path: 'D:/s/Kick.aif' }, 'Kick.aif'],
    [{ kind: 'sample', name: 'Kick', resolved_path: 'D:/s/Kick' }, 'Kick.wav'],
    [{ kind: 'midi', name: 'Bass: take 2?' }, 'Bass take 2.mid'],
    [{ kind: 'midi', name: '' }, 'crumb.mid'],
  ];
  for (const [crumb, name] of cases) assert.equal(K.downloadName(crumb), name);
  assert.equal(K.dragPayload(lead, 'http://127.0.0.1:5420', 'tok'), 'audio/midi:Lead.mid:http://127.0.0.1:5420/api/crumbs/file?id=7&t=tok');
});

test('export messages', async () => {
  const K = await loaded;
  assert.equal(K.exportMessage({ file_count: 1, output_path: '/x/Pack', skipped: [] }), 'Exported 1 file to /x/Pack');
  assert.equal(K.exportMessage({ file_count: 3, output_path: '/x/Pack', skipped: [{}], fl_browser: { registered: false, export_dir: '/x' } }),
    "Exported 3 files to /x/Pack (1 skipped). Add /x to FL Studio's browser to find it there.");
});
