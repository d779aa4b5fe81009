// Home: the first-seen registry by source, the greeting and the relative times, the spotlight's
// choice, the rows and their one large size, the account's statistics against the local charts,
// overlapping drawings and the reserved-access notice.
process.env.TZ = 'Europe/Rome';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, openPage, settle } from './page.mjs';
import { clockAt, installClock } from './clock.mjs';

const DAY = 86400000;
const NOW = new Date(2026, 5, 15, 10, 0, 0).getTime();
const inside = ['saluto', 'quandoBreve', 'nuoveAggiunte', 'perTe', 'registraAvvistamenti'];
const KEY_DEVICE = 'orvalin_primo_avvistamento_device';
const KEY_PROFILE = 'orvalin_primo_avvistamento_profile';

async function open({ answers = {}, storage = {}, now = { value: NOW }, source = 'device', hover = true } = {}) {
  let clock;
  const page = await openPage({
    answers: { get_active_source: () => source, get_music_folder: () => null, get_playlists: () => [], ...answers },
    hover,
    before: (w) => {
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
      clockAt(now)(w);
      clock = installClock(w);
    },
    expose: { 'catalog.js': inside },
  });
  await settle(30);
  const toasts = [];
  page.window.MarnovikPlayer.showToast = (t) => toasts.push(t);
  return Object.assign(page, {
    now,
    clock,
    toasts,
    store: page.window.Marnovik,
    cat: page.window.MarnovikCatalog,
    in: page.window.__inner,
    get: (k) => JSON.parse(page.window.localStorage.getItem(k)),
    sent: (cmd) => page.host.calls.filter((c) => c.cmd === cmd).map((c) => JSON.parse(JSON.stringify(c.args))),
    // Puts a library in the store, as a load does, and draws.
    async draw(tracks) {
      if (tracks) page.window.Marnovik.tracks = tracks;
      page.window.Marnovik.currentView = 'home';
      await page.window.MarnovikCatalog.renderHome();
      await settle();
    },
  });
}

// Arrays made in the page belong to its realm: copied before comparing.
const ids = (xs) => Array.from(xs, (t) => t.id);
const secs = (ms) => Math.floor(ms / 1000);
const lib = (n, f = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ id: 't' + i, title: 'Brano ' + i, artist: 'Artista ' + (i % 3), addedAt: secs(NOW - 400 * DAY), ...f(i) }));

// What Home shows, in order: the spotlight and each section with its eyebrow, size and cards.
function home(page) {
  const host = page.$('homeContent');
  return [...host.children].map((e) => {
    if (e.classList.contains('home-riflettore')) {
      return {
        riflettore: e.querySelector('.rif-occhiello').textContent,
        titolo: e.querySelector('.rif-titolo').textContent,
        fatti: [...e.querySelectorAll('.rif-fatto')].map((f) => f.textContent),
      };
    }
    if (e.classList.contains('home-section')) {
      const riga = e.querySelector('.cat-row');
      return {
        sezione: e.querySelector('.section-title').textContent,
        occhiello: e.querySelector('.section-eyebrow')?.textContent,
        xl: riga ? riga.classList.contains('cat-row-xl') : undefined,
        carte: [...e.querySelectorAll('.cat-card, .rank-row')].map((c) => [c.querySelector('.cat-name, .rank-title').textContent, c.querySelector('.cat-sub, .rank-artist').textContent]),
      };
    }
    return { altro: e.className, testo: e.textContent };
  });
}
const section = (page, name) => home(page).find((s) => s.sezione === name);
const titles = (page) => home(page).map((s) => s.sezione || (s.riflettore ? 'riflettore' : s.altro));

describe('the first-seen registry', () => {
  test('first filling at 0, a later arrival dated and new for 45 days, pruning, an empty library writes nothing', async () => {
    const page = await open();
    try {
      page.store.tracks = [];
      assert.deepEqual({ ...page.in.registraAvvistamenti() }, {});
      assert.equal(page.window.localStorage.getItem(KEY_DEVICE), null);

      page.store.tracks = lib(2, () => ({ addedAt: 0 }));
      page.in.registraAvvistamenti();
      assert.deepEqual(page.get(KEY_DEVICE), { t0: 0, t1: 0 });
      assert.deepEqual(ids(page.in.nuoveAggiunte(14)), [], 'dated 0: never new');

      page.store.tracks = [...lib(2, () => ({ addedAt: 0 })), { id: 'nuovo', title: 'Nuovo' }];
      page.in.registraAvvistamenti();
      assert.deepEqual(page.get(KEY_DEVICE), { t0: 0, t1: 0, nuovo: secs(NOW) });
      page.now.value = NOW + 45 * DAY - 1000;
      assert.deepEqual(ids(page.in.nuoveAggiunte(14)), ['nuovo']);
      page.now.value = NOW + 45 * DAY;
      assert.deepEqual(ids(page.in.nuoveAggiunte(14)), [], 'the limit is strict');

      // A track that left the library leaves the registry; the untouched registry is not rewritten.
      page.store.tracks = [{ id: 'nuovo', title: 'Nuovo' }];
      page.in.registraAvvistamenti();
      assert.deepEqual(page.get(KEY_DEVICE), { nuovo: secs(NOW) });
      let writes = 0;
      const real = page.window.localStorage.setItem.bind(page.window.localStorage);
      page.window.localStorage.setItem = (k, v) => {
        writes++;
        real(k, v);
      };
      page.in.registraAvvistamenti();
      page.store.tracks = [];
      page.in.registraAvvistamenti();
      assert.equal(writes, 0);
      assert.deepEqual(page.get(KEY_DEVICE), { nuovo: secs(NOW) });
    } finally {
      await page.close();
    }
  });

  test('a registry that knows none of the library is neither used nor written; each source keeps its dates', async () => {
    const page = await open({ storage: { [KEY_DEVICE]: { d1: 0, d2: 1000 }, orvalin_primo_avvistamento: { s1: 5 } } });
    try {
      page.store.tracks = [{ id: 's1', title: 'Server' }];
      assert.deepEqual({ ...page.in.registraAvvistamenti() }, {});
      assert.deepEqual(page.get(KEY_DEVICE), { d1: 0, d2: 1000 });

      page.store.activeSource = 'profile';
      page.in.registraAvvistamenti();
      assert.deepEqual(page.get(KEY_PROFILE), { s1: 0 }, 'the old shared key is not read');
      page.store.activeSource = 'device';
      page.store.tracks = [{ id: 'd1' }, { id: 'd2' }, { id: 'd3' }];
      page.in.registraAvvistamenti();
      assert.deepEqual(page.get(KEY_DEVICE), { d1: 0, d2: 1000, d3: secs(NOW) });
      assert.deepEqual(page.get(KEY_PROFILE), { s1: 0 });
      assert.deepEqual(page.get('orvalin_primo_avvistamento'), { s1: 5 }, 'nor written or removed');
    } finally {
      await page.close();
    }
  });
});

describe('texts', () => {
  test('the greeting by the local hour, with and without a name', async () => {
    const page = await open();
    try {
      for (const [h, m, atteso] of [[4, 59, 'Buonanotte'], [5, 0, 'Buongiorno'], [11, 59, 'Buongiorno'], [12, 0, 'Buon pomeriggio'], [18, 0, 'Buonasera'], [23, 30, 'Buonasera']]) {
        page.now.value = new Date(2026, 5, 15, h, m).getTime();
        assert.equal(page.in.saluto(null), atteso, `${h}:${m}`);
        assert.equal(page.in.saluto('Mario'), atteso + ', Mario');
      }
      // In the header, from the profile's name.
      page.now.value = new Date(2026, 5, 15, 9).getTime();
      page.host.calls.length = 0;
      await page.draw([]);
      assert.equal(page.$('homeGreeting').textContent, 'Buongiorno');
      assert.equal(page.$('homeSubtitle').textContent, '');
    } finally {
      await page.close();
    }
  });

  test('relative times count local midnights, also across a clock change', async () => {
    const page = await open();
    try {
      const table = [
        [0, 'oggi'], [1, 'ieri'], [6, '6 giorni fa'], [10, 'una settimana fa'], [11, '2 settimane fa'],
        [31, 'un mese fa'], [45, '2 mesi fa'], [-3, 'oggi'],
      ];
      // 30 March 2026 00:30 in Rome: the clock went forward on the 29th, so "ieri" is 23 hours away.
      for (const oggi of [new Date(2026, 5, 15, 0, 30), new Date(2026, 5, 15, 23, 50), new Date(2026, 2, 30, 0, 30), new Date(2026, 9, 26, 23, 30)]) {
        page.now.value = oggi.getTime();
        for (const [giorni, atteso] of table) {
          const quando = new Date(oggi.getFullYear(), oggi.getMonth(), oggi.getDate() - giorni, 12, 0).getTime();
          assert.equal(page.in.quandoBreve(quando), atteso, `${giorni} days before ${oggi}`);
        }
      }
      assert.equal(page.in.quandoBreve(0), '');
      assert.equal(page.in.quandoBreve(undefined), '');
    } finally {
      await page.close();
    }
  });
});

describe('the spotlight', () => {
  test('one track to resume: no resume row, and the large size goes to the next row shown', async () => {
    const page = await open({ storage: { orvalin_play_counts: { t1: { c: 3, at: NOW - 3600000 } } } });
    try {
      await page.draw(lib(3));
      const h = home(page);
      assert.deepEqual(h[0], { riflettore: 'Riprendi da dove eri', titolo: 'Brano 1', fatti: ['Ascoltato oggi'] });
      assert.deepEqual(titles(page), ['riflettore', 'I brani che ascolti di più', 'Artisti che ascolti di più', 'Esplora artisti', 'home-stats']);
      assert.equal(section(page, 'Artisti che ascolti di più').xl, true);
      assert.deepEqual(section(page, 'Artisti che ascolti di più').carte, [['Artista 1', '3 ascolti']]);
      assert.equal(page.$('homeContent').querySelectorAll('.cat-row-xl').length, 1);
      assert.deepEqual([...page.$('homeContent').querySelectorAll('.home-stat-num')].map((e) => e.textContent), ['3', '1', '3']);
      assert.equal(page.$('homeSubtitle').textContent, '3 brani nella tua libreria');
      // The card plays its group; "Metti in coda" tells only once the player answered.
      page.$('homeContent').querySelector('.rif-card').click();
      assert.deepEqual(page.sent('player_play_tracks').at(-1), { trackIds: ['t1'], startIndex: 0, shuffle: false });
      page.$('homeContent').querySelector('.rif-coda').click();
      assert.deepEqual(page.toasts, []);
      await settle();
      assert.deepEqual(page.sent('player_enqueue').at(-1), { trackId: 't1', manual: true });
      assert.deepEqual(page.toasts, ['"\u2068Brano 1\u2069" aggiunto alla coda.']);
    } finally {
      await page.close();
    }
  });

  test('one favourite and nothing to resume: "Il tuo preferito", and no favourites row', async () => {
    const page = await open({ storage: { orvalin_favorites: ['t2'] } });
    try {
      await page.draw(lib(3));
      assert.deepEqual(home(page)[0], { riflettore: 'Il tuo preferito', titolo: 'Brano 2', fatti: [] });
      assert.equal(section(page, 'I tuoi preferiti'), undefined);
      assert.equal(page.$('homeContent').querySelector('.rif-card').getAttribute('aria-label'), 'Riproduci Brano 2 di Artista 2');
    } finally {
      await page.close();
    }
  });

  test('an old unplayed track: "Dalla tua libreria", and "In ordine casuale" starts a radio from it', async () => {
    const page = await open({ storage: { [KEY_DEVICE]: { vecchio: 0 } } });
    try {
      await page.draw([{ id: 'vecchio', title: 'Vecchio', artist: 'Qualcuno', album: 'Disco', year: 1999, addedAt: secs(NOW - 60 * DAY) }]);
      const h = home(page);
      assert.deepEqual(h[0], { riflettore: 'Dalla tua libreria', titolo: 'Vecchio', fatti: ['Aggiunto 2 mesi fa'] });
      assert.equal(page.$('homeContent').querySelector('.rif-meta').textContent, 'Qualcuno · Disco · 1999');
      assert.equal(page.$('homeContent').querySelector('.rif-iniziale').textContent, 'V');
      page.$('homeContent').querySelector('.rif-casuale').click();
      await settle();
      assert.deepEqual(page.sent('player_play_tracks').at(-1), { trackIds: ['vecchio'], startIndex: 0, shuffle: false });
      assert.match(page.toasts.at(-1), /^Radio da /);
    } finally {
      await page.close();
    }
  });

  test('new arrivals: the spotlight takes the newest, the row the others; a group of two shuffles', async () => {
    const page = await open();
    try {
      const tracks = lib(3, (i) => ({ addedAt: secs(NOW - (i + 1) * DAY), year: i === 1 ? 2020 : undefined }));
      await page.draw(tracks);
      const h = home(page);
      assert.deepEqual(h[0], { riflettore: 'Appena arrivato', titolo: 'Brano 0', fatti: ['Aggiunto ieri', 'Poi altri 2 brani'] });
      assert.deepEqual(section(page, 'Nuove aggiunte'), {
        sezione: 'Nuove aggiunte', occhiello: 'Gli altri arrivi', xl: true,
        carte: [['Brano 1', '2020'], ['Brano 2', 'Artista 2']],
      });
      page.$('homeContent').querySelector('.rif-casuale').click();
      assert.deepEqual(page.sent('player_play_tracks').at(-1), { trackIds: ['t0', 't1', 't2'], startIndex: 0, shuffle: true });
    } finally {
      await page.close();
    }
  });
});

describe('rows and statistics', () => {
  test('"Mix per te" needs two families', async () => {
    for (const [generi, atteso] of [[['Rock', 'Metal', 'Punk', 'Pop', 'Dance-pop', 'Jazz'], false], [['Rock', 'Metal', 'Punk', 'Pop', 'Dance-pop', 'Synth pop'], true]]) {
      const page = await open();
      try {
        await page.draw(lib(generi.length, (i) => ({ genre: generi[i] })));
        assert.equal(section(page, 'Mix per te') !== undefined, atteso, generi.join());
      } finally {
        await page.close();
      }
    }
  });

  test('with statistics: the server\'s plays override the local counts, its charts and "1.234 ascolti"', async () => {
    const stats = {
      recent: [],
      topTracks: [{ id: 't1', title: 'Brano <b>1</b>', artist: 'Artista 1', plays: 40, duration: 125 }],
      topPlaylists: [{ id: 'p1', title: 'Serata', cover: 'https://img.example/p.jpg', plays: 7 }],
      topArtists: [{ name: 'Artista 1', plays: 40, cover: null }],
      totalListens: 1234,
      distinctTracks: 56,
    };
    const page = await open({
      source: 'profile',
      answers: {
        get_stats: () => stats,
        get_plan: () => ({ max: true }),
        get_profile_username: () => 'mario',
        get_playlists: () => [{ id: 'p1', title: 'Serata', description: '', tracks: [] }],
      },
      storage: { orvalin_play_counts: { t1: { c: 2, at: NOW }, t0: { c: 1, at: NOW - DAY } }, orvalin_favorites_profile: ['t0', 't1'] },
    });
    try {
      await page.draw(lib(3));
      assert.equal(page.$('homeGreeting').textContent, 'Buongiorno, mario');
      assert.equal(page.$('homeMaxBadge').classList.contains('hidden'), false);
      // With no server "recent" the local counts give the resume list.
      assert.deepEqual(home(page)[0], { riflettore: 'Riprendi da dove eri', titolo: 'Brano 1', fatti: ['Ascoltato oggi', 'Poi altri 1 brani'] });
      assert.deepEqual(section(page, 'Ascoltati di recente').carte, [['Brano 0', 'ieri']]);
      assert.deepEqual(section(page, 'I tuoi preferiti').carte, [['Brano 0', '1 ascolto'], ['Brano 1', '40 ascolti']]);
      assert.deepEqual(section(page, 'Playlist che ascolti di più').carte, [['Serata', '7 ascolti']]);
      assert.deepEqual(section(page, 'I brani che ascolti di più').carte, [['Brano <b>1</b>', 'Artista 1']]);
      assert.equal(page.$('homeContent').querySelector('.rank-dur').textContent, '2:05');
      assert.deepEqual(section(page, 'Artisti che ascolti di più').carte, [['Artista 1', '40 ascolti']]);
      assert.equal(section(page, 'Esplora artisti'), undefined);
      assert.equal(page.$('homeContent').querySelector('.home-stats').textContent, '1.234ascolti56brani diversi3in libreria');
      // The server's cover reaches CSS escaped; the playlist opens the playlists view until a detail view exists.
      const playlistCard = [...page.$('homeContent').querySelectorAll('.cat-card')].find((c) => c.textContent.includes('Serata'));
      assert.equal(playlistCard.querySelector('.cat-cover').style.backgroundImage, 'url("https://img.example/p.jpg")');
      page.window.MarnovikPlaylists = { openPlaylistById: (id) => page.toasts.push('apri ' + id) };
      playlistCard.click();
      assert.equal(page.toasts.at(-1), 'apri p1');
    } finally {
      await page.close();
    }
  });

  test('a rejected statistics call: the band, the local charts, and "Riprova" draws again', async () => {
    let guasto = true;
    const page = await open({
      source: 'profile',
      answers: { get_stats: () => (guasto ? Promise.reject('errore di rete: giù') : { recent: [], topTracks: [], topPlaylists: [], topArtists: [], totalListens: 9, distinctTracks: 2 }) },
      storage: { orvalin_play_counts: { t2: { c: 5, at: NOW } } },
    });
    try {
      await page.draw(lib(3));
      const h = home(page);
      assert.match(h[0].testo, /^Non riesco a raggiungere il server: questi sono i dati salvati su questo dispositivo. Riprova$/);
      assert.deepEqual(section(page, 'I brani che ascolti di più').carte, [['Brano 2', 'Artista 2']]);
      assert.ok(section(page, 'Esplora artisti'));
      guasto = false;
      page.$('homeContent').querySelector('.home-rete button').click();
      await settle();
      assert.equal(page.$('homeContent').querySelector('.home-rete'), null);
      assert.equal(page.$('homeContent').querySelector('.home-stats .home-stat-num').textContent, '9');
    } finally {
      await page.close();
    }
  });

  test('"Per te" sums over its seeds, skips the newest listens and the seeds, and drops no-score candidates', async () => {
    const page = await open();
    try {
      const tracks = [
        { id: 'n1', title: 'Nuovo', artist: 'Alfa', genre: 'Rock', year: 2020, addedAt: secs(NOW - DAY) },
        { id: 'a', title: 'Stesso artista', artist: 'Alfa', genre: 'Rock', year: 2020 },
        { id: 'b', title: 'Stesso genere', artist: 'Beta', genre: 'Rock', year: 2020 },
        { id: 'c', title: 'Ascoltato ora', artist: 'Alfa', genre: 'Rock', year: 2020 },
        { id: 'd', title: 'Lontano', artist: 'Gamma', genre: 'Jazz', year: 1950 },
      ].map((t) => ({ addedAt: secs(NOW - 400 * DAY), ...t }));
      page.store.tracks = tracks;
      page.window.localStorage.setItem('orvalin_listen_log', JSON.stringify([{ id: 'c', at: NOW }]));
      assert.deepEqual(ids(page.in.perTe(14)), ['a', 'b']);
      // Scores are kept per seed for the library, while the log's exclusions follow each listen…
      page.window.localStorage.setItem('orvalin_listen_log', JSON.stringify([{ id: 'a', at: NOW + 1 }, { id: 'c', at: NOW }]));
      assert.deepEqual(ids(page.in.perTe(14)), ['b']);
      // …and a new library is scored afresh.
      page.store.tracks = [...tracks, { id: 'e', title: 'Altro', artist: 'Alfa', genre: 'Rock', year: 2020, addedAt: secs(NOW - 400 * DAY) }];
      assert.deepEqual(ids(page.in.perTe(14)), ['e', 'b']);
    } finally {
      await page.close();
    }
  });

  test('a large library is scored a part at a time for each seed, once, and not again while it is the same', async () => {
    const page = await open();
    try {
      const N = 12000;
      const tracks = lib(N, (i) => (i < 8 ? { addedAt: secs(NOW - DAY) - i, genre: 'Rock', year: 2000 } : { genre: i % 2 ? 'Rock' : 'Jazz', year: 1990 + (i % 20) }));
      const scored = [];
      const score = page.cat.scoreCandidates;
      page.cat.scoreCandidates = (seed, o) => {
        scored.push([seed.id, o.da, o.a]);
        return score(seed, o);
      };
      const draw = async (library) => {
        let done = false;
        page.store.tracks = library;
        const drawing = page.cat.renderHome().then(() => (done = true));
        while (!done) await page.clock.advance(1);
        await drawing;
        return section(page, 'Per te').carte.map((c) => c[0]);
      };
      const seeds = ['t0', 't1', 't2', 't3', 't4', 't5'];
      // Each seed's parts follow one another and cover the library once.
      const parts = seeds.flatMap((id) => [[id, 0, 10000], [id, 10000, N]]);
      const shown = await draw(tracks);
      assert.equal(shown.length, 14);
      assert.deepEqual(scored, parts);
      scored.length = 0;
      assert.deepEqual(await draw(tracks), shown);
      assert.deepEqual(scored, [], 'the same library: its scores are kept');
      await draw(tracks.slice());
      assert.deepEqual(scored, parts, 'a new library is scored afresh');
      // The same suggestions as the library scored whole in one step.
      page.store.tracks = tracks.slice();
      assert.deepEqual(Array.from(page.in.perTe(14), (t) => t.title), shown);
    } finally {
      await page.close();
    }
  });

  test('an empty library: the first-run state of each source', async () => {
    for (const [source, titolo, bottoni] of [
      ['device', "Non c'è ancora musica", ['Scegli la musica', "Collega l'account Tandrel"]],
      ['profile', "La libreria dell'account è vuota", ['Apri il Profilo']],
    ]) {
      const page = await open({ source, answers: { get_stats: () => (source === 'profile' ? { recent: [], topTracks: [], totalListens: 0 } : null) } });
      try {
        await page.draw([]);
        const box = page.$('homeContent').querySelector('.stato-vuoto');
        assert.equal(box.querySelector('.sv-titolo').textContent, titolo);
        assert.deepEqual([...box.querySelectorAll('button')].map((b) => b.textContent), bottoni);
      } finally {
        await page.close();
      }
    }
  });

  test('tilting cards only where the pointer can hover', async () => {
    for (const hover of [true, false]) {
      const page = await open({ hover });
      try {
        await page.draw(lib(3, (i) => ({ addedAt: secs(NOW - (i + 1) * DAY) })));
        const card = page.$('homeContent').querySelector('.home-section .cat-card');
        card.getBoundingClientRect = () => ({ left: 100, top: 50, width: 200, height: 100 });
        card.dispatchEvent(new page.window.PointerEvent('pointerenter'));
        card.dispatchEvent(new page.window.PointerEvent('pointermove', { clientX: 250, clientY: 75 }));
        assert.equal(card.classList.contains('card-3d'), hover);
        const tilt = ['--rx', '--ry', '--lx', '--ly'].map((p) => card.style.getPropertyValue(p));
        assert.deepEqual(tilt, hover ? ['2.25deg', '2.75deg', '75.0%', '25.0%'] : ['', '', '', '']);
        card.dispatchEvent(new page.window.PointerEvent('pointerleave'));
        assert.deepEqual(['--rx', '--ry', '--lx'].map((p) => card.style.getPropertyValue(p)), ['', '', hover ? '75.0%' : '']);
      } finally {
        await page.close();
      }
    }
  });
});

describe('drawings over time', () => {
  test('the loading line while the library loads, then the loaded mark at the first drawing', async () => {
    const scan = deferred();
    const page = await openPage({
      answers: { get_active_source: () => 'device', get_music_folder: () => '/m', get_playlists: () => [], scan_library: () => scan.promise },
    });
    try {
      const host = page.$('homeContent');
      const riga = host.querySelector('.sto-caricando');
      assert.equal(riga && riga.textContent, 'Carico la tua Home…');
      assert.equal(host.dataset.loaded, undefined);
      scan.resolve(lib(3));
      await settle(40);
      assert.equal(host.dataset.loaded, 'true');
      assert.equal(host.querySelector('.sto-caricando'), null);
      assert.ok(host.querySelector('.home-riflettore'));
    } finally {
      await page.close();
    }
  });

  test('two drawings in flight: the one that ends last is shown, alone', async () => {
    const risposte = [];
    const page = await open({ source: 'profile', answers: { get_stats: () => (risposte.length ? risposte.shift().promise : null) } });
    try {
      const [a, b] = [deferred(), deferred()];
      risposte.push(a, b);
      page.store.tracks = lib(3);
      const prima = page.cat.renderHome();
      await settle();
      page.store.tracks = lib(5);
      const seconda = page.cat.renderHome();
      await settle();
      const vuote = { recent: [], topTracks: [], topPlaylists: [], topArtists: [] };
      b.resolve({ ...vuote, totalListens: 2, distinctTracks: 2 });
      await seconda;
      a.resolve({ ...vuote, totalListens: 1, distinctTracks: 1 });
      await prima;
      const celle = page.$('homeContent').querySelectorAll('.home-stats');
      assert.equal(celle.length, 1);
      assert.deepEqual([...celle[0].querySelectorAll('.home-stat-num')].map((e) => e.textContent), ['1', '1', '5']);
      assert.equal(page.$('homeContent').querySelectorAll('.home-riflettore').length, 1);
    } finally {
      await page.close();
    }
  });

  test('the reserved-access notice stays through redraws nobody asked for, until a tab change or a load', async () => {
    const page = await open({ storage: { orvalin_favorites: ['t0'] } });
    try {
      await page.draw(lib(3));
      const paywall = () => page.$('homeContent').querySelector('.paywall');
      page.window.__orvShowPaywall(page.$('homeContent'));
      await settle();
      // A heart and a track start ask for the delayed redraw; the favourites alignment draws at once.
      page.cat.toggleFavorite('t1');
      await page.clock.advance(400);
      page.cat.onTrackStart('t2');
      await page.clock.advance(1200);
      await page.cat.renderHome();
      assert.ok(paywall(), 'kept');
      // A load that brings a library releases it.
      page.store.tracks = lib(3);
      await page.cat.renderHome();
      assert.equal(paywall(), null);
      assert.ok(page.$('homeContent').querySelector('.home-riflettore'));
      // So does a tab change, even with the same library.
      page.window.__orvShowPaywall(page.$('homeContent'));
      await settle();
      await page.cat.renderHome();
      assert.ok(paywall());
      page.document.querySelector('.tab[data-tab="home"]').click();
      await settle(20);
      assert.equal(paywall(), null);
      assert.ok(page.$('homeContent').querySelector('.home-riflettore'));
    } finally {
      await page.close();
    }
  });
});

describe('slow and unusable replies', () => {
  const STATS = {
    recent: [],
    topTracks: [{ id: 't2', title: 'Brano 2', artist: 'Artista 2', plays: 9 }],
    topPlaylists: [],
    topArtists: [{ name: 'Artista 2', plays: 9, cover: null }],
    totalListens: 9,
    distinctTracks: 1,
  };
  const waiting = (page) => page.$('homeContent').querySelector('.home-attesa');
  const greeting = (page) => page.$('homeGreeting').textContent;
  const badge = (page) => !page.$('homeMaxBadge').classList.contains('hidden');

  test('one slow call: the Home draws what has come, and the slow part fills in when it comes or says it could not', async () => {
    // [the slow command, how it ends, what shows while it is awaited, what shows after]
    const cases = [
      ['get_stats', 'resolve', (p) => [!!waiting(p), section(p, 'Artisti che ascolti di più')], (p) => [!!waiting(p), section(p, 'Artisti che ascolti di più').carte]],
      ['get_stats', 'reject', (p) => [!!waiting(p), p.$('homeContent').querySelector('.home-rete')], (p) => [!!waiting(p), !!p.$('homeContent').querySelector('.home-rete')]],
      ['get_profile_username', 'resolve', (p) => [greeting(p), !!section(p, 'Artisti che ascolti di più')], (p) => [greeting(p)]],
      ['get_plan', 'resolve', (p) => [badge(p), !!section(p, 'Artisti che ascolti di più')], (p) => [badge(p)]],
    ];
    const expected = {
      'get_stats resolve': [[true, undefined], [false, [['Artista 2', '9 ascolti']]]],
      'get_stats reject': [[true, null], [false, true]],
      'get_profile_username resolve': [['Buongiorno', true], ['Buongiorno, mario']],
      'get_plan resolve': [[false, true], [true]],
    };
    for (const [slow, end, during, afterwards] of cases) {
      const name = slow + ' ' + end;
      const late = deferred();
      const quick = { get_stats: () => STATS, get_profile_username: () => 'mario', get_plan: () => ({ max: true }) };
      const page = await open({
        source: 'profile',
        answers: { ...quick, [slow]: () => late.promise },
        storage: { orvalin_play_counts: { t1: { c: 2, at: NOW } } },
      });
      try {
        page.store.tracks = lib(3);
        page.store.currentView = 'home';
        let done = false;
        const drawing = page.cat.renderHome().then(() => (done = true));
        await page.clock.advance(1000);
        assert.equal(page.$('homeContent').querySelector('.sto-caricando:not(.home-attesa)'), null, name + ': not held on the loading line');
        assert.equal(home(page)[end === 'reject' ? 0 : 0].riflettore, 'Riprendi da dove eri', name + ': the spotlight is there');
        assert.deepEqual(during(page), expected[name][0], name + ' while awaited');
        assert.equal(done, false, name + ': the drawing waits for its slow part');
        if (end === 'resolve') late.resolve(quick[slow]());
        else late.reject('errore di rete: timeout');
        await drawing;
        assert.deepEqual(afterwards(page), expected[name][1], name + ' after');
        assert.equal(page.$('homeContent').querySelectorAll('.home-riflettore').length, 1);
      } finally {
        await page.close();
      }
    }
  });

  test('a redraw while the statistics are slow keeps the ones that came for this library', async () => {
    let next = () => STATS;
    const page = await open({ source: 'profile', answers: { get_stats: () => next() } });
    try {
      await page.draw(lib(3));
      assert.ok(section(page, 'Artisti che ascolti di più'));
      const late = deferred();
      next = () => late.promise;
      const drawing = page.cat.renderHome();
      await page.clock.advance(1000);
      assert.deepEqual([!!waiting(page), section(page, 'Artisti che ascolti di più').carte], [false, [['Artista 2', '9 ascolti']]]);
      // A new library waits for its own.
      page.store.tracks = lib(4);
      const other = page.cat.renderHome();
      await page.clock.advance(1000);
      assert.deepEqual([!!waiting(page), section(page, 'Artisti che ascolti di più')], [true, undefined]);
      late.resolve({ ...STATS, topArtists: [{ name: 'Artista 1', plays: 3 }] });
      await Promise.all([drawing, other]);
      assert.deepEqual(section(page, 'Artisti che ascolti di più').carte, [['Artista 1', '3 ascolti']]);
    } finally {
      await page.close();
    }
  });

  test('the account\'s cards offer only what the library holds; with no library the Home says why', async () => {
    const stats = {
      recent: [{ id: 'r3', title: 'Brano remoto 3', artist: 'Remoto' }, { id: 't1', title: 'Brano 1', artist: 'Artista 1' }, { id: 't0', title: 'Brano 0', artist: 'Artista 0' }],
      topTracks: [{ id: 'r3', title: 'Brano remoto 3', plays: 50 }, { id: 't2', title: 'Brano 2', artist: 'Artista 2', plays: 4 }],
      topPlaylists: [{ id: 'sparita', title: 'Sparita', plays: 9 }, { id: 'p1', title: 'Serata', plays: 7 }],
      topArtists: [{ name: 'Remoto', plays: 50 }, { name: 'Artista 2', plays: 4 }],
      totalListens: 61,
      distinctTracks: 3,
    };
    const page = await open({
      source: 'profile',
      answers: { get_stats: () => stats, get_playlists: () => [{ id: 'p1', title: 'Serata', description: '', tracks: [] }], scan_library: () => Promise.reject('errore di rete: giù') },
    });
    try {
      await page.draw(lib(3));
      assert.deepEqual(home(page)[0], { riflettore: 'Riprendi da dove eri', titolo: 'Brano 1', fatti: ['Poi altri 1 brani'] });
      assert.deepEqual(section(page, 'Ascoltati di recente').carte, [['Brano 0', 'Artista 0']]);
      assert.deepEqual(section(page, 'I brani che ascolti di più').carte, [['Brano 2', 'Artista 2']]);
      assert.deepEqual(section(page, 'Artisti che ascolti di più').carte, [['Artista 2', '4 ascolti']]);
      assert.deepEqual(section(page, 'Playlist che ascolti di più').carte, [['Serata', '7 ascolti']]);
      page.$('homeContent').querySelector('.rif-card').click();
      await settle();
      assert.deepEqual(page.sent('player_play_tracks').at(-1).trackIds, ['t1', 't0']);

      // The account's library did not load: nothing of the statistics is offered to play, and
      // the Home says why, with a way to try again.
      await page.draw([]);
      assert.equal(page.$('homeContent').querySelector('.home-riflettore, .rank-row'), null);
      assert.deepEqual(titles(page), ['stato-vuoto', 'Playlist che ascolti di più', 'home-stats']);
      const box = page.$('homeContent').querySelector('.stato-vuoto');
      assert.equal(box.querySelector('.sv-titolo').textContent, "La libreria dell'account non è arrivata");
      const scans = page.sent('scan_library').length;
      box.querySelector('.sv-azione').click();
      await settle(20);
      assert.equal(page.sent('scan_library').length, scans + 1);
    } finally {
      await page.close();
    }
  });

  test('lists at the reply\'s caps: each row of the Home shows its first entries', async () => {
    const N = 49990;
    const tracks = lib(60, (i) => ({ artist: 'Artista ' + i }));
    const stats = {
      recent: Array.from({ length: N }, (_, i) => ({ id: 't' + (i % 60), title: 'Brano ' + (i % 60), artist: 'Artista ' + (i % 60) })),
      topTracks: Array.from({ length: N }, (_, i) => ({ id: 't' + (i % 60), title: 'Brano ' + (i % 60), plays: N - i })),
      topPlaylists: Array.from({ length: N }, (_, i) => ({ id: 'p' + (i % 30), title: 'Lista ' + (i % 30), plays: N - i })),
      topArtists: Array.from({ length: N }, (_, i) => ({ name: 'Artista ' + (i % 60), plays: N - i })),
      totalListens: 5000000,
      distinctTracks: N,
    };
    const playlists = Array.from({ length: 30 }, (_, i) => ({ id: 'p' + i, title: 'Lista ' + i, description: '', tracks: [] }));
    const page = await open({ source: 'profile', answers: { get_stats: () => stats, get_playlists: () => playlists } });
    try {
      await page.draw(tracks);
      const counts = Object.fromEntries(home(page).filter((s) => s.sezione).map((s) => [s.sezione, s.carte.length]));
      assert.deepEqual(
        [counts['Ascoltati di recente'], counts['I brani che ascolti di più'], counts['Playlist che ascolti di più'], counts['Artisti che ascolti di più']],
        [7, 12, 12, 12],
      );
      assert.equal(page.$('homeContent').querySelector('.home-stats .home-stat-num').textContent, '5.000.000');
    } finally {
      await page.close();
    }
  });
});

describe('the wheel over a row of cards', () => {
  test('a plain vertical wheel scrolls the page; shift, a sideways gesture or a wheel off the rows is left to the row', async () => {
    const page = await open();
    try {
      await page.draw(lib(20));
      const content = page.document.querySelector('main.content');
      const card = page.$('homeContent').querySelector('.cat-row .cat-card');
      const title = page.$('homeContent').querySelector('.section-title');
      let moved = 0;
      content.scrollBy = (o) => {
        moved += o.top;
      };
      // [target, wheel event fields, whether the page takes it, how far it moves]
      const cases = [
        [card, { deltaY: 120 }, true, 120],
        [card, { deltaY: 3, deltaMode: 1 }, true, 120],
        [card, { deltaY: -60, deltaX: 10 }, true, -60],
        [card, { deltaY: 120, shiftKey: true }, false, 0],
        [card, { deltaX: 80, deltaY: 20 }, false, 0],
        [card, { deltaY: 100, ctrlKey: true }, false, 0],
        [title, { deltaY: 120 }, false, 0],
      ];
      for (const [target, fields, taken, by] of cases) {
        moved = 0;
        const e = new page.window.WheelEvent('wheel', { bubbles: true, cancelable: true, ...fields });
        // The test DOM's wheel event leaves the modifier keys out of its init.
        for (const k of ['shiftKey', 'ctrlKey']) if (k in fields) Object.defineProperty(e, k, { value: fields[k] });
        target.dispatchEvent(e);
        assert.deepEqual([e.defaultPrevented, moved], [taken, by], JSON.stringify(fields) + ' on ' + target.className);
      }
    } finally {
      await page.close();
    }
  });
});
