// The rows the page shows: loaded in pages (the first page at once, then the rest with a count),
// patched from the service's answers, and loaded again when the scan publishes a new list.

import * as Core from './core.js';
import { loadPages, overlayPending, replaceRows } from './rows.js';
import { api, fetchBeatsPage } from './api.js';
import { S, P } from './state.js';
import { $, toast, fail } from './ui.js';
import { applyFilters } from './list.js';
import { renderSidebar } from './sidebar.js';
import { renderDetail } from './detail.js';
import { drawRegions } from './player.js';
import { renderWelcome } from './welcome.js';
import { loadHealth, renderHealth } from './health.js';

const POLL_VISIBLE_MS = 2000;
const POLL_HIDDEN_MS = 10000;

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

function takeRows(rows, o) {
  overlayPending(rows, S.pending);
  S.beats = rows;
  S.byId = new Map();
  for (const b of rows) S.byId.set(b.id, b);
  for (const id of [...S.selected]) if (!S.byId.has(id)) S.selected.delete(id);
  if (o.follow && S.byId.has(o.follow) && !S.byId.has(S.detailId)) S.detailId = o.follow;
  S.loaded = true;
  S.lastLoad = Date.now();
  applyFilters({ keepScroll: true });
  renderSidebar();
  // Keeps what is being typed in the panel: a list reload must never eat a note.
  renderDetail({ keepFields: true });
  renderWelcome();
  renderHealth();
  if (P.beatId) drawRegions();
}

/** The scan bar: what runs now (loading the list with a count, a refresh, a background scan). */
export function renderWork() {
  const bar = $('#scan-progress');
  const fill = $('.scan-bar', bar);
  const st = S.state || {};
  let text = '';
  let share = -1;
  if (S.loading && S.loading.total) {
    text = 'Loading your library: ' + S.loading.got.toLocaleString() + ' of ' + S.loading.total.toLocaleString() + ' beats…';
    share = S.loading.got / S.loading.total;
  } else if (S.loading) text = 'Loading your library…';
  else if (S.refreshing) text = 'Scanning your folders for new and changed projects…';
  else if (st.scanning || st.audio_indexing) {
    const parts = [];
    if (st.scanning) parts.push('Scanning projects in the background');
    if (st.audio_indexing) parts.push('indexing export folders' + (st.audio_files_indexed ? ' (' + Number(st.audio_files_indexed).toLocaleString() + ' files)' : ''));
    text = parts.join(', ') + '…';
  }
  bar.hidden = !text;
  $('#scan-progress-text').textContent = text;
  fill.classList.toggle('determinate', share >= 0);
  fill.style.setProperty('--share', Math.round(Math.max(0, share) * 100) + '%');
}

let loadSeq = 0;
const SHOW_ROWS_EVERY_MS = 400;
/** Loads the list. The first load shows the rows as pages arrive; later loads replace the list
 *  once complete. A newer load supersedes an older one. Answers false when superseded. */
export async function loadLibrary(opts) {
  const o = opts || {};
  const seq = ++loadSeq;
  const progressive = !S.loaded;
  let shownAt = 0;
  let taken = false;
  S.loading = { got: 0, total: 0 };
  renderWork();
  try {
    const result = await loadPages((offset, limit, gen) => fetchBeatsPage(offset, limit, gen, o.force), {
      onPage: (rows, total) => {
        if (seq !== loadSeq) return;
        S.loading = { got: rows.length, total };
        // A first load shows the rows it has, at most every SHOW_ROWS_EVERY_MS: each showing sorts,
        // filters and counts every row so far. The count moves with every page.
        if (progressive && rows.length < total && performance.now() - shownAt >= SHOW_ROWS_EVERY_MS) {
          takeRows(rows.slice(), o);
          shownAt = performance.now();
        } else if (!progressive) applyFilters({ keepScroll: true });
        renderWork();
      },
    });
    if (seq !== loadSeq) return false;
    S.loading = null;
    S.generation = result.generation;
    takeRows(result.rows, o);
    taken = true;
    return true;
  } finally {
    if (seq === loadSeq) {
      S.loading = null;
      renderWork();
      // A failed load leaves the rows it had; the list drops its loading state.
      if (!taken) applyFilters({ keepScroll: true });
    }
  }
}

/** Rows the service sent back (an edit's answer) take the place of the ones shown. */
export function applyServerRows(rows, o) {
  const taken = replaceRows(S.beats, S.byId, rows, S.pending);
  if (!taken.length) return;
  S.sortDirty = true;
  applyFilters({ keepScroll: true });
  renderSidebar();
  if (taken.some((b) => b.id === S.detailId) && !(o && o.keepDetail)) renderDetail({ keepFields: true });
  if (P.beatId && taken.some((b) => b.id === P.beatId)) drawRegions();
}

export async function loadLabels() {
  try {
    const [tags, genres] = await Promise.all([api('/api/tags'), api('/api/genre_tags')]);
    S.globalTags = Array.isArray(tags) ? tags : [];
    S.globalGenres = Array.isArray(genres) ? genres : [];
  } catch (e) { /* the chips of the rows still show */ }
}

/** Follows the service: a new list from the scan (the watcher's renders, a finished background
 *  scan) is loaded without a click, and tempos read meanwhile are picked up once reading ends. */
export function follow() {
  let timer = 0;
  const tick = async () => {
    clearTimeout(timer);
    try {
      const st = await api('/api/library_state');
      const before = S.state || {};
      S.state = st;
      if (S.loaded && !S.loading) {
        const newList = st.generation && st.generation !== S.generation;
        const newTempos = st.tempo_version > S.tempoVersion && !st.tempo_reading;
        if (newList || newTempos) {
          S.tempoVersion = st.tempo_version;
          loadLibrary().then(() => loadHealth().catch(() => {})).catch(() => {});
        }
      }
      if (before.scanning && !st.scanning) loadHealth().catch(() => {});
      renderWork();
    } catch (e) { /* not answering now: try again later */ }
    timer = setTimeout(tick, document.visibilityState === 'visible' ? POLL_VISIBLE_MS : POLL_HIDDEN_MS);
  };
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') tick(); });
  tick();
}

/** The Refresh button: asks for a scan, is free again when the scan answers, and loads the list
 *  in the background. */
export async function refresh(full) {
  if (S.refreshing) return;
  S.refreshing = true;
  $('#btn-refresh').disabled = true;
  renderWork();
  let answer = null;
  try {
    answer = await api('/api/refresh' + (full ? '?full=1' : ''), {});
  } catch (e) {
    fail(e);
  } finally {
    S.refreshing = false;
    $('#btn-refresh').disabled = false;
    renderWork();
  }
  if (!answer) return;
  const n = (answer.new_projects || 0) + (answer.updated_projects || 0);
  toast(n ? (answer.new_projects || 0) + ' new, ' + (answer.updated_projects || 0) + ' changed projects.'
    : 'Up to date: ' + (answer.projects_indexed || S.beats.length).toLocaleString() + ' beats.');
  loadLibrary().then(() => loadHealth().catch(() => {})).catch(fail);
}
