// The page's start: wiring of the controls, then the settings, the list and the service's state.

import { api } from './api.js';
import { S, P, loadPrefs, savePrefs } from './state.js';
import { $, banner, fail, toast, askForm } from './ui.js';
import { applyFilters, renderHead, renderList, renderBulk, scheduleList, setCursor, selectRange, setSort, clearFilters, moveCursor } from './list.js';
import { renderSidebar, mergedLabels } from './sidebar.js';
import { renderDetail } from './detail.js';
import { wireDetail, gotoBeat } from './detail_actions.js';
import { edit, editEach, rate, setReviewed } from './edits.js';
import { createPlayer, togglePlay, playBeat, toggleLoop, addMarker, showSpectrogram, setVolume } from './player.js';
import { loadLibrary, loadLabels, follow, refresh, renderWork } from './library.js';
import { loadHealth, renderHealth, showHealthDialog } from './health.js';
import { loadConfig, openSettings } from './settings.js';
import { openRendrel } from './rendrel.js';
import { openCrumbs, crumbHooks, crumbsBrowser, crumbsState } from './crumbs.js';
import { installCrumbKits, crumbKitsState } from './crumbs_kits.js';
import { openExports, openAbout, checkUpdateBanner } from './exports.js';
import { renderWelcome, maybeHints, showHelp } from './welcome.js';
import { wireKeyboard, leaveSearch } from './keyboard.js';
import * as Core from './core.js';

function wireSearch() {
  let searchTimer = 0;
  const box = $('#search');
  box.addEventListener('input', () => {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => { S.query = box.value; applyFilters(); }, 90);
  });
  // The box's own clear button (and Esc where the browser clears it itself) empties it: the filter goes too.
  box.addEventListener('search', () => { if (!box.value) leaveSearch(); });
  box.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' && ev.key !== 'ArrowDown') return;
    ev.preventDefault();
    S.query = box.value;
    applyFilters();
    if (S.filtered.length) setCursor(S.filtered[0].id);
    $('#list').focus();
  });
}

function wireSidebar() {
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
    if (b) setSort(b.dataset.sort);
  });
}

function onListClick(ev) {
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
  } else if (ev.ctrlKey || ev.metaKey) {
    if (S.selected.has(b.id)) S.selected.delete(b.id);
    else S.selected.add(b.id);
    S.anchorId = b.id;
  } else {
    setCursor(b.id);
    return;
  }
  S.cursorId = b.id;
  S.detailId = b.id;
  renderList();
  renderDetail();
  renderBulk();
}

function wireList() {
  const list = $('#list');
  list.addEventListener('scroll', scheduleList, { passive: true });
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(scheduleList).observe(list);
  list.addEventListener('click', onListClick);
  list.addEventListener('dblclick', (ev) => {
    const row = ev.target.closest('.row');
    if (!row || ev.target.closest('button')) return;
    const b = S.filtered[Number(row.dataset.index)];
    if (b) playBeat(b, { restart: true });
  });
  list.addEventListener('focus', () => {
    if (!S.cursorId && S.filtered.length) setCursor(S.filtered[0].id);
  });
}

async function bulkTag(ids) {
  const tags = mergedLabels(S.globalTags, 'tags');
  const v = await askForm({ title: 'Tag ' + ids.length + ' beats', fields: [{ name: 'tag', label: 'Tag', value: '', list: 'bulk-tags' }],
    datalist: { id: 'bulk-tags', items: tags }, submit: 'Add tag' });
  if (!v || !v.tag.trim()) return;
  const tag = v.tag.trim();
  editEach(ids.map((id) => S.byId.get(id)).filter((b) => b && !(b.tags || []).includes(tag)), (b) => ({ tags: (b.tags || []).concat([tag]) }));
}

function wireBulk() {
  $('#bulk-bar').addEventListener('click', (ev) => {
    const t = ev.target.closest('[data-bulk]');
    if (!t) return;
    const ids = [...S.selected];
    const actions = {
      review: () => setReviewed(ids, true),
      hide: () => edit(ids, { hidden: true }),
      unhide: () => edit(ids, { hidden: false }),
      clear: () => { S.selected = new Set(S.cursorId ? [S.cursorId] : []); renderList(); renderBulk(); },
      tag: () => bulkTag(ids),
      render: () => openRendrel(),
      export: () => openExports(),
    };
    if (actions[t.dataset.bulk]) actions[t.dataset.bulk]();
  });
}

function wirePlayer() {
  $('#pl-play').addEventListener('click', () => togglePlay(P.beatId ? S.byId.get(P.beatId) : S.cursorId ? S.byId.get(S.cursorId) : S.filtered[0]));
  $('#pl-prev').addEventListener('click', () => { const b = moveCursor(-1); if (b && P.playing) playBeat(b); });
  $('#pl-next').addEventListener('click', () => { const b = moveCursor(1); if (b && P.playing) playBeat(b); });
  $('#pl-loop').addEventListener('click', toggleLoop);
  $('#pl-marker').addEventListener('click', addMarker);
  $('#pl-spectro').addEventListener('click', () => showSpectrogram(!S.spectro));
  $('#pl-volume').addEventListener('input', (ev) => setVolume(Number(ev.target.value)));
  $('#player-title').addEventListener('click', () => { if (P.beatId) gotoBeat(P.beatId); });
  // Toasts sit above the player whatever its height (the spectrogram makes it taller).
  const player = $('.player');
  const place = () => document.documentElement.style.setProperty('--player-h', player.offsetHeight + 'px');
  if (typeof ResizeObserver !== 'undefined') new ResizeObserver(place).observe(player);
  place();
}

function wireTop() {
  $('#btn-refresh').addEventListener('click', () => refresh(false));
  $('#btn-crumbs').addEventListener('click', () => openCrumbs());
  installCrumbKits(crumbHooks, crumbsBrowser);
  $('#btn-rendrel').addEventListener('click', () => openRendrel());
  $('#btn-export').addEventListener('click', () => openExports());
  $('#btn-about').addEventListener('click', () => openAbout());
  $('#btn-settings').addEventListener('click', () => openSettings());
  $('#btn-help').addEventListener('click', showHelp);
  $('#btn-random').addEventListener('click', () => pickAndPlay('/api/random?f=unreviewed' + (P.beatId ? '&exclude=' + encodeURIComponent(P.beatId) : ''), 'Random pick'));
  $('#btn-botd').addEventListener('click', () => pickAndPlay('/api/beat_of_day', 'Beat of the day'));
  $('#health-btn').addEventListener('click', showHealthDialog);
  // Mouse clicks on buttons leave the focus where it was, so Space keeps playing instead of pressing the last button again.
  document.addEventListener('mousedown', (ev) => {
    const b = ev.target.closest('button');
    if (!b || b.closest('dialog') || ev.button !== 0) return;
    if (b.closest('#list, .detail, .player, .sidebar, .table-head, .topbar')) {
      ev.preventDefault();
      if (b.closest('#list') && document.activeElement !== $('#list')) $('#list').focus({ preventScroll: true });
    }
  });
}

async function pickAndPlay(route, label) {
  try {
    const b = await api(route);
    if (!b) { toast('No beat to pick: everything is reviewed or hidden.'); return; }
    gotoBeat(b.id);
    const row = S.byId.get(b.id) || b;
    playBeat(row);
    toast(label + ': ' + Core.displayName(row));
  } catch (e) { fail(e); }
}

async function start() {
  const prefs = loadPrefs();
  S.spectro = !!prefs.spectro;
  wireSearch();
  wireSidebar();
  wireList();
  wireDetail();
  wireBulk();
  wirePlayer();
  wireTop();
  wireKeyboard();
  createPlayer();
  if (S.spectro) { $('#pl-spectro').setAttribute('aria-pressed', 'true'); $('#pl-spectro').classList.add('on'); }
  renderHead();
  renderSidebar();
  try {
    await loadConfig();
  } catch (e) {
    if (e.status !== 401) banner('offline', 'error', e.message);
    return;
  }
  renderWelcome();
  checkUpdateBanner();
  loadLabels().then(() => renderDetail({ keepFields: true }));
  loadHealth().catch(() => {});
  if (S.config.configured) {
    loadLibrary().catch(fail).finally(() => { renderWork(); maybeHints(); });
  }
  follow();
  setInterval(() => { if (S.health) renderHealth(); }, 30000);
}

window.Wrenly = { S, P, api, loadLibrary, refresh, applyFilters, renderList, renderHead, renderSidebar,
  crumbs: { state: crumbsState, hooks: crumbHooks, browser: crumbsBrowser, open: openCrumbs, kits: crumbKitsState } };
start();
