// Asks for the first page of the list as soon as the page starts, while its modules still load; the
// list's loader takes this answer instead of asking again (fetchBeatsPage in api.js). A classic
// script in the head, so it runs before any module.
(function () {
  'use strict';
  var m = document.cookie.match(/(?:^|;\s*)wrenly_token=([^;]*)/);
  if (!m || !window.fetch) return;
  var url = '/api/beats?view=list&form=table&offset=0&limit=300';
  window.wrenlyFirstPage = {
    url: url,
    response: fetch(url, { credentials: 'same-origin', headers: { 'X-Wrenly-Token': decodeURIComponent(m[1]) } })
      .catch(function () { return null; }),
  };
})();
