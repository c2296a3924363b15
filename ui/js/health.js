// Library health: the line under the toolbar, its dialog, and the damaged-library notice.

import * as Core from './core.js';
import { api } from './api.js';
import { S } from './state.js';
import { $, esc, banner, openDialog, closeDialog, fail } from './ui.js';
import { refresh } from './library.js';
import { openSettings } from './settings.js';

export async function loadHealth() {
  const h = await api('/api/startup_health');
  S.health = h;
  renderHealth();
  return h;
}

export async function openDataFolder() {
  try { await api('/api/open_data_folder', {}); } catch (e) { fail(e); }
}

export function renderHealth() {
  const h = S.health;
  if (!h) {
    if (S.loaded) $('#health-text').textContent = S.beats.length.toLocaleString() + ' beats';
    return;
  }
  const problems = [h.project_scan_last_error, h.audio_index_last_error].filter(Boolean);
  if (h.flp_parser_ok === false) problems.push('FL Studio project reader unavailable');
  $('#health-btn').classList.toggle('warn', problems.length > 0);
  const parts = [S.beats.length.toLocaleString() + ' beats'];
  if (h.last_scan_completed_at) parts.push('scanned ' + Core.formatAgo(h.last_scan_completed_at));
  $('#health-text').textContent = parts.join(' · ');
  if (h.data_recovery && h.data_recovery.active !== false) {
    const d = h.data_recovery;
    banner('recovery', 'error', '<strong>Your library data file was damaged.</strong> Wrenly set it aside' +
      (d.quarantine_path ? ' as <code>' + esc(d.quarantine_path) + '</code>' : '') + (d.detected_at ? ' on ' + esc(d.detected_at) : '') +
      ' and started with what it could recover. Restore a backup from Settings, or keep going.' + (d.error ? '<br><span class="muted small">' + esc(d.error) + '</span>' : ''),
    [{ label: 'Backups', run: () => openSettings('backup') }, { label: 'Open data folder', run: openDataFolder }]);
  }
}

export async function showHealthDialog() {
  try { await loadHealth(); } catch (e) { /* show what is known */ }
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
