// First run (the folder form), the tips shown once, and the keyboard help.

import { api } from './api.js';
import { S } from './state.js';
import { $, esc, fail, openDialog, closeDialog, browse } from './ui.js';
import { refresh } from './library.js';
import { loadConfig } from './settings.js';

function welcomeHtml() {
  return '<div class="welcome-card"><img src="/api/logo?variant=waving" alt="" width="160" height="160">' +
    '<h1>Welcome to Wrenly</h1><p>Point Wrenly at the folder where your projects live. It finds every project, matches the renders, and lines them up so you can listen, rate and finish them.</p>' +
    '<form id="welcome-form" class="form" novalidate><label for="wf-root">Projects folder</label><div class="field-row"><input id="wf-root" required spellcheck="false" placeholder="/home/you/Music/Projects" aria-describedby="wf-error">' +
    '<button type="button" class="btn" data-browse-into="wf-root">Browse…</button></div>' +
    '<label for="wf-exp">Export folder (optional)</label><div class="field-row"><input id="wf-exp" spellcheck="false" placeholder="/home/you/Music/Bounces" aria-describedby="wf-error">' +
    '<button type="button" class="btn" data-browse-into="wf-exp">Browse…</button></div>' +
    '<p id="wf-error" class="form-error" role="alert" hidden></p>' +
    '<button type="submit" class="btn primary big">Scan my beats</button></form></div>';
}

function showWelcomeError(text, field) {
  const el = $('#wf-error');
  el.textContent = text;
  el.hidden = !text;
  if (field) {
    field.setAttribute('aria-invalid', 'true');
    field.focus();
  }
}

async function submitWelcome() {
  const rootField = $('#wf-root');
  const expField = $('#wf-exp');
  for (const f of [rootField, expField]) f.removeAttribute('aria-invalid');
  const root = rootField.value.trim();
  const exp = expField.value.trim();
  if (!root) {
    showWelcomeError('Enter the folder where your projects live, or choose it with Browse…', rootField);
    return;
  }
  showWelcomeError('');
  try {
    // The service checks that the folders exist; a typing slip would otherwise give an empty library.
    await api('/api/config', { beats_root: root, export_folders: exp ? [exp] : [], extra_beats_folders: [], scan_exclude_patterns: [],
      cloud_backup_folder: (S.config && S.config.cloud_backup_folder) || '', check_folders: true });
  } catch (e) {
    if (e.status === 400) {
      showWelcomeError(e.message, e.message.endsWith(exp) && exp && !e.message.endsWith(root) ? expField : rootField);
      return;
    }
    fail(e);
    return;
  }
  try {
    await loadConfig();
    renderWelcome();
    await refresh(false);
    maybeHints();
  } catch (e) { fail(e); }
}

export function renderWelcome() {
  const w = $('#welcome');
  const show = !!(S.config && !S.config.configured);
  w.hidden = !show;
  document.body.classList.toggle('first-run', show);
  if (!show || $('#welcome-form', w)) return;
  w.innerHTML = welcomeHtml();
  w.onclick = async (ev) => {
    const t = ev.target.closest('[data-browse-into]');
    if (!t) return;
    const p = await browse('folder');
    if (p) $('#' + t.dataset.browseInto).value = p;
  };
  $('#welcome-form').onsubmit = (ev) => { ev.preventDefault(); submitWelcome(); };
}

const HINTS = [
  { pose: 'pointing', title: 'Find anything', text: 'Search names, tags, folders and notes. Try tag:gem, bpm:140 or rating:4. The sidebar filters unreviewed beats, missing renders and versions.' },
  { pose: 'curious', title: 'Listen fast', text: 'Space plays and pauses, ↑ and ↓ move between beats while playing, ← and → seek. Drag on the waveform to loop a part, press M for a marker.' },
  { pose: 'handsup', title: 'Rate and tag', text: 'Number keys 1 to 5 rate the selected beats (0 clears). Tag them in the panel on the right, and mark them reviewed when you are done.' },
  { pose: 'folder_done', title: 'Tidy up', text: 'Rename projects, save new versions and move them between folders right from the panel. Your ratings and notes travel along.' },
];

export function maybeHints() {
  if (S.config && S.config.configured && !S.config.startup_hints_seen_this_install) showHints(false);
}

export function showHints(again) {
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

const KEYS = [['Space', 'Play or pause'], ['↑ / ↓', 'Previous or next beat (plays it when playing)'], ['Shift + ↑ / ↓', 'Extend the selection'],
  ['← / →', 'Seek 5 seconds (Shift: 15)'], ['1 – 5', 'Rate the selected beats; 0 clears'], ['Enter', 'Play the selected beat from the start'],
  ['R', 'Mark reviewed / not reviewed'], ['H', 'Hide or show again'], ['L', 'Switch the loop on or off'], ['M', 'Add a marker at the playhead'],
  ['/', 'Search'], ['Esc', 'Clear the search, or close a dialog'], ['?', 'This list']];

export function showHelp() {
  const d = $('#help-dialog');
  d.innerHTML = '<div class="form"><h2 id="help-title">Keyboard</h2><table class="keys"><tbody>' + KEYS.map(([k, v]) => '<tr><th scope="row"><kbd>' + esc(k) + '</kbd></th><td>' + esc(v) + '</td></tr>').join('') +
    '</tbody></table><div class="dialog-actions"><button type="button" class="btn primary" id="help-close" autofocus>Close</button></div></div>';
  $('#help-close', d).onclick = () => closeDialog(d);
  openDialog(d);
}
