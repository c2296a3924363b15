// The rows the page holds: loading the list in pages, replacing single rows from the service's
// answers, and keeping edits that are still on their way. Pure; runs under node for the unit tests.

/** Loads the whole list in pages of one generation.
 *  fetchPage(offset, limit, generation) answers { rows, total, generation } (limit null: every row;
 *  generation null: whatever the service holds now). onPage(rows so far, total) follows the progress.
 *  When the service publishes a new list while pages are read (another generation or total), the
 *  load starts over; after `retries` such restarts it takes the whole list in one answer. */
export async function loadPages(fetchPage, opts) {
  const o = Object.assign({ first: 300, size: 2500, ahead: 3, retries: 3, onPage: () => {} }, opts || {});
  for (let attempt = 0; attempt <= o.retries; attempt++) {
    let head = await fetchPage(0, o.first, null);
    if (!head.generation && head.rows.length < head.total) {
      // The first rows of the saved list, read ahead while the service still loads it (generation 0):
      // shown at once, then asked again of the list itself (gen=0 waits for it).
      o.onPage(head.rows.slice(), head.total);
      head = await fetchPage(0, o.first, 0);
    }
    const rows = head.rows.slice();
    const { total, generation } = head;
    let moved = false;
    // Later pages are asked for before the ones before them are shown, o.ahead at a time, so the
    // service writes them (on its own threads) while the page reads and shows the earlier ones.
    const asked = [];
    let offset = rows.length;
    const askAhead = () => {
      while (asked.length < o.ahead && offset < total) {
        asked.push({ at: offset, answer: fetchPage(offset, o.size, generation) });
        offset += o.size;
      }
    };
    askAhead();
    o.onPage(rows, total);
    try {
      while (asked.length) {
        const { at, answer } = asked.shift();
        const page = await answer;
        // A page of another list, or one that does not continue the rows so far (a short page).
        if (page.generation !== generation || page.total !== total || at !== rows.length) {
          moved = true;
          break;
        }
        if (!page.rows.length) break;
        for (const r of page.rows) rows.push(r);
        askAhead();
        o.onPage(rows, total);
      }
    } finally {
      // Answers still on their way belong to a load that is given up: nothing waits for them.
      for (const late of asked) late.answer.catch(() => {});
    }
    if (!moved) return { rows, total, generation };
  }
  const all = await fetchPage(0, null, null);
  o.onPage(all.rows, all.rows.length);
  return { rows: all.rows, total: all.rows.length, generation: all.generation };
}

/** The rows of an answer: an array of rows as it is, or a table ({ keys, rows: [[values]] }, each
 *  key written once) as objects, a null reading as undefined, as a key left out would. */
export function rowsOfAnswer(data) {
  if (Array.isArray(data)) return data;
  if (!data || !Array.isArray(data.keys) || !Array.isArray(data.rows)) return [];
  return data.rows.map(rowMaker(data.keys));
}

// A table's rows are made by one function per set of keys, an object literal of every key: every
// row then has the same shape, made in one allocation. Built key by key (each row's own set of
// keys), making the rows of a 10,000-project list took several times as long and left far more for
// the garbage collector. Where functions cannot be made from text (a content policy), or for a key
// a literal would treat specially, rows are built key by key; no row field is named __proto__, and
// such a key is left out rather than set a row's prototype.
const rowMakers = new Map();
function rowMaker(keys) {
  const signature = keys.join('\u0000');
  let make = rowMakers.get(signature);
  if (!make) {
    make = literalRowMaker(keys) || ((values) => rowByKeys(keys, values));
    rowMakers.set(signature, make);
  }
  return make;
}

function literalRowMaker(keys) {
  if (!keys.every((k) => typeof k === 'string' && k !== '__proto__')) return null;
  const fields = keys.map((k, i) => JSON.stringify(k) + ': v[' + i + '] === null ? undefined : v[' + i + ']');
  try {
    return new Function('v', 'return {' + fields.join(', ') + '};');
  } catch (e) {
    return null;
  }
}

function rowByKeys(keys, values) {
  const row = {};
  for (let k = 0; k < keys.length; k++)
    if (values[k] !== null && values[k] !== undefined && keys[k] !== '__proto__') row[keys[k]] = values[k];
  return row;
}

/** A row of the list's pages with the fields the service leaves out where they follow from the
 *  others: the id (the project's path in lower case, forward slashes), the folder (the path up to its
 *  last separator) and the newest render (the first render). A field the row has is kept. */
export function completeRow(r) {
  const p = r.flp_path;
  if (p) {
    if (r.id === undefined) r.id = p.toLowerCase().replace(/\\/g, '/');
    if (r.folder === undefined) {
      const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
      if (cut >= 0) r.folder = p.slice(0, cut);
    }
  }
  if (r.latest_export_path === undefined && Array.isArray(r.exports) && r.exports.length) r.latest_export_path = r.exports[0].path;
  return r;
}

/** Lays the fields of edits still on their way over rows that came from the service before those
 *  edits were stored, so a list arriving meanwhile never undoes what the producer just did. */
export function overlayPending(rows, pending) {
  if (!pending || !pending.size) return rows;
  for (const r of rows) {
    const fields = pending.get(r.id);
    if (fields) Object.assign(r, fields);
  }
  return rows;
}

/** Edits in flight: per id, the fields sent and how many sends still carry them. */
export class PendingEdits {
  constructor() {
    this.fields = new Map();
    this.count = new Map();
  }
  get size() {
    return this.fields.size;
  }
  get(id) {
    return this.fields.get(id);
  }
  add(id, fields) {
    this.fields.set(id, Object.assign({}, this.fields.get(id), fields));
    this.count.set(id, (this.count.get(id) || 0) + 1);
  }
  /** One send of id came back (stored or refused). */
  done(id) {
    const n = (this.count.get(id) || 0) - 1;
    if (n > 0) this.count.set(id, n);
    else {
      this.count.delete(id);
      this.fields.delete(id);
    }
  }
}

/** Replaces rows of list (by id, in place) with the service's fresh copies; answers the rows that
 *  took a place. byId is updated; rows the list does not hold are left out. */
export function replaceRows(list, byId, fresh, pending) {
  const taken = [];
  if (!fresh || !fresh.length) return taken;
  const at = new Map();
  for (const r of fresh) if (byId.has(r.id)) at.set(r.id, r);
  if (!at.size) return taken;
  overlayPending([...at.values()], pending);
  for (let i = 0; i < list.length; i++) {
    const r = at.get(list[i].id);
    if (!r) continue;
    list[i] = r;
    byId.set(r.id, r);
    taken.push(r);
  }
  return taken;
}
