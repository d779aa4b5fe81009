// The top bar's "Cerca canzone" modal and "Aggiungi canzone" run on the profile source: what is
// sent, what the modal and the summary toast say, and the reserved-access refusal mid-run.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, key, openPage, settle } from './page.mjs';

function account(over = {}) {
  return {
    get_active_source: () => 'profile',
    get_profile_username: () => 'mario',
    get_playlists: () => [],
    scan_library: () => [],
    ...over,
  };
}

async function open(answers) {
  const page = await openPage({ answers });
  await settle(40);
  const toasts = [];
  page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
  page.toasts = toasts;
  return page;
}

const sent = (page, cmd) => page.host.calls.filter((c) => c.cmd === cmd);

describe('"Cerca canzone"', () => {
  test('opening clears and focuses the field; one character sends nothing; Enter twice sends once', async () => {
    const reply = deferred();
    const page = await open(account({ fetch_track: () => reply.promise }));
    try {
      const { $, document } = page;
      assert.equal($('fetchSongBtn').classList.contains('hidden'), false);
      $('fetchQuery').value = 'vecchio';
      $('fetchStato').className = 'fetch-stato no';
      $('fetchStato').textContent = 'vecchio esito';
      $('fetchSongBtn').click();
      assert.equal($('fetchModal').classList.contains('hidden'), false);
      assert.equal($('fetchQuery').value, '');
      assert.equal(document.activeElement, $('fetchQuery'));
      assert.equal($('fetchStato').className, 'fetch-stato');
      assert.equal($('fetchStato').textContent, '');

      $('fetchQuery').value = '  a ';
      key(page.window, $('fetchQuery'), 'Enter');
      $('fetchGo').click();
      await settle();
      assert.equal(sent(page, 'fetch_track').length, 0);

      $('fetchQuery').value = '  Sere d\'estate  ';
      key(page.window, $('fetchQuery'), 'Enter');
      key(page.window, $('fetchQuery'), 'Enter');
      await settle();
      assert.deepEqual(sent(page, 'fetch_track').map((c) => ({ ...c.args })), [{ query: "Sere d'estate" }]);
      assert.equal($('fetchStato').className, 'fetch-stato attesa');
      assert.equal($('fetchStato').textContent, "Cerco «\u2068Sere d'estate\u2069»… può volerci qualche secondo.");
      assert.equal($('fetchBeam').classList.contains('hidden'), false);
      assert.equal($('fetchGo').disabled, true);

      // Closed while it runs: the outcome still lands in the hidden modal.
      $('fetchClose').click();
      assert.equal($('fetchModal').classList.contains('hidden'), true);
      const scansBefore = sent(page, 'scan_library').length;
      reply.resolve({ ok: true, messaggio: 'Trovato e aggiunto: <b>x</b>' });
      await settle(20);
      assert.equal($('fetchStato').className, 'fetch-stato ok');
      assert.equal($('fetchStato').textContent, 'Trovato e aggiunto: <b>x</b>');
      assert.equal($('fetchStato').children.length, 0, 'the message is text');
      assert.equal($('fetchBeam').classList.contains('hidden'), true);
      assert.equal($('fetchGo').disabled, false);
      assert.equal(sent(page, 'scan_library').length, scansBefore + 1, 'the library is reloaded');
    } finally {
      await page.close();
    }
  });

  test('outcomes', async () => {
    const cases = [
      { answer: () => ({ ok: true }), cls: 'fetch-stato ok', text: 'Aggiunto alla libreria.', reload: 1 },
      { answer: () => ({ ok: true, messaggio: 'Già in libreria', saltato: true }), cls: 'fetch-stato ok', text: 'Già in libreria', reload: 0 },
      { answer: () => ({ messaggio: 'risposta del server non valida' }), cls: 'fetch-stato no', text: 'risposta del server non valida', reload: 0 },
      { answer: () => ({ ok: false }), cls: 'fetch-stato no', text: 'Non sono riuscito a trovarla.', reload: 0 },
      { answer: () => null, cls: 'fetch-stato no', text: 'Non sono riuscito a trovarla.', reload: 0 },
      { answer: () => { throw 'errore di rete: error sending request'; }, cls: 'fetch-stato no', text: 'Non riesco a raggiungere il server. Controlla la connessione.', reload: 0 },
      { answer: () => { throw ''; }, cls: 'fetch-stato no', text: 'Ricerca non riuscita.', reload: 0 },
    ];
    for (const c of cases) {
      const page = await open(account({ fetch_track: c.answer }));
      try {
        const { $ } = page;
        $('fetchSongBtn').click();
        $('fetchQuery').value = 'Lina Ferri';
        const scans = sent(page, 'scan_library').length;
        $('fetchGo').click();
        await settle(20);
        assert.deepEqual([$('fetchStato').className, $('fetchStato').textContent], [c.cls, c.text], c.text);
        assert.equal(sent(page, 'scan_library').length - scans, c.reload, c.text);
        assert.equal($('fetchGo').disabled, false);
      } finally {
        await page.close();
      }
    }
  });

  test('a click on the backdrop closes the modal, one on its content does not', async () => {
    const page = await open(account());
    try {
      const { $, document } = page;
      $('fetchSongBtn').click();
      document.querySelector('#fetchModal .modal-content').click();
      assert.equal($('fetchModal').classList.contains('hidden'), false);
      $('fetchModal').click();
      assert.equal($('fetchModal').classList.contains('hidden'), true);
    } finally {
      await page.close();
    }
  });
});

describe('"Aggiungi canzone"', () => {
  async function run(page) {
    page.$('addSongBtn').click();
    await settle(40);
  }

  test('the summary toast', async () => {
    const cases = [
      { replies: [{ track: {} }, { track: {} }, { duplicate: true }], toast: '2 brani aggiunti, 1 già presenti.' },
      { replies: [{ track: {} }], toast: '1 brano aggiunto.' },
      { replies: [{ duplicate: true }, 'io error: x', {}, 'errore server: 500 Internal Server Error'], toast: '1 già presenti, 2 non validi.' },
      { replies: [{ track: null }, { duplicate: false }], toast: 'Nessun brano aggiunto.' },
      // An empty refusal text (an empty "error" from the server) still counts the file.
      { replies: [''], toast: '1 non validi.' },
    ];
    for (const c of cases) {
      const paths = c.replies.map((_, i) => `/m/${i}.mp3`);
      let n = 0;
      const page = await open(account({
        pick_audio_files: () => paths,
        upload_track_path: () => {
          const r = c.replies[n++];
          if (typeof r === 'string') throw r;
          return r;
        },
      }));
      try {
        const scans = sent(page, 'scan_library').length;
        await run(page);
        assert.deepEqual(page.toasts, [c.toast]);
        assert.deepEqual(sent(page, 'upload_track_path').map((x) => x.args.path), paths);
        const added = c.replies.filter((r) => r && r.track != null && r.duplicate !== true).length;
        assert.equal(sent(page, 'scan_library').length - scans, added > 0 ? 1 : 0, c.toast);
        assert.equal(page.$('addSongBtn').disabled, false);
        assert.equal(page.$('addSongBtn').querySelector('span').textContent, 'Aggiungi canzone');
      } finally {
        await page.close();
      }
    }
  });

  test('one file at a time, the label telling the position, the button off meanwhile', async () => {
    const replies = [deferred(), deferred()];
    let n = 0;
    const page = await open(account({
      pick_audio_files: () => ['/m/a.mp3', '/m/b.mp3'],
      upload_track_path: () => replies[n++].promise,
    }));
    try {
      const btn = page.$('addSongBtn');
      btn.click();
      await settle();
      assert.equal(btn.disabled, true);
      assert.equal(btn.querySelector('span').textContent, 'Caricamento 1 di 2…');
      btn.click();  // ignored while the run goes on
      await settle();
      assert.equal(sent(page, 'pick_audio_files').length, 1);
      assert.equal(sent(page, 'upload_track_path').length, 1);
      replies[0].resolve({ track: {} });
      await settle();
      assert.equal(btn.querySelector('span').textContent, 'Caricamento 2 di 2…');
      assert.equal(sent(page, 'upload_track_path').length, 2);
      replies[1].resolve({ track: {} });
      await settle(20);
      assert.deepEqual(page.toasts, ['2 brani aggiunti.']);
      assert.equal(btn.querySelector('span').textContent, 'Aggiungi canzone');
      assert.equal(btn.disabled, false);
    } finally {
      await page.close();
    }
  });

  test('"max_required" on the second of three stops the run: no toast, the notice on Home', async () => {
    const page = await open(account({
      pick_audio_files: () => ['/m/1.mp3', '/m/2.mp3', '/m/3.mp3'],
      upload_track_path: ({ path }) => {
        if (path === '/m/2.mp3') throw 'max_required';
        return { track: {} };
      },
    }));
    try {
      page.document.querySelector('.tab[data-tab="profile"]').click();
      await settle(20);
      const homeDraws = [];
      page.window.MarnovikCatalog.renderHome = () => homeDraws.push(1);
      const scans = sent(page, 'scan_library').length;
      await run(page);
      assert.deepEqual(sent(page, 'upload_track_path').map((c) => c.args.path), ['/m/1.mp3', '/m/2.mp3']);
      assert.deepEqual(page.toasts, []);
      assert.equal(sent(page, 'scan_library').length, scans);
      assert.ok(page.$('homeContent').querySelector('.paywall'), 'the reserved-access notice');
      assert.equal(page.window.Marnovik.currentView, 'home');
      assert.equal(page.$('addSongBtn').disabled, false);
    } finally {
      await page.close();
    }
  });

  test('a cancelled dialog says nothing; a failing dialog says why', async () => {
    const cases = [
      { pick: () => [], toasts: [] },
      { pick: () => null, toasts: [] },
      { pick: () => { throw 'shell error: x'; }, toasts: ['Qualcosa non ha funzionato. Riprova.'] },
      { pick: () => { throw ''; }, toasts: ['Caricamento non riuscito.'] },
    ];
    for (const c of cases) {
      const page = await open(account({ pick_audio_files: c.pick }));
      try {
        await run(page);
        assert.deepEqual(page.toasts, c.toasts);
        assert.equal(sent(page, 'upload_track_path').length, 0);
        assert.equal(page.$('addSongBtn').disabled, false);
        assert.equal(page.$('addSongBtn').querySelector('span').textContent, 'Aggiungi canzone');
      } finally {
        await page.close();
      }
    }
  });
});
