// The player bar: engine states and events on screen, the controls and their echo guards, the
// level visualiser, the remote control's state window and the audio-adjustment panel.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, settle } from './page.mjs';
import { installClock } from './clock.mjs';

const plain = (v) => JSON.parse(JSON.stringify(v));
const track = (id, extra = {}) => ({ id, title: 'Titolo ' + id, artist: 'Artista ' + id, durationSecs: 200, cover: null, manual: false, ...extra });
const state = (extra = {}) => ({
  status: 'playing',
  currentTrack: track('a'),
  positionSecs: 50,
  durationSecs: 200,
  volume: 1,
  buffering: false,
  ...extra,
});

// The player module and what it needs, with a clock the test drives and a record of the
// now-playing hooks it calls.
async function openBar({ answers = {}, settings, rootClass } = {}) {
  let clock;
  const hooks = [];
  const page = await openPage({
    modules: ['store.js', 'api.js', 'player.js', 'settings.js'],
    answers: { player_audio_level: () => ({ picco: 1, rms: 0.5 }), ...answers },
    before(w) {
      clock = installClock(w);
      // As the shell's start-of-document script leaves it.
      if (rootClass) w.document.documentElement.classList.add(rootClass);
      // The real settings module reads the stored preferences as it loads.
      if (settings) w.localStorage.setItem('orvalin_impostazioni', JSON.stringify(settings));
    },
    // In place of the module's own panel, which its own tests cover.
    ahead: {
      'settings.js': (w) => Object.assign(w.MarnovikPlayer, {
        refreshNowPanel: () => hooks.push(['refreshNowPanel']),
        syncLyrics: (p) => hooks.push(['syncLyrics', p]),
      }),
    },
  });
  const emit = (event, payload) => page.host.emit(event, payload);
  const calls = (cmd) => page.host.calls.filter((c) => c.cmd === cmd).map((c) => plain(c.args));
  return { ...page, clock, hooks, emit, calls };
}

// One frame runs first: the marquees measure themselves once, only the visualiser asks again.
async function look(page) {
  const $ = page.$;
  await page.clock.frame(60);
  return {
    icon: $('playPauseBtn').querySelector('use').getAttribute('href'),
    suona: $('playPauseBtn').classList.contains('suona'),
    attesa: $('playPauseBtn').classList.contains('in-attesa'),
    viz: $('playerViz').classList.contains('playing'),
    frames: page.clock.pendingFrames(),
  };
}

function fire(page, el, type) {
  el.dispatchEvent(new page.window.Event(type, { bubbles: true }));
}

describe('the bar follows the engine', () => {
  test('playing, buffering, paused and empty states: icon, classes and the visualiser loop', async () => {
    const page = await openBar();
    try {
      const cases = [
        [{ status: 'playing' }, { icon: '#icon-pause', suona: true, attesa: false, viz: true, frames: 1 }],
        [{ status: 'playing', buffering: true }, { icon: '#icon-pause', suona: false, attesa: true, viz: false, frames: 0 }],
        [{ status: 'paused' }, { icon: '#icon-play', suona: false, attesa: false, viz: false, frames: 0 }],
        [{ status: 'playing' }, { icon: '#icon-pause', suona: true, attesa: false, viz: true, frames: 1 }],
        [{ status: 'stopped', currentTrack: null }, { icon: '#icon-play', suona: false, attesa: false, viz: false, frames: 0 }],
      ];
      for (const [s, expected] of cases) {
        page.emit('player://state-changed', state(s));
        assert.deepEqual(await look(page), expected, JSON.stringify(s));
      }
      assert.equal(page.$('title').textContent, 'Nessun brano');
      assert.equal(page.$('currentTime').textContent, '0:00');
    } finally {
      await page.close();
    }
  });

  test('titles go in as text; the cover through the escaping helper, and away with the track', async () => {
    const page = await openBar();
    try {
      const evil = '<img src=x onerror=alert(1)>';
      page.emit('player://state-changed', state({ currentTrack: track('x', { title: evil, artist: undefined, cover: '/d/covers/x y.jpg' }) }));
      assert.equal(page.$('title').textContent, evil);
      assert.equal(page.$('title').children.length, 0);
      assert.equal(page.$('artist').textContent, '');
      assert.equal(page.$('cover').style.backgroundImage, 'url("orvalin://cover/d/covers/x%20y.jpg")');
      page.emit('player://state-changed', state({ currentTrack: track('y', { cover: null }) }));
      assert.equal(page.$('cover').style.backgroundImage, '');
      assert.deepEqual(page.hooks.filter((h) => h[0] === 'refreshNowPanel').length >= 1, true);
    } finally {
      await page.close();
    }
  });

  test('the start-up snapshot is shown and fills the store', async () => {
    const snapshot = { ...state({ status: 'paused', positionSecs: 61 }), queue: [track('a'), track('b')], currentIndex: 1 };
    const page = await openBar({ answers: { player_get_snapshot: () => snapshot } });
    try {
      assert.equal(page.$('currentTime').textContent, '1:01');
      assert.equal(page.$('duration').textContent, '3:20');
      assert.equal(page.window.Marnovik.currentTrackIndex, 1);
      assert.equal(page.window.Marnovik.queue.length, 2);
    } finally {
      await page.close();
    }
  });

  test('queue changes replace the store; failures and the sleep timer reach the toast', async () => {
    const page = await openBar();
    try {
      let drawn = 0;
      page.window.MarnovikQueue = { renderQueue: () => drawn++ };
      page.emit('player://queue-changed', { queue: [track('a')], currentIndex: null });
      assert.deepEqual([page.window.Marnovik.queue.length, page.window.Marnovik.currentTrackIndex, drawn], [1, -1, 1]);
      page.emit('player://playback-failed', { title: 't', message: 'File non leggibile' });
      assert.equal(page.$('toast').textContent, 'File non leggibile');
      page.$('sleepTimerBtn').classList.add('active');
      page.emit('player://sleep-timer-fired', null);
      assert.equal(page.$('toast').textContent, 'Timer terminato. La musica è stata fermata.');
      assert.equal(page.$('sleepTimerBtn').classList.contains('active'), false);
      await page.clock.advance(3999);
      assert.equal(page.$('toast').classList.contains('visible'), true);
      await page.clock.advance(1);
      assert.equal(page.$('toast').classList.contains('visible'), false);
    } finally {
      await page.close();
    }
  });
});

describe('controls', () => {
  test('while the progress slider is held, ticks move the lyrics only; release seeks to the dragged point', async () => {
    const page = await openBar();
    try {
      const progress = page.$('progress');
      page.emit('player://state-changed', state({ positionSecs: 50, durationSecs: 200 }));
      assert.equal(progress.value, '25');
      fire(page, progress, 'mousedown');
      progress.value = '60';
      fire(page, progress, 'input');
      assert.equal(page.$('currentTime').textContent, '2:00');
      page.emit('player://position-tick', { positionSecs: 51 });
      page.emit('player://state-changed', state({ positionSecs: 52 }));
      assert.deepEqual([progress.value, page.$('currentTime').textContent], ['60', '2:00']);
      assert.deepEqual(page.hooks.filter((h) => h[0] === 'syncLyrics'), [['syncLyrics', 51]]);
      fire(page, progress, 'mouseup');
      assert.deepEqual(page.calls('player_seek'), [{ positionSecs: 120 }]);
      page.emit('player://position-tick', { positionSecs: 121 });
      assert.equal(page.$('currentTime').textContent, '2:01');
      assert.equal(page.window.MarnovikPlayer.getState().position, 121);
    } finally {
      await page.close();
    }
  });

  test('volume is sent at every movement and the engine echo does not pull the knob back', async () => {
    const page = await openBar();
    try {
      const vol = page.$('volumeSlider');
      page.emit('player://state-changed', state({ volume: 0.5 }));
      assert.equal(vol.value, '50');
      vol.value = '80';
      fire(page, vol, 'input');
      vol.value = '85';
      fire(page, vol, 'input');
      page.emit('player://state-changed', state({ volume: 0.8 }));
      assert.equal(vol.value, '85');
      fire(page, vol, 'change');
      page.emit('player://state-changed', state({ volume: 0.5 }));
      assert.equal(vol.value, '50');
      assert.deepEqual(page.calls('player_set_volume'), [{ volume: 0.8 }, { volume: 0.85 }]);
    } finally {
      await page.close();
    }
  });

  test('play/pause, previous, next and a queue jump send their commands', async () => {
    const page = await openBar();
    try {
      page.$('playPauseBtn').click();
      page.emit('player://state-changed', state({ status: 'playing' }));
      page.$('playPauseBtn').click();
      page.$('prevBtn').click();
      page.$('nextBtn').click();
      page.window.MarnovikPlayer.loadTrackByIndex(3);
      page.window.MarnovikRemote = { dirottaIndiceSeServe: () => true };
      page.window.MarnovikPlayer.loadTrackByIndex(4);
      const sent = page.host.calls.map((c) => c.cmd).filter((c) => ['player_play', 'player_pause', 'player_prev', 'player_next', 'player_play_queue_index'].includes(c));
      assert.deepEqual(sent, ['player_play', 'player_pause', 'player_prev', 'player_next', 'player_play_queue_index']);
      assert.deepEqual(page.calls('player_play_queue_index'), [{ index: 3 }]);
    } finally {
      await page.close();
    }
  });

  test('the sleep menu: "Annulla" cancels quietly, 15 sets the timer with its toast', async () => {
    const page = await openBar();
    try {
      const btn = page.$('sleepTimerBtn');
      const menu = page.$('sleepTimerMenu');
      btn.click();
      assert.equal(menu.classList.contains('hidden'), false);
      menu.querySelector('[data-min="15"]').click();
      assert.equal(menu.classList.contains('hidden'), true);
      assert.deepEqual(page.calls('player_set_sleep_timer'), [{ minutes: 15 }]);
      assert.equal(page.$('toast').textContent, 'Riproduzione in pausa tra 15 minuti.');
      assert.equal(btn.classList.contains('active'), true);
      page.$('toast').textContent = '';
      btn.click();
      menu.querySelector('[data-min="0"]').click();
      assert.equal(page.calls('player_cancel_sleep_timer').length, 1);
      assert.equal(btn.classList.contains('active'), false);
      assert.equal(page.$('toast').textContent, '');
    } finally {
      await page.close();
    }
  });
});

describe('the level visualiser', () => {
  test('polls at most every 55 ms with one request in flight, smooths, writes --livello only on change, stops on blur', async () => {
    let pending = [];
    const page = await openBar({
      answers: { player_audio_level: () => new Promise((resolve) => pending.push(resolve)) },
    });
    try {
      const root = page.document.documentElement.style;
      const written = [];
      const set = root.setProperty.bind(root);
      root.setProperty = (k, v) => {
        if (k === '--livello') written.push(v);
        return set(k, v);
      };
      const polls = () => page.calls('player_audio_level').length;
      page.emit('player://state-changed', state());
      await page.clock.frame(60); // t = 60: first request
      assert.equal(polls(), 1);
      await page.clock.frame(60); // in flight: no second request
      assert.equal(polls(), 1);
      pending.shift()({ picco: 1.7, rms: 0.4 });
      await page.clock.frame(10); // 130 − 60 > 55 and settled: the second request
      assert.equal(polls(), 2);
      pending.shift()({ picco: 1.7, rms: 0.4 });
      await page.clock.frame(20); // 150 − 130 < 55
      assert.equal(polls(), 2);
      // Shown level: 0 until the first answer, then 0.34 (the peak clamped to 1), then 0.34 + 0.66 × 0.34.
      assert.deepEqual(written, ['0.00', '0.34', '0.56']);
      const shown = 0.34 + 0.66 * 0.34;
      const bar0 = page.document.querySelectorAll('#playerViz i')[0].style.height;
      const phase = Math.sin(150 / 150) * 0.5 + 0.5;
      assert.equal(bar0, Math.min(100, 14 + shown * (55 + phase * 45)).toFixed(1) + '%');
      page.window.dispatchEvent(new page.window.Event('blur'));
      assert.equal(page.clock.pendingFrames(), 0);
      assert.equal(root.getPropertyValue('--livello'), '0');
      assert.equal(page.document.querySelectorAll('#playerViz i')[0].style.height, '');
      page.window.dispatchEvent(new page.window.Event('focus'));
      assert.equal(page.clock.pendingFrames(), 1);
    } finally {
      await page.close();
    }
  });

  test('a failed level request counts as 0; animations off keeps the loop stopped', async () => {
    const page = await openBar({ answers: { player_audio_level: () => { throw 'motore audio non raggiungibile'; } } });
    try {
      page.emit('player://state-changed', state());
      for (let i = 0; i < 5; i++) await page.clock.frame(60);
      assert.equal(page.document.documentElement.style.getPropertyValue('--livello'), '0.00');
    } finally {
      await page.close();
    }
    const off = await openBar({ settings: { animazioni: false } });
    try {
      off.emit('player://state-changed', state());
      await off.clock.frame(60);
      assert.equal(off.clock.pendingFrames(), 0);
      assert.equal(off.calls('player_audio_level').length, 0);
    } finally {
      await off.close();
    }
  });
});

describe('the level loop runs only while what it drives is shown', () => {
  const running = (page) => page.clock.pendingFrames() > 0;

  test('effects turned off while playing stop it, on again start it; a hidden page stops it', async () => {
    const page = await openBar();
    try {
      page.emit('player://state-changed', state());
      await page.clock.frame(60);
      assert.equal(running(page), true);
      const cases = [
        [{ visualizer: false, sfondoVivo: false }, false],
        [{ visualizer: true }, true],
        [{ animazioni: false }, false],
        [{ animazioni: true, visualizer: false, sfondoVivo: true }, true],
      ];
      for (const [change, expected] of cases) {
        page.window.MarnovikSettings.set(change);
        await settle();
        assert.equal(running(page), expected, JSON.stringify(change));
      }
      const polls = page.calls('player_audio_level').length;
      let hidden = true;
      Object.defineProperty(page.document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
      Object.defineProperty(page.document, 'hidden', { configurable: true, get: () => hidden });
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      assert.equal(running(page), false);
      assert.equal(page.document.documentElement.style.getPropertyValue('--livello'), '0');
      hidden = false;
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      assert.equal(running(page), true);
      // Paused: no frame and no poll.
      page.emit('player://state-changed', state({ status: 'paused' }));
      for (let i = 0; i < 4; i++) await page.clock.frame(60);
      assert.equal(running(page), false);
      assert.equal(page.calls('player_audio_level').length, polls);
      // A page that becomes visible while paused stays still.
      page.document.dispatchEvent(new page.window.Event('visibilitychange'));
      assert.equal(running(page), false);
    } finally {
      await page.close();
    }
  });

  test('on the light page it never runs, also when the class comes while playing', async () => {
    const light = await openBar({ rootClass: 'orv-leggero' });
    try {
      light.emit('player://state-changed', state());
      for (let i = 0; i < 4; i++) await light.clock.frame(60);
      assert.equal(running(light), false);
      assert.equal(light.calls('player_audio_level').length, 0);
      light.window.dispatchEvent(new light.window.Event('focus'));
      assert.equal(running(light), false);
    } finally {
      await light.close();
    }
    const late = await openBar();
    try {
      late.emit('player://state-changed', state());
      await late.clock.frame(60);
      assert.equal(running(late), true);
      late.document.documentElement.classList.add('orv-leggero');
      await settle();
      assert.equal(running(late), false);
      assert.equal(late.document.documentElement.style.getPropertyValue('--livello'), '0');
    } finally {
      await late.close();
    }
  });
});

describe('getState for the remote control', () => {
  test('the 300-id window around the current item', async () => {
    const page = await openBar();
    try {
      const store = page.window.Marnovik;
      store.queue = Array.from({ length: 1000 }, (_, i) => track('t' + i));
      page.emit('player://state-changed', state({ currentTrack: track('t900'), durationSecs: 180 }));
      const cases = [
        [900, { offset: 700, index: 200, first: 't700', n: 300 }],
        [10, { offset: 0, index: 10, first: 't0', n: 300 }],
        [-1, { offset: 0, index: 0, first: 't0', n: 300 }],
      ];
      for (const [current, expected] of cases) {
        store.currentTrackIndex = current;
        const s = page.window.MarnovikPlayer.getState();
        assert.deepEqual({ offset: s.queueOffset, index: s.index, first: s.queue[0], n: s.queue.length }, expected, String(current));
      }
      const s = page.window.MarnovikPlayer.getState();
      assert.deepEqual([s.trackId, s.title, s.isPlaying, s.duration, typeof s.at], ['t900', 'Titolo t900', true, 180, 'number']);
    } finally {
      await page.close();
    }
  });
});

describe('the audio-adjustment panel', () => {
  const stored = { spazialita: 35, bassi: 0, chiarezza: 25, livello: true };

  test('five moves of "Aria" within 200 ms send one command, 220 ms after the last', async () => {
    const page = await openBar({ answers: { player_get_audio_dsp: () => stored } });
    try {
      await page.window.MarnovikSettings.costruisciAudio();
      const rows = [...page.$('setAudio').querySelectorAll('input[type="range"]')];
      assert.deepEqual(rows.map((r) => [r.dataset.audio, r.value, r.step]), [
        ['spazialita', '35', '5'],
        ['bassi', '0', '5'],
        ['chiarezza', '25', '5'],
      ]);
      const aria = rows[2];
      for (const v of [30, 35, 40, 45, 50]) {
        aria.value = String(v);
        aria.dispatchEvent(new page.window.Event('input'));
        await page.clock.advance(40);
      }
      assert.match(aria.closest('.set-row').textContent, /^Aria 50%/);
      assert.equal(page.calls('player_set_audio_dsp').length, 0);
      await page.clock.advance(179); // 219 ms after the last move
      assert.equal(page.calls('player_set_audio_dsp').length, 0);
      await page.clock.advance(1);
      assert.deepEqual(page.calls('player_set_audio_dsp'), [{ regolazioni: { ...stored, chiarezza: 50 } }]);
    } finally {
      await page.close();
    }
  });

  test('the neutral button shows 0 % everywhere with the switch off, and sends the neutral values', async () => {
    const page = await openBar({ answers: { player_get_audio_dsp: () => stored, player_set_audio_dsp: () => { throw 'rifiutato'; } } });
    try {
      await page.window.MarnovikSettings.costruisciAudio();
      page.$('setAudioNeutro').click();
      await page.clock.advance(0);
      const panel = page.$('setAudio');
      assert.deepEqual([...panel.querySelectorAll('input[type="range"]')].map((r) => r.value), ['0', '0', '0']);
      assert.deepEqual([...panel.querySelectorAll('.set-audio-val')].map((r) => r.textContent), ['0%', '0%', '0%']);
      assert.equal(panel.querySelector('input[type="checkbox"]').checked, false);
      assert.equal(page.$('toast').textContent, 'Suono neutro: nessuna elaborazione.');
      await page.clock.advance(220);
      assert.deepEqual(page.calls('player_set_audio_dsp'), [{ regolazioni: { spazialita: 0, bassi: 0, chiarezza: 0, livello: false } }]);
      assert.deepEqual(page.errors, []);
      // The switch alone also goes through the debounce.
      const sw = panel.querySelector('input[type="checkbox"]');
      sw.checked = true;
      sw.dispatchEvent(new page.window.Event('change'));
      await page.clock.advance(220);
      assert.equal(page.calls('player_set_audio_dsp')[1].regolazioni.livello, true);
    } finally {
      await page.close();
    }
  });

  test('an engine without the adjustments gets the note instead of the sliders', async () => {
    const page = await openBar({ answers: { player_get_audio_dsp: () => { throw 'comando sconosciuto'; } } });
    try {
      page.$('setAudio').append(page.document.createElement('div'));
      await page.window.MarnovikSettings.costruisciAudio();
      assert.equal(page.$('setAudio').children.length, 0);
      assert.equal(page.$('setAudioNota').textContent, 'Le regolazioni audio richiedono il motore della 4.0.0.');
      assert.equal(page.$('setAudioNeutro').classList.contains('hidden'), true);
    } finally {
      await page.close();
    }
  });
});
