// Keyboard control of the list and the player.

import { S, P } from './state.js';
import { $, anyDialogOpen } from './ui.js';
import { ROW_H, moveCursor, setCursor, targets, applyFilters } from './list.js';
import { edit, rate, setReviewed } from './edits.js';
import { playBeat, togglePlay, seekBy, toggleLoop, addMarker } from './player.js';
import { showHelp } from './welcome.js';

function typingIn(el) {
  if (!el) return false;
  const tag = el.tagName;
  return (tag === 'INPUT' && !['checkbox', 'radio', 'button'].includes(el.type)) || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable;
}

/** Esc in the search box: the text and the filter it set go, and the list takes the keys again. */
export function leaveSearch() {
  const box = $('#search');
  box.value = '';
  if (S.query) {
    S.query = '';
    applyFilters({ keepScroll: true });
  }
  box.blur();
  $('#list').focus();
}

function page() {
  return Math.max(1, Math.floor($('#list').clientHeight / ROW_H) - 1);
}

function move(delta, extend) {
  const b = moveCursor(delta, extend);
  if (b && P.playing && !extend) playBeat(b);
}

// Keys that act on the list and the player, with the selected beats.
const KEYS = {
  ArrowDown: (ev) => move(1, ev.shiftKey),
  j: (ev) => move(1, ev.shiftKey),
  ArrowUp: (ev) => move(-1, ev.shiftKey),
  k: (ev) => move(-1, ev.shiftKey),
  PageDown: () => move(page()),
  PageUp: () => move(-page()),
  Home: () => { if (S.filtered.length) setCursor(S.filtered[0].id); },
  End: () => { if (S.filtered.length) setCursor(S.filtered[S.filtered.length - 1].id); },
  ArrowRight: (ev) => seekBy(ev.shiftKey ? 15 : 5),
  ArrowLeft: (ev) => seekBy(ev.shiftKey ? -15 : -5),
  Enter: () => { if (S.cursorId) playBeat(S.byId.get(S.cursorId), { restart: true }); },
  r: (ev, sel) => { if (sel.length) setReviewed(sel, !S.byId.get(sel[0]).effective_reviewed); },
  h: (ev, sel) => { if (sel.length) edit(sel, { hidden: !S.byId.get(sel[0]).hidden }); },
  l: () => toggleLoop(),
  m: () => addMarker(),
  '/': () => $('#search').focus(),
  '?': () => showHelp(),
};

function onKey(ev) {
  if (ev.defaultPrevented) return;
  const el = document.activeElement;
  if (ev.key === 'Escape' && el === $('#search')) {
    ev.preventDefault();
    leaveSearch();
    return;
  }
  if (anyDialogOpen() || typingIn(el) || ev.ctrlKey || ev.metaKey || ev.altKey) return;
  const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
  const sel = targets();
  if (key === ' ') {
    // Space presses a focused control; anywhere else it plays.
    if (el && el !== document.body && el.id !== 'list' && el.matches('button, input, a, [tabindex]:not(#list)')) return;
    togglePlay(S.cursorId ? S.byId.get(S.cursorId) : null);
  } else if (/^[0-5]$/.test(key)) {
    if (!sel.length) return;
    rate(sel, Number(key));
  } else if (KEYS[key]) {
    KEYS[key](ev, sel);
  } else {
    return;
  }
  ev.preventDefault();
}

export function wireKeyboard() {
  document.addEventListener('keydown', onKey);
}
