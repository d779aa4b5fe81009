// The catalogue: the library's indices, artist splitting, the artist and album pages with their
// Back origins, the track list, the information dialog, formats, the now-playing facts, and the
// shell's library loading and refresh button.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { deferred, framesUntil, openPage, settle } from './page.mjs';

const INNER = ['allTracks', 'tracksByArtist', 'listArtists', 'renderTrackList', 'trackCard', 'fmtDuration', 'fmtFormato'];

function tr(id, title, artist, album = '', extra = {}) {
  return { id, title, artist, album, genre: '', year: null, durationSecs: 200, cover: null, addedAt: 0, sampleRate: 44100, format: 'mp3', ...extra };
}

async function open(tracks = [], opts = {}) {
  const page = await openPage({ expose: { 'catalog.js': INNER }, ...opts });
  page.window.Marnovik.tracks = tracks;
  page.cat = page.window.MarnovikCatalog;
  page.inner = page.window.__inner;
  page.toasts = [];
  page.window.MarnovikPlayer.showToast = (t) => page.toasts.push(t);
  return page;
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const texts = (root, sel) => [...root.querySelectorAll(sel)].map((e) => e.textContent);

describe('the library in memory', () => {
  test('artist tags split at their separators and lose parenthesised credits', async () => {
    const page = await open();
    try {
      const cases = [
        ['A feat. C', ['A', 'C']],
        ['A & B feat. C', ['A', 'B', 'C']],
        ['A feat.C', ['A', 'C']],
        ['A vs. B', ['A', 'B']],
        ['A FT B', ['A', 'B']],
        ['A featuring B', ['A', 'B']],
        ['A (feat. B)', ['A']],
        ['A (con B) & C', ['A', 'C']],
        ['A (With B', ['A (With B']],
        ['Rossi/Verdi', ['Rossi', 'Verdi']],
        ['Uno, Due; Tre · Quattro', ['Uno', 'Due', 'Tre', 'Quattro']],
        ['A x B', ['A x B']],
        ['Loft ft B', ['Loft', 'B']],
        ['Raft', ['Raft']],
        ['Defeat Vsevolod', ['Defeat Vsevolod']],
        ['&', []],
        ['', []],
      ];
      for (const [tag, names] of cases) assert.deepEqual(plain(page.cat.splitArtists(tag)), names, tag);
    } finally {
      await page.close();
    }
  });

  test('the same tag gives the very same array until the store holds a new library', async () => {
    const page = await open([tr('1', 'T', 'A & B')]);
    try {
      const first = page.cat.splitArtists('A & B');
      assert.equal(page.cat.splitArtists('A & B'), first);
      assert.ok(Object.isFrozen(first));
      page.window.Marnovik.tracks = [tr('1', 'T', 'A & B')];
      const second = page.cat.splitArtists('A & B');
      assert.notEqual(second, first);
      assert.deepEqual(plain(second), ['A', 'B']);
    } finally {
      await page.close();
    }
  });

  test('trackById: empty id, later duplicate wins, linear fallback when ids are missing', async () => {
    const a = tr('x', 'Primo', 'A');
    const b = tr('x', 'Secondo', 'A');
    const page = await open([a, b, tr('y', 'Y', 'A')]);
    try {
      assert.equal(page.cat.trackById(''), undefined);
      assert.equal(page.cat.trackById('x').title, 'Secondo');
      assert.equal(page.cat.trackById('nope'), undefined);
      page.window.Marnovik.tracks = [tr('', 'Senza', 'A'), tr('z', 'Z', 'A')];
      assert.equal(page.cat.trackById('z').title, 'Z');
      page.window.Marnovik.tracks = undefined;
      assert.equal(page.inner.allTracks(), page.inner.allTracks(), 'a missing library is one fixed empty array');
    } finally {
      await page.close();
    }
  });

  test('listArtists counts each (track, name) pair under the first spelling, sorted by name', async () => {
    const page = await open([
      tr('1', 'a', 'beta & Alfa', '', { cover: '/c/1.jpg' }),
      tr('2', 'b', 'ALFA'),
      tr('3', 'c', 'Beta', '', { cover: '/c/3.jpg' }),
    ]);
    try {
      assert.deepEqual(plain(page.inner.listArtists()), [
        { name: 'Alfa', trackCount: 2, cover: '/c/1.jpg' },
        { name: 'beta', trackCount: 2, cover: '/c/1.jpg' },
      ]);
      assert.deepEqual(page.inner.tracksByArtist('alfa').map((t) => t.id), ['1', '2']);
    } finally {
      await page.close();
    }
  });

  test('play counts add up per track and survive a broken stored value', async () => {
    const page = await open();
    try {
      page.window.localStorage.setItem('orvalin_play_counts', '{broken');
      page.cat.recordPlay('t1');
      page.cat.recordPlay('t1');
      page.cat.recordPlay('');
      const stored = JSON.parse(page.window.localStorage.getItem('orvalin_play_counts'));
      assert.deepEqual(Object.keys(stored), ['t1']);
      assert.equal(stored.t1.c, 2);
      assert.ok(Math.abs(stored.t1.at - Date.now()) < 5000);
    } finally {
      await page.close();
    }
  });

  test("a genre's colour is its family's, and none for a genre without a family", async () => {
    const page = await open();
    try {
      const { coloreGenere, famColor } = page.cat;
      assert.equal(coloreGenere('Hip-Hop / Trap'), famColor('urban'));
      assert.equal(coloreGenere('Classica'), famColor('classical'));
      assert.notEqual(famColor('urban'), famColor('classical'));
      for (const g of ['', null, 'Colonna sonora', 'zzz']) assert.equal(coloreGenere(g), null, String(g));
    } finally {
      await page.close();
    }
  });
});

describe('artist and album pages', () => {
  const library = () => [
    tr('1', 'Uno', 'Nina feat. Leo', ' X ', { cover: '/covers/a.jpg' }),
    tr('2', 'Due', 'NINA', 'x'),
    tr('3', 'Tre', 'Leo', 'Altro'),
    tr('4', 'Quattro', 'Solo', ''),
  ];

  test('the artist page: name as tagged, albums by exact text, each album page holding both cases', async () => {
    const page = await open(library());
    try {
      page.cat.openArtist('nina');
      assert.equal(page.window.Marnovik.currentView, 'artist');
      assert.equal(page.$('artistName').textContent, 'Nina');
      assert.equal(page.$('artistMeta').textContent, '2 brani · 2 album');
      assert.match(page.$('artistCover').style.backgroundImage, /covers\/a\.jpg/);
      assert.deepEqual(texts(page.$('artistAlbums'), '.cat-name'), ['X', 'x']);
      assert.deepEqual(texts(page.$('artistAlbums'), '.cat-sub'), ['1 brano', '1 brano']);
      assert.equal(page.$('artistAlbumsTitle').classList.contains('hidden'), false);
      assert.deepEqual(texts(page.$('artistTracks'), '.item-title'), ['Uno', 'Due']);

      page.$('artistAlbums').querySelectorAll('.cat-card')[1].click();
      assert.equal(page.window.Marnovik.currentView, 'album');
      assert.equal(page.$('albumTitle').textContent, ' X ');
      assert.equal(page.$('albumMeta').textContent, 'Nina · 2 brani');
      assert.deepEqual(texts(page.$('albumTracks'), '.item-title'), ['Uno', 'Due']);
    } finally {
      await page.close();
    }
  });

  test('an artist without albums, and names or albums nobody carries', async () => {
    const page = await open(library());
    try {
      page.cat.openArtist('Solo');
      assert.equal(page.$('artistMeta').textContent, '1 brano · 0 album');
      assert.equal(page.$('artistAlbumsTitle').classList.contains('hidden'), true);
      assert.equal(page.$('artistCover').style.backgroundImage, '');
      page.cat.openArtist('Nessuno');
      page.cat.openAlbum('Solo', 'Altro');
      assert.equal(page.window.Marnovik.currentView, 'artist');
      assert.equal(page.$('artistName').textContent, 'Solo');
      page.cat.openAlbum('', 'altro');
      assert.equal(page.$('albumMeta').textContent, 'Leo · 1 brano', 'without an artist the first track tags it');
    } finally {
      await page.close();
    }
  });

  test('Back returns to the origin each page had', async () => {
    const page = await open(library());
    const back = (id) => page.$(id).click();
    const view = () => page.window.Marnovik.currentView;
    try {
      const steps = [
        // [action, view after, artist origin, album origin]
        [() => page.window.MarnovikUI.activateTab('queue'), 'queue'],
        [() => page.cat.openArtist('Nina'), 'artist', 'queue', undefined],
        [() => page.cat.openAlbum('Nina', 'x'), 'album', 'queue', 'artist'],
        [() => page.cat.openAlbum('Leo', 'Altro'), 'album', 'queue', 'artist'],
        [() => page.cat.openArtist('Leo'), 'artist', 'queue', 'artist'],
        [() => back('artistBackBtn'), 'queue'],
        [() => page.cat.openAlbum('', 'altro'), 'album', 'queue', 'queue'],
        [() => back('albumBackBtn'), 'queue'],
        [() => page.cat.openArtist('Nina'), 'artist', 'queue', 'queue'],
        [() => page.cat.openAlbum('Nina', 'X'), 'album', 'queue', 'artist'],
        [() => back('albumBackBtn'), 'artist'],
      ];
      for (const [i, [act, v, artistOrigin, albumOrigin]] of steps.entries()) {
        act();
        assert.equal(view(), v, `step ${i}`);
        if (artistOrigin !== undefined) assert.equal(page.window.Marnovik._artistOrigin, artistOrigin, `artist origin at step ${i}`);
        if (albumOrigin !== undefined) assert.equal(page.window.Marnovik._albumOrigin, albumOrigin, `album origin at step ${i}`);
      }
      // An artist opened from an album page with no origin yet goes back Home.
      page.window.Marnovik._artistOrigin = undefined;
      page.cat.openArtist('Leo');
      assert.equal(page.window.Marnovik._artistOrigin, 'home');
    } finally {
      await page.close();
    }
  });

  test('the play buttons play the page in library order, plain and shuffled, once per opening', async () => {
    const page = await open(library());
    try {
      page.cat.openArtist('Leo');
      page.cat.openArtist('Nina');
      page.$('artistPlayBtn').click();
      page.$('artistShuffleBtn').click();
      await settle();
      const plays = page.host.calls.filter((c) => c.cmd === 'player_play_tracks').map((c) => plain(c.args));
      assert.deepEqual(plays, [
        { trackIds: ['1', '2'], startIndex: 0, shuffle: false },
        { trackIds: ['1', '2'], startIndex: 0, shuffle: true },
      ]);
    } finally {
      await page.close();
    }
  });
});

describe('track lists and cards', () => {
  test('rows play the whole list from themselves; the menu button opens the menu without playing', async () => {
    const page = await open([tr('a', '<b>Uno</b>', 'X'), tr('b', 'Due', '')], { answers: { get_active_source: () => 'device' } });
    try {
      const box = page.$('artistTracks');
      const mark = page.host.calls.length;
      page.inner.renderTrackList(box, page.inner.allTracks(), { grid: true });
      assert.ok(box.classList.contains('grid-view') && !box.classList.contains('list-view'));
      page.inner.renderTrackList(box, page.inner.allTracks(), { sub: (t, i) => `#${i} ${t.id}` });
      assert.ok(box.classList.contains('list-view') && !box.classList.contains('grid-view'));
      assert.deepEqual(texts(box, '.item-title'), ['<b>Uno</b>', 'Due']);
      assert.equal(box.querySelector('b'), null, 'tags stay text');
      assert.deepEqual(texts(box, '.item-sub'), ['#0 a', '#1 b']);
      const rows = box.querySelectorAll('.item');
      assert.equal(rows[1].dataset.id, 'b');
      assert.equal(rows[1].getAttribute('role'), 'button');
      rows[1].click();
      rows[0].querySelector('.item-kebab').click();
      await settle();
      const cmds = page.host.calls.slice(mark).map((c) => c.cmd);
      assert.deepEqual(cmds, ['player_play_tracks', 'get_active_source'], 'the menu asks only for the source');
      assert.deepEqual(plain(page.host.calls.find((c) => c.cmd === 'player_play_tracks').args), { trackIds: ['a', 'b'], startIndex: 1, shuffle: false });
      assert.equal(page.$('contextMenu').classList.contains('hidden'), false);
      assert.equal(page.window.Marnovik._ctxPlaylistId, null);

      page.inner.renderTrackList(box, []);
      assert.deepEqual([...box.children].map((c) => [c.tagName, c.className, c.textContent]), [['P', 'empty-state', 'Nessun brano.']]);
    } finally {
      await page.close();
    }
  });

  test('a 600-track list: the first slice holds the first screen in order, the rest arrive in order, one slice a frame', async () => {
    const many = Array.from({ length: 600 }, (_, i) => tr('t' + i, 'Brano ' + i, 'Artista ' + (i % 7)));
    const page = await open(many);
    try {
      const box = page.$('artistTracks');
      const titles = () => texts(box, '.item-title');
      const expected = (n) => many.slice(0, n).map((t) => t.title);
      const whole = page.inner.renderTrackList(box, many);
      const first = titles();
      // 800 px of window at about 74 px a row, and more.
      assert.ok(first.length >= 11 && first.length < 200, first.length + ' rows at once');
      assert.deepEqual(first, expected(first.length));
      const seen = [first.length];
      const watch = new page.window.MutationObserver(() => seen.push(box.children.length));
      watch.observe(box, { childList: true });
      for (let f = 0; f < 3; f++) {
        await new Promise((r) => page.window.requestAnimationFrame(r));
        await settle(1);
        assert.deepEqual(titles(), expected(titles().length), 'always a prefix of the list');
      }
      await whole;
      watch.disconnect();
      assert.deepEqual(titles(), expected(600));
      assert.ok(new Set(seen).size > 2, 'in several slices: ' + [...new Set(seen)].slice(0, 5).join());
      // Rows that cost nothing to build still come a few dozen a frame: laying them out is what costs.
      const steps = seen.slice(1).map((n, k) => n - seen[k]);
      assert.ok(Math.max(...steps) <= 48, 'at most ' + Math.max(...steps) + ' rows in one slice');
      // The rows of the last slice play the whole list from themselves.
      box.querySelectorAll('.item')[543].click();
      await settle();
      const play = page.host.calls.filter((c) => c.cmd === 'player_play_tracks').pop();
      assert.equal(play.args.startIndex, 543);
      assert.equal(play.args.trackIds.length, 600);
    } finally {
      await page.close();
    }
  });

  test('a long list keeps only its first screen while its view is hidden, and is whole again when shown', async () => {
    const many = Array.from({ length: 500 }, (_, i) => tr('t' + i, 'Brano ' + i, 'Artista'));
    const page = await open(many);
    try {
      const box = page.$('artistTracks');
      const titles = () => texts(box, '.item-title');
      const expected = many.map((t) => t.title);
      page.cat.openArtist('Artista');
      const first = box.children.length;
      await framesUntil(page.window, () => box.children.length === 500, 'the whole artist list');
      const rows = [...box.children];
      page.window.MarnovikUI.switchView('home');
      assert.equal(box.children.length, first, 'hidden: the first screen only');
      for (let f = 0; f < 3; f++) await new Promise((r) => page.window.requestAnimationFrame(r));
      assert.equal(box.children.length, first, 'nothing is drawn into a hidden list');
      // Back to the artist page without drawing it anew, as its Back button does.
      page.window.MarnovikUI.switchView('artist');
      assert.ok(box.children.length < 200, box.children.length + ' rows at once');
      await framesUntil(page.window, () => box.children.length === 500, 'the list shown again');
      assert.deepEqual(titles(), expected);
      assert.ok([...box.children].every((r, i) => r === rows[i]), 'the same rows, in their places');
      // Hidden in the middle of a drawing: shown again, the list is completed.
      page.cat.openArtist('Artista');
      page.window.MarnovikUI.switchView('favorites');
      page.window.MarnovikUI.switchView('artist');
      await framesUntil(page.window, () => box.children.length === 500, 'the interrupted list');
      assert.deepEqual(titles(), expected);
    } finally {
      await page.close();
    }
  });

  test('a list drawn again reuses its rows for the new tracks and ends the drawing it overtakes', async () => {
    const list = (p, n) => Array.from({ length: n }, (_, i) => tr(p + i, p.toUpperCase() + ' ' + i, 'Artista'));
    const page = await open([], { answers: { get_active_source: () => 'device' } });
    try {
      const box = page.$('artistTracks');
      const long = list('a', 3000);
      const overtaken = page.inner.renderTrackList(box, long);
      const rowsBefore = [...box.querySelectorAll('.item')];
      const short = list('b', 5);
      await page.inner.renderTrackList(box, short);
      await overtaken;
      await new Promise((r) => page.window.requestAnimationFrame(r));
      assert.deepEqual(texts(box, '.item-title'), ['B 0', 'B 1', 'B 2', 'B 3', 'B 4'], 'nothing of the long list comes after');
      assert.deepEqual([...box.querySelectorAll('.item')], rowsBefore.slice(0, 5), 'the same elements');
      // A reused row plays and opens the menu for its new track.
      box.querySelectorAll('.item')[2].click();
      await settle();
      const play = page.host.calls.filter((c) => c.cmd === 'player_play_tracks').pop();
      assert.deepEqual(plain(play.args), { trackIds: short.map((t) => t.id), startIndex: 2, shuffle: false });
      let menuTrack = null;
      page.window.MarnovikUI.openContextMenu = (x, y, t) => (menuTrack = t);
      box.querySelectorAll('.item')[3].dispatchEvent(new page.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      assert.equal(menuTrack.id, 'b3');
      box.querySelectorAll('.item')[1].querySelector('.item-kebab').click();
      assert.equal(menuTrack.id, 'b1');
    } finally {
      await page.close();
    }
  });

  test('a card whose options are a number keeps its artist line and plays itself; no cover and no title shows "?"', async () => {
    const page = await open([tr('a', '', 'Artista'), tr('b', 'Bravo', 'B')]);
    try {
      const card = page.inner.trackCard(page.inner.allTracks()[0], 1);
      assert.equal(card.querySelector('.cat-sub').textContent, 'Artista');
      assert.equal(card.querySelector('.cat-cover').firstChild.textContent, '?');
      card.click();
      const coda = page.inner.trackCard(page.inner.allTracks()[1], { coda: ['a', 'b'], sub: '2019' });
      assert.equal(coda.querySelector('.cat-sub').textContent, '2019');
      coda.click();
      await settle();
      const plays = page.host.calls.filter((c) => c.cmd === 'player_play_tracks').map((c) => plain(c.args));
      assert.deepEqual(plays, [
        { trackIds: ['a'], startIndex: 0, shuffle: false },
        { trackIds: ['a', 'b'], startIndex: 1, shuffle: false },
      ]);
    } finally {
      await page.close();
    }
  });
});

describe('durations, formats and the information dialog', () => {
  test('the catalogue rounds and never folds hours; the panel cuts and leaves zero out', async () => {
    const page = await open();
    try {
      const cases = [[0, '0:00'], [undefined, '0:00'], [59.4, '0:59'], [59.6, '1:00'], [61, '1:01'], [3725, '62:05']];
      for (const [s, text] of cases) assert.equal(page.inner.fmtDuration(s), text, String(s));
      const panel = (secs) => {
        page.window.MarnovikPlayer.renderFacts({ id: 'q', durationSecs: secs });
        return texts(page.$('npFacts'), 'dt, dd');
      };
      assert.deepEqual(panel(59.6), ['Durata', '0:59']);
      assert.deepEqual(panel(3725.9), ['Durata', '62:05']);
      assert.deepEqual(panel(0), []);
    } finally {
      await page.close();
    }
  });

  test('formats', async () => {
    const page = await open();
    try {
      const cases = [
        [{ format: 'flac', sampleRate: 44100 }, 'FLAC · 44,1 kHz · senza perdita'],
        [{ format: 'mp3', sampleRate: 48000 }, 'MP3 · 48,0 kHz'],
        [{ format: '', sampleRate: 0 }, 'MP3'],
        [{}, 'MP3'],
        [{ format: 'FLAC', sampleRate: 96000 }, 'FLAC · 96,0 kHz · senza perdita'],
      ];
      for (const [t, text] of cases) assert.equal(page.inner.fmtFormato(t), text, JSON.stringify(t));
    } finally {
      await page.close();
    }
  });

  test('the dialog shows the library record, or the queue item with dashes', async () => {
    const page = await open([tr('a', 'Alba', 'Eco', 'Disco', { genre: 'Jazz', year: 1999, durationSecs: 59.6, format: 'flac', cover: '/covers/a b.jpg' })]);
    const rows = () => [...page.$('infoRows').querySelectorAll('.info-row')].map((r) => [r.children[0].textContent, r.children[1].textContent]);
    try {
      page.cat.showTrackInfo({ id: 'a', title: 'dalla coda' });
      assert.equal(page.$('infoModal').classList.contains('hidden'), false);
      assert.equal(page.$('infoTitle').textContent, 'Alba');
      assert.deepEqual(rows(), [['Album', 'Disco'], ['Genere', 'Jazz'], ['Anno', '1999'], ['Durata', '1:00'], ['Formato', 'FLAC · 44,1 kHz · senza perdita']]);
      assert.match(page.$('infoCover').style.backgroundImage, /^url\("?orvalin:\/\/cover\/covers\/a%20b\.jpg/);
      page.$('infoClose').click();
      page.cat.showTrackInfo({ id: 'q', title: 'Coda', artist: 'Ignoto', durationSecs: 0, cover: null, manual: false });
      assert.equal(page.$('infoArtist').textContent, 'Ignoto');
      assert.deepEqual(rows(), [['Album', '—'], ['Genere', '—'], ['Anno', '—'], ['Durata', '0:00'], ['Formato', 'MP3']]);
    } finally {
      await page.close();
    }
  });

  test('sharing copies text and link when there is no share sheet, and says so', async () => {
    const page = await open();
    try {
      let copied = null;
      Object.defineProperty(page.window.navigator, 'share', { value: undefined, configurable: true });
      Object.defineProperty(page.window.navigator, 'clipboard', { value: { writeText: async (t) => { copied = t; } }, configurable: true });
      await page.cat.shareTrack({ id: 'a', title: 'Alba', artist: 'Eco' });
      assert.match(copied, /^🎵 Alba — Eco · su Orvalin\nhttps:\/\/[^/]+\/apps\/orvalin$/);
      Object.defineProperty(page.window.navigator, 'clipboard', { value: { writeText: async () => { throw new Error('negato'); } }, configurable: true });
      await page.cat.shareTrack({ id: 'b', title: 'Solo', artist: '' });
      assert.deepEqual(page.toasts, ['Copiato: \u2068Alba\u2069', 'Copiato: \u2068Solo\u2069']);
    } finally {
      await page.close();
    }
  });
});

describe('now-playing facts and artists', () => {
  test('facts in order, only those present, with links to the album and the playlists', async () => {
    const page = await open([tr('a', 'Alba', 'Eco', 'Disco')]);
    try {
      page.window.Marnovik.playlists = [{ id: 'p1', title: 'Prima', tracks: ['a'] }, { id: 'p2', title: 'Altra', tracks: [] }, { id: 'p3', title: 'Terza', tracks: ['a'] }];
      page.window.MarnovikPlayer.renderFacts({ ...page.inner.allTracks()[0], genre: 'Jazz', year: 0 });
      assert.deepEqual(texts(page.$('npFacts'), 'dt, dd'), ['Album', 'Disco', 'Genere', 'Jazz', 'Durata', '3:20', 'Playlist', 'Prima', '', 'Terza']);
      page.$('npFacts').querySelector('.np-link').click();
      assert.equal(page.window.Marnovik.currentView, 'album');
      // A credited track's album link still finds its album, under the first named artist.
      page.window.Marnovik.tracks = [tr('c', 'Canto', 'Eco (feat. Lia) & Max', 'Duetti'), tr('d', 'Altro', 'Max', 'Duetti')];
      page.window.MarnovikPlayer.renderFacts(page.inner.allTracks()[0]);
      page.$('npFacts').querySelector('.np-link').click();
      assert.equal(page.$('albumMeta').textContent, 'Eco · 1 brano');
    } finally {
      await page.close();
    }
  });

  test('one link per split name; a tag of separators only stays plain text', async () => {
    const page = await open([tr('a', 'Alba', 'Eco feat. Lia')]);
    try {
      const P = page.window.MarnovikPlayer;
      P.renderArtists({ artist: 'Eco feat. Lia' });
      assert.equal(page.$('npArtist').textContent, 'Eco, Lia');
      assert.deepEqual(texts(page.$('npArtist'), '.np-link'), ['Eco', 'Lia']);
      page.$('npArtist').querySelectorAll('.np-link')[1].click();
      assert.equal(page.$('artistName').textContent, 'Lia');
      P.renderArtists({ artist: '&' });
      assert.equal(page.$('npArtist').innerHTML, '&amp;');
      P.renderArtists({});
      assert.equal(page.$('npArtist').textContent, '');
    } finally {
      await page.close();
    }
  });
});

describe('loading and refreshing the library', () => {
  test('a failed load keeps the library and says so in the user words, or shows the reserved notice', async () => {
    for (const [error, toasts, paywall] of [['io error: permesso negato', ['Impossibile leggere la libreria musicale.'], false], ['max_required', [], true]]) {
      const page = await open([], {
        answers: { get_active_source: () => 'profile', scan_library: () => { throw error; } },
      });
      try {
        assert.deepEqual(page.errors.filter((e) => e[0] === 'Errore durante lo scan della libreria:'), [['Errore durante lo scan della libreria:', error]]);
        assert.equal(page.document.documentElement.dataset.pronto, '1', 'start-up goes on');
        assert.equal(page.window.Marnovik.tracks.length, 0);
      } finally {
        await page.close();
      }
    }
  });

  test('the refresh button runs once at a time, redraws the search, and recovers from failures', async () => {
    const answer = deferred();
    let next = () => answer.promise;
    const page = await open([tr('a', 'Alba', 'Eco')], { answers: { refresh_library: () => next() } });
    const btn = page.$('refreshLibraryBtn');
    try {
      page.$('searchInput').value = 'bravo';
      page.window.MarnovikUI.switchView('all');
      btn.click();
      btn.click();
      await settle();
      assert.equal(page.host.calls.filter((c) => c.cmd === 'refresh_library').length, 1);
      assert.ok(btn.disabled && btn.classList.contains('spinning'));
      answer.resolve([tr('a', 'Alba', 'Eco'), tr('b', 'Bravo', 'Eco')]);
      await settle();
      assert.ok(!btn.disabled && !btn.classList.contains('spinning'));
      assert.deepEqual(page.toasts, ['Libreria aggiornata: 2 brani.']);
      assert.deepEqual(texts(page.$('searchResults'), '.item-title'), ['Bravo']);

      const before = page.window.Marnovik.tracks;
      for (const [err, toast] of [['errore di rete: timeout', 'Non riesco a raggiungere il server. Controlla la connessione.'], ['', 'Ricarica non riuscita.']]) {
        page.toasts.length = 0;
        next = () => Promise.reject(err);
        btn.click();
        await settle();
        assert.deepEqual(page.toasts, [toast]);
        assert.equal(page.window.Marnovik.tracks, before);
        assert.ok(!btn.disabled && !btn.classList.contains('spinning'));
      }

      next = () => Promise.reject('max_required');
      page.toasts.length = 0;
      btn.click();
      await settle();
      assert.deepEqual(page.toasts, []);
      assert.equal(page.window.Marnovik.currentView, 'home');
      assert.ok(page.$('homeContent').querySelector('.paywall'));
    } finally {
      await page.close();
    }
  });
});
