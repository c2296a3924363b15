// Asks for the first pages of the list as soon as the page starts, while its modules still load; the
// list's loader takes these answers instead of asking again (fetchBeatsPage in api.js, which asks by
// the same addresses: the first 300 rows, then pages of 2,500 of that list's generation, three ahead,
// packed when the page can unpack them).
// A classic script in the head, so it runs before any module.
(function () {
  'use strict';
  var m = document.cookie.match(/(?:^|;\s*)wrenly_token=([^;]*)/);
  if (!m || !window.fetch) return;
  var FIRST = 300, SIZE = 2500, AHEAD = 3;
  var init = { credentials: 'same-origin', headers: { 'X-Wrenly-Token': decodeURIComponent(m[1]) } };
  var base = '/api/beats?view=list&form=table&offset=';
  var pack = typeof DecompressionStream === 'function' ? '&pack=gzip' : '';
  var early = (window.wrenlyEarlyPages = {});
  function ask(url) {
    early[url] = fetch(url, init).catch(function () { return null; });
    return early[url];
  }
  ask(base + '0&limit=' + FIRST + pack).then(function (res) {
    if (!res || !res.ok) return;
    var total = Number(res.headers.get('X-Wrenly-Total'));
    var gen = Number(res.headers.get('X-Wrenly-Generation'));
    // Generation 0: the saved list is still being read, and its pages are asked for once it is.
    if (!gen || !(total > FIRST)) return;
    for (var i = 0, at = FIRST; i < AHEAD && at < total; i++, at += SIZE) ask(base + at + '&limit=' + SIZE + '&gen=' + gen + pack);
  });
})();
