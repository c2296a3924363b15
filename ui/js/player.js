// The player: the media element streams the file (the service answers byte ranges), so sound starts
// at once; the waveform is drawn from peaks the service computes and keeps per file version. Only
// a file the service cannot decode is downloaded and decoded here, after playback has started.

import * as Core from './core.js';
import { playablePath, loopActive, loopFromSeconds, nextMarkerNote, playbackProblem, fileName } from './audio_core.js';
import { api, audioUrl, imageUrl, peaksPath } from './api.js';
import { S, P, loadPrefs, savePrefs } from './state.js';
import { $, esc, toast, askForm, ICON_PLAY, ICON_PAUSE } from './ui.js';
import { renderList, repaintRows } from './list.js';
import { renderDetail } from './detail.js';
import { edit } from './edits.js';

const hasWaveSurfer = () => !!(window.WaveSurfer && typeof window.WaveSurfer.create === 'function');
const absolute = (url) => new URL(url, location.href).href;

function createWave() {
  const WS = window.WaveSurfer;
  P.regions = WS.Regions ? WS.Regions.create() : null;
  P.ws = WS.create({
    container: '#waveform', media: P.audio, height: 56, waveColor: '#4b5466', progressColor: '#f6a623', cursorColor: '#ffd68a',
    cursorWidth: 2, barWidth: 2, barGap: 1, barRadius: 2, normalize: true, dragToSeek: false, autoScroll: false, sampleRate: 16000,
    plugins: P.regions ? [P.regions] : [],
  });
  P.ws.on('ready', (d) => {
    if (!P.duration && d) P.duration = d;
    $('#waveform').classList.remove('pending');
    drawRegions();
    updateTime();
    if (S.spectro && !P.fromPeaks) showSpectrogram(true, true);
  });
  P.ws.on('error', () => { /* the media element reports what matters; the drawing just stays empty */ });
  if (P.regions) {
    P.regions.enableDragSelection({ color: 'rgba(246,166,35,0.18)' });
    P.regions.on('region-created', onRegionCreated);
    P.regions.on('region-updated', onRegionUpdated);
    P.regions.on('region-clicked', (r, e) => { e.stopPropagation(); if (String(r.id).startsWith('mk:')) seekTo(r.start); });
  }
}

function createPlainBar() {
  // Without the waveform scripts the player still plays, with a plain seek bar.
  $('#waveform').innerHTML = '<div class="plainbar"><span></span></div>';
  $('#waveform').addEventListener('click', (ev) => {
    const r = ev.currentTarget.getBoundingClientRect();
    if (P.audio.duration) P.audio.currentTime = ((ev.clientX - r.left) / r.width) * P.audio.duration;
  });
  $('#pl-spectro').disabled = true;
}

export function createPlayer() {
  const prefs = loadPrefs();
  const vol = typeof prefs.volume === 'number' ? prefs.volume : 0.9;
  $('#pl-volume').value = String(vol);
  P.audio = new Audio();
  P.audio.preload = 'auto';
  P.audio.volume = vol;
  P.audio.setAttribute('data-testid', 'player-audio');
  P.audio.addEventListener('loadedmetadata', () => { if (Number.isFinite(P.audio.duration)) P.duration = P.audio.duration; updateTime(); drawRegions(); });
  P.audio.addEventListener('timeupdate', () => onTime(P.audio.currentTime));
  P.audio.addEventListener('play', () => setPlaying(true));
  P.audio.addEventListener('pause', () => setPlaying(false));
  P.audio.addEventListener('ended', onFinish);
  P.audio.addEventListener('error', () => {
    if (!P.path || !P.audio.getAttribute('src')) return;
    setPlaying(false);
    toast(playbackProblem(P.path, P.audio.error && P.audio.error.code), 'error');
  });
  if (hasWaveSurfer()) createWave();
  else createPlainBar();
}

export function currentTime() {
  return P.audio ? P.audio.currentTime : 0;
}

function setPlaying(on) {
  P.playing = on;
  const btn = $('#pl-play');
  btn.innerHTML = on ? ICON_PAUSE : ICON_PLAY;
  btn.setAttribute('aria-label', on ? 'Pause (space)' : 'Play (space)');
  document.body.classList.toggle('is-playing', on);
  repaintRows();
  renderList();
  const dp = $('#detail [data-act="play"]');
  if (dp) dp.innerHTML = on && P.beatId === S.detailId ? ICON_PAUSE + ' Pause' : ICON_PLAY + ' Play';
}

/** The waveform of the file now playing: the service's peaks, else the browser decodes the file. */
async function drawWave(path, url, seq) {
  let peaks = null;
  try {
    peaks = await api(peaksPath(path));
  } catch (e) {
    peaks = null;
  }
  if (seq !== P.loadSeq || !P.ws) return;
  P.fromPeaks = !!(peaks && Array.isArray(peaks.peaks) && peaks.duration > 0);
  try {
    if (P.fromPeaks) await P.ws.load(url, [Float32Array.from(peaks.peaks)], peaks.duration);
    else await P.ws.load(url);
  } catch (e) { /* superseded by the next file, or undecodable: the media element says which */ }
}

export function playBeat(b, opts) {
  const o = opts || {};
  const path = o.path || playablePath(b);
  if (!path) {
    toast('No render of “' + Core.displayName(b) + '” yet.');
    return;
  }
  if (P.beatId === b.id && P.path === path && !o.restart) {
    if (!P.playing) resume();
    return;
  }
  P.beatId = b.id;
  P.path = path;
  P.duration = 0;
  P.fromPeaks = false;
  const url = absolute(audioUrl(path));
  $('#player-title').textContent = Core.displayName(b);
  $('#player-sub').textContent = [fileName(path), Core.formatBpm(Core.effectiveBpm(b)) && Core.formatBpm(Core.effectiveBpm(b)) + ' BPM', b.key].filter(Boolean).join(' · ');
  $('#player-cover').innerHTML = b.cover_art_path ? '<img src="' + esc(imageUrl(b.cover_art_path)) + '" alt="">' : '<span>♪</span>';
  document.title = Core.displayName(b) + ' · Wrenly';
  const seq = ++P.loadSeq;
  if (P.spectro) showSpectrogram(false, true);
  if (P.regions) P.regions.clearRegions();
  $('#waveform').classList.add('pending');
  P.audio.src = url;
  if (o.autoplay !== false) resume();
  if (P.ws) drawWave(path, url, seq);
  renderList();
  renderDetail({ keepFields: true });
}

export function resume() {
  const p = P.audio.play();
  if (p && p.catch) {
    p.catch((e) => {
      if (!e || e.name === 'AbortError') return;
      if (e.name === 'NotSupportedError') return;  // the media element's error event names the file
      toast('Playback was blocked: ' + e.message, 'error');
    });
  }
}

export function pause() {
  if (P.audio) P.audio.pause();
}

export function togglePlay(b) {
  const beat = b || (S.detailId && S.byId.get(S.detailId)) || (P.beatId && S.byId.get(P.beatId));
  if (!beat) return;
  if (P.beatId === beat.id && P.path) {
    if (P.playing) pause();
    else resume();
  } else {
    playBeat(beat);
  }
}

export function seekBy(sec) {
  if (!P.beatId) return;
  const d = P.duration || Infinity;
  P.audio.currentTime = Math.max(0, Math.min(d, currentTime() + sec));
}

export function seekTo(t, b) {
  if (b && P.beatId !== b.id) {
    playBeat(b);
    P.audio.addEventListener('loadedmetadata', () => { P.audio.currentTime = t; }, { once: true });
    return;
  }
  if (P.audio) P.audio.currentTime = t;
}

function playingBeat() {
  return P.beatId ? S.byId.get(P.beatId) : null;
}

function onTime(t) {
  const b = playingBeat();
  const loop = b && b.waveform_loop;
  if (P.playing && loopActive(loop) && P.duration) {
    const end = loop.end * P.duration;
    const start = loop.start * P.duration;
    if (t >= end - 0.03 || (t < start - 0.5 && t > end)) P.audio.currentTime = start;
  }
  if (!P.ws && P.audio.duration) $('#waveform .plainbar span').style.width = (100 * t) / P.audio.duration + '%';
  updateTime(t);
}

function onFinish() {
  const b = playingBeat();
  if (b && loopActive(b.waveform_loop) && P.duration) {
    seekTo(b.waveform_loop.start * P.duration);
    resume();
    return;
  }
  setPlaying(false);
}

function updateTime(t) {
  const now = t === undefined ? currentTime() : t;
  $('#pl-time').textContent = Core.formatTime(now) + ' / ' + Core.formatTime(P.duration);
}

export function drawRegions() {
  const b = playingBeat();
  const btn = $('#pl-loop');
  const on = !!(b && loopActive(b.waveform_loop));
  btn.setAttribute('aria-pressed', String(on));
  btn.classList.toggle('on', on);
  if (!P.regions || !P.duration || !P.ws || !P.ws.getDecodedData()) return;
  P.drawing = true;
  try {
    P.regions.clearRegions();
    if (!b) return;
    const loop = b.waveform_loop;
    if (loop && (loop.start > 0 || loop.end < 1)) {
      P.regions.addRegion({ id: 'loop', start: loop.start * P.duration, end: loop.end * P.duration, drag: true, resize: true,
        color: loop.enabled === false ? 'rgba(154,163,178,0.12)' : 'rgba(246,166,35,0.20)' });
    }
    for (const m of b.waveform_markers || []) {
      const label = document.createElement('span');
      label.className = 'marker-label';
      label.textContent = m.note;
      P.regions.addRegion({ id: 'mk:' + m.id, start: Math.min(Number(m.time) || 0, P.duration), drag: true, resize: false, color: '#4a9eff', content: label });
    }
  } finally {
    P.drawing = false;
  }
}

function onRegionCreated(r) {
  if (P.drawing || r.id === 'loop' || String(r.id).startsWith('mk:')) return;
  // A drag on the waveform: the new loop.
  const b = playingBeat();
  const start = r.start;
  const end = r.end;
  r.remove();
  if (!b || !(end > start)) return;
  edit([b.id], { waveform_loop: loopFromSeconds(start, end, P.duration, true) });
}

function onRegionUpdated(r) {
  const b = playingBeat();
  if (!b) return;
  if (r.id === 'loop') {
    const en = !b.waveform_loop || b.waveform_loop.enabled !== false;
    edit([b.id], { waveform_loop: loopFromSeconds(r.start, r.end, P.duration, en) });
  } else if (String(r.id).startsWith('mk:')) {
    const id = String(r.id).slice(3);
    const markers = (b.waveform_markers || []).map((m) => (m.id === id ? Object.assign({}, m, { time: Math.round(r.start * 1e4) / 1e4 }) : m))
      .sort((x, y) => x.time - y.time);
    edit([b.id], { waveform_markers: markers });
  }
}

export function toggleLoop() {
  const b = playingBeat() || (S.detailId && S.byId.get(S.detailId));
  if (!b) return;
  const loop = b.waveform_loop || { start: 0, end: 1, enabled: true };
  const partial = loop.start > 0 || loop.end < 1;
  if (!partial) {
    if (!P.duration || P.beatId !== b.id) {
      toast('Play the beat, then press L (or drag on the waveform) to loop a part.');
      return;
    }
    const t = currentTime();
    const len = Math.min(P.duration / 4, 16);
    edit([b.id], { waveform_loop: loopFromSeconds(t, Math.min(P.duration, t + len), P.duration, true) });
    return;
  }
  edit([b.id], { waveform_loop: Object.assign({}, loop, { enabled: loop.enabled === false }) });
}

export async function addMarker() {
  const b = playingBeat();
  if (!b || !P.duration) {
    toast('Play a beat to drop a marker at the playhead.');
    return;
  }
  const t = Math.round(currentTime() * 1e4) / 1e4;
  const v = await askForm({ title: 'Marker at ' + Core.formatTime(t), fields: [{ name: 'note', label: 'Note', value: nextMarkerNote(b.waveform_markers) }], submit: 'Add marker' });
  if (!v || !v.note.trim()) return;
  const id = 'mk_' + Array.from(crypto.getRandomValues(new Uint8Array(5))).map((x) => x.toString(16).padStart(2, '0')).join('');
  const markers = (b.waveform_markers || []).concat([{ id, time: t, note: v.note.trim().slice(0, 300) }]).sort((x, y) => x.time - y.time);
  edit([b.id], { waveform_markers: markers });
}

/** The spectrogram needs the decoded audio: a file drawn from peaks is decoded first. */
export async function showSpectrogram(on, silent) {
  if (!P.ws || !window.WaveSurfer || !window.WaveSurfer.Spectrogram) return;
  if (!silent) {
    S.spectro = on;
    savePrefs({ spectro: on });
  }
  const btn = $('#pl-spectro');
  btn.setAttribute('aria-pressed', String(!!S.spectro));
  btn.classList.toggle('on', !!S.spectro);
  if (P.spectro) {
    try { P.spectro.destroy(); } catch (e) { /* already gone */ }
    P.spectro = null;
  }
  $('#spectrogram').innerHTML = '';
  $('#spectrogram').hidden = !on;
  if (!on || !P.path) return;
  if (P.fromPeaks) {
    // Decoding ends in 'ready', which shows the spectrogram.
    P.fromPeaks = false;
    P.ws.load(absolute(audioUrl(P.path))).catch(() => {});
    return;
  }
  if (P.duration) {
    P.spectro = P.ws.registerPlugin(window.WaveSurfer.Spectrogram.create({ container: '#spectrogram', height: 72, labels: false, useWebWorker: false, scale: 'mel', frequencyMax: 8000 }));
  }
}

export function setVolume(v) {
  P.audio.volume = v;
  savePrefs({ volume: v });
}
