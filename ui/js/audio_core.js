// Which audio belongs to a beat, media URLs, loops and markers, and a tempo estimate from samples.
// Pure functions; runs under node for the unit tests.

import { asList } from './core.js';

const MIN_LOOP = 0.0025;
// Sources of files that are the beat's own: linked by hand, or rendered for it by Rendrel.
const OWN_SOURCES = new Set(['manual', 'rendrel']);

const pathKey = (p) => String(p || '').replace(/\\/g, '/').toLowerCase();

/** Every audio file a row lists (primary render first), without repeats. */
export function audioFiles(b) {
  const seen = new Set();
  const out = [];
  for (const e of asList(b.exports).concat(asList(b.other_audio))) {
    if (!e || !e.path) continue;
    const k = pathKey(e.path);
    if (seen.has(k)) continue;
    seen.add(k);
    out.push(e);
  }
  return out;
}

/** The beat's own audio: its primary render, the files linked to it by hand or rendered for it, and
 *  the version the producer preferred. Loose candidates (other versions' renders, name matches in
 *  the export folders) are not among them. */
export function ownAudio(b) {
  const preferred = pathKey(b.preferred_version_path);
  const primary = asList(b.exports).filter((e) => e && e.path);
  return audioFiles(b).filter((e) => primary.includes(e) || OWN_SOURCES.has(e.source_type) || (preferred && pathKey(e.path) === preferred));
}

/** The files of a row that are not its own (shown apart, as "Other audio"). */
export function otherAudio(b) {
  const own = new Set(ownAudio(b));
  return audioFiles(b).filter((e) => !own.has(e));
}

/** What the play button plays: the preferred version while the row still lists it, else the primary
 *  render, else a file linked to the beat. "" when the beat has none of its own: no play button. */
export function playablePath(b) {
  const own = ownAudio(b);
  const preferred = pathKey(b.preferred_version_path);
  if (preferred) {
    const hit = own.find((e) => pathKey(e.path) === preferred);
    if (hit) return hit.path;
  }
  const primary = asList(b.exports).find((e) => e && e.path);
  if (primary) return primary.path;
  return own.length ? own[0].path : '';
}

/** Media URLs carry the token; the service decodes the path twice, so it is encoded twice. */
export function mediaUrl(route, path, token) {
  return route + '?path=' + encodeURIComponent(encodeURIComponent(path)) + '&t=' + encodeURIComponent(token || '');
}

/** The file name of a path, either separator. */
export function fileName(path) {
  return String(path || '').split(/[\\/]/).pop();
}

/** A short message for a file the player could not play, naming it. code: MediaError code, if any. */
export function playbackProblem(path, code) {
  const name = fileName(path) || 'this file';
  if (code === 4) return 'Can’t play “' + name + '”: the file is damaged or not in a format this window plays.';
  if (code === 2) return 'Can’t play “' + name + '”: it could not be read. Is the drive still there?';
  if (code === 3) return 'Can’t play “' + name + '”: the file is damaged.';
  return 'Can’t play “' + name + '”.';
}

/** A loop that plays: enabled and narrower than the whole file (the stored default is 0..1, enabled). */
export function loopActive(loop) {
  if (!loop || loop.enabled === false) return false;
  const s = Number(loop.start) || 0;
  const e = loop.end === undefined ? 1 : Number(loop.end);
  return e - s >= MIN_LOOP && (s > 0 || e < 1);
}

/** Loop fractions from seconds, clamped and at least the minimum length. */
export function loopFromSeconds(start, end, duration, enabled) {
  const d = Number(duration) || 0;
  if (d <= 0) return { start: 0, end: 1, enabled: !!enabled };
  let s = Math.min(1, Math.max(0, start / d));
  let e = Math.min(1, Math.max(0, end / d));
  if (e < s) [s, e] = [e, s];
  if (e - s < MIN_LOOP) {
    if (s + MIN_LOOP <= 1) e = s + MIN_LOOP;
    else s = Math.max(0, e - MIN_LOOP);
  }
  const r = (x) => Math.round(x * 1e5) / 1e5;
  return { start: r(s), end: r(e), enabled: enabled !== false };
}

/** The next free marker note: "Marker 1", "Marker 2", … */
export function nextMarkerNote(markers) {
  let n = 1;
  const used = new Set(asList(markers).map((m) => String(m.note || '')));
  while (used.has('Marker ' + n)) n += 1;
  return 'Marker ' + n;
}

/** Tempo estimate from mono samples: onset envelope, autocorrelation over 60-200 BPM, folded into
 *  the 70-180 range that beat makers use. Answers a number rounded to 0.5, or 0 when the audio has no pulse. */
export function estimateBpm(samples, sampleRate) {
  const sr = Number(sampleRate) || 0;
  if (!samples || !sr || samples.length < sr * 2) return 0;
  const hop = Math.max(1, Math.round(sr / 200));
  const frames = Math.floor(samples.length / hop);
  const env = new Float32Array(frames);
  let prev = 0;
  for (let f = 0; f < frames; f++) {
    let e = 0;
    const base = f * hop;
    for (let i = 0; i < hop; i++) e += samples[base + i] * samples[base + i];
    e = Math.sqrt(e / hop);
    env[f] = Math.max(0, e - prev);
    prev = e;
  }
  let mean = 0;
  for (let i = 0; i < frames; i++) mean += env[i];
  mean /= frames;
  let energy = 0;
  for (let i = 0; i < frames; i++) {
    env[i] -= mean;
    energy += env[i] * env[i];
  }
  if (energy <= 1e-12) return 0;
  const rate = sr / hop;
  const minLag = Math.floor((rate * 60) / 200);
  const maxLag = Math.ceil(rate);
  const scores = new Float32Array(maxLag + 2);
  let bestLag = 0;
  let best = 0;
  for (let lag = minLag; lag <= maxLag && lag < frames; lag++) {
    let s = 0;
    for (let i = lag; i < frames; i++) s += env[i] * env[i - lag];
    scores[lag] = s;
    if (s > best) {
      best = s;
      bestLag = lag;
    }
  }
  if (!bestLag || best / energy < 0.1) return 0;
  // Refine the lag with a parabola through the neighbours.
  let lag = bestLag;
  const a = scores[bestLag - 1] || 0;
  const c = scores[bestLag + 1] || 0;
  const denom = a - 2 * best + c;
  if (denom < 0) lag = bestLag + (0.5 * (a - c)) / denom;
  let bpm = (60 * rate) / lag;
  while (bpm < 70) bpm *= 2;
  while (bpm > 180) bpm /= 2;
  return Math.round(bpm * 2) / 2;
}
