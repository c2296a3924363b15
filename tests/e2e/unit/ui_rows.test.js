// The page's rows (ui/js/rows.js): loading the list in pages of one generation, edits in flight,
// rows replaced from the service's answers.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const loaded = import(pathToFileURL(path.join(__dirname, '..', '..', '..', 'ui', 'js', 'rows.js')).href);

/** A service holding lists by generation; `publish` swaps in a new one, `after` runs once a page was served. */
function fakeService(rows, generation) {
  const s = { rows, generation, calls: [], after: null };
  s.fetchPage = async (offset, limit, gen) => {
    s.calls.push([offset, limit, gen]);
    const list = s.rows;
    const answer = { rows: list.slice(offset, limit === null ? undefined : offset + limit), total: list.length, generation: s.generation };
    if (s.after) { const f = s.after; s.after = null; f(); }
    return answer;
  };
  return s;
}
const range = (n, tag) => Array.from({ length: n }, (_, i) => ({ id: tag + i }));

test('pages of one generation add up to the whole list, with the progress on the way', async () => {
  const { loadPages } = await loaded;
  const svc = fakeService(range(9, 'a'), 4);
  const seen = [];
  const got = await loadPages(svc.fetchPage, { first: 2, size: 2, ahead: 2, onPage: (rows, total) => seen.push([rows.length, total, svc.calls.length]) });
  assert.deepEqual(got.rows.map((r) => r.id), range(9, 'a').map((r) => r.id));
  assert.equal(got.generation, 4);
  // Two pages are on their way before the ones before them are shown, and none past the end.
  assert.deepEqual(seen, [[2, 9, 3], [4, 9, 4], [6, 9, 5], [8, 9, 5], [9, 9, 5]]);
  assert.deepEqual(svc.calls, [[0, 2, null], [2, 2, 4], [4, 2, 4], [6, 2, 4], [8, 2, 4]]);
});

test('a short page or a failed one does not leave a hole in the list', async () => {
  const { loadPages } = await loaded;
  const svc = fakeService(range(6, 'a'), 1);
  const orig = svc.fetchPage;
  let once = true;
  // The page at 2 comes back one row short the first time.
  svc.fetchPage = async (offset, limit, gen) => {
    const r = await orig(offset, limit, gen);
    if (offset === 2 && limit === 2 && once) { once = false; return Object.assign({}, r, { rows: r.rows.slice(0, 1) }); }
    return r;
  };
  const got = await loadPages(svc.fetchPage, { first: 2, size: 2, ahead: 3 });
  assert.deepEqual(got.rows.map((r) => r.id), range(6, 'a').map((r) => r.id));

  const failing = fakeService(range(6, 'a'), 1);
  const ok = failing.fetchPage;
  failing.fetchPage = async (offset, limit, gen) => {
    if (offset === 2) throw new Error('gone');
    return ok(offset, limit, gen);
  };
  await assert.rejects(loadPages(failing.fetchPage, { first: 2, size: 2, ahead: 3 }), /gone/);
});

test('a list published while pages are read starts the load over', async () => {
  const { loadPages } = await loaded;
  const svc = fakeService(range(5, 'a'), 1);
  svc.after = () => { svc.rows = range(6, 'b'); svc.generation = 2; };
  const got = await loadPages(svc.fetchPage, { first: 2, size: 2 });
  assert.deepEqual(got.rows.map((r) => r.id), range(6, 'b').map((r) => r.id));
  assert.equal(got.generation, 2);
  assert.ok(!got.rows.some((r) => r.id.startsWith('a')), 'nothing of the old list is mixed in');
});

test('first rows read ahead of a list still loading are shown, then the list itself is asked for', async () => {
  const { loadPages } = await loaded;
  const svc = fakeService(range(5, 'a'), 3);
  const orig = svc.fetchPage;
  // The service's first answer: the saved list's first rows before it is published (generation 0).
  svc.fetchPage = async (offset, limit, gen) => {
    if (!svc.calls.length) { svc.calls.push([offset, limit, gen]); return { rows: range(2, 'a'), total: 5, generation: 0 }; }
    return orig(offset, limit, gen);
  };
  const seen = [];
  const got = await loadPages(svc.fetchPage, { first: 2, size: 2, onPage: (rows, total) => seen.push([rows.map((r) => r.id).join(), total]) });
  assert.deepEqual(got.rows.map((r) => r.id), range(5, 'a').map((r) => r.id));
  assert.equal(got.generation, 3);
  assert.deepEqual(seen[0], ['a0,a1', 5], 'the read-ahead rows are shown first');
  assert.deepEqual(svc.calls.slice(0, 3), [[0, 2, null], [0, 2, 0], [2, 2, 3]], 'then the head of the list itself, then its pages');
});

test('a list that keeps changing is taken whole in the end', async () => {
  const { loadPages } = await loaded;
  const svc = fakeService(range(4, 'a'), 1);
  let n = 1;
  const orig = svc.fetchPage;
  svc.fetchPage = async (...args) => { const r = await orig(...args); svc.generation = ++n; return r; };
  const got = await loadPages(svc.fetchPage, { first: 1, size: 1, retries: 2 });
  assert.equal(got.rows.length, 4);
  assert.deepEqual(svc.calls[svc.calls.length - 1], [0, null, null]);
  assert.equal(svc.calls.filter((c) => c[0] === 0).length, 4, 'three tries, then the whole list');
});

test('edits in flight are laid over rows that arrive meanwhile', async () => {
  const { PendingEdits, overlayPending } = await loaded;
  const pending = new PendingEdits();
  pending.add('x', { rating: 3 });
  pending.add('x', { rating: 4, tags: ['late night'] });
  const rows = overlayPending([{ id: 'x', rating: 1, tags: [] }, { id: 'y', rating: 2 }], pending);
  assert.deepEqual(rows, [{ id: 'x', rating: 4, tags: ['late night'] }, { id: 'y', rating: 2 }]);
  pending.done('x');
  assert.equal(pending.size, 1, 'the second send still carries its fields');
  pending.done('x');
  assert.equal(pending.size, 0);
  assert.deepEqual(overlayPending([{ id: 'x', rating: 1 }], pending), [{ id: 'x', rating: 1 }]);
});

test('rows from an answer take their places; unknown rows are left out', async () => {
  const { replaceRows, PendingEdits } = await loaded;
  const list = [{ id: 'a', v: 1 }, { id: 'b', v: 1 }, { id: 'c', v: 1 }];
  const byId = new Map(list.map((r) => [r.id, r]));
  const pending = new PendingEdits();
  pending.add('c', { v: 9 });
  const taken = replaceRows(list, byId, [{ id: 'c', v: 2 }, { id: 'zz', v: 2 }, { id: 'a', v: 2 }], pending);
  assert.deepEqual(list, [{ id: 'a', v: 2 }, { id: 'b', v: 1 }, { id: 'c', v: 9 }]);
  assert.deepEqual(taken.map((r) => r.id), ['a', 'c']);
  assert.equal(byId.get('a'), list[0]);
  assert.equal(byId.has('zz'), false);
  assert.deepEqual(replaceRows(list, byId, [], pending), []);
});

test('an answer written as a table gives the same rows as one written as objects', async () => {
  const { rowsOfAnswer } = await loaded;
  // Every field reads the same; a null reads as undefined, like a key left out.
  const sameFields = (got, want, keys) => {
    assert.equal(got.length, want.length);
    got.forEach((row, i) => { for (const k of keys) assert.deepStrictEqual(row[k], want[i][k], i + ' ' + k); });
  };
  const objects = [{ id: 'a', rating: 0, tags: [], loop: { start: 0, end: 1 } }, { id: 'b', project_bpm: 140 }];
  const keys = ['id', 'rating', 'tags', 'loop', 'project_bpm'];
  const table = { keys, rows: [['a', 0, [], { start: 0, end: 1 }, null], ['b', null, null, null, 140]] };
  sameFields(rowsOfAnswer(table), objects, keys);
  sameFields(rowsOfAnswer(table), objects, keys);  // the second time with the made function
  // Keys a literal would treat specially are still plain fields; __proto__ never sets a prototype.
  const odd = { keys: ['__proto__', 'a"b', 'x\\y', '1'], rows: [[{ polluted: true }, 1, 2, 3]] };
  const [row] = rowsOfAnswer(odd);
  assert.deepStrictEqual([row['a"b'], row['x\\y'], row['1']], [1, 2, 3]);
  assert.equal(Object.getPrototypeOf(row), Object.prototype);
  assert.equal({}.polluted, undefined);
  assert.equal(rowsOfAnswer(objects), objects, 'objects are taken as they are');
  for (const bad of [null, {}, { keys: [] }, 'x']) assert.deepEqual(rowsOfAnswer(bad), []);
});

test('fields the list pages leave out are rebuilt from the row, and fields the row has are kept', async () => {
  const { completeRow } = await loaded;
  const cases = [
    [{ flp_path: '/home/Beats/Night Shift.flp', exports: [{ path: '/home/Exports/Night Shift.wav' }] },
      { id: '/home/beats/night shift.flp', folder: '/home/Beats', latest_export_path: '/home/Exports/Night Shift.wav' }],
    [{ flp_path: 'C:\\Users\\Me\\Beats\\Dark.flp', exports: [] },
      { id: 'c:/users/me/beats/dark.flp', folder: 'C:\\Users\\Me\\Beats', latest_export_path: undefined }],
    [{ flp_path: '/Beats/Été.flp', id: '/beats/été.flp', folder: '/elsewhere', latest_export_path: '', exports: [{ path: '/x.wav' }] },
      { id: '/beats/été.flp', folder: '/elsewhere', latest_export_path: '' }],
    [{ flp_path: '', id: 'audio:/x.wav', folder: '/x', exports: [{ path: '/x.wav' }] },
      { id: 'audio:/x.wav', folder: '/x', latest_export_path: '/x.wav' }],
  ];
  for (const [row, want] of cases) {
    const got = completeRow(row);
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], row.flp_path + ' ' + k);
  }
});
