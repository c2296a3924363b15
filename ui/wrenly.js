(function () {
  const status = document.getElementById('status');
  fetch('/api/config', { credentials: 'same-origin' })
    .then((r) => r.json())
    .then((cfg) => { status.textContent = cfg.configured ? 'Library configured.' : 'No library folder yet.'; })
    .catch(() => { status.textContent = 'The service is not answering.'; });
})();
