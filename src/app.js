// Until the full interface lands: proves the page reaches the back end through the host bridge.
(function () {
  'use strict';
  var stato = document.getElementById('hostStato');
  var host = window.__orvHost;
  if (!host) {
    stato.textContent = 'Il ponte con il programma non è disponibile.';
    stato.classList.add('errore');
    return;
  }
  host.call('get_app_info', {}).then(function (info) {
    stato.textContent = info.name + ' ' + info.version + ' · ' + info.platform;
    stato.dataset.info = JSON.stringify(info);
  }, function (err) {
    stato.textContent = String(err);
    stato.classList.add('errore');
  });
})();
