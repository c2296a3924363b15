// The list logic: search, filters, sorting, counts and formats. Pure functions on rows, no page;
// runs under node for the unit tests.

export const DONE_TAG = '✅ Done';

export const VIEWS = [
  { id: 'all', label: 'All beats' },
  { id: 'unreviewed', label: 'Unreviewed' },
  { id: 'needs_render', label: 'Needs render' },
  { id: 'ready', label: 'Ready to send' },
  { id: 'versions', label: 'Duplicates & versions' },
  { id: 'hidden', label: 'Hidden' },
];

const RENDER_ORDER = { missing: 0, outdated: 1, up_to_date: 2 };

// Letters that neither decomposition nor lower-casing turn into plain ones.
const LETTER_FOLDS = { æ: 'ae', œ: 'oe', ß: 'ss', ø: 'o', đ: 'd', ł: 'l', ħ: 'h', ı: 'i', þ: 'th', ð: 'd' };
const FOLD_RX = /[æœßøđłħıþð]/g;
const MARKS_RX = /\p{Mn}/gu;

/** Search form of a text: decomposed (NFKD, so "ﬁ" is "fi"), without accents, fully lower-cased,
 *  with Æ, Œ, ß and a few other letters spelled out: "ÆTHER" is found by "aether". */
export function fold(text) {
  return String(text == null ? '' : text)
    .normalize('NFKD')
    .replace(MARKS_RX, '')
    .toLowerCase()
    .replace(FOLD_RX, (c) => LETTER_FOLDS[c]);
}

export function displayName(b) {
  const d = b && typeof b.display_name === 'string' ? b.display_name.trim() : '';
  return d || (b && b.name) || '';
}

export function asList(v) {
  return Array.isArray(v) ? v : [];
}

/** Reviewed by the switch or by the Done tag, as the service counts it. */
export function isReviewed(b) {
  return !!(b.reviewed || asList(b.tags).includes(DONE_TAG));
}

/** The tempo to show: the one the producer stored, else the one the FL Studio project states. */
export function effectiveBpm(b) {
  const stored = parseFloat(b.bpm);
  if (!Number.isNaN(stored) && stored > 0) return stored;
  const project = Number(b.project_bpm);
  return project > 0 ? project : 0;
}

function hidden(b, name, value) {
  Object.defineProperty(b, name, { value, writable: true, configurable: true, enumerable: false });
}

/** The searchable text of a row, cached on the row until an edit clears it. */
export function haystack(b) {
  if (b._hay === undefined) {
    const parts = [displayName(b), b.name, b.rel_folder, b.folder, b.daw_type, b.bpm, b.key, b.notes, b.version_note, b.next_action];
    for (const list of [b.tags, b.genre, b.artists]) for (const t of asList(list)) parts.push(t);
    hidden(b, '_hay', fold(parts.filter(Boolean).join(' \u0001 ')));
  }
  return b._hay;
}

/** Drops the cached search text and sort keys of a row after it changed. */
export function invalidate(b) {
  if (!b) return;
  if (Object.prototype.hasOwnProperty.call(b, '_hay')) b._hay = undefined;
  if (Object.prototype.hasOwnProperty.call(b, '_keys')) b._keys = undefined;
}

/** A text sort key: folded, with numbers padded so that "Beat 2" sorts before "Beat 10" by plain comparison. */
export function textKey(text) {
  return fold(text).trim().replace(/\d+/g, (d) => d.replace(/^0+(?=\d)/, '').padStart(12, '0'));
}

function sortKey(b, field) {
  if (b._keys === undefined) hidden(b, '_keys', {});
  let k = b._keys[field];
  if (k === undefined) {
    const src = field === 'name' ? displayName(b) : field === 'folder' ? b.rel_folder || b.folder : field === 'daw' ? b.daw_type : b.next_action;
    k = b._keys[field] = textKey(src || '');
  }
  return k;
}

/** Splits a search text into free words and field filters such as tag:gem, bpm:140, rating:4, daw:ableton.
 *  Double quotes keep words together: tag:"must finish". */
export function parseQuery(text) {
  const q = { words: [], tag: [], genre: [], daw: [], bpm: [], key: [], folder: [], rating: null };
  const rx = /(\w+):"([^"]*)"|(\w+):(\S+)|"([^"]*)"|(\S+)/g;
  let m;
  const s = String(text || '');
  while ((m = rx.exec(s))) {
    const field = (m[1] || m[3] || '').toLowerCase();
    const value = m[1] ? m[2] : m[3] ? m[4] : m[5] !== undefined ? m[5] : m[6];
    if (field === 'rating' || field === 'stars') {
      const n = parseInt(value, 10);
      if (!Number.isNaN(n)) q.rating = Math.max(0, Math.min(5, n));
    } else if (field && Object.prototype.hasOwnProperty.call(q, field) && field !== 'words') {
      if (value) q[field].push(fold(value));
    } else {
      const w = fold(field ? field + ':' + value : value).trim();
      if (w) q.words.push(w);
    }
  }
  return q;
}

function anyContains(list, needle) {
  for (const v of asList(list)) if (fold(v).includes(needle)) return true;
  return false;
}

export function matchesQuery(b, q) {
  if (q.words.length) {
    const h = haystack(b);
    for (const w of q.words) if (!h.includes(w)) return false;
  }
  for (const t of q.tag) if (!anyContains(b.tags, t)) return false;
  for (const g of q.genre) if (!anyContains(b.genre, g)) return false;
  for (const d of q.daw) if (!fold(b.daw_type).includes(d)) return false;
  for (const k of q.key) if (!fold(b.key).includes(k)) return false;
  for (const f of q.folder) if (!fold(b.rel_folder || b.folder).includes(f)) return false;
  for (const v of q.bpm) {
    const want = parseFloat(v);
    const have = effectiveBpm(b);
    if (Number.isNaN(want) || !have || Math.abs(want - have) > 0.5) return false;
  }
  if (q.rating !== null && (Number(b.rating) || 0) < q.rating) return false;
  return true;
}

export function needsRender(b) {
  if (b.audio_only) return false;
  const st = String(b.bounce_status || '');
  if (st === 'queued' || st === 'rendering') return false;
  // A render that only possibly belongs to the beat waits for the producer to confirm it.
  return b.render_state === 'missing' || b.render_state === 'outdated' || !!b.render_possible || st === 'failed' || st === 'outdated';
}

/** Whether a row belongs to a sidebar view. Hidden rows show in the Hidden view only. */
export function inView(b, view) {
  if (view === 'hidden') return !!b.hidden;
  if (b.hidden) return false;
  switch (view) {
    case 'unreviewed': return !isReviewed(b);
    case 'needs_render': return needsRender(b);
    case 'ready': return !!b.ready_to_send;
    case 'versions': return !!b.is_duplicate || (Number(b.version_count) || 1) > 1;
    default: return true;
  }
}

/** Rows that pass the view, the search text, the tag and genre chips (all must match) and the DAW. */
export function filterBeats(beats, opts) {
  const o = opts || {};
  const q = typeof o.query === 'string' ? parseQuery(o.query) : o.query || parseQuery('');
  const tags = asList(o.tags);
  const genres = asList(o.genres);
  const daw = o.daw || '';
  const view = o.view || 'all';
  const out = [];
  for (const b of beats) {
    if (!inView(b, view)) continue;
    if (daw && b.daw_type !== daw) continue;
    if (tags.some((t) => !asList(b.tags).includes(t))) continue;
    if (genres.some((g) => !asList(b.genre).includes(g))) continue;
    if (!matchesQuery(b, q)) continue;
    out.push(b);
  }
  return out;
}

/** The value each sort compares: a number, or a text key from `sortKey`. */
const SORT_VALUES = {
  name: (b) => sortKey(b, 'name'),
  daw: (b) => sortKey(b, 'daw'),
  folder: (b) => sortKey(b, 'folder'),
  next: (b) => sortKey(b, 'next'),
  modified: (b) => Number(b.modified) || 0,
  render: (b) => (b.render_possible && b.render_state !== 'missing' ? 1.5 : RENDER_ORDER[b.render_state] ?? -1),
  rating: (b) => Number(b.rating) || 0,
  priority: (b) => Number(b.smart_priority) || 0,
  bpm: (b) => effectiveBpm(b),
  tags: (b) => String(asList(b.tags).length).padStart(4, '0') + '|' + asList(b.tags).join(','),
};

/** A sorted copy. Ties fall back to newest first, then the id, so the order never jumps between renders.
 *  Each row's value is taken once (not once per comparison), which keeps 10,000 rows quick. */
export function sortBeats(beats, key, dir) {
  const value = SORT_VALUES[key] || SORT_VALUES.modified;
  const sign = dir === 'asc' ? 1 : -1;
  const items = beats.map((b) => ({ b, v: value(b), m: Number(b.modified) || 0, id: String(b.id) }));
  items.sort((x, y) => {
    if (x.v !== y.v) return (x.v < y.v ? -1 : 1) * sign;
    if (x.m !== y.m) return y.m - x.m;
    return x.id < y.id ? -1 : x.id > y.id ? 1 : 0;
  });
  return items.map((i) => i.b);
}

/** Reviewed progress. With excludeDuplicates, only the newest member of a duplicate group counts. */
export function progress(beats, excludeDuplicates) {
  let total = 0;
  let reviewed = 0;
  for (const b of beats) {
    if (b.hidden) continue;
    if (excludeDuplicates && b.is_duplicate && (Number(b.duplicate_rank) || 0) > 1) continue;
    total += 1;
    if (isReviewed(b)) reviewed += 1;
  }
  return { total, reviewed, percent: total ? Math.round((reviewed * 100) / total) : 0 };
}

/** How often each label is used, most used first. */
export function labelCounts(beats, field) {
  const counts = new Map();
  for (const b of beats) {
    if (b.hidden) continue;
    for (const t of asList(b[field])) counts.set(t, (counts.get(t) || 0) + 1);
  }
  const cmp = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  return [...counts.entries()].sort((a, b) => b[1] - a[1] || cmp(textKey(a[0]), textKey(b[0])));
}

export function formatTime(sec) {
  const s = Math.max(0, Math.floor(Number(sec) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = String(s % 60).padStart(2, '0');
  return h ? h + ':' + String(m).padStart(2, '0') + ':' + r : m + ':' + r;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
export function formatDate(epoch) {
  const n = Number(epoch) || 0;
  if (n <= 0) return '';
  const d = new Date(n * 1000);
  return String(d.getDate()).padStart(2, '0') + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear();
}

export function formatAgo(iso, nowMs) {
  if (!iso) return '';
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const s = Math.max(0, Math.round(((nowMs === undefined ? Date.now() : nowMs) - t) / 1000));
  if (s < 45) return 'just now';
  if (s < 90) return '1 min ago';
  if (s < 3600) return Math.round(s / 60) + ' min ago';
  if (s < 5400) return '1 hour ago';
  if (s < 86400) return Math.round(s / 3600) + ' hours ago';
  return Math.round(s / 86400) + ' days ago';
}

/** A tempo as the list shows it: "140", "92.5". */
export function formatBpm(n) {
  const v = Number(n) || 0;
  return v > 0 ? String(Math.round(v * 10) / 10) : '';
}

/** A name for a new version: "Night Shift" gives "Night Shift v2", "Night Shift v2" gives "Night Shift v3". */
export function nextVersionName(name) {
  const s = String(name || '').trim();
  const m = s.match(/^(.*?)([ _-]?v)(\d{1,3})$/i);
  if (m) return m[1] + m[2] + (parseInt(m[3], 10) + 1);
  return s ? s + ' v2' : 'New version';
}
