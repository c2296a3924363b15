// What the page holds: the library state, the player state and the preferences kept in the browser.

import { VIEWS } from './core.js';
import { PendingEdits } from './rows.js';

const STORE_KEY = 'wrenly.ui.v1';

export const S = {
  beats: [],
  byId: new Map(),
  filtered: [],
  indexOf: new Map(),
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
  loading: null, // { got, total } while the list comes in
  generation: 0,
  tempoVersion: 0,
  scanning: false,
  pending: new PendingEdits(),
};

export const P = {
  ws: null, regions: null, spectro: null, audio: null,
  beatId: null, path: '', playing: false, duration: 0, drawing: false, loadSeq: 0, fromPeaks: false,
};

export function loadPrefs() {
  try {
    const p = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
    if (p.sort) S.sort = { key: String(p.sort.key || 'modified'), dir: p.sort.dir === 'asc' ? 'asc' : 'desc' };
    if (p.view && VIEWS.some((v) => v.id === p.view)) S.view = p.view;
    return p;
  } catch (e) {
    return {};
  }
}

export function savePrefs(extra) {
  try {
    const p = JSON.parse(localStorage.getItem(STORE_KEY) || '{}');
    Object.assign(p, { sort: S.sort, view: S.view }, extra || {});
    localStorage.setItem(STORE_KEY, JSON.stringify(p));
  } catch (e) { /* storage full or disabled: preferences are a nicety */ }
}
