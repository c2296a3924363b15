/* Wrenly interface.
 *
 * One file in two halves: `Core` holds the pure logic (search, filters, sorting, counts, formatting,
 * tempo estimation) and runs in node for the unit tests; the rest drives the page. */
(function (root) {
  'use strict';

  // ---------------------------------------------------------------------------------------------
  // Core: pure functions, no DOM.
  // ---------------------------------------------------------------------------------------------

  const DONE_TAG = '✅ Done';
  const MIN_LOOP = 0.0025;

  const VIEWS = [
    { id: 'all', label: 'All beats' },
    { id: 'unreviewed', label: 'Unreviewed' },
    { id: 'needs_render', label: 'Needs render' },
    { id: 'ready', label: 'Ready to send' },
    { id: 'versions', label: 'Duplicates & versions' },
    { id: 'hidden', label: 'Hidden' },
  ];

  const RENDER_ORDER = { missing: 0, outdated: 1, up_to_date: 2 };

  /** Lower case without accents, so "Corazón" is found by "corazon". */
  function fold(text) {
    return String(text == null ? '' : text)
      .normalize('NFKD')
      .replace(/[\u0300-\u036f]/g, '')
      .toLowerCase();
  }

  function displayName(b) {
    const d = b && typeof b.display_name === 'string' ? b.display_name.trim() : '';
    return d || (b && b.name) || '';
  }

  function asList(v) {
    return Array.isArray(v) ? v : [];
  }

  function isReviewed(b) {
    return !!(b.reviewed || asList(b.tags).includes(DONE_TAG));
  }

  /** The searchable text of a row, cached on the row until an edit clears it. */
  function haystack(b) {
    if (b._hay === undefined) {
      const parts = [displayName(b), b.name, b.rel_folder, b.folder, b.daw_type, b.bpm, b.key, b.notes,
        b.version_note, b.next_action];
      for (const t of asList(b.tags)) parts.push(t);
      for (const g of asList(b.genre)) parts.push(g);
      for (const a of asList(b.artists)) parts.push(a);
      Object.defineProperty(b, '_hay', { value: fold(parts.filter(Boolean).join(' \u0001 ')), writable: true,
        configurable: true, enumerable: false });
    }
    return b._hay;
  }

  function invalidate(b) {
    if (!b) return;
    if (Object.prototype.hasOwnProperty.call(b, '_hay')) b._hay = undefined;
    if (Object.prototype.hasOwnProperty.call(b, '_keys')) b._keys = undefined;
  }

  /** A text sort key: folded, with numbers padded so that "Beat 2" sorts before "Beat 10" by plain comparison. */
  function textKey(text) {
    return fold(text).trim().replace(/\d+/g, (d) => d.replace(/^0+(?=\d)/, '').padStart(12, '0'));
  }

  function sortKey(b, field) {
    if (b._keys === undefined) {
      Object.defineProperty(b, '_keys', { value: {}, writable: true, configurable: true, enumerable: false });
    }
    let k = b._keys[field];
    if (k === undefined) {
      const src = field === 'name' ? displayName(b) : field === 'folder' ? b.rel_folder || b.folder : field === 'daw' ? b.daw_type : b.next_action;
      k = b._keys[field] = textKey(src || '');
    }
    return k;
  }

  /** Splits a search text into free words and field filters such as tag:gem, bpm:140, rating:4, daw:ableton.
   *  Double quotes keep words together: tag:"must finish". */
  function parseQuery(text) {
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

  function matchesQuery(b, q) {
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
      const have = parseFloat(b.bpm);
      if (Number.isNaN(want) || Number.isNaN(have) || Math.abs(want - have) > 0.5) return false;
    }
    if (q.rating !== null && (Number(b.rating) || 0) < q.rating) return false;
    return true;
  }

  function needsRender(b) {
    if (b.audio_only) return false;
    const st = String(b.bounce_status || '');
    if (st === 'queued' || st === 'rendering') return false;
    // A render that only possibly belongs to the beat waits for the producer to confirm it.
    return b.render_state === 'missing' || b.render_state === 'outdated' || !!b.render_possible ||
      st === 'failed' || st === 'outdated';
  }

  /** Whether a row belongs to a sidebar view. Hidden rows show in the Hidden view only. */
  function inView(b, view) {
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
  function filterBeats(beats, opts) {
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
      let ok = true;
      for (const t of tags) if (!asList(b.tags).includes(t)) { ok = false; break; }
      if (!ok) continue;
      for (const g of genres) if (!asList(b.genre).includes(g)) { ok = false; break; }
      if (!ok) continue;
      if (!matchesQuery(b, q)) continue;
      out.push(b);
    }
    return out;
  }

  function cmpText(a, b) {
    return a < b ? -1 : a > b ? 1 : 0;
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
    bpm: (b) => parseFloat(b.bpm) || 0,
    tags: (b) => String(asList(b.tags).length).padStart(4, '0') + '|' + asList(b.tags).join(','),
  };

  /** A sorted copy. Ties fall back to newest first, then the id, so the order never jumps between renders.
   *  Each row's value is taken once (not once per comparison), which keeps 10,000 rows quick. */
  function sortBeats(beats, key, dir) {
    const value = SORT_VALUES[key] || SORT_VALUES.modified;
    const sign = dir === 'asc' ? 1 : -1;
    const items = new Array(beats.length);
    for (let i = 0; i < beats.length; i++) {
      const b = beats[i];
      items[i] = { b, v: value(b), m: Number(b.modified) || 0, id: String(b.id) };
    }
    items.sort((x, y) => {
      if (x.v !== y.v) return (x.v < y.v ? -1 : 1) * sign;
      if (x.m !== y.m) return y.m - x.m;
      return x.id < y.id ? -1 : x.id > y.id ? 1 : 0;
    });
    const out = new Array(items.length);
    for (let i = 0; i < items.length; i++) out[i] = items[i].b;
    return out;
  }

  /** Reviewed progress. With excludeDuplicates, only the newest member of a duplicate group counts. */
  function progress(beats, excludeDuplicates) {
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
  function labelCounts(beats, field) {
    const counts = new Map();
    for (const b of beats) {
      if (b.hidden) continue;
      for (const t of asList(b[field])) counts.set(t, (counts.get(t) || 0) + 1);
    }
    return [...counts.entries()].sort((a, b) => b[1] - a[1] || cmpText(textKey(a[0]), textKey(b[0])));
  }

  /** Every audio file of a row, primary render first, without repeats. */
  function audioFiles(b) {
    const seen = new Set();
    const out = [];
    for (const e of asList(b.exports).concat(asList(b.other_audio))) {
      if (!e || !e.path) continue;
      const k = String(e.path).replace(/\\/g, '/').toLowerCase();
      if (seen.has(k)) continue;
      seen.add(k);
      out.push(e);
    }
    return out;
  }

  /** The file to play: the preferred version when it is still there, else the newest render, else any audio. */
  function playablePath(b) {
    const files = audioFiles(b);
    const norm = (p) => String(p || '').replace(/\\/g, '/').toLowerCase();
    if (b.preferred_version_path) {
      const want = norm(b.preferred_version_path);
      const hit = files.find((e) => norm(e.path) === want);
      if (hit) return hit.path;
    }
    if (b.latest_export_path) return b.latest_export_path;
    return files.length ? files[0].path : '';
  }

  /** Media URLs carry the token; the service decodes the path twice, so it is encoded twice. */
  function mediaUrl(route, path, token) {
    return route + '?path=' + encodeURIComponent(encodeURIComponent(path)) + '&t=' + encodeURIComponent(token || '');
  }

  function formatTime(sec) {
    const s = Math.max(0, Math.floor(Number(sec) || 0));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    const r = String(s % 60).padStart(2, '0');
    return h ? h + ':' + String(m).padStart(2, '0') + ':' + r : m + ':' + r;
  }

  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  function formatDate(epoch) {
    const n = Number(epoch) || 0;
    if (n <= 0) return '';
    const d = new Date(n * 1000);
    return String(d.getDate()).padStart(2, '0') + ' ' + MONTHS[d.getMonth()] + ' ' + d.getFullYear();
  }

  function formatAgo(iso, nowMs) {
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

  /** A loop that plays: enabled and narrower than the whole file (the stored default is 0..1, enabled). */
  function loopActive(loop) {
    if (!loop || loop.enabled === false) return false;
    const s = Number(loop.start) || 0;
    const e = loop.end === undefined ? 1 : Number(loop.end);
    return e - s >= MIN_LOOP && (s > 0 || e < 1);
  }

  /** Loop fractions from seconds, clamped and at least the minimum length. */
  function loopFromSeconds(start, end, duration, enabled) {
    const d = Number(duration) || 0;
    if (d <= 0) return { start: 0, end: 1, enabled: !!enabled };
    let s = Math.min(1, Math.max(0, start / d));
    let e = Math.min(1, Math.max(0, end / d));
    if (e < s) [s, e] = [e, s];
    if (e - s < MIN_LOOP) {
      if (s + MIN_LOOP <= 1) e = s + MIN_LOOP;
      else s = Math.max(0, e - MIN_LOOP);
    }
    const r = (x) => Math.round(x * 1e5) / 1e5;
    return { start: r(s), end: r(e), enabled: enabled !== false };
  }

  /** The next free marker note: "Marker 1", "Marker 2", … */
  function nextMarkerNote(markers) {
    let n = 1;
    const used = new Set(asList(markers).map((m) => String(m.note || '')));
    while (used.has('Marker ' + n)) n += 1;
    return 'Marker ' + n;
  }

  /** A name for a new version: "Night Shift" gives "Night Shift v2", "Night Shift v2" gives "Night Shift v3". */
  function nextVersionName(name) {
    const s = String(name || '').trim();
    const m = s.match(/^(.*?)([ _-]?v)(\d{1,3})$/i);
    if (m) return m[1] + m[2] + (parseInt(m[3], 10) + 1);
    return s ? s + ' v2' : 'New version';
  }

  /** Tempo estimate from mono samples: onset envelope, autocorrelation over 60-200 BPM, folded into
   *  the 70-180 range that beat makers use. Answers a number rounded to 0.5, or 0 when the audio has no pulse. */
  function estimateBpm(samples, sampleRate) {
    const sr = Number(sampleRate) || 0;
    if (!samples || !sr || samples.length < sr * 2) return 0;
    const hop = Math.max(1, Math.round(sr / 200));
    const frames = Math.floor(samples.length / hop);
    const env = new Float32Array(frames);
    let prev = 0;
    for (let f = 0; f < frames; f++) {
      let e = 0;
      const base = f * hop;
      for (let i = 0; i < hop; i++) {
        const v = samples[base + i];
        e += v * v;
      }
      e = Math.sqrt(e / hop);
      env[f] = Math.max(0, e - prev);
      prev = e;
    }
    let mean = 0;
    for (let i = 0; i < frames; i++) mean += env[i];
    mean /= frames;
    for (let i = 0; i < frames; i++) env[i] -= mean;
    const rate = sr / hop;
    const minLag = Math.floor((rate * 60) / 200);
    const maxLag = Math.ceil((rate * 60) / 60);
    let bestLag = 0;
    let best = 0;
    let energy = 0;
    for (let i = 0; i < frames; i++) energy += env[i] * env[i];
    if (energy <= 1e-12) return 0;
    const scores = new Float32Array(maxLag + 2);
    for (let lag = minLag; lag <= maxLag && lag < frames; lag++) {
      let s = 0;
      for (let i = lag; i < frames; i++) s += env[i] * env[i - lag];
      scores[lag] = s;
      if (s > best) {
        best = s;
        bestLag = lag;
      }
    }
    if (!bestLag || best / energy < 0.1) return 0;
    // Refine the lag with a parabola through the neighbours.
    let lag = bestLag;
    const a = scores[bestLag - 1] || 0;
    const c = scores[bestLag + 1] || 0;
    const denom = a - 2 * best + c;
    if (denom < 0) lag = bestLag + (0.5 * (a - c)) / denom;
    let bpm = (60 * rate) / lag;
    while (bpm < 70) bpm *= 2;
    while (bpm > 180) bpm /= 2;
    return Math.round(bpm * 2) / 2;
  }

  const Core = {
    VIEWS, DONE_TAG, fold, displayName, isReviewed, haystack, invalidate, parseQuery, matchesQuery, needsRender,
    inView, filterBeats, sortBeats, progress, labelCounts, audioFiles, playablePath, mediaUrl, formatTime,
    formatDate, formatAgo, loopActive, loopFromSeconds, nextMarkerNote, nextVersionName, estimateBpm,
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = Core;
  root.WrenlyCore = Core;
  if (typeof document === 'undefined') return;

  // ---------------------------------------------------------------------------------------------
  // The page.
  // ---------------------------------------------------------------------------------------------
  const $ = (sel, el) => (el || document).querySelector(sel);
  const $$ = (sel, el) => Array.from((el || document).querySelectorAll(sel));
  const esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
  const ROW_H = 44;
  const ICON_PLAY = '<svg viewBox="0 0 24 24" aria-hidden="true"><path class="fill" d="M8 5v14l11-7z"/></svg>';
  const ICON_PAUSE = '<svg viewBox="0 0 24 24" aria-hidden="true"><path class="fill" d="M7 5h4v14H7zM13 5h4v14h-4z"/></svg>';
  const STORE_KEY = 'wrenly.ui.v1';

  const S = {
    beats: [],
    byId: new Map(),
    filtered: [],
    view: 'all',
    query: '',
    tags: [],
    genres: [],
    daw: '',
    sort: { key: 'modified', dir: 'desc' },
    selected: new Set(),
    cursorId: null,
    anchorId: null,
    detailId: null,
    config: null,
    health: null,
    globalTags: [],
    globalGenres: [],
    loaded: false,
    scanning: false,
  };

  // ------------------------------------------------------------------ preferences (browser storage)
  function loadPrefs() {
    try {
      const p = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
      if (p.sort && Core.VIEWS) S.sort = { key: String(p.sort.key || 'modified'), dir: p.sort.dir === 'asc' ? 'asc' : 'desc' };
      if (p.view && Core.VIEWS.some((v) => v.id === p.view)) S.view = p.view;
      return p;
    } catch (e) {
      return {};
    }
  }
  function savePrefs(extra) {
    try {
      const p = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
      Object.assign(p, { sort: S.sort, view: S.view }, extra || {});
      localStorage.setItem(STORE_KEY, JSON.stringify(p));
    } catch (e) { /* storage full or disabled: preferences are a nicety */ }
  }

  // ------------------------------------------------------------------ API
  function token() {
    const m = document.cookie.match(/(?:^|;\s*)wrenly_token=([^;]*)/);
    return m ? decodeURIComponent(m[1]) : '';
  }

  class ApiError extends Error {
    constructor(message, status, data) {
      super(message);
      this.status = status;
      this.data = data;
    }
  }

  function reloadForToken() {
    // A new launch has a new token: loading "/" hands out the new cookie. Never loop.
    let last = 0;
    try { last = Number(sessionStorage.getItem('wrenly.401')) || 0; } catch (e) { /* ignore */ }
    if (Date.now() - last < 15000) {
      banner('token', 'error', 'Wrenly refused this page’s access key. Close the window and start Wrenly again.');
      return;
    }
    try { sessionStorage.setItem('wrenly.401', String(Date.now())); } catch (e) { /* ignore */ }
    location.replace('/');
  }

  async function api(path, body, opts) {
    const o = opts || {};
    const init = { method: body === undefined ? o.method || 'GET' : 'POST', credentials: 'same-origin',
      headers: { 'X-Wrenly-Token': token() } };
    if (body !== undefined) {
      init.headers['Content-Type'] = 'application/json';
      init.body = JSON.stringify(body);
    }
    let res;
    try {
      res = await fetch(path, init);
    } catch (e) {
      throw new ApiError('Wrenly is not answering. Is it still running?', 0, null);
    }
    if (res.status === 401) {
      reloadForToken();
      throw new ApiError('unauthorized', 401, null);
    }
    const text = await res.text();
    let data = null;
    try { data = text ? JSON.parse(text) : null; } catch (e) { data = null; }
    if (!res.ok || (data && data.ok === false && !o.allowFail)) {
      const msg = (data && data.error) || (res.status === 404 ? 'This feature is not available in this build.' : 'Request failed (' + res.status + ')');
      throw new ApiError(msg, res.status, data);
    }
    return data;
  }

  const audioUrl = (p) => Core.mediaUrl('/api/audio', p, token());
  const imageUrl = (p) => Core.mediaUrl('/api/image', p, token());

  // ------------------------------------------------------------------ toasts and banners
  function toast(text, kind, opts) {
    const o = opts || {};
    const el = document.createElement('div');
    el.className = 'toast ' + (kind || 'info');
    el.innerHTML = (o.image ? '<img src="' + esc(o.image) + '" alt="" class="toast-img">' : '') +
      '<span>' + esc(text) + '</span>' +
      (o.action ? '<button type="button" class="btn small">' + esc(o.action.label) + '</button>' : '');
    if (o.action) $('button', el).addEventListener('click', () => { o.action.run(); el.remove(); });
    $('#toasts').appendChild(el);
    setTimeout(() => el.classList.add('out'), o.ms || (kind === 'error' ? 7000 : 3500));
    setTimeout(() => el.remove(), (o.ms || (kind === 'error' ? 7000 : 3500)) + 400);
  }
  function fail(e) {
    if (e && e.status === 401) return;
    toast((e && e.message) || String(e), 'error');
  }

  function banner(id, kind, html, actions) {
    let el = document.getElementById('banner-' + id);
    if (!el) {
      el = document.createElement('div');
      el.id = 'banner-' + id;
      $('#banners').appendChild(el);
    }
    el.className = 'banner ' + kind;
    el.setAttribute('role', kind === 'error' ? 'alert' : 'status');
    el.innerHTML = '<div class="banner-text">' + html + '</div><div class="banner-actions"></div>' +
      '<button type="button" class="btn icon small ghost" aria-label="Dismiss">×</button>';
    for (const a of actions || []) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'btn small';
      b.textContent = a.label;
      b.addEventListener('click', a.run);
      $('.banner-actions', el).appendChild(b);
    }
    $('button[aria-label="Dismiss"]', el).addEventListener('click', () => el.remove());
  }

  // ------------------------------------------------------------------ dialogs
  function openDialog(d) {
    if (!d.open) d.showModal();
    const f = d.querySelector('[autofocus]') || d.querySelector('input, textarea, select, button');
    if (f) f.focus();
  }
  function closeDialog(d) {
    if (d.open) d.close();
  }
  function anyDialogOpen() {
    return $$('dialog').some((d) => d.open);
  }

  /** A small form in a dialog; answers the values, or null when cancelled. */
  function askForm(spec) {
    const d = $('#form-dialog');
    return new Promise((resolve) => {
      const fields = spec.fields || [];
      d.innerHTML = '<form method="dialog" class="form">' +
        (spec.pose ? '<img class="dialog-pose" src="/api/logo?variant=' + esc(spec.pose) + '" alt="">' : '') +
        '<h2 id="form-title">' + esc(spec.title) + '</h2>' +
        (spec.text ? '<p class="muted">' + esc(spec.text) + '</p>' : '') +
        fields.map((f, i) => {
          const id = 'ff-' + i;
          if (f.type === 'checkbox') {
            return '<label class="check"><input type="checkbox" id="' + id + '" name="' + esc(f.name) + '"' + (f.value ? ' checked' : '') + '> ' + esc(f.label) + '</label>';
          }
          const browse = f.browse ? '<button type="button" class="btn small" data-browse="' + esc(f.browse) + '" data-for="' + id + '">Browse…</button>' : '';
          return '<label for="' + id + '">' + esc(f.label) + '</label><div class="field-row"><input id="' + id + '" name="' + esc(f.name) +
            '" value="' + esc(f.value || '') + '"' + (f.placeholder ? ' placeholder="' + esc(f.placeholder) + '"' : '') +
            (f.list ? ' list="' + esc(f.list) + '"' : '') + (i === 0 ? ' autofocus' : '') + ' autocomplete="off">' + browse + '</div>' +
            (f.hint ? '<p class="muted small">' + esc(f.hint) + '</p>' : '');
        }).join('') +
        (spec.datalist ? '<datalist id="' + esc(spec.datalist.id) + '">' + spec.datalist.items.map((t) => '<option value="' + esc(t) + '">').join('') + '</datalist>' : '') +
        '<div class="dialog-actions"><button type="button" class="btn ghost" value="cancel">Cancel</button>' +
        '<button type="submit" class="btn primary" value="ok">' + esc(spec.submit || 'Save') + '</button></div></form>';
      const form = $('form', d);
      let done = false;
      const finish = (v) => {
        if (done) return;
        done = true;
        closeDialog(d);
        resolve(v);
      };
      $('button[value="cancel"]', d).addEventListener('click', () => finish(null));
      for (const b of $$('[data-browse]', d)) {
        b.addEventListener('click', async () => {
          const p = await browse(b.dataset.browse);
          if (p) $('#' + b.dataset.for, d).value = p;
        });
      }
      form.addEventListener('submit', (ev) => {
        ev.preventDefault();
        const out = {};
        fields.forEach((f, i) => {
          const el = $('#ff-' + i, d);
          out[f.name] = f.type === 'checkbox' ? el.checked : el.value;
        });
        finish(out);
      });
      d.addEventListener('close', () => finish(null), { once: true });
      openDialog(d);
    });
  }

  async function confirmBox(title, text, okLabel) {
    const v = await askForm({ title, text, fields: [], submit: okLabel || 'OK' });
    return v !== null;
  }

  /** The desktop's own pickers, through the service. Answers a path or "". */
  async function browse(kind) {
    const route = kind === 'file' ? '/api/browse_file' : kind === 'fl' ? '/api/browse_fl_studio' : '/api/browse_folder';
    try {
      const r = await api(route, undefined, { allowFail: true });
      if (r && r.error) toast('The picker is not available here: ' + r.error + '. Type the path instead.', 'error');
      else if (r && r.ok === false && r.path && kind === 'fl') toast('That is not an FL Studio program.', 'error');
      return (r && r.path) || '';
    } catch (e) {
      fail(e);
      return '';
    }
  }

  // ------------------------------------------------------------------ data loading
  function indexBeats(rows) {
    S.beats = Array.isArray(rows) ? rows : [];
    S.byId = new Map();
    for (const b of S.beats) S.byId.set(b.id, b);
    for (const id of [...S.selected]) if (!S.byId.has(id)) S.selected.delete(id);
  }

  /** Builds the search text of every row in small slices after a load, so the first keystroke is as quick as the rest. */
  let warmJob = 0;
  function warmSearch() {
    const rows = S.beats;
    let i = 0;
    const job = ++warmJob;
    const slice = () => {
      if (job !== warmJob) return;
      const end = Math.min(rows.length, i + 400);
      for (; i < end; i++) Core.haystack(rows[i]);
      if (i < rows.length) setTimeout(slice, 0);
    };
    setTimeout(slice, 0);
  }

  async function loadBeats(opts) {
    const o = opts || {};
    const rows = await api('/api/beats' + (o.force ? '?force=1' : ''));
    indexBeats(rows);
    warmSearch();
    S.loaded = true;
    S.lastLoad = Date.now();
    applyFilters({ keepScroll: true });
    renderSidebar();
    if (S.detailId && !S.byId.has(S.detailId) && o.follow && S.byId.has(o.follow)) S.detailId = o.follow;
    // Keeps what is being typed in the panel: a list reload must never eat a note.
    renderDetail({ keepFields: true });
    renderWelcome();
    renderHealth();
  }

  async function loadLabels() {
    try {
      const [tags, genres] = await Promise.all([api('/api/tags'), api('/api/genre_tags')]);
      S.globalTags = Array.isArray(tags) ? tags : [];
      S.globalGenres = Array.isArray(genres) ? genres : [];
    } catch (e) {
      if (e.status !== 401) S.globalTags = S.globalTags || [];
    }
  }

  /** Global label lists from the server, plus labels just added here, in their order. */
  function mergedLabels(base, field) {
    const out = [];
    const seen = new Set();
    const add = (t) => {
      const k = Core.fold(t).trim();
      if (!k || seen.has(k)) return;
      seen.add(k);
      out.push(t);
    };
    base.forEach(add);
    for (const b of S.beats) for (const t of b[field] || []) add(t);
    return out;
  }

  // ------------------------------------------------------------------ filtering and the list
  /** The whole library in the current sort order, sorted again only when the rows or the order change;
   *  each keystroke then only filters it. */
  function sortedBeats() {
    const sig = S.sort.key + '|' + S.sort.dir;
    if (!S.sorted || S.sortedSig !== sig || S.sortedFrom !== S.beats || S.sortDirty) {
      S.sorted = Core.sortBeats(S.beats, S.sort.key, S.sort.dir);
      S.sortedSig = sig;
      S.sortedFrom = S.beats;
      S.sortDirty = false;
    }
    return S.sorted;
  }

  function applyFilters(opts) {
    const o = opts || {};
    const before = S.cursorId && S.indexOf ? S.indexOf.get(S.cursorId) : undefined;
    S.filtered = Core.filterBeats(sortedBeats(), { view: S.view, query: S.query, tags: S.tags, genres: S.genres, daw: S.daw });
    S.indexOf = new Map();
    S.filtered.forEach((b, i) => S.indexOf.set(b.id, i));
    if (S.cursorId && !S.indexOf.has(S.cursorId)) {
      // The beat under the cursor left the list (hidden, reviewed away): the next one takes its place.
      const next = before !== undefined && o.keepScroll && S.filtered.length ? S.filtered[Math.min(before, S.filtered.length - 1)] : null;
      const only = S.selected.size === 1 && S.selected.has(S.cursorId);
      S.cursorId = next ? next.id : null;
      if (only) S.selected = new Set(next ? [next.id] : []);
      S.anchorId = S.cursorId;
    }
    if (!o.keepScroll) $('#list').scrollTop = 0;
    const n = S.filtered.length;
    let total = 0;
    for (const b of S.beats) if (!b.hidden) total += 1;
    $('#list-count').textContent = n === total || S.view === 'hidden' ? n.toLocaleString() + (n === 1 ? ' beat' : ' beats')
      : n.toLocaleString() + ' of ' + total.toLocaleString() + ' beats';
    const filtering = S.query || S.tags.length || S.genres.length || S.daw || S.view !== 'all';
    $('#clear-filters').hidden = !filtering;
    const empty = $('#empty');
    empty.hidden = n > 0 || !S.loaded || !isConfigured();
    if (!empty.hidden) {
      empty.innerHTML = '<img src="/api/logo?variant=curious" alt="" width="120" height="120"><p>' +
        (S.beats.length ? 'No beats match these filters.' : 'No projects found yet. Check your folders in Settings, then refresh.') + '</p>' +
        (S.beats.length ? '<button type="button" class="btn" id="empty-clear">Clear filters</button>' : '<button type="button" class="btn" id="empty-settings">Open settings</button>');
      const c = $('#empty-clear');
      if (c) c.addEventListener('click', clearFilters);
      const st = $('#empty-settings');
      if (st) st.addEventListener('click', openSettings);
    }
    renderList();
    if (S.headSig !== S.sort.key + S.sort.dir) {
      S.headSig = S.sort.key + S.sort.dir;
      renderHead();
    }
    renderBulk();
  }

  function clearFilters() {
    S.query = '';
    $('#search').value = '';
    S.tags = [];
    S.genres = [];
    S.daw = '';
    $('#daw-filter').value = '';
    S.view = 'all';
    savePrefs();
    renderSidebar();
    applyFilters();
  }

  const COLUMNS = [
    { key: 'play', label: '', cls: 'c-play' },
    { key: 'name', label: 'Name', sort: 'name', cls: 'c-name', also: { sort: 'folder', label: 'Folder' } },
    { key: 'rating', label: 'Rating', sort: 'rating', cls: 'c-rating' },
    { key: 'daw', label: 'DAW', sort: 'daw', cls: 'c-daw' },
    { key: 'modified', label: 'Modified', sort: 'modified', cls: 'c-mod' },
    { key: 'render', label: 'Render', sort: 'render', cls: 'c-render' },
    { key: 'tags', label: 'Tags', sort: 'tags', cls: 'c-tags' },
    { key: 'priority', label: 'Priority', sort: 'priority', cls: 'c-prio' },
    { key: 'next', label: 'Next action', sort: 'next', cls: 'c-next' },
  ];

  function renderHead() {
    $('#table-head').innerHTML = COLUMNS.map((c) => {
      if (!c.sort) return '<div class="c ' + c.cls + '" role="columnheader"><span class="sr-only">Play</span></div>';
      const active = S.sort.key === c.sort;
      const aria = active ? (S.sort.dir === 'asc' ? 'ascending' : 'descending') : 'none';
      const btn = (key, label) => {
        const on = S.sort.key === key;
        return '<button type="button" class="sort-btn' + (on ? ' active' : '') + '" data-sort="' + key + '"' + (on ? ' aria-label="' + esc(label) + ', sorted ' + (S.sort.dir === 'asc' ? 'ascending' : 'descending') + '"' : '') + '>' +
          esc(label) + (on ? '<span class="arrow" aria-hidden="true">' + (S.sort.dir === 'asc' ? '▲' : '▼') + '</span>' : '') + '</button>';
      };
      const ariaAll = c.also && S.sort.key === c.also.sort ? (S.sort.dir === 'asc' ? 'ascending' : 'descending') : aria;
      return '<div class="c ' + c.cls + '" role="columnheader" aria-sort="' + ariaAll + '">' + btn(c.sort, c.label) +
        (c.also ? '<span class="sep" aria-hidden="true">/</span>' + btn(c.also.sort, c.also.label) : '') + '</div>';
    }).join('');
  }

  function stars(rating, cls) {
    let h = '<span class="stars ' + (cls || '') + '" role="group" aria-label="Rating ' + rating + ' of 5">';
    for (let i = 1; i <= 5; i++) {
      h += '<button type="button" tabindex="-1" class="star' + (i <= rating ? ' on' : '') + '" data-rate="' + i + '" aria-label="Rate ' + i + '">★</button>';
    }
    return h + '</span>';
  }

  function renderPill(b) {
    const st = String(b.bounce_status || '');
    if (b.audio_only) return '<span class="pill info">Audio only</span>';
    if (st === 'rendering') return '<span class="pill info pulse">Rendering…</span>';
    if (st === 'queued') return '<span class="pill info">Queued</span>';
    if (st === 'failed') return '<span class="pill bad" title="' + esc(b.bounce_last_error || '') + '">Render failed</span>';
    if (b.render_possible && b.render_state !== 'missing') {
      return '<span class="pill warn" title="The name only loosely matches this beat. Link the file to confirm it.">Possible render?</span>';
    }
    if (b.render_state === 'up_to_date') return '<span class="pill good">Up to date</span>';
    if (b.render_state === 'outdated') return '<span class="pill warn">Outdated</span>';
    return '<span class="pill muted">No render</span>';
  }

  function prioClass(label) {
    return { Critical: 'p-crit', High: 'p-high', Medium: 'p-med', Low: 'p-low' }[label] || 'p-done';
  }

  function tagChips(list, max) {
    const tags = list || [];
    const shown = tags.slice(0, max);
    return shown.map((t) => '<span class="chip small">' + esc(t) + '</span>').join('') +
      (tags.length > max ? '<span class="chip small more">+' + (tags.length - max) + '</span>' : '');
  }

  /** The folder as the list shows it: relative to the library or export folder that holds it, named after that folder. */
  function folderLabel(b) {
    if (b.rel_folder) return b.rel_folder;
    const folder = String(b.folder || '');
    const roots = S.config ? [].concat(S.config.export_folders || [], S.config.beats_roots || []) : [];
    const norm = (p) => p.replace(/\\/g, '/').replace(/\/+$/, '');
    const f = norm(folder);
    for (const r of roots) {
      const root = norm(String(r || ''));
      if (!root) continue;
      const name = root.split('/').pop() || root;
      if (f.toLowerCase() === root.toLowerCase()) return name;
      if (f.toLowerCase().startsWith(root.toLowerCase() + '/')) return name + '/' + f.slice(root.length + 1);
    }
    return folder;
  }

  function rowHtml(b) {
    const name = Core.displayName(b);
    const badges = [];
    if ((Number(b.version_count) || 1) > 1) badges.push('<span class="badge" title="Version ' + b.version_rank + ' of ' + b.version_count + '">v' + b.version_rank + '/' + b.version_count + '</span>');
    if (b.is_duplicate) badges.push('<span class="badge dup" title="Looks like a duplicate (' + b.duplicate_count + ' copies)">dup</span>');
    if (b.hidden) badges.push('<span class="badge">hidden</span>');
    if (Core.isReviewed(b)) badges.push('<span class="badge good" title="Reviewed">✓</span>');
    const playable = !!Core.playablePath(b);
    const score = Number(b.smart_priority) || 0;
    return '<div class="c c-play" role="gridcell">' + (playable
      ? '<button type="button" tabindex="-1" class="play-btn" data-act="play" aria-label="' + (P.beatId === b.id && P.playing ? 'Pause ' : 'Play ') + esc(name) + '">' + (P.beatId === b.id && P.playing ? ICON_PAUSE : ICON_PLAY) + '</button>'
      : '<span class="no-audio" title="No audio yet">·</span>') + '</div>' +
      '<div class="c c-name" role="gridcell"><div class="nm-line"><span class="nm" title="' + esc(b.flp_path || b.latest_export_path || name) + '">' + esc(name) + '</span>' + badges.join('') + '</div>' +
      '<div class="sub" title="' + esc(b.folder || '') + '">' + esc(folderLabel(b)) + '</div></div>' +
      '<div class="c c-rating" role="gridcell">' + stars(Number(b.rating) || 0) + '</div>' +
      '<div class="c c-daw" role="gridcell"><span class="daw daw-' + esc(Core.fold(b.daw_type || '').replace(/[^a-z]/g, '')) + '">' + esc(b.daw_type || '') + '</span></div>' +
      '<div class="c c-mod" role="gridcell">' + esc(Core.formatDate(b.modified)) + '</div>' +
      '<div class="c c-render" role="gridcell">' + renderPill(b) + '</div>' +
      '<div class="c c-tags" role="gridcell">' + tagChips(b.tags, 2) + '</div>' +
      '<div class="c c-prio" role="gridcell" title="' + esc((b.smart_reasons || []).join(', ')) + '"><span class="prio ' + prioClass(b.smart_priority_label) +
      '"><span class="prio-bar"><span style="width:' + Math.max(4, score) + '%"></span></span>' + esc(b.smart_priority_label || '') + '</span></div>' +
      '<div class="c c-next" role="gridcell">' + esc(b.next_action || '') + '</div>';
  }

  let listFrame = 0;
  function scheduleList() {
    if (!listFrame) listFrame = requestAnimationFrame(() => { listFrame = 0; renderList(); });
  }

  const pool = [];
  function renderList() {
    const list = $('#list');
    const spacer = $('#list-spacer');
    const n = S.filtered.length;
    spacer.style.height = n * ROW_H + 'px';
    const top = list.scrollTop;
    const h = list.clientHeight || 600;
    const first = Math.max(0, Math.floor(top / ROW_H) - 8);
    const last = Math.min(n, Math.ceil((top + h) / ROW_H) + 8);
    const count = Math.max(0, last - first);
    while (pool.length < count) {
      const el = document.createElement('div');
      el.className = 'row';
      el.setAttribute('role', 'row');
      spacer.appendChild(el);
      pool.push(el);
    }
    const cursor = S.cursorId ? S.indexOf.get(S.cursorId) : -1;
    // Row idx always lives in pool[idx % size]: scrolling rewrites only the rows that come into view.
    const size = pool.length;
    const used = new Array(size).fill(false);
    for (let idx = first; idx < last; idx++) used[idx % size] = true;
    for (let i = 0; i < size; i++) {
      if (used[i]) continue;
      const el = pool[i];
      if (!el.hidden) { el.hidden = true; el._beat = null; el.removeAttribute('id'); }
    }
    for (let idx = first; idx < last; idx++) {
      const el = pool[idx % size];
      const b = S.filtered[idx];
      el.hidden = false;
      el.style.transform = 'translateY(' + idx * ROW_H + 'px)';
      const playing = P.beatId === b.id && P.playing;
      if (el._beat !== b || el._rev !== b._rev || el._playing !== playing) {
        el.innerHTML = rowHtml(b);
        el._beat = b;
        el._rev = b._rev;
        el._playing = playing;
      }
      el.dataset.index = String(idx);
      el.id = 'row-' + idx;
      el.setAttribute('aria-rowindex', String(idx + 2));
      const sel = S.selected.has(b.id);
      el.setAttribute('aria-selected', sel ? 'true' : 'false');
      el.classList.toggle('selected', sel);
      el.classList.toggle('cursor', idx === cursor);
      el.classList.toggle('playing', P.beatId === b.id);
      el.classList.toggle('is-hidden', !!b.hidden);
    }
    list.setAttribute('aria-rowcount', String(n + 1));
    if (cursor >= first && cursor < last) list.setAttribute('aria-activedescendant', 'row-' + cursor);
    else list.removeAttribute('aria-activedescendant');
  }

  function scrollToIndex(idx) {
    const list = $('#list');
    const top = idx * ROW_H;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + ROW_H > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_H - list.clientHeight;
  }

  function setCursor(id, opts) {
    const o = opts || {};
    S.cursorId = id;
    if (!o.keepSelection) {
      S.selected = new Set(id ? [id] : []);
      S.anchorId = id;
    }
    S.detailId = id;
    const idx = id ? S.indexOf.get(id) : undefined;
    if (idx !== undefined) scrollToIndex(idx);
    renderList();
    renderDetail();
    renderBulk();
  }

  function moveCursor(delta, extend) {
    const n = S.filtered.length;
    if (!n) return;
    let idx = S.cursorId ? S.indexOf.get(S.cursorId) : undefined;
    idx = idx === undefined ? (delta > 0 ? 0 : n - 1) : Math.max(0, Math.min(n - 1, idx + delta));
    const b = S.filtered[idx];
    if (extend) {
      selectRange(S.anchorId || b.id, b.id);
      S.cursorId = b.id;
      S.detailId = b.id;
      scrollToIndex(idx);
      renderList();
      renderDetail();
      renderBulk();
    } else {
      setCursor(b.id);
    }
    if (P.playing && !extend) playBeat(b);
  }

  function selectRange(fromId, toId) {
    const a = S.indexOf.get(fromId);
    const z = S.indexOf.get(toId);
    if (a === undefined || z === undefined) return;
    S.selected = new Set();
    for (let i = Math.min(a, z); i <= Math.max(a, z); i++) S.selected.add(S.filtered[i].id);
  }

  function renderBulk() {
    const n = S.selected.size;
    $('#bulk-bar').hidden = n < 2;
    $('#bulk-count').textContent = n + ' selected';
  }

  function targets() {
    if (S.selected.size > 1) return [...S.selected];
    return S.cursorId ? [S.cursorId] : S.detailId ? [S.detailId] : [];
  }

  // ------------------------------------------------------------------ edits
  const EDIT_FIELDS = ['tags', 'notes', 'reviewed', 'hidden', 'rating', 'bpm', 'key', 'genre', 'artists', 'waveform_markers',
    'waveform_loop', 'display_name', 'preferred_version_path', 'version_note', 'linked_audio'];

  function touch(b) {
    Core.invalidate(b);
    S.sortDirty = true;
    Object.defineProperty(b, '_rev', { value: (b._rev || 0) + 1, writable: true, configurable: true, enumerable: false });
    b.effective_reviewed = Core.isReviewed(b);
    b.ready_to_send = b.render_state === 'up_to_date' && (b.effective_reviewed || (Number(b.rating) || 0) >= 4);
  }

  let refreshSoonTimer = 0;
  function refreshSoon() {
    // Priority and next action are worked out by the service: pick them up once the edits settle.
    clearTimeout(refreshSoonTimer);
    refreshSoonTimer = setTimeout(() => loadBeats().catch(() => {}), 2500);
  }

  /** Applies one change to several beats at once, shows it at once and stores it; undone when the store fails. */
  async function edit(ids, fields, opts) {
    const o = opts || {};
    const list = ids.filter((id) => S.byId.has(id));
    if (!list.length) return false;
    const before = new Map();
    for (const id of list) {
      const b = S.byId.get(id);
      const old = {};
      for (const k of Object.keys(fields)) old[k] = b[k];
      before.set(id, old);
      const wasReviewed = Core.isReviewed(b);
      Object.assign(b, fields);
      touch(b);
      if (!wasReviewed && Core.isReviewed(b) && !o.quiet) celebrate(b);
    }
    afterLocalEdit(o);
    const updates = list.map((id) => Object.assign({ id }, fields));
    try {
      const r = await api('/api/update_batch', { updates });
      const unknown = (r && r.skipped_unknown) || [];
      if (unknown.length) {
        for (const id of unknown) restore(id, before.get(String(id)));
        afterLocalEdit(o);
        toast(unknown.length === 1 ? 'That beat is no longer in the library. Refresh to update the list.' : unknown.length + ' beats are no longer in the library.', 'error');
      }
      refreshSoon();
      return true;
    } catch (e) {
      for (const [id, old] of before) restore(id, old);
      afterLocalEdit(o);
      fail(e);
      return false;
    }
  }

  function restore(id, old) {
    const b = S.byId.get(id);
    if (!b || !old) return;
    Object.assign(b, old);
    touch(b);
  }

  function afterLocalEdit(o) {
    applyFilters({ keepScroll: true });
    renderSidebar();
    if (!o || !o.keepDetail) renderDetail({ keepFields: true });
    if (P.beatId && S.byId.get(P.beatId)) drawRegions();
  }

  let lastCelebrate = 0;
  function celebrate(b) {
    if (Date.now() - lastCelebrate < 4000) return;
    lastCelebrate = Date.now();
    const pr = Core.progress(S.beats, S.config ? S.config.exclude_duplicates_from_progress !== false : true);
    toast('“' + Core.displayName(b) + '” is done. ' + pr.reviewed + ' of ' + pr.total + ' reviewed.', 'good',
      { image: '/api/celebrate_photo?t=' + encodeURIComponent(token()), ms: 3500 });
  }

  function rate(ids, n) {
    return edit(ids, { rating: Math.max(0, Math.min(5, n)) });
  }

  function toggleTag(ids, tag) {
    const all = ids.map((id) => S.byId.get(id)).filter(Boolean);
    const add = !all.every((b) => (b.tags || []).includes(tag));
    // Each beat keeps its own other tags: one update per beat.
    return editEach(all, (b) => {
      const cur = (b.tags || []).filter((t) => t !== tag);
      return { tags: add ? cur.concat([tag]) : cur };
    });
  }

  async function editEach(beats, fn) {
    const before = new Map();
    const updates = [];
    for (const b of beats) {
      const fields = fn(b);
      const old = {};
      for (const k of Object.keys(fields)) old[k] = b[k];
      before.set(b.id, old);
      const was = Core.isReviewed(b);
      Object.assign(b, fields);
      touch(b);
      if (!was && Core.isReviewed(b)) celebrate(b);
      updates.push(Object.assign({ id: b.id }, fields));
    }
    if (!updates.length) return false;
    afterLocalEdit();
    try {
      const r = await api('/api/update_batch', { updates });
      const unknown = (r && r.skipped_unknown) || [];
      for (const id of unknown) restore(id, before.get(String(id)));
      if (unknown.length) {
        afterLocalEdit();
        toast('Some beats are no longer in the library. Refresh to update the list.', 'error');
      }
      refreshSoon();
      return true;
    } catch (e) {
      for (const [id, old] of before) restore(id, old);
      afterLocalEdit();
      fail(e);
      return false;
    }
  }

  // ------------------------------------------------------------------ sidebar
  function renderSidebar() {
    const counts = {};
    for (const v of Core.VIEWS) counts[v.id] = 0;
    for (const b of S.beats) for (const v of Core.VIEWS) if (Core.inView(b, v.id)) counts[v.id] += 1;
    $('#views').innerHTML = Core.VIEWS.map((v) => '<button type="button" class="view-btn' + (S.view === v.id ? ' active' : '') +
      '" aria-pressed="' + (S.view === v.id) + '" data-view="' + v.id + '"><span>' + esc(v.label) + '</span><span class="count">' + counts[v.id].toLocaleString() + '</span></button>').join('');

    const daws = [...new Set(S.beats.map((b) => b.daw_type).filter(Boolean))].sort();
    const sel = $('#daw-filter');
    const want = '<option value="">All DAWs</option>' + daws.map((d) => '<option value="' + esc(d) + '">' + esc(d) + '</option>').join('');
    if (sel._html !== want) { sel.innerHTML = want; sel._html = want; }
    sel.value = S.daw;

    const tags = Core.labelCounts(S.beats, 'tags');
    $('#tag-filters').innerHTML = tags.length ? tags.slice(0, 40).map(([t, n]) => '<button type="button" class="chip toggle' + (S.tags.includes(t) ? ' on' : '') +
      '" aria-pressed="' + S.tags.includes(t) + '" data-tag="' + esc(t) + '">' + esc(t) + ' <span class="count">' + n + '</span></button>').join('')
      : '<p class="muted small">Tags you add show up here.</p>';
    const genres = Core.labelCounts(S.beats, 'genre');
    $('#genre-filters').innerHTML = genres.length ? genres.slice(0, 30).map(([t, n]) => '<button type="button" class="chip toggle' + (S.genres.includes(t) ? ' on' : '') +
      '" aria-pressed="' + S.genres.includes(t) + '" data-genre="' + esc(t) + '">' + esc(t) + ' <span class="count">' + n + '</span></button>').join('')
      : '<p class="muted small">No genres yet.</p>';

    const excl = S.config ? S.config.exclude_duplicates_from_progress !== false : true;
    const pr = Core.progress(S.beats, excl);
    $('#progress-label').textContent = pr.reviewed.toLocaleString() + ' / ' + pr.total.toLocaleString();
    $('#progress-meter').setAttribute('aria-valuenow', String(pr.percent));
    $('#progress-meter span').style.width = pr.percent + '%';
    $('#progress-note').textContent = pr.percent + '% reviewed' + (excl ? ' · duplicates counted once' : '');
  }

  // ------------------------------------------------------------------ detail panel
  function renderDetail(opts) {
    const o = opts || {};
    const el = $('#detail');
    const b = S.detailId ? S.byId.get(S.detailId) : null;
    if (!b) {
      el.hidden = true;
      el._id = null;
      return;
    }
    el.hidden = false;
    const same = el._id === b.id;
    const active = document.activeElement;
    const keep = o.keepFields && same;
    const saved = {};
    if (keep) {
      for (const f of $$('[data-field]', el)) {
        saved[f.dataset.field] = { value: f.value, focused: f === active, dirty: !!f.dataset.dirty, start: f.selectionStart, end: f.selectionEnd };
      }
    }
    const scroll = same ? el.scrollTop : 0;
    el._id = b.id;
    el.innerHTML = detailHtml(b);
    el.scrollTop = scroll;
    if (keep) {
      for (const f of $$('[data-field]', el)) {
        const s = saved[f.dataset.field];
        if (!s) continue;
        if (s.focused || s.dirty) f.value = s.value;
        if (s.focused) {
          f.focus();
          try { f.setSelectionRange(s.start, s.end); } catch (e) { /* not a text field */ }
        }
      }
    }
  }

  function section(title, body, extra) {
    return '<section class="d-sec"><h3>' + esc(title) + (extra || '') + '</h3>' + body + '</section>';
  }

  function detailHtml(b) {
    const name = Core.displayName(b);
    const files = Core.audioFiles(b);
    const playing = Core.playablePath(b);
    const isFlp = /\.flp$/i.test(b.flp_path || '');
    const tags = mergedLabels(S.globalTags, 'tags');
    const genres = mergedLabels(S.globalGenres, 'genre');
    const cover = b.cover_art_path ? '<img class="d-cover" src="' + esc(imageUrl(b.cover_art_path)) + '" alt="">' : '<div class="d-cover placeholder" aria-hidden="true">♪</div>';
    const sub = [b.daw_type, b.rel_folder, Core.formatDate(b.modified)].filter(Boolean).map(esc).join(' · ');

    let h = '<header class="d-head">' + cover + '<div class="d-titles"><h2 id="detail-title">' + esc(name) + '</h2>' +
      (b.display_name && b.display_name !== b.name ? '<div class="muted small">File: ' + esc(b.name) + '</div>' : '') +
      '<div class="muted small">' + sub + '</div></div>' +
      '<button type="button" class="btn icon ghost" data-act="close" aria-label="Close details">×</button></header>';

    h += '<div class="d-actions">' +
      (playing ? '<button type="button" class="btn primary" data-act="play">' + (P.beatId === b.id && P.playing ? ICON_PAUSE + ' Pause' : ICON_PLAY + ' Play') + '</button>' : '<span class="muted small">No audio found for this beat yet.</span>') +
      '<button type="button" class="btn" data-act="open-folder">Show in folder</button>' +
      (b.flp_path ? '<button type="button" class="btn" data-act="open-fl">' + (isFlp ? 'Open in FL Studio' : 'Open project') + '</button>' : '') +
      '</div>';

    h += '<div class="d-rating">' + stars(Number(b.rating) || 0, 'big') +
      '<label class="switch"><input type="checkbox" data-act="reviewed"' + (b.reviewed ? ' checked' : '') + '><span>Reviewed</span></label>' +
      '<label class="switch"><input type="checkbox" data-act="hidden"' + (b.hidden ? ' checked' : '') + '><span>Hidden</span></label></div>';

    const reasons = (b.smart_reasons || []).map((r) => '<li>' + esc(r) + '</li>').join('');
    h += '<div class="d-next"><span class="prio ' + prioClass(b.smart_priority_label) + '"><span class="prio-bar"><span style="width:' + Math.max(4, Number(b.smart_priority) || 0) + '%"></span></span>' +
      esc(b.smart_priority_label || '') + ' · ' + (Number(b.smart_priority) || 0) + '</span><span class="next-action">Next: <strong>' + esc(b.next_action || '') + '</strong></span>' +
      renderPill(b) + (reasons ? '<ul class="reasons">' + reasons + '</ul>' : '') + '</div>';

    h += section('Tags', '<div class="chip-cloud">' + tags.map((t) => '<button type="button" class="chip toggle' + ((b.tags || []).includes(t) ? ' on' : '') +
      '" aria-pressed="' + (b.tags || []).includes(t) + '" data-toggle-tag="' + esc(t) + '">' + esc(t) + '</button>').join('') + '</div>' +
      '<form class="inline-add" data-add="tags"><label class="sr-only" for="add-tag">New tag</label><input id="add-tag" list="tag-list" placeholder="Add a tag…" autocomplete="off">' +
      '<button type="submit" class="btn small">Add</button></form><datalist id="tag-list">' + tags.map((t) => '<option value="' + esc(t) + '">').join('') + '</datalist>');

    h += section('Genre', '<div class="chip-cloud">' + genres.map((t) => '<button type="button" class="chip toggle' + ((b.genre || []).includes(t) ? ' on' : '') +
      '" aria-pressed="' + (b.genre || []).includes(t) + '" data-toggle-genre="' + esc(t) + '">' + esc(t) + '</button>').join('') + '</div>' +
      '<form class="inline-add" data-add="genre"><label class="sr-only" for="add-genre">New genre</label><input id="add-genre" placeholder="Add a genre…" autocomplete="off">' +
      '<button type="submit" class="btn small">Add</button></form>');

    h += section('Tempo and key', '<div class="fields2"><label>BPM<input data-field="bpm" inputmode="decimal" value="' + esc(b.bpm || '') + '" placeholder="140"></label>' +
      '<label>Key<input data-field="key" value="' + esc(b.key || '') + '" placeholder="A minor"></label>' +
      '<button type="button" class="btn small" data-act="detect">Detect</button></div><div id="detect-result" class="muted small" aria-live="polite"></div>');

    if ((b.artists || []).length) h += section('Artists', '<p>' + (b.artists || []).map(esc).join(', ') + '</p>');

    h += section('Notes', '<label class="sr-only" for="notes">Notes</label><textarea id="notes" data-field="notes" rows="4" placeholder="Ideas, mix notes, who it is for…">' + esc(b.notes || '') + '</textarea>');

    const markers = (b.waveform_markers || []);
    h += section('Markers', (markers.length ? '<ul class="markers">' + markers.map((m) => '<li><button type="button" class="link" data-seek="' + Number(m.time) + '">' + Core.formatTime(m.time) +
      '</button><span>' + esc(m.note) + '</span><button type="button" class="btn icon small ghost" data-del-marker="' + esc(m.id) + '" aria-label="Delete marker ' + esc(m.note) + '">×</button></li>').join('') + '</ul>'
      : '<p class="muted small">Press M while playing to drop a marker.</p>') +
      '<p class="muted small">Loop: ' + (Core.loopActive(b.waveform_loop) ? 'on' : b.waveform_loop && b.waveform_loop.enabled === false && (b.waveform_loop.start > 0 || b.waveform_loop.end < 1) ? 'off' : 'none') +
      ' · drag on the waveform to set one, L to switch it.</p>');

    h += section('Audio', (files.length ? '<ul class="files">' + files.map((e) => {
      const pref = b.preferred_version_path && e.path.replace(/\\/g, '/').toLowerCase() === b.preferred_version_path.replace(/\\/g, '/').toLowerCase();
      const manual = e.source_type === 'manual';
      return '<li class="' + (e.path === playing ? 'current' : '') + '"><button type="button" class="btn icon small" data-play-file="' + esc(e.path) + '" aria-label="Play ' + esc(e.filename || e.path) + '">' + ICON_PLAY + '</button>' +
        '<span class="fname" title="' + esc(e.path) + '">' + esc(e.filename || e.path) + '</span><span class="muted small">' + esc(e.match_label || '') + (e.size_mb ? ' · ' + e.size_mb + ' MB' : '') + '</span>' +
        '<button type="button" class="btn icon small ghost' + (pref ? ' on' : '') + '" data-prefer="' + esc(e.path) + '" aria-pressed="' + !!pref + '" title="Play this version first" aria-label="Prefer this version">★</button>' +
        (manual ? '<button type="button" class="btn icon small ghost" data-unlink="' + esc(e.path) + '" aria-label="Unlink">×</button>' : '') + '</li>';
    }).join('') + '</ul>' : '<p class="muted small">No render found.</p>') +
      '<button type="button" class="btn small" data-act="link">Link audio file…</button>');

    const fam = b.version_group && (Number(b.version_count) || 1) > 1
      ? S.beats.filter((x) => x.version_group === b.version_group).sort((x, y) => (x.version_rank || 0) - (y.version_rank || 0)) : [];
    const dups = b.duplicate_group ? S.beats.filter((x) => x.duplicate_group === b.duplicate_group && x.version_group !== b.version_group) : [];
    if (fam.length || dups.length) {
      h += section('Versions', '<ul class="versions">' + fam.concat(dups).map((x) => '<li class="' + (x.id === b.id ? 'current' : '') + '"><button type="button" class="link" data-goto="' + esc(x.id) + '">' + esc(Core.displayName(x)) + '</button>' +
        '<span class="muted small">' + esc(x.version_kind || '') + ' · ' + esc(Core.formatDate(x.modified)) + '</span>' + renderPill(x) + '</li>').join('') + '</ul>');
    }

    h += section('Project', '<div class="d-file-actions">' +
      (b.flp_path ? '<button type="button" class="btn small" data-act="rename">Rename…</button><button type="button" class="btn small" data-act="version">New version…</button><button type="button" class="btn small" data-act="move">Move…</button>'
        : '<span class="muted small">An audio file without a project.</span>') + '</div>' +
      '<dl class="facts"><dt>Path</dt><dd>' + esc(b.flp_path || b.latest_export_path || '') + '</dd>' +
      (b.bounce_status_label ? '<dt>Rendrel</dt><dd>' + esc(b.bounce_status_label) + (b.bounce_last_error ? ' — ' + esc(b.bounce_last_error) : '') + '</dd>' : '') +
      '<dt>Modified</dt><dd>' + esc(Core.formatDate(b.modified)) + '</dd></dl>');
    return h;
  }

  async function onDetailClick(ev) {
    const b = S.detailId ? S.byId.get(S.detailId) : null;
    if (!b) return;
    const t = ev.target.closest('button, input[type=checkbox]');
    if (!t) return;
    const act = t.dataset.act;
    if (t.dataset.rate) return rate(targetsFor(b), Number(t.dataset.rate) === Number(b.rating) ? 0 : Number(t.dataset.rate));
    if (t.dataset.toggleTag !== undefined) return toggleTag(targetsFor(b), t.dataset.toggleTag);
    if (t.dataset.toggleGenre !== undefined) {
      const g = t.dataset.toggleGenre;
      const cur = (b.genre || []).filter((x) => x !== g);
      return edit([b.id], { genre: (b.genre || []).includes(g) ? cur : cur.concat([g]) });
    }
    if (t.dataset.seek !== undefined) return seekTo(Number(t.dataset.seek), b);
    if (t.dataset.delMarker !== undefined) return edit([b.id], { waveform_markers: (b.waveform_markers || []).filter((m) => m.id !== t.dataset.delMarker) });
    if (t.dataset.playFile !== undefined) return playBeat(b, { path: t.dataset.playFile });
    if (t.dataset.prefer !== undefined) {
      const same = (b.preferred_version_path || '').toLowerCase() === t.dataset.prefer.toLowerCase();
      return edit([b.id], { preferred_version_path: same ? '' : t.dataset.prefer });
    }
    if (t.dataset.unlink !== undefined) return unlinkAudio(b, t.dataset.unlink);
    if (t.dataset.goto !== undefined) return gotoBeat(t.dataset.goto);
    switch (act) {
      case 'close': S.detailId = null; renderDetail(); break;
      case 'play': togglePlay(b); break;
      case 'reviewed': edit(targetsFor(b), { reviewed: t.checked }); break;
      case 'hidden': edit(targetsFor(b), { hidden: t.checked }); break;
      case 'open-folder': openFolder(b); break;
      case 'open-fl': openFl(b); break;
      case 'detect': detectBpmKey(b); break;
      case 'link': linkAudio(b); break;
      case 'rename': renameBeat(b); break;
      case 'version': newVersion(b); break;
      case 'move': moveBeat(b); break;
      default: break;
    }
  }

  /** The detail panel edits the shown beat, or every selected beat when it is one of them. */
  function targetsFor(b) {
    return S.selected.size > 1 && S.selected.has(b.id) ? [...S.selected] : [b.id];
  }

  function gotoBeat(id) {
    if (!S.indexOf.has(id)) {
      const b = S.byId.get(id);
      if (b && b.hidden) S.view = 'hidden';
      else S.view = 'all';
      S.query = '';
      $('#search').value = '';
      S.tags = [];
      S.genres = [];
      S.daw = '';
      renderSidebar();
      applyFilters();
    }
    setCursor(id);
  }

  let fieldTimers = {};
  function onDetailInput(ev) {
    const f = ev.target.closest('[data-field]');
    if (!f) return;
    f.dataset.dirty = '1';
    const name = f.dataset.field;
    clearTimeout(fieldTimers[name]);
    fieldTimers[name] = setTimeout(() => saveField(f), name === 'notes' ? 900 : 700);
  }
  function saveField(f) {
    if (!f.dataset.dirty) return;
    const id = $('#detail')._id;
    const b = S.byId.get(id);
    if (!b) return;
    const name = f.dataset.field;
    clearTimeout(fieldTimers[name]);
    delete f.dataset.dirty;
    if (String(b[name] || '') === f.value) return;
    edit([id], { [name]: f.value }, { keepDetail: true });
  }

  async function onDetailSubmit(ev) {
    const form = ev.target.closest('form[data-add]');
    if (!form) return;
    ev.preventDefault();
    const b = S.byId.get(S.detailId);
    const input = $('input', form);
    const v = input.value.trim();
    if (!b || !v) return;
    const field = form.dataset.add;
    const cur = b[field] || [];
    if (cur.some((x) => Core.fold(x) === Core.fold(v))) { input.value = ''; return; }
    if (field === 'tags' && S.selected.size > 1 && S.selected.has(b.id)) await toggleTag([...S.selected], v);
    else await edit([b.id], { [field]: cur.concat([v]) });
    const again = $('form[data-add="' + field + '"] input', $('#detail'));
    if (again) again.focus();
  }

  // ------------------------------------------------------------------ file actions
  async function openFolder(b) {
    try {
      await api('/api/open_folder', b.flp_path ? { path: b.flp_path } : b.latest_export_path ? { path: b.latest_export_path } : { folder: b.folder });
    } catch (e) { fail(e); }
  }
  async function openFl(b) {
    try {
      await api('/api/open_fl', { path: b.flp_path });
      toast('Opening ' + Core.displayName(b) + '…');
    } catch (e) { fail(e); }
  }

  async function detectBpmKey(b) {
    const out = $('#detect-result');
    if (out) out.textContent = 'Looking at tags, the project and file names…';
    let bpm = null;
    let key = null;
    let note = '';
    try {
      const r = await api('/api/detect_bpm_key', { id: b.id });
      bpm = r.bpm;
      key = r.key;
      note = (r.sources || []).map((s) => s.field.toUpperCase() + ' from ' + ({ audio_tag: 'audio tags', flp_project: 'the project', filename: 'the file name' }[s.origin] || s.origin)).join(', ');
    } catch (e) {
      if (e.status === 401) return;
      if (e.status !== 404 && e.status !== 0) { fail(e); }
    }
    if (!bpm && Core.playablePath(b)) {
      if (out) out.textContent = 'Listening to the audio for a tempo…';
      const est = await estimateFromAudio(Core.playablePath(b));
      if (est) { bpm = String(est); note = (note ? note + ', ' : '') + 'BPM estimated from the audio'; }
    }
    const fields = {};
    if (bpm && !b.bpm) fields.bpm = String(bpm);
    if (key && !b.key) fields.key = String(key);
    if (Object.keys(fields).length) await edit([b.id], fields);
    const box = $('#detect-result');
    if (!box) return;
    if (!bpm && !key) box.textContent = 'Nothing found. Play the beat once and try again to estimate the tempo from the audio.';
    else if (!Object.keys(fields).length) {
      box.innerHTML = 'Suggested: ' + esc([bpm && bpm + ' BPM', key].filter(Boolean).join(', ')) + ' <button type="button" class="btn small" id="apply-detect">Use these</button>';
      $('#apply-detect').addEventListener('click', () => {
        const f = {};
        if (bpm) f.bpm = String(bpm);
        if (key) f.key = String(key);
        edit([b.id], f);
      });
    } else box.textContent = 'Filled in: ' + [fields.bpm && fields.bpm + ' BPM', fields.key].filter(Boolean).join(', ') + (note ? ' (' + note + ')' : '');
  }

  /** Decodes up to the first 90 seconds of a file and estimates its tempo; 0 when it cannot. */
  async function estimateFromAudio(path) {
    try {
      const res = await fetch(audioUrl(path), { credentials: 'same-origin' });
      if (!res.ok) return 0;
      const buf = await res.arrayBuffer();
      const Ctx = root.OfflineAudioContext || root.webkitOfflineAudioContext;
      if (!Ctx) return 0;
      const ctx = new Ctx(1, 22050, 22050);
      const audio = await ctx.decodeAudioData(buf);
      const data = audio.getChannelData(0);
      return Core.estimateBpm(data.subarray(0, Math.min(data.length, audio.sampleRate * 90)), audio.sampleRate);
    } catch (e) {
      return 0;
    }
  }

  async function linkAudio(b) {
    let path = await browse('file');
    if (!path) {
      const v = await askForm({ title: 'Link an audio file', text: 'The file must live in one of your project or export folders.',
        fields: [{ name: 'path', label: 'Audio file', value: '', placeholder: '/path/to/render.wav', browse: 'file' }], submit: 'Link' });
      path = v && v.path.trim();
    }
    if (!path) return;
    try {
      await api('/api/link_audio', { id: b.id, path });
      const name = path.split(/[\\/]/).pop();
      toast('Linked ' + name);
      // A hand link becomes the beat's render at the next scan; show it that way now.
      const row = S.byId.get(b.id);
      if (row) {
        const entry = { path, filename: name, matched: true, match_label: 'linked', match_score: 999, source_type: 'manual', is_version_render: true };
        row.other_audio = (row.exports || []).concat(row.other_audio || []).filter((e) => e && e.path !== path);
        row.exports = [entry];
        row.has_export = true;
        row.latest_export_path = path;
        touch(row);
        afterLocalEdit();
      }
      watchScan();
    } catch (e) { fail(e); }
  }

  async function unlinkAudio(b, path) {
    const manual = Core.audioFiles(b).filter((e) => e.source_type === 'manual').map((e) => e.path);
    const keep = manual.filter((p) => p !== path);
    try {
      await api('/api/update', { id: b.id, linked_audio: keep });
      await loadBeats();
      watchScan();
    } catch (e) { fail(e); }
  }

  async function renameBeat(b) {
    const main = Core.audioFiles(b)[0];
    const v = await askForm({ title: 'Rename', pose: 'pointing', fields: [
      { name: 'project_name', label: 'Project name', value: Core.displayName(b) },
      { name: 'rename_files', label: 'Rename the files on disk too', type: 'checkbox', value: true },
      { name: 'render_name', label: 'Main render name (optional)', value: main ? main.filename.replace(/\.[^.]+$/, '') : '', hint: main ? 'Renames ' + main.filename : 'No render to rename.' },
    ], submit: 'Rename' });
    if (!v || !v.project_name.trim()) return;
    try {
      const r = await api('/api/rename_assets', { id: b.id, project_name: v.project_name.trim(), render_name: v.render_name.trim(), rename_files: !!v.rename_files });
      toast('Renamed to ' + v.project_name.trim());
      await afterFileOp(r.new_id || b.id);
    } catch (e) {
      fail(e);
      if (e.data && e.data.partial) await afterFileOp(b.id);
    }
  }

  async function newVersion(b) {
    const v = await askForm({ title: 'New version', text: 'Copies the project beside the original under a new name.', fields: [
      { name: 'new_name', label: 'Name of the new version', value: Core.nextVersionName(b.name) }], submit: 'Create' });
    if (!v || !v.new_name.trim()) return;
    try {
      const r = await api('/api/duplicate_project_version', { id: b.id, new_name: v.new_name.trim() });
      toast('Created ' + v.new_name.trim());
      await afterFileOp(r.new_id);
    } catch (e) { fail(e); }
  }

  async function moveBeat(b) {
    const roots = (S.config && S.config.beats_roots) || [];
    const v = await askForm({ title: 'Move project', pose: 'folder_done', text: 'The destination must be inside one of your project folders' + (roots.length ? ' (' + roots.join(', ') + ')' : '') + '.',
      fields: [{ name: 'destination_dir', label: 'Destination folder', value: b.folder || '', browse: 'folder' },
        { name: 'move_render', label: 'Move the main render along', type: 'checkbox', value: true }], submit: 'Move' });
    if (!v || !v.destination_dir.trim()) return;
    try {
      const r = await api('/api/move_project', { id: b.id, destination_dir: v.destination_dir.trim(), move_render: !!v.move_render });
      toast('Moved to ' + v.destination_dir.trim());
      await afterFileOp(r.new_id);
    } catch (e) { fail(e); }
  }

  async function afterFileOp(newId) {
    S.detailId = newId;
    S.cursorId = newId;
    S.selected = new Set([newId]);
    await loadBeats({ force: true, follow: newId });
    if (S.byId.has(newId)) setCursor(newId);
    watchScan();
  }

  // ------------------------------------------------------------------ player
  const P = { ws: null, regions: null, spectro: null, audio: null, beatId: null, path: '', playing: false, duration: 0, drawing: false, loadSeq: 0, fromPeaks: false };
  const hasWaveSurfer = () => typeof root.WaveSurfer === 'function' || (root.WaveSurfer && typeof root.WaveSurfer.create === 'function');

  function createPlayer() {
    const prefs = loadPrefs();
    const vol = typeof prefs.volume === 'number' ? prefs.volume : 0.9;
    $('#pl-volume').value = String(vol);
    if (hasWaveSurfer()) {
      const WS = root.WaveSurfer;
      P.regions = WS.Regions ? WS.Regions.create() : null;
      P.ws = WS.create({
        container: '#waveform', height: 56, waveColor: '#4b5466', progressColor: '#f6a623', cursorColor: '#ffd68a', cursorWidth: 2,
        barWidth: 2, barGap: 1, barRadius: 2, normalize: true, dragToSeek: false, autoScroll: false, sampleRate: 16000,
        plugins: P.regions ? [P.regions] : [],
      });
      P.ws.setVolume(vol);
      P.audio = P.ws.getMediaElement();
      P.ws.on('ready', (d) => { P.duration = d; drawRegions(); updateTime(); if (S.spectro) showSpectrogram(true); });
      P.ws.on('timeupdate', onTime);
      P.ws.on('play', () => setPlaying(true));
      P.ws.on('pause', () => setPlaying(false));
      P.ws.on('finish', onFinish);
      P.ws.on('error', (e) => { setPlaying(false); toast('This file cannot be played: ' + (e && e.message ? e.message : e), 'error'); });
      if (P.regions) {
        P.regions.enableDragSelection({ color: 'rgba(246,166,35,0.18)' });
        P.regions.on('region-created', onRegionCreated);
        P.regions.on('region-updated', onRegionUpdated);
        P.regions.on('region-clicked', (r, e) => { e.stopPropagation(); if (String(r.id).startsWith('mk:')) P.ws.setTime(r.start); });
      }
    } else {
      // Without the waveform scripts the player still plays, with a plain seek bar.
      P.audio = new Audio();
      P.audio.preload = 'auto';
      P.audio.volume = vol;
      $('#waveform').innerHTML = '<div class="plainbar"><span></span></div>';
      $('#waveform').addEventListener('click', (ev) => {
        const r = ev.currentTarget.getBoundingClientRect();
        if (P.audio.duration) P.audio.currentTime = ((ev.clientX - r.left) / r.width) * P.audio.duration;
      });
      P.audio.addEventListener('loadedmetadata', () => { P.duration = P.audio.duration; updateTime(); });
      P.audio.addEventListener('timeupdate', () => onTime(P.audio.currentTime));
      P.audio.addEventListener('play', () => setPlaying(true));
      P.audio.addEventListener('pause', () => setPlaying(false));
      P.audio.addEventListener('ended', onFinish);
      P.audio.addEventListener('error', () => { setPlaying(false); toast('This file cannot be played.', 'error'); });
      $('#pl-spectro').disabled = true;
    }
    P.audio.setAttribute('data-testid', 'player-audio');
  }

  function currentTime() {
    return P.ws ? P.ws.getCurrentTime() : P.audio ? P.audio.currentTime : 0;
  }

  function setPlaying(on) {
    P.playing = on;
    const btn = $('#pl-play');
    btn.innerHTML = on ? ICON_PAUSE : ICON_PLAY;
    btn.setAttribute('aria-label', on ? 'Pause (space)' : 'Play (space)');
    document.body.classList.toggle('is-playing', on);
    for (const el of pool) el._playing = undefined;
    renderList();
    const dp = $('#detail [data-act="play"]');
    if (dp) dp.innerHTML = on && P.beatId === S.detailId ? ICON_PAUSE + ' Pause' : ICON_PLAY + ' Play';
  }

  function playBeat(b, opts) {
    const o = opts || {};
    const path = o.path || Core.playablePath(b);
    if (!path) {
      toast('No audio for “' + Core.displayName(b) + '” yet.');
      return;
    }
    if (P.beatId === b.id && P.path === path && !o.restart) {
      if (!P.playing) resume();
      return;
    }
    P.beatId = b.id;
    P.path = path;
    P.duration = 0;
    const url = audioUrl(path);
    $('#player-title').textContent = Core.displayName(b);
    $('#player-sub').textContent = [path.split(/[\\/]/).pop(), b.bpm && b.bpm + ' BPM', b.key].filter(Boolean).join(' · ');
    $('#player-cover').innerHTML = b.cover_art_path ? '<img src="' + esc(imageUrl(b.cover_art_path)) + '" alt="">' : '<span>♪</span>';
    document.title = Core.displayName(b) + ' · Wrenly';
    if (P.ws) {
      if (P.spectro) showSpectrogram(false, true);
      const seq = ++P.loadSeq;
      loadWave(path, url, seq).then(() => {
        if (seq === P.loadSeq && o.autoplay !== false) resume();
      });
    } else {
      P.audio.src = url;
      if (o.autoplay !== false) resume();
    }
    renderList();
    renderDetail({ keepFields: true });
  }

  /** Waveform peaks keyed by the file's content signature, so a beat heard before draws without decoding it again. */
  const PeakCache = {
    LIMIT: 3000,
    open() {
      if (!this.p) {
        this.p = new Promise((resolve) => {
          try {
            const r = indexedDB.open('wrenly-peaks', 1);
            r.onupgradeneeded = () => r.result.createObjectStore('peaks');
            r.onsuccess = () => resolve(r.result);
            r.onerror = () => resolve(null);
          } catch (e) {
            resolve(null);
          }
        });
      }
      return this.p;
    },
    async run(mode, fn) {
      const db = await this.open();
      if (!db) return null;
      return new Promise((resolve) => {
        try {
          const req = fn(db.transaction('peaks', mode).objectStore('peaks'));
          req.onsuccess = () => resolve(req.result === undefined ? null : req.result);
          req.onerror = () => resolve(null);
        } catch (e) {
          resolve(null);
        }
      });
    },
    get(key) { return this.run('readonly', (st) => st.get(key)); },
    async put(key, value) {
      const n = await this.run('readonly', (st) => st.count());
      if (n !== null && n >= this.LIMIT) await this.run('readwrite', (st) => st.clear());
      return this.run('readwrite', (st) => st.put(value, key));
    },
  };

  async function loadWave(path, url, seq) {
    let sig = null;
    let cached = null;
    if (!S.spectro) {
      try {
        sig = await api('/api/audio_signature?path=' + encodeURIComponent(encodeURIComponent(path)));
        cached = sig && sig.hash ? await PeakCache.get(sig.hash) : null;
      } catch (e) {
        sig = null;
      }
    }
    if (seq !== P.loadSeq) return;
    const ready = new Promise((resolve) => P.ws.once('ready', resolve));
    try {
      if (cached && cached.peaks && cached.duration > 0) await P.ws.load(url, [cached.peaks], cached.duration);
      else await P.ws.load(url);
    } catch (e) {
      return;
    }
    await ready;
    P.fromPeaks = !!cached;
    if (!cached && sig && sig.hash && seq === P.loadSeq) {
      try {
        const peaks = P.ws.exportPeaks({ channels: 1, maxLength: 1600, precision: 1000 });
        if (peaks && peaks[0]) PeakCache.put(sig.hash, { peaks: Float32Array.from(peaks[0]), duration: P.ws.getDuration() });
      } catch (e) { /* a cache miss next time */ }
    }
  }

  function resume() {
    const p = P.ws ? P.ws.play() : P.audio.play();
    if (p && p.catch) p.catch((e) => { if (e && e.name !== 'AbortError') toast('Playback was blocked: ' + e.message, 'error'); });
  }
  function pause() {
    if (P.ws) P.ws.pause();
    else if (P.audio) P.audio.pause();
  }

  function togglePlay(b) {
    const beat = b || (S.detailId && S.byId.get(S.detailId)) || (P.beatId && S.byId.get(P.beatId));
    if (!beat) return;
    if (P.beatId === beat.id && P.path) {
      if (P.playing) pause();
      else resume();
    } else {
      playBeat(beat);
    }
  }

  function seekBy(sec) {
    if (!P.beatId) return;
    const d = P.duration || 0;
    const t = Math.max(0, Math.min(d || Infinity, currentTime() + sec));
    if (P.ws) P.ws.setTime(t);
    else P.audio.currentTime = t;
  }

  function seekTo(t, b) {
    if (b && P.beatId !== b.id) {
      playBeat(b);
      if (P.ws) P.ws.once('ready', () => P.ws.setTime(t));
      return;
    }
    if (P.ws) P.ws.setTime(t);
    else if (P.audio) P.audio.currentTime = t;
  }

  function playingBeat() {
    return P.beatId ? S.byId.get(P.beatId) : null;
  }

  function onTime(t) {
    const b = playingBeat();
    const loop = b && b.waveform_loop;
    if (P.playing && Core.loopActive(loop) && P.duration) {
      const end = loop.end * P.duration;
      const start = loop.start * P.duration;
      if (t >= end - 0.03 || t < start - 0.5 && t > end) {
        if (P.ws) P.ws.setTime(start);
        else P.audio.currentTime = start;
      }
    }
    if (!P.ws && P.audio && P.audio.duration) $('#waveform .plainbar span').style.width = (100 * t) / P.audio.duration + '%';
    updateTime(t);
  }

  function onFinish() {
    const b = playingBeat();
    if (b && Core.loopActive(b.waveform_loop) && P.duration) {
      seekTo(b.waveform_loop.start * P.duration);
      resume();
      return;
    }
    setPlaying(false);
  }

  function updateTime(t) {
    const now = t === undefined ? currentTime() : t;
    $('#pl-time').textContent = Core.formatTime(now) + ' / ' + Core.formatTime(P.duration);
  }

  function drawRegions() {
    if (!P.regions || !P.duration) return;
    const b = playingBeat();
    P.drawing = true;
    try {
      P.regions.clearRegions();
      if (!b) return;
      const loop = b.waveform_loop;
      if (loop && (loop.start > 0 || loop.end < 1)) {
        P.regions.addRegion({ id: 'loop', start: loop.start * P.duration, end: loop.end * P.duration, drag: true, resize: true,
          color: loop.enabled === false ? 'rgba(154,163,178,0.12)' : 'rgba(246,166,35,0.20)' });
      }
      for (const m of b.waveform_markers || []) {
        const label = document.createElement('span');
        label.className = 'marker-label';
        label.textContent = m.note;
        P.regions.addRegion({ id: 'mk:' + m.id, start: Math.min(Number(m.time) || 0, P.duration), drag: true, resize: false, color: '#4a9eff', content: label });
      }
    } finally {
      P.drawing = false;
    }
    const btn = $('#pl-loop');
    const on = !!(b && Core.loopActive(b.waveform_loop));
    btn.setAttribute('aria-pressed', String(on));
    btn.classList.toggle('on', on);
  }

  function onRegionCreated(r) {
    if (P.drawing || r.id === 'loop' || String(r.id).startsWith('mk:')) return;
    // A drag on the waveform: the new loop.
    const b = playingBeat();
    const start = r.start;
    const end = r.end;
    r.remove();
    if (!b || !(end > start)) return;
    edit([b.id], { waveform_loop: Core.loopFromSeconds(start, end, P.duration, true) }, { keepDetail: false });
  }

  function onRegionUpdated(r) {
    const b = playingBeat();
    if (!b) return;
    if (r.id === 'loop') {
      const en = !b.waveform_loop || b.waveform_loop.enabled !== false;
      edit([b.id], { waveform_loop: Core.loopFromSeconds(r.start, r.end, P.duration, en) });
    } else if (String(r.id).startsWith('mk:')) {
      const id = String(r.id).slice(3);
      const markers = (b.waveform_markers || []).map((m) => (m.id === id ? Object.assign({}, m, { time: Math.round(r.start * 1e4) / 1e4 }) : m))
        .sort((x, y) => x.time - y.time);
      edit([b.id], { waveform_markers: markers });
    }
  }

  function toggleLoop() {
    const b = playingBeat() || (S.detailId && S.byId.get(S.detailId));
    if (!b) return;
    const loop = b.waveform_loop || { start: 0, end: 1, enabled: true };
    const partial = loop.start > 0 || loop.end < 1;
    if (!partial) {
      if (!P.duration || P.beatId !== b.id) {
        toast('Play the beat, then press L (or drag on the waveform) to loop a part.');
        return;
      }
      const t = currentTime();
      const len = Math.min(P.duration / 4, 16);
      edit([b.id], { waveform_loop: Core.loopFromSeconds(t, Math.min(P.duration, t + len), P.duration, true) });
      return;
    }
    edit([b.id], { waveform_loop: Object.assign({}, loop, { enabled: loop.enabled === false }) });
  }

  async function addMarker() {
    const b = playingBeat();
    if (!b || !P.duration) {
      toast('Play a beat to drop a marker at the playhead.');
      return;
    }
    const t = Math.round(currentTime() * 1e4) / 1e4;
    const v = await askForm({ title: 'Marker at ' + Core.formatTime(t), fields: [{ name: 'note', label: 'Note', value: Core.nextMarkerNote(b.waveform_markers) }], submit: 'Add marker' });
    if (!v || !v.note.trim()) return;
    const id = 'mk_' + Array.from(crypto.getRandomValues(new Uint8Array(5))).map((x) => x.toString(16).padStart(2, '0')).join('');
    const markers = (b.waveform_markers || []).concat([{ id, time: t, note: v.note.trim().slice(0, 300) }]).sort((x, y) => x.time - y.time);
    edit([b.id], { waveform_markers: markers });
  }

  function showSpectrogram(on, silent) {
    if (!P.ws || !root.WaveSurfer || !root.WaveSurfer.Spectrogram) return;
    if (P.spectro) {
      try { P.spectro.destroy(); } catch (e) { /* already gone */ }
      P.spectro = null;
    }
    $('#spectrogram').innerHTML = '';
    $('#spectrogram').hidden = !on;
    if (on && P.duration) {
      P.spectro = P.ws.registerPlugin(root.WaveSurfer.Spectrogram.create({ container: '#spectrogram', height: 72, labels: false, useWebWorker: false, scale: 'mel', frequencyMax: 8000 }));
    }
    if (!silent) {
      S.spectro = on;
      savePrefs({ spectro: on });
    }
    const btn = $('#pl-spectro');
    btn.setAttribute('aria-pressed', String(!!S.spectro));
    btn.classList.toggle('on', !!S.spectro);
  }

  // ------------------------------------------------------------------ scan progress and health
  let scanTimer = 0;
  async function refresh(full) {
    if (S.scanning) return;
    S.scanning = true;
    showScan('Scanning your folders for new and changed projects…');
    $('#btn-refresh').disabled = true;
    try {
      const r = await api('/api/refresh' + (full ? '?full=1' : ''), {});
      await loadBeats();
      const n = (r.new_projects || 0) + (r.updated_projects || 0);
      toast(n ? (r.new_projects || 0) + ' new, ' + (r.updated_projects || 0) + ' changed projects.' : 'Up to date: ' + (r.projects_indexed || S.beats.length).toLocaleString() + ' beats.');
    } catch (e) {
      fail(e);
    } finally {
      S.scanning = false;
      $('#btn-refresh').disabled = false;
      watchScan();
    }
  }

  function showScan(text) {
    $('#scan-progress').hidden = false;
    $('#scan-progress-text').textContent = text;
  }
  function hideScan() {
    $('#scan-progress').hidden = true;
  }

  /** Follows background scans through the health report and reloads the list when they finish. */
  async function watchScan() {
    clearTimeout(scanTimer);
    let wasBuilding = false;
    const tick = async () => {
      let h;
      try {
        h = await loadHealth();
      } catch (e) {
        scanTimer = setTimeout(tick, 5000);
        return;
      }
      const building = h.project_index_building || h.audio_index_building;
      if (building) {
        wasBuilding = true;
        const parts = [];
        if (h.project_index_building) parts.push('Scanning projects in the background');
        if (h.audio_index_building) parts.push('indexing export folders' + (h.audio_files_indexed ? ' (' + Number(h.audio_files_indexed).toLocaleString() + ' files)' : ''));
        if (!S.scanning) showScan(parts.join(', ') + '…');
        scanTimer = setTimeout(tick, 1500);
      } else {
        if (!S.scanning) hideScan();
        if (wasBuilding) loadBeats().catch(fail);
      }
    };
    tick();
  }

  async function loadHealth() {
    const h = await api('/api/startup_health');
    S.health = h;
    renderHealth();
    return h;
  }

  function renderHealth() {
    const h = S.health;
    if (!h) {
      if (S.loaded) $('#health-text').textContent = S.beats.length.toLocaleString() + ' beats';
      return;
    }
    const problems = [h.project_scan_last_error, h.audio_index_last_error].filter(Boolean);
    if (h.flp_parser_ok === false) problems.push('FL Studio project reader unavailable');
    const btn = $('#health-btn');
    btn.classList.toggle('warn', problems.length > 0);
    const parts = [S.beats.length.toLocaleString() + ' beats'];
    if (h.last_scan_completed_at) parts.push('scanned ' + Core.formatAgo(h.last_scan_completed_at));
    if (h.audio_index_building) parts.push('indexing audio…');
    $('#health-text').textContent = parts.join(' · ');
    if (h.data_recovery && h.data_recovery.active !== false) {
      const d = h.data_recovery;
      banner('recovery', 'error', '<strong>Your library data file was damaged.</strong> Wrenly set it aside' +
        (d.quarantine_path ? ' as <code>' + esc(d.quarantine_path) + '</code>' : '') + (d.detected_at ? ' on ' + esc(d.detected_at) : '') +
        ' and started with what it could recover. Restore a backup from Settings, or keep going.' + (d.error ? '<br><span class="muted small">' + esc(d.error) + '</span>' : ''),
      [{ label: 'Backups', run: () => openSettings('backup') }, { label: 'Open data folder', run: openDataFolder }]);
    }
  }

  function showHealthDialog() {
    const h = S.health || {};
    const row = (k, v) => '<dt>' + esc(k) + '</dt><dd>' + esc(v === undefined || v === null || v === '' ? '—' : v) + '</dd>';
    const d = $('#health-dialog');
    d.innerHTML = '<div class="form"><h2 id="health-title">Library health</h2><dl class="facts">' +
      row('Version', (h.app || 'Wrenly') + ' ' + (h.version || '')) +
      row('Beats', S.beats.length.toLocaleString()) +
      row('Last scan', h.last_scan_completed_at ? Core.formatAgo(h.last_scan_completed_at) + ' (' + (h.scan_mode || '') + ', ' + (h.last_scan_duration_ms || 0) + ' ms)' : 'not yet') +
      row('Scan status', h.scan_status) +
      row('Projects indexed', h.projects_indexed) +
      row('Audio index', h.audio_index_building ? 'building' : h.audio_index_ready ? 'ready (' + (h.audio_index_items || 0) + ' files)' : 'not built') +
      row('Scan error', h.project_scan_last_error) +
      row('Audio index error', h.audio_index_last_error) +
      row('FL Studio project reader', h.flp_parser_ok === null || h.flp_parser_ok === undefined ? 'not used yet' : h.flp_parser_ok ? 'working' : 'unavailable') +
      row('Data folder', h.user_data_dir) + row('Log file', h.log_file) +
      '</dl><div class="dialog-actions"><button type="button" class="btn" id="hd-full">Full rescan</button><button type="button" class="btn" id="hd-data">Open data folder</button>' +
      '<button type="button" class="btn primary" id="hd-close" autofocus>Close</button></div></div>';
    $('#hd-close', d).addEventListener('click', () => closeDialog(d));
    $('#hd-data', d).addEventListener('click', openDataFolder);
    $('#hd-full', d).addEventListener('click', () => { closeDialog(d); refresh(true); });
    openDialog(d);
  }

  async function openDataFolder() {
    try { await api('/api/open_data_folder', {}); } catch (e) { fail(e); }
  }

  // ------------------------------------------------------------------ settings
  function isConfigured() {
    return !!(S.config && S.config.configured);
  }

  async function loadConfig() {
    S.config = await api('/api/config');
    return S.config;
  }

  function pathListHtml(name, values) {
    return '<ul class="path-list" data-list="' + name + '">' + values.map((p) => pathItem(p)).join('') + '</ul>' +
      '<div class="field-row"><button type="button" class="btn small" data-add-path="' + name + '">Add folder…</button></div>';
  }
  function pathItem(p) {
    return '<li><input value="' + esc(p) + '" aria-label="Folder" spellcheck="false"><button type="button" class="btn icon small ghost" data-remove-path aria-label="Remove folder">×</button></li>';
  }

  async function openSettings(focus) {
    let cfg;
    try { cfg = await loadConfig(); } catch (e) { fail(e); return; }
    const d = $('#settings-dialog');
    d.innerHTML = '<form class="form settings" id="settings-form">' +
      '<h2 id="settings-title">Settings</h2>' +
      '<fieldset><legend>Project folders</legend><p class="muted small">Where your DAW projects live. Wrenly scans these folders and everything below them.</p>' +
      '<label for="set-root">Main folder</label><div class="field-row"><input id="set-root" value="' + esc(cfg.beats_root || '') + '" spellcheck="false" required>' +
      '<button type="button" class="btn small" data-browse-into="set-root">Browse…</button></div>' +
      '<label>More project folders</label>' + pathListHtml('extra', cfg.extra_beats_folders || []) + '</fieldset>' +
      '<fieldset><legend>Export folders</legend><p class="muted small">Folders your renders and bounces go to, searched for audio that belongs to your projects.</p>' +
      pathListHtml('exports', cfg.export_folders || []) + '</fieldset>' +
      '<fieldset><legend>Skip folders</legend><label for="set-excl">Exclusion patterns, one per line (regular expressions, matched against folder names and paths)</label>' +
      '<textarea id="set-excl" rows="3" spellcheck="false" placeholder="old backups&#10;^Samples$">' + esc((cfg.scan_exclude_patterns || []).join('\n')) + '</textarea></fieldset>' +
      '<fieldset id="set-backup-box"><legend>Backups</legend><p class="muted small">Wrenly copies your ratings, tags and notes into this folder (at most every ten minutes; the newest ten are kept). A cloud-synced folder is ideal.</p>' +
      '<label for="set-backup">Backup folder</label><div class="field-row"><input id="set-backup" value="' + esc(cfg.cloud_backup_folder || '') + '" spellcheck="false">' +
      '<button type="button" class="btn small" data-browse-into="set-backup">Browse…</button></div><div id="backup-list" class="backup-list"></div></fieldset>' +
      '<fieldset><legend>FL Studio</legend><label for="set-fl">FL Studio program (optional; found automatically when empty)</label><div class="field-row"><input id="set-fl" value="' + esc(cfg.fl_studio_path || '') + '" spellcheck="false">' +
      '<button type="button" class="btn small" data-browse-fl="set-fl">Browse…</button></div></fieldset>' +
      '<fieldset><legend>Progress</legend><label class="check"><input type="checkbox" id="set-dups"' + (cfg.exclude_duplicates_from_progress !== false ? ' checked' : '') + '> Count duplicate projects once in the review progress</label></fieldset>' +
      '<div class="settings-links"><button type="button" class="link" id="set-data">Open data folder</button><button type="button" class="link" id="set-manual">User manual</button>' +
      '<button type="button" class="link" data-doc="privacy">Privacy</button><button type="button" class="link" data-doc="license">Licence</button><button type="button" class="link" data-doc="notices">Third-party notices</button>' +
      '<button type="button" class="link" id="set-hints">Show the tips again</button><button type="button" class="link" id="set-reset">Reset preferences</button>' +
      '<span class="muted small">Wrenly ' + esc(cfg.app_version || '') + '</span></div>' +
      '<div class="dialog-actions"><button type="button" class="btn ghost" id="set-cancel">Cancel</button><button type="submit" class="btn primary">Save and rescan</button></div></form>';

    d.onclick = async (ev) => {
      const t = ev.target.closest('button');
      if (!t) return;
      if (t.dataset.browseInto) { const p = await browse('folder'); if (p) $('#' + t.dataset.browseInto, d).value = p; }
      else if (t.dataset.browseFl) { const p = await browse('fl'); if (p) $('#' + t.dataset.browseFl, d).value = p; }
      else if (t.dataset.addPath) {
        const p = await browse('folder');
        const ul = $('ul[data-list="' + t.dataset.addPath + '"]', d);
        ul.insertAdjacentHTML('beforeend', pathItem(p));
        const inputs = $$('input', ul);
        if (!p) inputs[inputs.length - 1].focus();
      } else if (t.hasAttribute('data-remove-path')) t.closest('li').remove();
      else if (t.id === 'set-cancel') closeDialog(d);
      else if (t.id === 'set-data') openDataFolder();
      else if (t.id === 'set-manual') api('/api/open_user_manual', {}).catch(fail);
      else if (t.dataset.doc) api('/api/open_legal_doc?doc=' + t.dataset.doc, {}).catch(fail);
      else if (t.id === 'set-hints') { closeDialog(d); showHints(true); }
      else if (t.id === 'set-reset') {
        if (await confirmBox('Reset preferences?', 'Exclusion patterns and render preferences go back to their defaults. Folders, tags and ratings stay.', 'Reset')) {
          try { await api('/api/config/reset_preferences', {}); toast('Preferences reset.'); } catch (e) { fail(e); }
        }
      } else if (t.dataset.verify || t.dataset.restore) backupAction(t);
    };
    $('#settings-form', d).onsubmit = async (ev) => {
      ev.preventDefault();
      const list = (name) => $$('ul[data-list="' + name + '"] input', d).map((i) => i.value.trim()).filter(Boolean);
      const body = {
        beats_root: $('#set-root', d).value.trim(),
        extra_beats_folders: list('extra'),
        export_folders: list('exports'),
        scan_exclude_patterns: $('#set-excl', d).value.split('\n').map((s) => s.trim()).filter(Boolean),
        cloud_backup_folder: $('#set-backup', d).value.trim(),
        fl_studio_path: $('#set-fl', d).value.trim(),
        exclude_duplicates_from_progress: $('#set-dups', d).checked,
      };
      if (!body.beats_root) { toast('Choose the main folder of your projects.', 'error'); $('#set-root', d).focus(); return; }
      try {
        await api('/api/config', body);
        closeDialog(d);
        await loadConfig();
        toast('Settings saved. Rescanning…');
        renderWelcome();
        await refresh(false);
      } catch (e) { fail(e); }
    };
    openDialog(d);
    loadBackups();
    if (focus === 'backup') $('#set-backup-box', d).scrollIntoView();
  }

  async function loadBackups() {
    const box = $('#backup-list');
    if (!box) return;
    try {
      const r = await api('/api/cloud_backup/list');
      if (!r.configured) { box.innerHTML = '<p class="muted small">No backup folder yet.</p>'; return; }
      const rows = r.backups || [];
      box.innerHTML = rows.length ? '<table><thead><tr><th scope="col">Backup</th><th scope="col">Size</th><th scope="col">State</th><th scope="col"><span class="sr-only">Actions</span></th></tr></thead><tbody>' +
        rows.map((x) => '<tr><td>' + esc(new Date(x.mtime * 1000).toLocaleString()) + '</td><td>' + Math.max(1, Math.round((x.size || 0) / 1024)) + ' KB</td><td>' +
          (x.valid ? '<span class="pill good">valid</span>' : '<span class="pill bad">' + esc(x.error || 'damaged') + '</span>') + '</td><td>' +
          '<button type="button" class="btn small ghost" data-verify="' + esc(x.name) + '">Verify</button>' +
          (x.valid ? '<button type="button" class="btn small" data-restore="' + esc(x.name) + '">Restore</button>' : '') + '</td></tr>').join('') + '</tbody></table>'
        : '<p class="muted small">No backups in ' + esc(r.folder || '') + ' yet. The next change you make writes one.</p>';
    } catch (e) {
      box.innerHTML = '<p class="muted small">' + esc(e.message) + '</p>';
    }
  }

  async function backupAction(t) {
    const name = t.dataset.verify || t.dataset.restore;
    try {
      if (t.dataset.verify) {
        const r = await api('/api/cloud_backup/verify', { name });
        toast(r.valid ? 'Backup is valid: ' + r.beat_count + ' beats.' : 'This backup is damaged.', r.valid ? 'good' : 'error');
      } else {
        if (!(await confirmBox('Restore this backup?', 'Your current library is saved beside the backups first, so you can go back.', 'Restore'))) return;
        const r = await api('/api/cloud_backup/restore', { name });
        toast('Restored ' + r.beat_count + ' beats from the backup.', 'good');
        await loadBeats({ force: true });
        loadBackups();
      }
    } catch (e) { fail(e); }
  }

  // ------------------------------------------------------------------ first run
  function renderWelcome() {
    const w = $('#welcome');
    const show = S.config && !S.config.configured;
    w.hidden = !show;
    document.body.classList.toggle('first-run', !!show);
    if (!show) return;
    w.innerHTML = '<div class="welcome-card"><img src="/api/logo?variant=waving" alt="" width="160" height="160">' +
      '<h1>Welcome to Wrenly</h1><p>Point Wrenly at the folder where your projects live. It finds every project, matches the renders, and lines them up so you can listen, rate and finish them.</p>' +
      '<form id="welcome-form" class="form"><label for="wf-root">Projects folder</label><div class="field-row"><input id="wf-root" required spellcheck="false" placeholder="/home/you/Music/Projects">' +
      '<button type="button" class="btn" data-browse-into="wf-root">Browse…</button></div>' +
      '<label for="wf-exp">Export folder (optional)</label><div class="field-row"><input id="wf-exp" spellcheck="false" placeholder="/home/you/Music/Bounces">' +
      '<button type="button" class="btn" data-browse-into="wf-exp">Browse…</button></div>' +
      '<button type="submit" class="btn primary big">Scan my beats</button></form></div>';
    w.onclick = async (ev) => {
      const t = ev.target.closest('[data-browse-into]');
      if (!t) return;
      const p = await browse('folder');
      if (p) $('#' + t.dataset.browseInto).value = p;
    };
    $('#welcome-form').onsubmit = async (ev) => {
      ev.preventDefault();
      const root = $('#wf-root').value.trim();
      const exp = $('#wf-exp').value.trim();
      if (!root) return;
      try {
        await api('/api/config', { beats_root: root, export_folders: exp ? [exp] : [], extra_beats_folders: [], scan_exclude_patterns: [],
          cloud_backup_folder: (S.config && S.config.cloud_backup_folder) || '' });
        await loadConfig();
        renderWelcome();
        await refresh(false);
        maybeHints();
      } catch (e) { fail(e); }
    };
  }

  const HINTS = [
    { pose: 'pointing', title: 'Find anything', text: 'Search names, tags, folders and notes. Try tag:gem, bpm:140 or rating:4. The sidebar filters unreviewed beats, missing renders and versions.' },
    { pose: 'curious', title: 'Listen fast', text: 'Space plays and pauses, ↑ and ↓ move between beats while playing, ← and → seek. Drag on the waveform to loop a part, press M for a marker.' },
    { pose: 'handsup', title: 'Rate and tag', text: 'Number keys 1 to 5 rate the selected beats (0 clears). Tag them in the panel on the right, and mark them reviewed when you are done.' },
    { pose: 'folder_done', title: 'Tidy up', text: 'Rename projects, save new versions and move them between folders right from the panel. Your ratings and notes travel along.' },
  ];

  function maybeHints() {
    if (S.config && S.config.configured && !S.config.startup_hints_seen_this_install) showHints(false);
  }

  function showHints(again) {
    const d = $('#hints-dialog');
    let i = 0;
    const draw = () => {
      const h = HINTS[i];
      d.innerHTML = '<div class="form hint"><img src="/api/logo?variant=' + h.pose + '" alt="" width="140" height="140"><h2 id="hints-title">' + esc(h.title) + '</h2><p>' + esc(h.text) + '</p>' +
        '<div class="dots" aria-hidden="true">' + HINTS.map((_, k) => '<span class="' + (k === i ? 'on' : '') + '"></span>').join('') + '</div>' +
        '<div class="dialog-actions"><button type="button" class="btn ghost" id="hint-skip">Skip</button>' +
        '<button type="button" class="btn primary" id="hint-next" autofocus>' + (i === HINTS.length - 1 ? 'Start' : 'Next') + '</button></div></div>';
      $('#hint-skip', d).onclick = () => closeDialog(d);
      $('#hint-next', d).onclick = () => {
        if (i === HINTS.length - 1) closeDialog(d);
        else { i += 1; draw(); $('#hint-next', d).focus(); }
      };
    };
    draw();
    d.addEventListener('close', () => {
      if (!again || !S.config.startup_hints_seen_this_install) {
        api('/api/onboarding', {}).then(() => { if (S.config) S.config.startup_hints_seen_this_install = true; }).catch(() => {});
      }
    }, { once: true });
    openDialog(d);
  }

  function showHelp() {
    const keys = [['Space', 'Play or pause'], ['↑ / ↓', 'Previous or next beat (plays it when playing)'], ['Shift + ↑ / ↓', 'Extend the selection'],
      ['← / →', 'Seek 5 seconds (Shift: 15)'], ['1 – 5', 'Rate the selected beats; 0 clears'], ['Enter', 'Play the selected beat from the start'],
      ['R', 'Mark reviewed / not reviewed'], ['H', 'Hide or show again'], ['L', 'Switch the loop on or off'], ['M', 'Add a marker at the playhead'],
      ['/', 'Search'], ['Esc', 'Leave the search or close a dialog'], ['?', 'This list']];
    const d = $('#help-dialog');
    d.innerHTML = '<div class="form"><h2 id="help-title">Keyboard</h2><table class="keys"><tbody>' + keys.map(([k, v]) => '<tr><th scope="row"><kbd>' + esc(k) + '</kbd></th><td>' + esc(v) + '</td></tr>').join('') +
      '</tbody></table><div class="dialog-actions"><button type="button" class="btn primary" id="help-close" autofocus>Close</button></div></div>';
    $('#help-close', d).onclick = () => closeDialog(d);
    openDialog(d);
  }

  // ------------------------------------------------------------------ random and beat of the day
  async function pickAndPlay(route, label) {
    try {
      const b = await api(route);
      if (!b) { toast('No beat to pick: everything is reviewed or hidden.'); return; }
      if (!S.byId.has(b.id)) await loadBeats();
      gotoBeat(b.id);
      const row = S.byId.get(b.id) || b;
      playBeat(row);
      toast(label + ': ' + Core.displayName(row));
    } catch (e) { fail(e); }
  }

  // ------------------------------------------------------------------ keyboard
  function typingIn(el) {
    if (!el) return false;
    const tag = el.tagName;
    return tag === 'INPUT' && !['checkbox', 'radio', 'button'].includes(el.type) || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
  }

  function onKey(ev) {
    if (ev.defaultPrevented) return;
    const el = document.activeElement;
    if (ev.key === 'Escape' && el === $('#search')) { el.blur(); $('#list').focus(); return; }
    if (anyDialogOpen() || typingIn(el) || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const key = ev.key;
    const sel = targets();
    let handled = true;
    if (key === ' ') {
      // Space presses a focused control; anywhere else it plays.
      if (el && el !== document.body && el.id !== 'list' && el.matches('button, input, a, [tabindex]:not(#list)')) handled = false;
      else togglePlay(S.cursorId ? S.byId.get(S.cursorId) : null);
    } else if (key === 'ArrowDown' || key === 'j') moveCursor(1, ev.shiftKey);
    else if (key === 'ArrowUp' || key === 'k') moveCursor(-1, ev.shiftKey);
    else if (key === 'PageDown') moveCursor(Math.max(1, Math.floor($('#list').clientHeight / ROW_H) - 1));
    else if (key === 'PageUp') moveCursor(-Math.max(1, Math.floor($('#list').clientHeight / ROW_H) - 1));
    else if (key === 'Home' && S.filtered.length) setCursor(S.filtered[0].id);
    else if (key === 'End' && S.filtered.length) setCursor(S.filtered[S.filtered.length - 1].id);
    else if (key === 'ArrowRight') seekBy(ev.shiftKey ? 15 : 5);
    else if (key === 'ArrowLeft') seekBy(ev.shiftKey ? -15 : -5);
    else if (/^[0-5]$/.test(key) && sel.length) rate(sel, Number(key));
    else if (key === 'Enter' && S.cursorId) { const b = S.byId.get(S.cursorId); playBeat(b, { restart: true }); }
    else if ((key === 'r' || key === 'R') && sel.length) { const b = S.byId.get(sel[0]); edit(sel, { reviewed: !b.reviewed }); }
    else if ((key === 'h' || key === 'H') && sel.length) { const b = S.byId.get(sel[0]); edit(sel, { hidden: !b.hidden }); }
    else if (key === 'l' || key === 'L') toggleLoop();
    else if (key === 'm' || key === 'M') addMarker();
    else if (key === '/') $('#search').focus();
    else if (key === '?') showHelp();
    else handled = false;
    if (handled) ev.preventDefault();
  }

  // ------------------------------------------------------------------ wiring
  function wire() {
    let searchTimer = 0;
    $('#search').addEventListener('input', (ev) => {
      clearTimeout(searchTimer);
      searchTimer = setTimeout(() => { S.query = ev.target.value; applyFilters(); }, 90);
    });
    $('#search').addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' || ev.key === 'ArrowDown') {
        ev.preventDefault();
        S.query = ev.target.value;
        applyFilters();
        if (S.filtered.length) setCursor(S.filtered[0].id);
        $('#list').focus();
      }
    });
    $('#views').addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-view]');
      if (!b) return;
      S.view = b.dataset.view;
      savePrefs();
      renderSidebar();
      applyFilters();
    });
    $('#daw-filter').addEventListener('change', (ev) => { S.daw = ev.target.value; applyFilters(); });
    $('.sidebar').addEventListener('click', (ev) => {
      const t = ev.target.closest('[data-tag], [data-genre]');
      if (!t) return;
      const [list, v] = t.dataset.tag !== undefined ? ['tags', t.dataset.tag] : ['genres', t.dataset.genre];
      S[list] = S[list].includes(v) ? S[list].filter((x) => x !== v) : S[list].concat([v]);
      renderSidebar();
      applyFilters();
    });
    $('#clear-filters').addEventListener('click', clearFilters);
    $('#table-head').addEventListener('click', (ev) => {
      const b = ev.target.closest('[data-sort]');
      if (!b) return;
      const k = b.dataset.sort;
      if (S.sort.key === k) S.sort.dir = S.sort.dir === 'asc' ? 'desc' : 'asc';
      else S.sort = { key: k, dir: k === 'name' || k === 'daw' || k === 'folder' || k === 'next' ? 'asc' : 'desc' };
      savePrefs();
      applyFilters({ keepScroll: true });
      if (S.cursorId && S.indexOf.has(S.cursorId)) scrollToIndex(S.indexOf.get(S.cursorId));
    });
    const list = $('#list');
    list.addEventListener('scroll', scheduleList, { passive: true });
    if (typeof ResizeObserver !== 'undefined') new ResizeObserver(scheduleList).observe(list);
    list.addEventListener('click', (ev) => {
      const row = ev.target.closest('.row');
      if (!row) return;
      const b = S.filtered[Number(row.dataset.index)];
      if (!b) return;
      const star = ev.target.closest('[data-rate]');
      if (star) {
        const n = Number(star.dataset.rate);
        const ids = S.selected.has(b.id) && S.selected.size > 1 ? [...S.selected] : [b.id];
        rate(ids, n === Number(b.rating) && ids.length === 1 ? 0 : n);
        if (!S.selected.has(b.id)) setCursor(b.id);
        return;
      }
      if (ev.target.closest('[data-act="play"]')) {
        if (S.cursorId !== b.id) setCursor(b.id);
        togglePlay(b);
        return;
      }
      if (ev.shiftKey && S.anchorId) {
        selectRange(S.anchorId, b.id);
        S.cursorId = b.id;
        S.detailId = b.id;
        renderList(); renderDetail(); renderBulk();
      } else if (ev.ctrlKey || ev.metaKey) {
        if (S.selected.has(b.id)) S.selected.delete(b.id);
        else S.selected.add(b.id);
        S.anchorId = b.id;
        S.cursorId = b.id;
        S.detailId = b.id;
        renderList(); renderDetail(); renderBulk();
      } else {
        setCursor(b.id);
      }
    });
    list.addEventListener('dblclick', (ev) => {
      const row = ev.target.closest('.row');
      if (!row || ev.target.closest('button')) return;
      const b = S.filtered[Number(row.dataset.index)];
      if (b) playBeat(b, { restart: true });
    });
    list.addEventListener('focus', () => {
      if (!S.cursorId && S.filtered.length) setCursor(S.filtered[0].id);
    });

    const detail = $('#detail');
    detail.addEventListener('click', onDetailClick);
    detail.addEventListener('input', onDetailInput);
    detail.addEventListener('focusout', (ev) => { const f = ev.target.closest('[data-field]'); if (f) saveField(f); });
    detail.addEventListener('submit', onDetailSubmit);
    detail.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter' && ev.target.matches('input[data-field]')) { ev.preventDefault(); saveField(ev.target); }
    });

    $('#bulk-bar').addEventListener('click', async (ev) => {
      const t = ev.target.closest('[data-bulk]');
      if (!t) return;
      const ids = [...S.selected];
      switch (t.dataset.bulk) {
        case 'review': edit(ids, { reviewed: true }); break;
        case 'hide': edit(ids, { hidden: true }); break;
        case 'unhide': edit(ids, { hidden: false }); break;
        case 'clear': S.selected = new Set(S.cursorId ? [S.cursorId] : []); renderList(); renderBulk(); break;
        case 'tag': {
          const tags = mergedLabels(S.globalTags, 'tags');
          const v = await askForm({ title: 'Tag ' + ids.length + ' beats', fields: [{ name: 'tag', label: 'Tag', value: '', list: 'bulk-tags' }],
            datalist: { id: 'bulk-tags', items: tags }, submit: 'Add tag' });
          if (v && v.tag.trim()) {
            const tag = v.tag.trim();
            editEach(ids.map((id) => S.byId.get(id)).filter((b) => b && !(b.tags || []).includes(tag)), (b) => ({ tags: (b.tags || []).concat([tag]) }));
          }
          break;
        }
        default: break;
      }
    });

    $('#pl-play').addEventListener('click', () => togglePlay(P.beatId ? S.byId.get(P.beatId) : S.cursorId ? S.byId.get(S.cursorId) : S.filtered[0]));
    $('#pl-prev').addEventListener('click', () => moveCursor(-1));
    $('#pl-next').addEventListener('click', () => moveCursor(1));
    $('#pl-loop').addEventListener('click', toggleLoop);
    $('#pl-marker').addEventListener('click', addMarker);
    $('#pl-spectro').addEventListener('click', () => {
      if (!S.spectro && P.ws && P.fromPeaks && P.path) {
        // Drawn from cached peaks: decode the file for the spectrogram, keeping the playhead.
        S.spectro = true;
        savePrefs({ spectro: true });
        const at = currentTime();
        const wasPlaying = P.playing;
        const seq = ++P.loadSeq;
        loadWave(P.path, audioUrl(P.path), seq).then(() => {
          if (seq !== P.loadSeq) return;
          P.ws.setTime(at);
          if (wasPlaying) resume();
        });
        return;
      }
      showSpectrogram(!S.spectro);
    });
    $('#pl-volume').addEventListener('input', (ev) => {
      const v = Number(ev.target.value);
      if (P.ws) P.ws.setVolume(v);
      else if (P.audio) P.audio.volume = v;
      savePrefs({ volume: v });
    });
    $('#player-title').addEventListener('click', () => { if (P.beatId) gotoBeat(P.beatId); });

    $('#btn-refresh').addEventListener('click', () => refresh(false));
    $('#btn-settings').addEventListener('click', () => openSettings());
    $('#btn-help').addEventListener('click', showHelp);
    $('#btn-random').addEventListener('click', () => pickAndPlay('/api/random?f=unreviewed' + (P.beatId ? '&exclude=' + encodeURIComponent(P.beatId) : ''), 'Random pick'));
    $('#btn-botd').addEventListener('click', () => pickAndPlay('/api/beat_of_day', 'Beat of the day'));
    $('#health-btn').addEventListener('click', showHealthDialog);
    document.addEventListener('keydown', onKey);
    // Mouse clicks on buttons leave the focus where it was, so Space keeps playing instead of pressing the last button again.
    document.addEventListener('mousedown', (ev) => {
      const b = ev.target.closest('button');
      if (!b || b.closest('dialog') || ev.button !== 0) return;
      if (b.closest('#list, .detail, .player, .sidebar, .table-head, .topbar')) {
        ev.preventDefault();
        if (b.closest('#list') && document.activeElement !== $('#list')) $('#list').focus({ preventScroll: true });
      }
    });
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible' && S.loaded && Date.now() - (S.lastLoad || 0) > 60000) loadBeats().catch(() => {});
    });
  }

  async function start() {
    const prefs = loadPrefs();
    S.spectro = !!prefs.spectro;
    wire();
    createPlayer();
    if (S.spectro) { $('#pl-spectro').setAttribute('aria-pressed', 'true'); $('#pl-spectro').classList.add('on'); }
    renderHead();
    renderSidebar();
    try {
      await loadConfig();
    } catch (e) {
      if (e.status !== 401) banner('offline', 'error', esc(e.message));
      return;
    }
    renderWelcome();
    loadLabels().then(() => renderDetail({ keepFields: true }));
    if (isConfigured()) {
      showScan('Loading your library…');
      try {
        await loadBeats();
        S.lastLoad = Date.now();
      } catch (e) {
        fail(e);
      }
      hideScan();
      maybeHints();
    }
    watchScan();
    setInterval(() => { if (S.health) renderHealth(); }, 30000);
  }

  root.Wrenly = { S, P, api, loadBeats, refresh, applyFilters, renderList, renderHead, renderSidebar };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof globalThis !== 'undefined' ? globalThis : this);
