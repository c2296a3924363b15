// Pure helpers of the Crumbs browser: the list's query string, note timing, the piano roll's
// geometry and note names. No DOM here; the unit tests run it under node.

export const CATEGORIES = ['kick', 'snare', 'hat', 'perc', '808', 'fx', 'chord', 'melody', 'unknown'];
export const DRUM_CATEGORIES = new Set(['kick', 'snare', 'hat', 'perc', 'fx']);
export const SORTS = [['newest', 'Newest project'], ['name', 'Name'], ['usage', 'Most reused'], ['bars', 'Length'],
  ['notes', 'Note count'], ['category', 'Category'], ['source', 'Source']];
export const PAGE_SIZE = 100;
const FILTER_KEYS = ['search', 'kind', 'category', 'source_root', 'bpm_min', 'bpm_max', 'key', 'year', 'rating_min',
  'never_exported', 'hidden', 'bars_min', 'bars_max', 'project_key', 'sort', 'sort_dir'];

/** The query string of /api/crumbs for the filters and a page (empty filters are left out). */
export function crumbQuery(filters, page, pageSize) {
  const q = new URLSearchParams();
  for (const k of FILTER_KEYS) {
    const v = filters[k];
    if (v === undefined || v === null || v === '' || v === false) continue;
    for (const one of Array.isArray(v) ? v : [v]) q.append(k, v === true ? '1' : String(one).trim());
  }
  if (page) q.set('page', String(page));
  if (pageSize) q.set('page_size', String(pageSize));
  return q.toString();
}

/** The source counts' query: the same filters without the page, order and source. */
export function sourcesQuery(filters) {
  const f = Object.assign({}, filters);
  delete f.source_root;
  delete f.sort;
  delete f.sort_dir;
  return crumbQuery(f);
}

const NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
/** FL Studio's name of a MIDI key: 60 is "C5". */
export function noteName(midi) {
  const m = Math.round(Number(midi));
  return NAMES[((m % 12) + 12) % 12] + Math.floor(m / 12);
}

export const midiToFreq = (m) => 440 * Math.pow(2, (m - 69) / 12);

/** Seconds per tick at the preview's tempo (120 BPM when the project has none). */
export function secondsPerTick(preview) {
  const bpm = Number(preview.tempo) > 0 ? Number(preview.tempo) : 120;
  return 60 / (bpm * Math.max(1, Number(preview.ppq) || 96));
}

/** The notes of one loop pass in seconds: {time, dur, midi, velocity, ring}. ring: the note has no gate
 *  and sounds until its sound ends (a one-shot that nothing cuts). */
export function noteSchedule(preview) {
  const spt = secondsPerTick(preview);
  return (preview.notes || []).map((n) => ({
    time: n.position * spt,
    dur: n.gate > 0 ? n.gate * spt : 0,
    midi: n.midi,
    velocity: Math.max(1, Math.min(127, Number(n.velocity) || 100)),
    ring: !(n.gate > 0),
    channel: n.rack_channel,
  })).sort((a, b) => a.time - b.time);
}

export const loopSeconds = (preview) => Math.max(1, Number(preview.loop_ticks) || 0) * secondsPerTick(preview);

/** Piano-roll rectangles in a width x height box: one lane per key between the lowest and highest
 *  note (with a key of room either side). One-shots without a gate are drawn a sixteenth long. */
export function rollGeometry(preview, width, height) {
  const notes = preview.notes || [];
  if (!notes.length) return { lanes: 0, lo: 60, hi: 60, rects: [] };
  let lo = Infinity;
  let hi = -Infinity;
  for (const n of notes) { lo = Math.min(lo, n.midi); hi = Math.max(hi, n.midi); }
  lo -= 1;
  hi += 1;
  const lanes = hi - lo + 1;
  const loop = Math.max(1, preview.loop_ticks);
  const laneH = height / lanes;
  const sixteenth = Math.max(1, (preview.ppq || 96) / 4);
  const rects = notes.map((n) => {
    const ticks = n.gate > 0 ? n.gate : n.length > 0 ? n.length : sixteenth;
    return { x: (n.position / loop) * width, y: (hi - n.midi) * laneH, w: Math.max(2, (Math.min(ticks, loop - n.position) / loop) * width),
      h: Math.max(2, laneH - 1), midi: n.midi, velocity: n.velocity, channel: n.rack_channel };
  });
  return { lanes, lo, hi, laneH, rects };
}

/** Whether a key is a black key. */
export const isBlack = (midi) => [1, 3, 6, 8, 10].includes(((midi % 12) + 12) % 12);

/** Playback rate of a sample played at `midi` when its root is `root` (FL's keyboard root). */
export const sampleRate = (midi, root) => Math.pow(2, (midi - (Number.isFinite(root) ? root : 60)) / 12);

/** How a crumb sounds: "sample" when it plays an existing sample, else "drum" or "synth". */
export function voiceOf(crumb) {
  if (crumb.kind === 'midi' && crumb.scope === 'channel' && crumb.exists_on_disk && crumb.preview_path) return 'sample';
  return DRUM_CATEGORIES.has(crumb.category) ? 'drum' : 'synth';
}

/** A few words on the build: "Indexing 12 of 40 projects", "Paused", "Ready: 1,204 crumbs"… */
export function buildSummary(st) {
  if (!st) return '';
  const n = (x) => Number(x || 0).toLocaleString('en-US');
  if (!st.enabled) return 'Crumbs is turned off in Settings.';
  if (st.building) {
    const of = st.total_projects ? n(st.processed_projects) + ' of ' + n(st.total_projects) + ' projects' : 'your projects';
    return (st.paused ? 'Paused at ' : 'Indexing ') + of;
  }
  if (st.phase === 'error') return 'The last index build failed. Try again or rebuild.';
  if (st.phase === 'stopped') return 'The index build was stopped.';
  if (!st.ready) return 'Not indexed yet.';
  return n(st.crumb_count) + ' crumbs from ' + n(st.project_count) + ' projects' +
    (st.unreadable_projects ? ' (' + n(st.unreadable_projects) + ' unreadable)' : '');
}

export const buildPercent = (st) => (st && st.total_projects ? Math.round((100 * st.processed_projects) / st.total_projects) : 0);
