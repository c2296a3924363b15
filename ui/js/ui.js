// Page helpers: element lookup, escaping, toasts, banners, dialogs and the desktop's pickers.

import { api } from './api.js';

export const $ = (sel, el) => (el || document).querySelector(sel);
export const $$ = (sel, el) => Array.from((el || document).querySelectorAll(sel));
const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
export const esc = (s) => String(s == null ? '' : s).replace(/[&<>"']/g, (c) => ESCAPES[c]);

export const ICON_PLAY = '<svg viewBox="0 0 24 24" aria-hidden="true"><path class="fill" d="M8 5v14l11-7z"/></svg>';
export const ICON_PAUSE = '<svg viewBox="0 0 24 24" aria-hidden="true"><path class="fill" d="M7 5h4v14H7zM13 5h4v14h-4z"/></svg>';

// ------------------------------------------------------------------ toasts and banners
export function toast(text, kind, opts) {
  const o = opts || {};
  const el = document.createElement('div');
  el.className = 'toast ' + (kind || 'info');
  el.innerHTML = (o.image ? '<img src="' + esc(o.image) + '" alt="" class="toast-img">' : '') +
    '<span>' + esc(text) + '</span>' +
    (o.action ? '<button type="button" class="btn small">' + esc(o.action.label) + '</button>' : '');
  if (o.action) $('button', el).addEventListener('click', () => { o.action.run(); el.remove(); });
  $('#toasts').appendChild(el);
  const ms = o.ms || (kind === 'error' ? 7000 : 3500);
  setTimeout(() => el.classList.add('out'), ms);
  setTimeout(() => el.remove(), ms + 400);
}

export function fail(e) {
  if (e && e.status === 401) return;
  toast((e && e.message) || String(e), 'error');
}

export function banner(id, kind, html, actions) {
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
export function openDialog(d) {
  if (!d.open) d.showModal();
  const f = d.querySelector('[autofocus]') || d.querySelector('input, textarea, select, button');
  if (f) f.focus();
}
export function closeDialog(d) {
  if (d.open) d.close();
}
export function anyDialogOpen() {
  return $$('dialog').some((d) => d.open);
}

function fieldHtml(f, i) {
  const id = 'ff-' + i;
  if (f.type === 'checkbox') {
    return '<label class="check"><input type="checkbox" id="' + id + '" name="' + esc(f.name) + '"' + (f.value ? ' checked' : '') + '> ' + esc(f.label) + '</label>';
  }
  const browseBtn = f.browse ? '<button type="button" class="btn small" data-browse="' + esc(f.browse) + '" data-for="' + id + '">Browse…</button>' : '';
  return '<label for="' + id + '">' + esc(f.label) + '</label><div class="field-row"><input id="' + id + '" name="' + esc(f.name) +
    '" value="' + esc(f.value || '') + '"' + (f.placeholder ? ' placeholder="' + esc(f.placeholder) + '"' : '') +
    (f.list ? ' list="' + esc(f.list) + '"' : '') + (i === 0 ? ' autofocus' : '') + ' autocomplete="off">' + browseBtn + '</div>' +
    (f.hint ? '<p class="muted small">' + esc(f.hint) + '</p>' : '');
}

/** A small form in a dialog; answers the values, or null when cancelled. */
export function askForm(spec) {
  const d = $('#form-dialog');
  return new Promise((resolve) => {
    const fields = spec.fields || [];
    d.innerHTML = '<form method="dialog" class="form">' +
      (spec.pose ? '<img class="dialog-pose" src="/api/logo?variant=' + esc(spec.pose) + '" alt="">' : '') +
      '<h2 id="form-title">' + esc(spec.title) + '</h2>' +
      (spec.text ? '<p class="muted">' + esc(spec.text) + '</p>' : '') +
      fields.map(fieldHtml).join('') +
      (spec.datalist ? '<datalist id="' + esc(spec.datalist.id) + '">' + spec.datalist.items.map((t) => '<option value="' + esc(t) + '">').join('') + '</datalist>' : '') +
      '<div class="dialog-actions"><button type="button" class="btn ghost" value="cancel">Cancel</button>' +
      '<button type="submit" class="btn primary" value="ok">' + esc(spec.submit || 'Save') + '</button></div></form>';
    const form = $('form', d);
    let done = false;
    // A dialog's close event comes a moment after it closed: one left over from the form shown
    // before this one (a question asked right after an answer) finds this form open and is ignored.
    const onClose = () => { if (!d.open) finish(null); };
    const finish = (v) => {
      if (done) return;
      done = true;
      d.removeEventListener('close', onClose);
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
    d.addEventListener('close', onClose);
    openDialog(d);
  });
}

export async function confirmBox(title, text, okLabel) {
  const v = await askForm({ title, text, fields: [], submit: okLabel || 'OK' });
  return v !== null;
}

/** The desktop's own pickers, through the service. Answers a path or "". */
export async function browse(kind) {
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
