// The beat list: columns, rows, the virtual scroller, the cursor and the selection, filtering.

import * as Core from './core.js';
import { playablePath } from './audio_core.js';
import { S, P, savePrefs } from './state.js';
import { $, esc, ICON_PLAY, ICON_PAUSE } from './ui.js';
import { renderDetail } from './detail.js';
import { renderSidebar } from './sidebar.js';
import { openSettings } from './settings.js';

export const ROW_H = 44;

const COLUMNS = [
  { key: 'play', label: '', cls: 'c-play' },
  { key: 'name', label: 'Name', sort: 'name', cls: 'c-name', also: { sort: 'folder', label: 'Folder' } },
  { key: 'rating', label: 'Rating', sort: 'rating', cls: 'c-rating' },
  { key: 'bpm', label: 'BPM', sort: 'bpm', cls: 'c-bpm' },
  { key: 'daw', label: 'DAW', sort: 'daw', cls: 'c-daw' },
  { key: 'modified', label: 'Modified', sort: 'modified', cls: 'c-mod' },
  { key: 'render', label: 'Render', sort: 'render', cls: 'c-render' },
  { key: 'tags', label: 'Tags', sort: 'tags', cls: 'c-tags' },
  { key: 'priority', label: 'Priority', sort: 'priority', cls: 'c-prio' },
  { key: 'next', label: 'Next action', sort: 'next', cls: 'c-next' },
];
// Sorts that start ascending; the others start with the largest value.
const ASCENDING_FIRST = new Set(['name', 'daw', 'folder', 'next']);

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

function isFiltering() {
  return !!(S.query || S.tags.length || S.genres.length || S.daw || S.view !== 'all');
}

function renderCount() {
  const n = S.filtered.length;
  let total = 0;
  for (const b of S.beats) if (!b.hidden) total += 1;
  let text = n === total || S.view === 'hidden' ? n.toLocaleString() + (n === 1 ? ' beat' : ' beats')
    : n.toLocaleString() + ' of ' + total.toLocaleString() + ' beats';
  if (S.loading && S.loading.got < S.loading.total) {
    text += ' · loading ' + S.loading.got.toLocaleString() + ' of ' + S.loading.total.toLocaleString() + '…';
  }
  $('#list-count').textContent = text;
}

function renderEmpty() {
  const empty = $('#empty');
  const n = S.filtered.length;
  empty.hidden = n > 0 || !S.loaded || !(S.config && S.config.configured) || !!S.loading;
  if (empty.hidden) return;
  empty.innerHTML = '<img src="/api/logo?variant=curious" alt="" width="120" height="120"><p>' +
    (S.beats.length ? 'No beats match these filters.' : 'No projects found yet. Check your folders in Settings, then refresh.') + '</p>' +
    (S.beats.length ? '<button type="button" class="btn" id="empty-clear">Clear filters</button>' : '<button type="button" class="btn" id="empty-settings">Open settings</button>');
  const c = $('#empty-clear');
  if (c) c.addEventListener('click', clearFilters);
  const st = $('#empty-settings');
  if (st) st.addEventListener('click', () => openSettings());
}

export function applyFilters(opts) {
  const o = opts || {};
  const before = S.cursorId ? S.indexOf.get(S.cursorId) : undefined;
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
  renderCount();
  $('#clear-filters').hidden = !isFiltering();
  renderEmpty();
  renderList();
  if (S.headSig !== S.sort.key + S.sort.dir) {
    S.headSig = S.sort.key + S.sort.dir;
    renderHead();
  }
  renderBulk();
}

/** Back to the whole library: search, chips, DAW and view. */
export function clearFilters() {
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

export function setSort(key) {
  if (S.sort.key === key) S.sort.dir = S.sort.dir === 'asc' ? 'desc' : 'asc';
  else S.sort = { key, dir: ASCENDING_FIRST.has(key) ? 'asc' : 'desc' };
  savePrefs();
  applyFilters({ keepScroll: true });
  if (S.cursorId && S.indexOf.has(S.cursorId)) scrollToIndex(S.indexOf.get(S.cursorId));
}

export function renderHead() {
  const dirWord = S.sort.dir === 'asc' ? 'ascending' : 'descending';
  const btn = (key, label) => {
    const on = S.sort.key === key;
    return '<button type="button" class="sort-btn' + (on ? ' active' : '') + '" data-sort="' + key + '"' +
      (on ? ' aria-label="' + esc(label) + ', sorted ' + dirWord + '"' : '') + '>' + esc(label) +
      (on ? '<span class="arrow" aria-hidden="true">' + (S.sort.dir === 'asc' ? '▲' : '▼') + '</span>' : '') + '</button>';
  };
  $('#table-head').innerHTML = COLUMNS.map((c) => {
    if (!c.sort) return '<div class="c ' + c.cls + '" role="columnheader"><span class="sr-only">Play</span></div>';
    const sorted = S.sort.key === c.sort || (c.also && S.sort.key === c.also.sort);
    return '<div class="c ' + c.cls + '" role="columnheader" aria-sort="' + (sorted ? dirWord : 'none') + '">' + btn(c.sort, c.label) +
      (c.also ? '<span class="sep" aria-hidden="true">/</span>' + btn(c.also.sort, c.also.label) : '') + '</div>';
  }).join('');
}

export function stars(rating, cls) {
  let h = '<span class="stars ' + (cls || '') + '" role="group" aria-label="Rating ' + rating + ' of 5">';
  for (let i = 1; i <= 5; i++) {
    h += '<button type="button" tabindex="-1" class="star' + (i <= rating ? ' on' : '') + '" data-rate="' + i + '" aria-label="Rate ' + i + '">★</button>';
  }
  return h + '</span>';
}

export function renderPill(b) {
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

export function prioClass(label) {
  return { Critical: 'p-crit', High: 'p-high', Medium: 'p-med', Low: 'p-low' }[label] || 'p-done';
}

function tagChips(list, max) {
  const tags = list || [];
  return tags.slice(0, max).map((t) => '<span class="chip small">' + esc(t) + '</span>').join('') +
    (tags.length > max ? '<span class="chip small more">+' + (tags.length - max) + '</span>' : '');
}

/** The tempo cell: the stored tempo, else the project's own in a quieter style. */
export function bpmHtml(b) {
  const stored = parseFloat(b.bpm);
  if (!Number.isNaN(stored) && stored > 0) return '<span class="bpm">' + esc(Core.formatBpm(stored)) + '</span>';
  const project = Number(b.project_bpm) || 0;
  return project > 0 ? '<span class="bpm from-project" title="Tempo of the FL Studio project">' + esc(Core.formatBpm(project)) + '</span>' : '';
}

/** The folder as the list shows it: relative to the library or export folder that holds it, named after that folder. */
function folderLabel(b) {
  if (b.rel_folder) return b.rel_folder;
  const folder = String(b.folder || '');
  const roots = S.config ? [].concat(S.config.export_folders || [], S.config.beats_roots || []) : [];
  const norm = (p) => p.replace(/\\/g, '/').replace(/\/+$/, '');
  const f = norm(folder).toLowerCase();
  for (const r of roots) {
    const root = norm(String(r || ''));
    if (!root) continue;
    const name = root.split('/').pop() || root;
    if (f === root.toLowerCase()) return name;
    if (f.startsWith(root.toLowerCase() + '/')) return name + '/' + norm(folder).slice(root.length + 1);
  }
  return folder;
}

function badgesHtml(b) {
  const badges = [];
  if ((Number(b.version_count) || 1) > 1) badges.push('<span class="badge" title="Version ' + b.version_rank + ' of ' + b.version_count + '">v' + b.version_rank + '/' + b.version_count + '</span>');
  if (b.is_duplicate) badges.push('<span class="badge dup" title="Looks like a duplicate (' + b.duplicate_count + ' copies)">dup</span>');
  if (b.hidden) badges.push('<span class="badge">hidden</span>');
  if (Core.isReviewed(b)) badges.push('<span class="badge good" title="Reviewed">✓</span>');
  return badges.join('');
}

/** A row's cells, each as the HTML (or text) it shows for a beat. Pooled row elements keep their
 *  cells and rewrite only those whose content differs from the beat shown before: scrolling hands
 *  each element a new beat every frame, and building every cell's elements anew cost more than the
 *  text itself. */
const CELLS = [
  { sel: '.c-play', html: (b, playing) => playablePath(b)
    ? '<button type="button" tabindex="-1" class="play-btn" data-act="play">' + (playing ? ICON_PAUSE : ICON_PLAY) + '</button>'
    : '<span class="no-audio" title="No render of its own yet">·</span>',
  label: (b, playing, name) => playablePath(b) ? (playing ? 'Pause ' : 'Play ') + name : '' },
  { sel: '.nm', text: (b, playing, name) => name, title: (b, playing, name) => b.flp_path || b.latest_export_path || name },
  { sel: '.badges', html: (b) => badgesHtml(b) },
  { sel: '.sub', text: (b) => folderLabel(b), title: (b) => b.folder || '' },
  { sel: '.c-rating', html: (b) => stars(Number(b.rating) || 0) },
  { sel: '.c-bpm', html: (b) => bpmHtml(b) },
  { sel: '.c-daw', html: (b) => '<span class="daw daw-' + esc(Core.fold(b.daw_type || '').replace(/[^a-z]/g, '')) + '">' + esc(b.daw_type || '') + '</span>' },
  { sel: '.c-mod', text: (b) => Core.formatDate(b.modified) },
  { sel: '.c-render', html: (b) => renderPill(b) },
  { sel: '.c-tags', html: (b) => tagChips(b.tags, 2) },
  { sel: '.c-prio', title: (b) => (b.smart_reasons || []).join(', '), html: (b) => {
    const score = Number(b.smart_priority) || 0;
    return '<span class="prio ' + prioClass(b.smart_priority_label) + '"><span class="prio-bar"><span style="width:' +
      Math.max(4, score) + '%"></span></span>' + esc(b.smart_priority_label || '') + '</span>';
  } },
  { sel: '.c-next', text: (b) => b.next_action || '' },
];

// One empty cell per column; the name cell holds the name, its badges and the folder line.
const ROW_SKELETON = COLUMNS.map((c) => '<div class="c ' + c.cls + '" role="gridcell">' +
  (c.key === 'name' ? '<div class="nm-line"><span class="nm"></span><span class="badges"></span></div><div class="sub"></div>' : '') +
  '</div>').join('');

/** The row element's cells, built on first use; each remembers what it shows. */
function rowCells(el) {
  if (!el._cells) {
    el.innerHTML = ROW_SKELETON;
    el._cells = CELLS.map((c) => ({ node: el.querySelector(c.sel), html: null, text: null, title: null, label: null }));
  }
  return el._cells;
}

function writeRow(el, b, playing) {
  const name = Core.displayName(b);
  const cells = rowCells(el);
  for (let i = 0; i < CELLS.length; i++) {
    const c = CELLS[i];
    const cell = cells[i];
    if (c.html) {
      const html = c.html(b, playing, name);
      if (cell.html !== html) { cell.node.innerHTML = html; cell.html = html; cell.label = null; }
    }
    if (c.label) {
      // The label of the cell's control, kept apart so that the control itself stays.
      const label = c.label(b, playing, name);
      if (cell.label !== label) { if (label) cell.node.firstElementChild.setAttribute('aria-label', label); cell.label = label; }
    }
    if (c.text) {
      const text = String(c.text(b, playing, name));
      if (cell.text !== text) { cell.node.textContent = text; cell.text = text; }
    }
    if (c.title) {
      const title = String(c.title(b, playing, name));
      if (cell.title !== title) { cell.node.title = title; cell.title = title; }
    }
  }
}

let listFrame = 0;
export function scheduleList() {
  if (!listFrame) listFrame = requestAnimationFrame(() => { listFrame = 0; renderList(); });
}

const pool = [];
/** Forgets what each row element shows, so the next render writes every visible row again. */
export function repaintRows() {
  for (const el of pool) el._beat = undefined;
}

function paintRow(el, idx, b, cursor) {
  el.hidden = false;
  el.style.transform = 'translateY(' + idx * ROW_H + 'px)';
  const playing = P.beatId === b.id && P.playing;
  if (el._beat !== b || el._rev !== b._rev || el._playing !== playing) {
    writeRow(el, b, playing);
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

export function renderList() {
  const list = $('#list');
  const spacer = $('#list-spacer');
  const n = S.filtered.length;
  spacer.style.height = n * ROW_H + 'px';
  const top = list.scrollTop;
  const h = list.clientHeight || 600;
  const first = Math.max(0, Math.floor(top / ROW_H) - 8);
  const last = Math.min(n, Math.ceil((top + h) / ROW_H) + 8);
  while (pool.length < last - first) {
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
    const el = pool[i];
    if (!used[i] && !el.hidden) { el.hidden = true; el._beat = null; el.removeAttribute('id'); }
  }
  for (let idx = first; idx < last; idx++) paintRow(pool[idx % size], idx, S.filtered[idx], cursor);
  list.setAttribute('aria-rowcount', String(n + 1));
  if (cursor >= first && cursor < last) list.setAttribute('aria-activedescendant', 'row-' + cursor);
  else list.removeAttribute('aria-activedescendant');
}

export function scrollToIndex(idx) {
  const list = $('#list');
  const top = idx * ROW_H;
  if (top < list.scrollTop) list.scrollTop = top;
  else if (top + ROW_H > list.scrollTop + list.clientHeight) list.scrollTop = top + ROW_H - list.clientHeight;
}

export function setCursor(id, opts) {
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

export function selectRange(fromId, toId) {
  const a = S.indexOf.get(fromId);
  const z = S.indexOf.get(toId);
  if (a === undefined || z === undefined) return;
  S.selected = new Set();
  for (let i = Math.min(a, z); i <= Math.max(a, z); i++) S.selected.add(S.filtered[i].id);
}

/** Moves the cursor by delta rows; extend grows the selection from the anchor. Answers the new row. */
export function moveCursor(delta, extend) {
  const n = S.filtered.length;
  if (!n) return null;
  let idx = S.cursorId ? S.indexOf.get(S.cursorId) : undefined;
  idx = idx === undefined ? (delta > 0 ? 0 : n - 1) : Math.max(0, Math.min(n - 1, idx + delta));
  const b = S.filtered[idx];
  if (!extend) {
    setCursor(b.id);
    return b;
  }
  selectRange(S.anchorId || b.id, b.id);
  S.cursorId = b.id;
  S.detailId = b.id;
  scrollToIndex(idx);
  renderList();
  renderDetail();
  renderBulk();
  return b;
}

export function renderBulk() {
  const n = S.selected.size;
  $('#bulk-bar').hidden = n < 2;
  $('#bulk-count').textContent = n + ' selected';
}

/** The beats an edit applies to: the selection, else the beat under the cursor or in the panel. */
export function targets() {
  if (S.selected.size > 1) return [...S.selected];
  return S.cursorId ? [S.cursorId] : S.detailId ? [S.detailId] : [];
}
