// The store and the command bridge: wrappers, error texts, cover addresses, events, empty states.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './page.mjs';

let page;
let api;
before(async () => {
  page = await openPage();
  api = page.window.MarnovikAPI;
});
after(() => page.close());

describe('the store', () => {
  test('starts empty, on the device source, with "all" as its view', async () => {
    const fresh = await openPage({ modules: ['store.js'] });
    try {
      const m = fresh.window.Marnovik;
      assert.deepEqual(Object.keys(m), ['tracks', 'playlists', 'queue', 'currentTrackIndex', 'currentView', 'activeSource', 'downloadedIds']);
      assert.deepEqual(JSON.parse(JSON.stringify([m.tracks, m.playlists, m.queue, m.currentTrackIndex, m.currentView, m.activeSource])),
        [[], [], [], -1, 'all', 'device']);
      assert.ok(m.downloadedIds instanceof fresh.window.Set);
      assert.equal(m.downloadedIds.size, 0);
    } finally {
      await fresh.close();
    }
  });
});

describe('the command wrappers', () => {
  // wrapper, arguments given, command, arguments sent
  const WRAPPERS = [
    ['getMusicFolder', [], 'get_music_folder', {}],
    ['setMusicFolder', [], 'set_music_folder', {}],
    ['scanLibrary', [], 'scan_library', {}],
    ['refreshLibrary', [], 'refresh_library', {}],
    ['getActiveSource', [], 'get_active_source', {}],
    ['getServerUrl', [], 'get_server_url', {}],
    ['setServerUrl', ['https://s.example'], 'set_server_url', { url: 'https://s.example' }],
    ['getProfileUsername', [], 'get_profile_username', {}],
    ['profileLogin', ['ada', 'pw'], 'profile_login', { username: 'ada', password: 'pw' }],
    ['profileLogout', [], 'profile_logout', {}],
    ['openExternal', ['https://x.example'], 'open_external', { url: 'https://x.example' }],
    ['ssoStart', [], 'sso_start', {}],
    ['ssoPoll', ['C0DE'], 'sso_poll', { code: 'C0DE' }],
    ['downloadTrackOffline', ['t1'], 'download_track_offline', { trackId: 't1' }],
    ['listDownloadedTrackIds', [], 'list_downloaded_track_ids', {}],
    ['getStats', [], 'get_stats', {}],
    ['getPlan', [], 'get_plan', {}],
    ['uploadTrack', [], 'upload_track', {}],
    ['pickAudioFiles', [], 'pick_audio_files', {}],
    ['uploadTrackPath', ['/m/a.mp3'], 'upload_track_path', { path: '/m/a.mp3' }],
    ['playTracks', [['a', 'b'], 0, false], 'player_play_tracks', { trackIds: ['a', 'b'], startIndex: 0, shuffle: false }],
    ['playQueueIndex', [0], 'player_play_queue_index', { index: 0 }],
    ['play', [], 'player_play', {}],
    ['pause', [], 'player_pause', {}],
    ['next', [], 'player_next', {}],
    ['prev', [], 'player_prev', {}],
    ['seek', [0], 'player_seek', { positionSecs: 0 }],
    ['setVolume', [0], 'player_set_volume', { volume: 0 }],
    ['getSnapshot', [], 'player_get_snapshot', {}],
    ['enqueue', ['t1'], 'player_enqueue', { trackId: 't1', manual: true }],
    ['enqueueAuto', ['t1'], 'player_enqueue', { trackId: 't1', manual: false }],
    ['playNextTrack', ['t1'], 'player_play_next_track', { trackId: 't1' }],
    ['moveQueueItem', [0, 3], 'player_move_queue_item', { from: 0, to: 3 }],
    ['clearQueue', [], 'player_clear_queue', {}],
    ['setSleepTimer', [15], 'player_set_sleep_timer', { minutes: 15 }],
    ['cancelSleepTimer', [], 'player_cancel_sleep_timer', {}],
    ['setOfflineQueue', [false], 'player_set_offline_queue', { enabled: false }],
    ['offlineQueueStatus', [], 'player_offline_queue_status', {}],
    ['getAudioDsp', [], 'player_get_audio_dsp', {}],
    ['setAudioDsp', [{ spazialita: 0, bassi: 0, chiarezza: 0, livello: false }], 'player_set_audio_dsp',
      { regolazioni: { spazialita: 0, bassi: 0, chiarezza: 0, livello: false } }],
    ['audioLevel', [], 'player_audio_level', {}],
    ['getLyrics', ['t1', 'Titolo', 'Artista', 0], 'get_lyrics', { trackId: 't1', title: 'Titolo', artist: 'Artista', durationSecs: 0 }],
    ['getStorageUsage', [], 'get_storage_usage', {}],
    ['checkUpdate', [], 'check_update', {}],
    ['getFavorites', [], 'get_favorites', {}],
    ['setFavorite', ['t1', false], 'set_favorite', { trackId: 't1', on: false }],
    ['getListenHistory', [], 'get_listen_history', {}],
    ['clearListenHistory', [], 'clear_listen_history', {}],
    ['remoteHeartbeat', ['d1', 'PC', 'linux', { s: 1 }, 0], 'remote_heartbeat', { deviceId: 'd1', name: 'PC', platform: 'linux', state: { s: 1 }, wait: 0 }],
    ['remoteDevices', [], 'remote_devices', {}],
    ['remoteCommand', ['d1', 'next'], 'remote_command', { deviceId: 'd1', action: 'next', value: null }],
    ['remoteCommand', ['d1', 'seek', 0], 'remote_command', { deviceId: 'd1', action: 'seek', value: 0 }],
    ['remoteBye', ['d1'], 'remote_bye', { deviceId: 'd1' }],
    ['remoteSetOutput', ['d1'], 'remote_set_output', { deviceId: 'd1' }],
    ['fetchTrack', ['titolo artista'], 'fetch_track', { query: 'titolo artista' }],
    ['getAppInfo', [], 'get_app_info', {}],
    ['getPlaylists', [], 'get_playlists', {}],
    ['createPlaylist', ['Sera', ''], 'create_playlist', { title: 'Sera', description: '' }],
    ['updatePlaylist', ['p1', 'Sera', 'd'], 'update_playlist', { playlistId: 'p1', title: 'Sera', description: 'd' }],
    ['deletePlaylist', ['p1'], 'delete_playlist', { playlistId: 'p1' }],
    ['addTrackToPlaylist', ['p1', 't1'], 'add_track_to_playlist', { playlistId: 'p1', trackId: 't1' }],
    ['removeTrackFromPlaylist', ['p1', 't1'], 'remove_track_from_playlist', { playlistId: 'p1', trackId: 't1' }],
  ];

  test('each sends its command under its exact name with exactly its keys', async () => {
    for (const [wrapper, args, cmd, sent] of WRAPPERS) {
      page.host.calls.length = 0;
      await api[wrapper](...args);
      assert.equal(page.host.calls.length, 1, wrapper);
      assert.equal(page.host.calls[0].cmd, cmd, wrapper);
      // Through JSON, as the shell sends it: no key may go missing or slip in.
      assert.equal(JSON.stringify(page.host.calls[0].args), JSON.stringify(sent), wrapper);
    }
  });

  test('every one of the sixty commands has a wrapper', () => {
    assert.equal(new Set(WRAPPERS.map((w) => w[2])).size, 60);
    const functions = Object.keys(api).filter((k) => typeof api[k] === 'function' && !/^on[A-Z]/.test(k));
    const helpers = ['erroreDiRete', 'umano', 'coverSrc', 'coverCss'];
    assert.deepEqual(functions.filter((f) => !helpers.includes(f)).sort(), [...new Set(WRAPPERS.map((w) => w[0]))].sort());
  });

  test('a wrapper hands back the rejection value untouched', async () => {
    const failing = await openPage({ answers: { get_stats: () => { throw 'errore di rete: http://10.0.0.9:8080 irraggiungibile'; } } });
    try {
      await assert.rejects(failing.window.MarnovikAPI.getStats(), (e) => e === 'errore di rete: http://10.0.0.9:8080 irraggiungibile');
    } finally {
      await failing.close();
    }
  });
});

describe('error texts', () => {
  const UMANO = [
    [null, ''],
    ['', ''],
    [undefined, ''],
    [42, ''],
    [{ message: '' }, ''],
    ['errore di rete: error sending request for url (http://10.1.2.3/api)', 'Non riesco a raggiungere il server. Controlla la connessione.'],
    ['Errore di rete: timeout', 'Non riesco a raggiungere il server. Controlla la connessione.'],
    ['risposta del server non valida: error decoding response body', 'Il server ha risposto in modo inatteso. Riprova fra poco.'],
    ['risposta non valida: error decoding response body', 'Il server ha risposto in modo inatteso. Riprova fra poco.'],
    ['nessuna cartella musica configurata', 'Non hai ancora scelto la cartella della musica.'],
    ['io error: nessuna cartella musica configurata', 'Non hai ancora scelto la cartella della musica.'],
    ['io error: No such file or directory (os error 2)', 'Non riesco a leggere il file.'],
    ['json error: expected value at line 1 column 1', 'Qualcosa non ha funzionato. Riprova.'],
    [{ message: 'json error: trailing characters' }, 'Qualcosa non ha funzionato. Riprova.'],
    ['shell error: the covers folder cannot be resolved', 'Qualcosa non ha funzionato. Riprova.'],
    ['errore server: 503 Service Unavailable', 'errore server: 503 Service Unavailable'],
    ['max_required', 'max_required'],
    ['Command player_play not found', 'Command player_play not found'],
  ];

  test('umano maps by prefix and phrase, in order', () => {
    for (const [err, expected] of UMANO) assert.equal(api.umano(err), expected, JSON.stringify(err));
  });

  test('erroreDiRete recognises only the network prefix', () => {
    const cases = [['errore di rete: x', true], ['ERRORE DI RETE', true], [{ message: 'errore di rete: y' }, true],
      ['io error: errore di rete', false], [null, false], [{}, false], [7, false]];
    for (const [err, expected] of cases) assert.equal(api.erroreDiRete(err), expected, JSON.stringify(err));
  });
});

describe('cover addresses', () => {
  test('coverSrc keeps web addresses, converts paths, and has none for nothing', () => {
    const cases = [
      [null, null],
      [undefined, null],
      ['', null],
      ['https://cdn.example/c.jpg', 'https://cdn.example/c.jpg'],
      ['HTTP://CDN.EXAMPLE/C.JPG', 'HTTP://CDN.EXAMPLE/C.JPG'],
      ['/home/u/.local/share/com.marnovik.app/covers/ab12.jpg', 'orvalin://cover/home/u/.local/share/com.marnovik.app/covers/ab12.jpg'],
      ['/d/covers/a b#?.png', 'orvalin://cover/d/covers/a%20b%23%3F.png'],
    ];
    for (const [cover, expected] of cases) assert.equal(api.coverSrc(cover), expected, String(cover));
  });

  test('coverCss quotes the address and escapes what could end the string', () => {
    assert.equal(api.coverCss(null), 'none');
    assert.equal(api.coverCss('https://x.example/a.jpg'), 'url("https://x.example/a.jpg")');
    const hostile = 'https://x.example/a.jpg"); background: url(https://evil.example/\\x\n';
    const css = api.coverCss(hostile);
    assert.equal(css, 'url("https://x.example/a.jpg\\22 ); background: url(https://evil.example/\\5c x\\a ")');
    assert.equal(css.split('"').length, 3, 'the only quotes are the two around the address');
    assert.equal(api.coverCss('/d/covers/x.png'), 'url("orvalin://cover/d/covers/x.png")');
  });
});

describe('events', () => {
  test('handlers get the payload; the sleep timer handler gets nothing', async () => {
    const got = [];
    const subs = {
      onPlayerState: 'player://state-changed',
      onPlayerTick: 'player://position-tick',
      onQueueChanged: 'player://queue-changed',
      onPlaybackFailed: 'player://playback-failed',
      onTrackCached: 'player://track-cached',
      onSleepTimerFired: 'player://sleep-timer-fired',
    };
    for (const [wrapper, event] of Object.entries(subs)) {
      const unsubscribe = await api[wrapper]((...args) => got.push([event, args]));
      assert.equal(typeof unsubscribe, 'function');
    }
    page.host.emit('player://state-changed', { status: 'playing' });
    page.host.emit('player://position-tick', { positionSecs: 0 });
    page.host.emit('player://queue-changed', { queue: [], currentIndex: null });
    page.host.emit('player://playback-failed', { title: 'T', message: 'm' });
    page.host.emit('player://track-cached', { trackId: 't9' });
    page.host.emit('player://sleep-timer-fired', null);
    assert.deepEqual(got, [
      ['player://state-changed', [{ status: 'playing' }]],
      ['player://position-tick', [{ positionSecs: 0 }]],
      ['player://queue-changed', [{ queue: [], currentIndex: null }]],
      ['player://playback-failed', [{ title: 'T', message: 'm' }]],
      ['player://track-cached', [{ trackId: 't9' }]],
      ['player://sleep-timer-fired', []],
    ]);
  });
});

describe('the bridge without a host', () => {
  test('is never defined: only its module stops, and start-up reports what it could not do', async () => {
    const bare = await openPage({ host: null });
    try {
      assert.equal(bare.window.MarnovikAPI, undefined);
      assert.equal(typeof bare.window.Marnovik, 'object');
      assert.deepEqual(bare.failures.map((f) => f.name), ['api.js']);
      assert.equal(typeof bare.window.MarnovikUI.switchView, 'function');
    } finally {
      await bare.close();
    }
  });
});

describe('empty states', () => {
  test('the full form: icon, title, text and a working button', () => {
    let clicked = 0;
    const box = page.window.MarnovikVuoto({ icona: 'icon-heart', titolo: 'Nessun preferito', testo: 'Tocca il cuore.', azione: { testo: 'Sfoglia', fai: () => clicked++ } });
    assert.equal(box.isConnected, false);
    assert.equal(box.className, 'stato-vuoto');
    const [svg, h3, p, button] = box.children;
    assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
    assert.equal(svg.getAttribute('class'), 'sv-icona');
    assert.equal(svg.getAttribute('aria-hidden'), 'true');
    assert.equal(svg.firstElementChild.getAttribute('href'), '#icon-heart');
    assert.deepEqual([h3.tagName, h3.className, h3.textContent], ['H3', 'sv-titolo', 'Nessun preferito']);
    assert.deepEqual([p.tagName, p.className, p.textContent], ['P', 'sv-testo', 'Tocca il cuore.']);
    assert.deepEqual([button.type, button.className, button.textContent], ['button', 'btn primary sv-azione', 'Sfoglia']);
    button.click();
    assert.equal(clicked, 1);
  });

  test('partial options give only their parts; markup stays text', () => {
    const probe = '<img src=x onerror="window.__pwned=1"><b>grassetto</b>';
    const cases = [
      [undefined, ['H3'], ''],
      [{}, ['H3'], ''],
      [{ titolo: probe }, ['H3'], probe],
      [{ titolo: 'T', testo: probe, azione: { testo: 'Vai' } }, ['H3', 'P'], 'T'],
      [{ titolo: 'T', azione: { testo: '', fai: () => {} } }, ['H3'], 'T'],
      [{ titolo: 'T', azione: { testo: probe, fai: () => {} } }, ['H3', 'BUTTON'], 'T'],
    ];
    for (const [options, tags, title] of cases) {
      const box = page.window.MarnovikVuoto(options);
      assert.deepEqual([...box.children].map((c) => c.tagName), tags, JSON.stringify(options));
      assert.equal(box.querySelector('h3').textContent, title);
      assert.equal(box.querySelector('img, b'), null, 'no element made of a text');
    }
    assert.equal(page.window.__pwned, undefined);
  });
});
