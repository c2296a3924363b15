// The Crumbs browser: every pattern, melody and sample of the producer's FL Studio projects,
// searchable and filterable, with the index build's progress, and a piano-roll preview that plays.
//
// Features layered on top add themselves through `crumbHooks` (see below): extra buttons on rows
// and in the detail pane, a side panel, and their own click handling.

import { api } from './api.js';
import { $, esc, toast, fail, openDialog, closeDialog, confirmBox } from './ui.js';
import { CATEGORIES, SORTS, PAGE_SIZE, crumbQuery, sourcesQuery, noteName, buildSummary, buildPercent, voiceOf } from './crumbs_notes.js';
import { playPreview, playSample, stopCrumb, playingId, drawRoll } from './crumbs_player.js';

const POLL_BUILDING_MS = 1000;
const POLL_IDLE_MS = 6000;
const SEARCH_DELAY_MS = 250;

/**
 * Hook points for features built on the browser. Each list holds functions:
 *  - rowActions(crumb) -> HTML of extra buttons on a row (give them data-crumb-action="name");
 *  - detailActions(crumb, preview) -> HTML of extra buttons in the detail pane's action bar;
 *  - sidePanels(container, api) -> renders into the side panel (#cr-side); return true to show it;
 *  - onAction(action, crumb, button) -> true when it handled a data-crumb-action click.
 * `crumbsBrowser` gives them the current state and a way to reload.
 */
export const crumbHooks = { rowActions: [], detailActions: [], sidePanels: [], onAction: [] };

export const crumbsBrowser = {
  items: () => C.items,
  selected: () => C.items.find((c) => c.id === C.selectedId) || null,
  reload: () => loadList(true),
  rerender: () => { renderList(); renderDetail(); },
};

const C = {
  filters: { search: '', kind: '', category: '', source_root: '', key: '', year: '', bpm_min: '', bpm_max: '', rating_min: '', never_exported: false, hidden: false, sort: 'newest', sort_dir: 'desc' },
  items: [], total: 0, page: 0, hasMore: false, counts: null, selectedId: null, status: null,
  previews: new Map(), pollTimer: 0, searchTimer: 0, loading: 0, pending: 0, lastPhase: null,
};

const dialog = () => $('#crumbs-dialog');
const hookHtml = (list, ...args) => list.map((fn) => { try { return fn(...args) || ''; } catch (e) { return ''; } }).join('');
const fmtBars = (b) => (b === null || b === undefined ? '' : (Math.round(b * 4) / 4) + (b === 1 ? ' bar' : ' bars'));
const fmtBpm = (v) => (v === null || v === undefined || v === '' ? '' : Math.round(Number(v) * 10) / 10 + ' BPM');

// ------------------------------------------------------------------ layout
function shellHtml() {
  const opt = (v, label) => '<option value="' + esc(v) + '">' + esc(label) + '</option>';
  return '<div class="cr-head"><h2 id="crumbs-title">Crumbs</h2>' +
    '<div class="cr-build" id="cr-build" role="status" aria-live="polite"></div>' +
    '<button type="button" class="btn icon ghost" id="cr-close" aria-label="Close Crumbs">×</button></div>' +
    '<form class="cr-filters" id="cr-filters" role="search" onsubmit="return false">' +
    '<input id="cr-search" type="search" placeholder="Search crumbs, channels, projects…" aria-label="Search crumbs" autocomplete="off" spellcheck="false">' +
    '<select id="cr-kind" aria-label="Kind">' + opt('', 'MIDI and samples') + opt('midi', 'MIDI') + opt('sample', 'Samples') + '</select>' +
    '<select id="cr-category" aria-label="Category">' + opt('', 'All categories') + CATEGORIES.map((c) => opt(c, c === 'fx' ? 'FX' : c[0].toUpperCase() + c.slice(1))).join('') + '</select>' +
    '<select id="cr-source" aria-label="Source">' + opt('', 'All sources') + '</select>' +
    '<input id="cr-key" placeholder="Beat key" aria-label="Beat key (from your library)" size="6">' +
    '<span class="cr-range"><input id="cr-bpm-min" type="number" min="20" max="999" placeholder="BPM from" aria-label="BPM from">' +
    '<input id="cr-bpm-max" type="number" min="20" max="999" placeholder="to" aria-label="BPM to"></span>' +
    '<input id="cr-year" type="number" min="1990" max="2100" placeholder="Year" aria-label="Year">' +
    '<select id="cr-rating" aria-label="Beat rating">' + opt('', 'Any rating') + [1, 2, 3, 4, 5].map((n) => opt(n, '★'.repeat(n) + ' or more')).join('') + '</select>' +
    '<label class="check small"><input type="checkbox" id="cr-never"> Never exported</label>' +
    '<label class="check small"><input type="checkbox" id="cr-hidden"> Hidden only</label>' +
    '<select id="cr-sort" aria-label="Sort by">' + SORTS.map(([v, l]) => opt(v, l)).join('') + '</select>' +
    '<button type="button" class="btn small" id="cr-dir" aria-label="Sort direction" title="Sort direction">↓</button>' +
    '<button type="button" class="btn small ghost" id="cr-reset">Clear</button></form>' +
    '<div class="cr-body"><div class="cr-list" id="cr-list" role="list" aria-label="Crumbs"></div>' +
    '<section class="cr-detail" id="cr-detail" aria-label="Crumb preview"></section>' +
    '<aside class="cr-side" id="cr-side" hidden></aside></div>' +
    '<div class="cr-foot"><span id="cr-count" class="muted small" aria-live="polite"></span>' +
    '<button type="button" class="btn small" id="cr-more" hidden>Show more</button></div>';
}

// ------------------------------------------------------------------ build status
function buildHtml(st) {
  if (!st) return '';
  const summary = '<span id="cr-build-text">' + esc(buildSummary(st)) + '</span>';
  const meter = st.building ? '<div class="meter cr-meter" role="progressbar" aria-label="Index progress" aria-valuemin="0" aria-valuemax="100" aria-valuenow="' +
    buildPercent(st) + '"><span style="width:' + buildPercent(st) + '%"></span></div>' : '';
  let buttons = '';
  if (st.enabled && st.building) {
    buttons = st.paused ? '<button type="button" class="btn small" id="cr-resume">Resume</button>'
      : '<button type="button" class="btn small" id="cr-pause">Pause</button>';
  } else if (st.enabled) {
    buttons = '<button type="button" class="btn small primary" id="cr-start"' + (st.can_build ? '' : ' disabled title="Waiting for the library scan"') + '>' +
      (st.ready ? 'Update index' : 'Build index') + '</button>' +
      (st.ready ? '<button type="button" class="btn small ghost" id="cr-rebuild"' + (st.can_build ? '' : ' disabled') + '>Rebuild</button>' : '');
  }
  return summary + meter + buttons;
}

async function refreshStatus() {
  let st;
  try { st = await api('/api/crumbs/status'); } catch (e) { return; }
  C.status = st;
  const el = $('#cr-build');
  if (el) el.innerHTML = buildHtml(st);
  // New crumbs arrive in batches while the build runs, and all at once when it ends.
  if (C.lastPhase !== null && (st.phase !== C.lastPhase || (st.building && C.items.length < PAGE_SIZE))) loadList(true);
  C.lastPhase = st.phase;
  schedulePoll();
}

function schedulePoll() {
  clearTimeout(C.pollTimer);
  if (!dialog().open) return;
  C.pollTimer = setTimeout(refreshStatus, C.status && C.status.building ? POLL_BUILDING_MS : POLL_IDLE_MS);
}

async function buildAction(action, extra) {
  try {
    const st = await api('/api/crumbs/build', Object.assign({ action }, extra || {}));
    C.status = st;
    $('#cr-build').innerHTML = buildHtml(st);
    if (action === 'reset') {  // every crumb gets a new id: nothing shown stays valid
      stopCrumb();
      C.items = [];
      C.selectedId = null;
      C.previews.clear();
      renderList();
      renderDetail();
    }
  } catch (e) {
    const why = { crumbs_not_ready: 'Crumbs waits until the library scan has finished.', crumbs_disabled: 'Crumbs is turned off in Settings.',
      crumbs_build_busy: 'The running build did not stop in time. Try again.', crumbs_index_locked: 'The index file is in use. Try again in a moment.',
      crumbs_rebuild_not_started: 'The rebuild could not start.' };
    toast(why[e.message] || e.message, 'error');
  }
  schedulePoll();
}

// ------------------------------------------------------------------ list
function readFilters() {
  const d = dialog();
  const f = C.filters;
  f.search = $('#cr-search', d).value;
  f.kind = $('#cr-kind', d).value;
  f.category = $('#cr-category', d).value;
  f.source_root = $('#cr-source', d).value;
  f.key = $('#cr-key', d).value.trim();
  f.bpm_min = $('#cr-bpm-min', d).value;
  f.bpm_max = $('#cr-bpm-max', d).value;
  f.year = $('#cr-year', d).value;
  f.rating_min = $('#cr-rating', d).value;
  f.never_exported = $('#cr-never', d).checked;
  f.hidden = $('#cr-hidden', d).checked;
  f.sort = $('#cr-sort', d).value;
}

function writeFilters() {
  const d = dialog();
  const f = C.filters;
  $('#cr-search', d).value = f.search;
  $('#cr-kind', d).value = f.kind;
  $('#cr-category', d).value = f.category;
  $('#cr-key', d).value = f.key;
  $('#cr-bpm-min', d).value = f.bpm_min;
  $('#cr-bpm-max', d).value = f.bpm_max;
  $('#cr-year', d).value = f.year;
  $('#cr-rating', d).value = f.rating_min;
  $('#cr-never', d).checked = f.never_exported;
  $('#cr-hidden', d).checked = f.hidden;
  $('#cr-sort', d).value = f.sort;
  $('#cr-dir', d).textContent = f.sort_dir === 'asc' ? '↑' : '↓';
}

async function loadSources() {
  try {
    const r = await api('/api/crumbs/sources?' + sourcesQuery(C.filters));
    const sel = $('#cr-source', dialog());
    const cur = C.filters.source_root;
    sel.innerHTML = '<option value="">All sources</option>' + r.sources.map((s) => '<option value="' + esc(s.source_root) + '">' + esc(s.source_root) + ' (' + s.count + ')</option>').join('');
    if (cur && !r.sources.some((s) => s.source_root === cur)) sel.insertAdjacentHTML('beforeend', '<option value="' + esc(cur) + '">' + esc(cur) + '</option>');
    sel.value = cur;
  } catch (e) { /* the list shows the failure */ }
}

/** Loads the first page again (fresh) or the next page. */
async function loadList(fresh) {
  const ticket = ++C.loading;
  const page = fresh ? 1 : C.page + 1;
  C.pending += 1;
  try {
    const r = await api('/api/crumbs?' + crumbQuery(C.filters, page, PAGE_SIZE));
    if (ticket !== C.loading) return;
    if (fresh) C.previews.clear();  // a project saved meanwhile gives new notes
    C.items = fresh ? r.items : C.items.concat(r.items);
    C.page = r.page;
    C.total = r.total;
    C.hasMore = r.has_more;
    C.counts = r.counts;
    renderList();
    if (fresh) loadSources();
  } catch (e) {
    if (ticket === C.loading) fail(e);
  } finally {
    C.pending -= 1;
  }
}

function rowHtml(c) {
  const sub = [c.project_name, c.project_year, fmtBpm(c.project_bpm)].filter((x) => x !== null && x !== undefined && x !== '').join(' · ');
  const kind = c.kind === 'sample' ? 'Sample' : c.scope === 'pattern' ? 'Pattern' : 'MIDI';
  const playable = c.kind === 'midi' || c.exists_on_disk;
  const on = playingId() === c.id;
  return '<div class="cr-row' + (c.id === C.selectedId ? ' selected' : '') + (c.hidden ? ' is-hidden' : '') + '" role="listitem" data-id="' + c.id + '">' +
    '<button type="button" class="btn icon small round cr-play' + (on ? ' on' : '') + '" data-play="' + c.id + '" aria-label="' + (on ? 'Stop ' : 'Play ') + esc(c.name) + '"' + (playable ? '' : ' disabled title="The sample file is missing"') + '>' + (on ? '■' : '▶') + '</button>' +
    '<div class="cr-name"><strong class="cr-title">' + esc(c.name) + '</strong><span class="muted small">' + esc(sub) + '</span></div>' +
    '<span class="pill cat cat-' + esc(c.category) + '">' + esc(c.category) + '</span>' +
    '<span class="cr-kind small muted">' + kind + '</span>' +
    '<span class="cr-meta small">' + esc([c.key_guess, fmtBars(c.bars), c.note_count ? c.note_count + ' notes' : ''].filter(Boolean).join(' · ')) + '</span>' +
    '<span class="cr-source small muted" title="' + esc(c.source_path || '') + '">' + esc(c.source_root) + (c.usage_count > 1 ? ' · used ' + c.usage_count + '×' : '') + '</span>' +
    '<span class="cr-row-actions">' + hookHtml(crumbHooks.rowActions, c) + '</span></div>';
}

function emptyHtml() {
  const st = C.status;
  if (st && !st.ready && !st.building) return '<div class="cr-empty"><p>Crumbs finds every drum pattern, melody, chord and sample in your FL Studio projects.</p><p class="muted small">Build the index to start; it runs in the background and pauses while a render runs.</p></div>';
  if (st && st.building && !C.total) return '<div class="cr-empty muted">Indexing your projects… crumbs appear here as they are found.</div>';
  return '<div class="cr-empty muted">No crumbs match these filters.</div>';
}

function renderList() {
  const list = $('#cr-list', dialog());
  if (!list) return;
  list.innerHTML = C.items.length ? C.items.map(rowHtml).join('') : emptyHtml();
  const counts = C.counts ? ' (' + C.counts.midi + ' MIDI, ' + C.counts.samples + ' samples)' : '';
  $('#cr-count', dialog()).textContent = C.total ? 'Showing ' + C.items.length + ' of ' + C.total.toLocaleString('en-US') + ' crumbs' + counts : '';
  $('#cr-more', dialog()).hidden = !C.hasMore;
}

// ------------------------------------------------------------------ detail and preview
async function previewOf(c) {
  if (c.kind !== 'midi') return null;
  if (!C.previews.has(c.id)) {
    C.previews.set(c.id, api('/api/crumbs/preview?id=' + c.id).catch((e) => {
      C.previews.delete(c.id);
      throw e;
    }));
  }
  return C.previews.get(c.id);
}

/** The channel crumbs of a pattern's project (rack channel -> crumb), so each channel of the pattern
 *  plays with its own sample or voice. */
async function channelsOf(c) {
  const out = new Map();
  try {
    const r = await api('/api/crumbs?' + crumbQuery({ project_key: c.beat_id || c.project_path, kind: 'midi' }, 1, 200));
    for (const x of r.items) if (x.scope === 'channel' && x.pattern_iid === c.pattern_iid) out.set(x.rack_channel, x);
  } catch (e) { /* every channel plays the built-in voice */ }
  return out;
}

function detailInfo(c, p) {
  const rows = [
    ['Project', c.project_name], ['Channel', c.channel], ['Category', c.category + (c.category_src === 'user' ? ' (yours)' : '')],
    ['Key', c.key_guess], ['Length', fmtBars(c.bars)], ['Notes', c.note_count],
    ['Range', c.pitch_min !== null && c.pitch_min !== undefined ? noteName(c.pitch_min) + ' – ' + noteName(c.pitch_max) : ''],
    ['Tempo', p ? fmtBpm(p.tempo) : fmtBpm(c.project_bpm)], ['Sound', c.kind !== 'midi' ? '' : c.scope === 'pattern' ? 'each channel\'s own sample or voice' : { sample: 'its sample', drum: 'drum synth', synth: 'synth' }[voiceOf(c)]],
    ['Sample', c.source_path], ['Source', c.source_root], ['Used in', c.usage_count > 1 ? c.usage_count + ' places' : ''],
  ];
  return '<dl class="cr-info">' + rows.filter(([, v]) => v !== null && v !== undefined && v !== '').map(([k, v]) => '<dt>' + k + '</dt><dd>' + esc(v) + '</dd>').join('') + '</dl>';
}

async function renderDetail() {
  const box = $('#cr-detail', dialog());
  if (!box) return;
  const c = crumbsBrowser.selected();
  if (!c) { box.innerHTML = '<p class="muted small cr-hint">Pick a crumb to see and hear its notes.</p>'; return; }
  const on = playingId() === c.id;
  const head = '<div class="cr-detail-head"><button type="button" class="btn primary small" id="cr-detail-play"' + (c.kind === 'sample' && !c.exists_on_disk ? ' disabled' : '') + '>' + (on ? '■ Stop' : '▶ Play') + '</button>' +
    '<div><h3 class="cr-detail-title">' + esc(c.name) + '</h3><span class="muted small">' + esc(c.project_path) + '</span></div></div>';
  box.innerHTML = head + '<div class="cr-roll-box" id="cr-roll-box">' + (c.kind === 'midi' ? '<p class="muted small">Reading the notes…</p>' : '') + '</div>' +
    detailInfo(c, null) + '<div class="cr-detail-actions" id="cr-detail-actions">' + hookHtml(crumbHooks.detailActions, c, null) + '</div>';
  if (c.kind !== 'midi') {
    $('#cr-roll-box', box).innerHTML = c.exists_on_disk ? '' : '<p class="muted small">The sample file is not on this computer any more.</p>';
    return;
  }
  let p;
  try {
    p = await previewOf(c);
  } catch (e) {
    if (crumbsBrowser.selected() !== c) return;
    $('#cr-roll-box', box).innerHTML = '<p class="cr-error small">' + (e.status === 422 ? 'This pattern can no longer be read from its project (moved, deleted or changed).' : 'There are no notes to preview.') + '</p>';
    return;
  }
  if (crumbsBrowser.selected() !== c) return;
  $('#cr-roll-box', box).innerHTML = '<canvas class="cr-roll" id="cr-roll" aria-label="Piano roll of ' + esc(c.name) + ': ' + p.notes.length + ' notes"></canvas>' +
    '<p class="muted small">' + p.notes.length + ' notes · ' + p.loop_ticks / (4 * p.ppq) + ' bar loop · root ' + noteName(p.root_note) + '</p>';
  box.querySelector('.cr-info').outerHTML = detailInfo(c, p);
  $('#cr-detail-actions', box).innerHTML = hookHtml(crumbHooks.detailActions, c, p);
  drawRoll($('#cr-roll', box), p, c.id);
}

async function togglePlay(id) {
  const c = C.items.find((x) => x.id === id);
  if (!c) return;
  if (playingId() === id) { stopCrumb(); return; }
  const ended = () => { renderList(); syncDetailButton(); redrawRoll(); };
  try {
    if (c.kind === 'sample') {
      if (!(await playSample(c, ended))) toast('The sample could not be played.', 'error');
    } else {
      await playPreview(c, await previewOf(c), ended, c.scope === 'pattern' ? await channelsOf(c) : null);
    }
  } catch (e) {
    toast(e.status === 422 ? 'This pattern can no longer be read from its project.' : e.message, 'error');
    return;
  }
  renderList();
  syncDetailButton();
  redrawRoll();
}

function syncDetailButton() {
  const b = $('#cr-detail-play', dialog());
  if (b) b.textContent = playingId() === C.selectedId ? '■ Stop' : '▶ Play';
}

async function redrawRoll() {
  const canvas = $('#cr-roll', dialog());
  const c = crumbsBrowser.selected();
  if (!canvas || !c || c.kind !== 'midi') return;
  try { drawRoll(canvas, await previewOf(c), c.id); } catch (e) { /* shown in the detail */ }
}

function select(id) {
  // The same crumb again: nothing to do, unless the pane lost it meanwhile (it left the list under
  // one filter and came back under another).
  if (C.selectedId === id && $('#cr-detail .cr-detail-head', dialog())) return;
  C.selectedId = id;
  for (const r of dialog().querySelectorAll('.cr-row')) r.classList.toggle('selected', Number(r.dataset.id) === id);
  renderDetail();
}

function renderSide() {
  const side = $('#cr-side', dialog());
  side.innerHTML = '';
  let shown = false;
  for (const fn of crumbHooks.sidePanels) { try { shown = fn(side, crumbsBrowser) || shown; } catch (e) { /* a broken panel stays out */ } }
  side.hidden = !shown;
}

// ------------------------------------------------------------------ events
function onFilterChange(delay) {
  clearTimeout(C.searchTimer);
  C.searchTimer = setTimeout(() => { C.searchTimer = 0; readFilters(); loadList(true); }, delay || 0);
}

function onClick(ev) {
  const t = ev.target.closest('button, .cr-row');
  if (!t) return;
  const hook = ev.target.closest('[data-crumb-action]');
  if (hook) {
    const row = hook.closest('.cr-row');
    const c = row ? C.items.find((x) => x.id === Number(row.dataset.id)) : crumbsBrowser.selected();
    for (const fn of crumbHooks.onAction) { try { if (fn(hook.dataset.crumbAction, c, hook)) break; } catch (e) { fail(e); break; } }
    return;
  }
  if (t.dataset.play) { const id = Number(t.dataset.play); select(id); togglePlay(id); return; }
  const actions = {
    'cr-close': () => closeDialog(dialog()),
    'cr-start': () => buildAction('start'),
    'cr-pause': () => buildAction('pause'),
    'cr-resume': () => buildAction('resume'),
    'cr-rebuild': async () => { if (await confirmBox('Rebuild the Crumbs index?', 'The index is thrown away and every project is read again. Your hidden crumbs and categories are kept.', 'Rebuild')) buildAction('reset'); },
    'cr-more': () => loadList(false),
    'cr-detail-play': () => togglePlay(C.selectedId),
    'cr-dir': () => { C.filters.sort_dir = C.filters.sort_dir === 'asc' ? 'desc' : 'asc'; writeFilters(); loadList(true); },
    'cr-reset': () => { Object.assign(C.filters, { search: '', kind: '', category: '', source_root: '', key: '', year: '', bpm_min: '', bpm_max: '', rating_min: '', never_exported: false, hidden: false }); writeFilters(); loadList(true); },
  };
  if (actions[t.id]) { actions[t.id](); return; }
  if (t.classList.contains('cr-row')) select(Number(t.dataset.id));
}

function onKey(ev) {
  if (ev.target.matches('input, select, textarea')) return;
  const i = C.items.findIndex((c) => c.id === C.selectedId);
  if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
    ev.preventDefault();
    const next = C.items[Math.max(0, Math.min(C.items.length - 1, i + (ev.key === 'ArrowDown' ? 1 : -1)))];
    if (next) { select(next.id); $('.cr-row.selected', dialog())?.scrollIntoView({ block: 'nearest' }); }
  } else if (ev.key === ' ' && C.selectedId !== null) {
    ev.preventDefault();
    togglePlay(C.selectedId);
  }
}

function wire(d) {
  d.addEventListener('click', onClick);
  d.addEventListener('keydown', onKey);
  d.addEventListener('close', () => { stopCrumb(); clearTimeout(C.pollTimer); });
  $('#cr-search', d).addEventListener('input', () => onFilterChange(SEARCH_DELAY_MS));
  for (const id of ['cr-bpm-min', 'cr-bpm-max', 'cr-year', 'cr-key']) $('#' + id, d).addEventListener('input', () => onFilterChange(SEARCH_DELAY_MS));
  for (const id of ['cr-kind', 'cr-category', 'cr-source', 'cr-rating', 'cr-never', 'cr-hidden', 'cr-sort']) $('#' + id, d).addEventListener('change', () => onFilterChange(0));
}

/** Opens the browser; `filters` (optional) preset some filters, e.g. { project_key: beatId }. */
export async function openCrumbs(filters) {
  const d = dialog();
  if (!d.dataset.ready) {
    d.innerHTML = shellHtml();
    wire(d);
    d.dataset.ready = '1';
  }
  if (filters) Object.assign(C.filters, filters);
  writeFilters();
  renderSide();
  openDialog(d);
  $('#cr-search', d).focus();
  C.lastPhase = null;
  await refreshStatus();
  C.lastPhase = C.status ? C.status.phase : null;
  await loadList(true);
  renderDetail();
}

/** The browser's state (tests and hooks read it). */
export const crumbsState = C;
