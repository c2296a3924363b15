// The settings dialog: folders, exclusions, backups, FL Studio and Rendrel, progress counting, documents.

import { api } from './api.js';
import { S } from './state.js';
import { $, $$, esc, toast, fail, openDialog, closeDialog, confirmBox, browse } from './ui.js';
import { refresh, loadLibrary } from './library.js';
import { openDataFolder } from './health.js';
import { renderWelcome, showHints } from './welcome.js';
import { rendrelSettingsHtml, rendrelSettingsBody } from './rendrel.js';

export async function loadConfig() {
  S.config = await api('/api/config');
  return S.config;
}

function pathItem(p) {
  return '<li><input value="' + esc(p) + '" aria-label="Folder" spellcheck="false"><button type="button" class="btn icon small ghost" data-remove-path aria-label="Remove folder">×</button></li>';
}
function pathListHtml(name, values) {
  return '<ul class="path-list" data-list="' + name + '">' + values.map(pathItem).join('') + '</ul>' +
    '<div class="field-row"><button type="button" class="btn small" data-add-path="' + name + '">Add folder…</button></div>';
}

function settingsHtml(cfg, rendrel) {
  return '<form class="form settings" id="settings-form">' +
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
    rendrelSettingsHtml(rendrel) +
    '<fieldset><legend>Progress</legend><label class="check"><input type="checkbox" id="set-dups"' + (cfg.exclude_duplicates_from_progress !== false ? ' checked' : '') + '> Count duplicate projects once in the review progress</label></fieldset>' +
    '<div class="settings-links"><button type="button" class="link" id="set-data">Open data folder</button><button type="button" class="link" id="set-manual">User manual</button>' +
    '<button type="button" class="link" data-doc="privacy">Privacy</button><button type="button" class="link" data-doc="license">Licence</button><button type="button" class="link" data-doc="notices">Third-party notices</button>' +
    '<button type="button" class="link" id="set-hints">Show the tips again</button><button type="button" class="link" id="set-reset">Reset preferences</button>' +
    '<span class="muted small">Wrenly ' + esc(cfg.app_version || '') + '</span></div>' +
    '<div class="dialog-actions"><button type="button" class="btn ghost" id="set-cancel">Cancel</button><button type="submit" class="btn primary">Save and rescan</button></div></form>';
}

async function onSettingsClick(d, t) {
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
}

async function saveSettings(d) {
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
    await api('/api/rendrel/settings', rendrelSettingsBody(d));
    await api('/api/config', body);
    closeDialog(d);
    await loadConfig();
    toast('Settings saved. Rescanning…');
    renderWelcome();
    await refresh(false);
  } catch (e) { fail(e); }
}

export async function openSettings(focus) {
  let cfg, rendrel;
  try {
    [cfg, rendrel] = await Promise.all([loadConfig(), api('/api/rendrel/status').then((st) => st.settings)]);
  } catch (e) { fail(e); return; }
  const d = $('#settings-dialog');
  d.innerHTML = settingsHtml(cfg, rendrel);
  d.onclick = (ev) => { const t = ev.target.closest('button'); if (t) onSettingsClick(d, t); };
  $('#settings-form', d).onsubmit = (ev) => { ev.preventDefault(); saveSettings(d); };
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
      await loadLibrary({ force: true });
      loadBackups();
    }
  } catch (e) { fail(e); }
}
