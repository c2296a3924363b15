// Actions on a beat's files: show in the folder, open in FL Studio, link and unlink audio, rename,
// new version, move.

import * as Core from './core.js';
import { fileName, ownAudio } from './audio_core.js';
import { api } from './api.js';
import { S } from './state.js';
import { toast, fail, askForm, browse } from './ui.js';
import { setCursor } from './list.js';
import { edit, touch, afterLocalEdit } from './edits.js';
import { loadLibrary } from './library.js';

export async function openFolder(b) {
  try {
    await api('/api/open_folder', b.flp_path ? { path: b.flp_path } : b.latest_export_path ? { path: b.latest_export_path } : { folder: b.folder });
  } catch (e) { fail(e); }
}

export async function openFl(b) {
  try {
    await api('/api/open_fl', { path: b.flp_path });
    toast('Opening ' + Core.displayName(b) + '…');
  } catch (e) { fail(e); }
}

export async function linkAudio(b) {
  let path = await browse('file');
  if (!path) {
    const v = await askForm({ title: 'Link an audio file', text: 'The file must live in one of your project or export folders.',
      fields: [{ name: 'path', label: 'Audio file', value: '', placeholder: '/path/to/render.wav', browse: 'file' }], submit: 'Link' });
    path = v && v.path.trim();
  }
  if (!path) return;
  try {
    await api('/api/link_audio', { id: b.id, path });
    toast('Linked ' + fileName(path));
    // A hand link becomes the beat's render at the next scan (the list follows it); show it that way now.
    const row = S.byId.get(b.id);
    if (row) {
      const entry = { path, filename: fileName(path), matched: true, match_label: 'linked', match_score: 999, source_type: 'manual', is_version_render: true };
      row.other_audio = (row.exports || []).concat(row.other_audio || []).filter((e) => e && e.path !== path);
      row.exports = [entry];
      row.has_export = true;
      row.latest_export_path = path;
      touch(row);
      afterLocalEdit();
    }
  } catch (e) { fail(e); }
}

export async function unlinkAudio(b, path) {
  const keep = ownAudio(b).filter((e) => e.source_type === 'manual' && e.path !== path).map((e) => e.path);
  if (!(await edit([b.id], { linked_audio: keep }))) return;
  // The next published list joins the change; the file leaves the panel now.
  const row = S.byId.get(b.id);
  if (!row) return;
  row.exports = (row.exports || []).filter((e) => e.path !== path);
  row.other_audio = (row.other_audio || []).filter((e) => e.path !== path);
  if (!row.exports.length) {
    row.has_export = false;
    row.latest_export_path = '';
  }
  touch(row);
  afterLocalEdit();
}

async function afterFileOp(newId) {
  S.detailId = newId;
  S.cursorId = newId;
  S.selected = new Set([newId]);
  await loadLibrary({ force: true, follow: newId });
  if (S.byId.has(newId)) setCursor(newId);
}

export async function renameBeat(b) {
  const main = ownAudio(b)[0];
  const v = await askForm({ title: 'Rename', pose: 'pointing', fields: [
    { name: 'project_name', label: 'Project name', value: Core.displayName(b) },
    { name: 'rename_files', label: 'Rename the files on disk too', type: 'checkbox', value: true },
    { name: 'render_name', label: 'Main render name (optional)', value: main ? (main.filename || fileName(main.path)).replace(/\.[^.]+$/, '') : '', hint: main ? 'Renames ' + (main.filename || fileName(main.path)) : 'No render to rename.' },
  ], submit: 'Rename' });
  if (!v || !v.project_name.trim()) return;
  try {
    const r = await api('/api/rename_assets', { id: b.id, project_name: v.project_name.trim(), render_name: v.render_name.trim(), rename_files: !!v.rename_files });
    toast('Renamed to ' + v.project_name.trim());
    await afterFileOp(r.new_id || b.id);
  } catch (e) {
    fail(e);
    if (e.data && e.data.partial) await afterFileOp(b.id);
  }
}

export async function newVersion(b) {
  const v = await askForm({ title: 'New version', text: 'Copies the project beside the original under a new name.', fields: [
    { name: 'new_name', label: 'Name of the new version', value: Core.nextVersionName(b.name) }], submit: 'Create' });
  if (!v || !v.new_name.trim()) return;
  try {
    const r = await api('/api/duplicate_project_version', { id: b.id, new_name: v.new_name.trim() });
    toast('Created ' + v.new_name.trim());
    await afterFileOp(r.new_id);
  } catch (e) { fail(e); }
}

export async function moveBeat(b) {
  const roots = (S.config && S.config.beats_roots) || [];
  const v = await askForm({ title: 'Move project', pose: 'folder_done', text: 'The destination must be inside one of your project folders' + (roots.length ? ' (' + roots.join(', ') + ')' : '') + '.',
    fields: [{ name: 'destination_dir', label: 'Destination folder', value: b.folder || '', browse: 'folder' },
      { name: 'move_render', label: 'Move the main render along', type: 'checkbox', value: true }], submit: 'Move' });
  if (!v || !v.destination_dir.trim()) return;
  try {
    const r = await api('/api/move_project', { id: b.id, destination_dir: v.destination_dir.trim(), move_render: !!v.move_render });
    toast('Moved to ' + v.destination_dir.trim());
    await afterFileOp(r.new_id);
  } catch (e) { fail(e); }
}
