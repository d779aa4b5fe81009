// The interface preferences: the stored record and its migration, the theme colours on the root,
// the body classes and the zoom, and the settings dialog with its actions.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { moduleSource, openPage, settle } from './page.mjs';

const CHIAVE = 'orvalin_impostazioni';
const PREDEFINITE = {
  accentoLibero: null, tema: 'grafite', copertina: true, avanzamento: true, tempi: true, volume: true,
  shuffle: true, timer: true, pannello: true, animazioni: true, vetro: true, zoom: 100, cronologia: true,
  avvisiAggiornamento: true, sfondoVivo: true, visualizer: true,
};
const plain = (v) => JSON.parse(JSON.stringify(v));

// Opens the page with `stored` (a text, or undefined for nothing) under the preferences key.
function withStored(stored, options = {}) {
  return openPage({
    ...options,
    before(w) {
      if (stored !== undefined) w.localStorage.setItem(CHIAVE, stored);
      if (options.before) options.before(w);
    },
  });
}
// Runs the module again in an open page over `stored`, as a new start of the page would; each
// run applies its whole record, so nothing of the previous run survives on the root or the body.
function restart(page, stored) {
  const storage = page.window.localStorage;
  if (stored === undefined) storage.removeItem(CHIAVE);
  else storage.setItem(CHIAVE, stored);
  page.window.eval(`(function () { 'use strict';\n${moduleSource('settings.js')}\n})();`);
}
// Waits for a condition the page reaches on its own timers.
async function until(check, what) {
  const end = Date.now() + 5000;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}
const prop = (page, name) => page.document.documentElement.style.getPropertyValue(name);
const stops = (page) => prop(page, '--accent-gradient').match(/#[0-9a-f]{6}/g);
const stored = (page) => page.window.localStorage.getItem(CHIAVE);
const bodyClasses = (page) => [...page.document.body.classList].filter((c) => c.startsWith('orv-')).sort();

describe('the stored record', () => {
  test('what the page reads from storage, and what its next write stores', async () => {
    const defaults = JSON.stringify(PREDEFINITE);
    // [stored text, expected record (after the write), expected stored text after set()]
    const cases = [
      [undefined, PREDEFINITE, defaults],
      ['', PREDEFINITE, defaults],
      ['non è JSON {', PREDEFINITE, defaults],
      ['null', PREDEFINITE, defaults],
      // Values that parse but are no plain object read as empty: an array or a text would
      // otherwise spread into index keys.
      ['[1, 2]', PREDEFINITE, defaults],
      ['"ab"', PREDEFINITE, defaults],
      ['true', PREDEFINITE, defaults],
      ['7', PREDEFINITE, defaults],
      // An unknown theme is kept in the record; Grafite is drawn.
      ['{"tema":"cromo"}', { ...PREDEFINITE, tema: 'cromo' }, JSON.stringify({ ...PREDEFINITE, tema: 'cromo' })],
      // The older surface name becomes the theme; the old keys stay beside it, the old accent is not carried.
      ['{"sfondo":"ardesia","accento":"#ff0000"}', { ...PREDEFINITE, tema: 'foresta', sfondo: 'ardesia', accento: '#ff0000' },
        JSON.stringify({ ...PREDEFINITE, tema: 'foresta', sfondo: 'ardesia', accento: '#ff0000' })],
      ['{"sfondo":"notte"}', { ...PREDEFINITE, tema: 'inchiostro', sfondo: 'notte' },
        JSON.stringify({ ...PREDEFINITE, tema: 'inchiostro', sfondo: 'notte' })],
      // A known theme wins over an old surface name; an unknown old name migrates nothing.
      ['{"tema":"ambra","sfondo":"notte"}', { ...PREDEFINITE, tema: 'ambra', sfondo: 'notte' },
        JSON.stringify({ ...PREDEFINITE, tema: 'ambra', sfondo: 'notte' })],
      ['{"sfondo":"constructor"}', { ...PREDEFINITE, sfondo: 'constructor' }, JSON.stringify({ ...PREDEFINITE, sfondo: 'constructor' })],
      // Stored keys in any order come back in the table's order, unknown keys after them.
      ['{"extra":1,"zoom":85,"tema":"avorio"}', { ...PREDEFINITE, tema: 'avorio', zoom: 85, extra: 1 },
        JSON.stringify({ ...PREDEFINITE, tema: 'avorio', zoom: 85, extra: 1 })],
    ];
    const page = await withStored(undefined);
    try {
      assert.deepEqual(page.failures, []);
      for (const [text, record, after] of cases) {
        restart(page, text);
        const what = String(text);
        // Reading never writes.
        assert.equal(stored(page), text === undefined ? null : text, `${what}: untouched at start`);
        const s = page.window.MarnovikSettings;
        assert.deepEqual(plain(s.get()), record, what);
        assert.equal(s.get(), s.get(), `${what}: one object for the page's life`);
        assert.equal(s.set(), s.get(), what);
        assert.equal(stored(page), after, `${what}: stored text`);
      }
    } finally {
      await page.close();
    }
  });

  test('a set stores the whole record in its order and applies it at once', async () => {
    const page = await withStored(undefined);
    try {
      const s = page.window.MarnovikSettings;
      s.set({ zoom: 85, vetro: false, accentoLibero: '#ffd400' });
      assert.equal(stored(page),
        '{"accentoLibero":"#ffd400","tema":"grafite","copertina":true,"avanzamento":true,"tempi":true,"volume":true,' +
        '"shuffle":true,"timer":true,"pannello":true,"animazioni":true,"vetro":false,"zoom":85,"cronologia":true,' +
        '"avvisiAggiornamento":true,"sfondoVivo":true,"visualizer":true}');
      assert.equal(prop(page, '--ui-zoom'), '0.85');
      assert.equal(prop(page, '--accent'), '#ffd400');
      assert.deepEqual(bodyClasses(page), ['orv-no-glass']);
    } finally {
      await page.close();
    }
  });

  test('a full storage loses nothing on the page', async () => {
    const page = await withStored(undefined);
    try {
      page.window.localStorage.setItem = () => {
        throw new Error('QuotaExceededError');
      };
      page.window.MarnovikSettings.set({ tema: 'ambra' });
      assert.equal(page.window.MarnovikSettings.get().tema, 'ambra');
      assert.equal(prop(page, '--accent'), '#e08a4c');
    } finally {
      await page.close();
    }
  });
});

describe('theme colours on the root', () => {
  test('each theme without a custom colour: ink, safe gradient stops and the third light', async () => {
    // [theme, ink, stops, aurora 3, accent dim, subtle border, strong border]
    const cases = [
      ['grafite', '#ffffff', ['#576ec7', '#6456f0'], '107, 247, 255', 'rgba(111, 141, 255, 0.16)', 'rgba(255, 255, 255, 0.07)', 'rgba(255, 255, 255, 0.14)'],
      ['inchiostro', '#ffffff', ['#4a66f0', '#7a4dff'], '93, 244, 255', 'rgba(79, 109, 255, 0.18)', 'rgba(255, 255, 255, 0.07)', 'rgba(255, 255, 255, 0.14)'],
      ['foresta', '#ffffff', ['#20815c', '#238282'], '91, 197, 74', 'rgba(43, 176, 125, 0.16)', 'rgba(255, 255, 255, 0.1)', 'rgba(255, 255, 255, 0.19)'],
      ['ambra', '#ffffff', ['#a46538', '#a55a37'], '224, 95, 144', 'rgba(224, 138, 76, 0.16)', 'rgba(255, 255, 255, 0.07)', 'rgba(255, 255, 255, 0.14)'],
      ['avorio', '#ffffff', ['#4a45d6', '#4a45d6'], '127, 219, 255', 'rgba(74, 69, 214, 0.12)', 'rgba(0, 0, 0, 0.09)', 'rgba(0, 0, 0, 0.17)'],
    ];
    const page = await withStored(undefined);
    try {
      for (const [tema, ink, gradient, aurora3, dim, subtle, strong] of cases) {
        restart(page, JSON.stringify({ tema }));
        assert.equal(prop(page, '--accent-ink'), ink, tema);
        assert.deepEqual(stops(page), gradient, tema);
        assert.equal(prop(page, '--accent-gradient'), `linear-gradient(135deg, ${gradient[0]} 0%, ${gradient[1]} 100%)`, tema);
        assert.equal(prop(page, '--aurora-3-rgb'), aurora3, tema);
        assert.equal(prop(page, '--accent-dim'), dim, tema);
        assert.equal(prop(page, '--border-subtle'), subtle, tema);
        assert.equal(prop(page, '--border-strong'), strong, tema);
        assert.equal(page.document.body.classList.contains('orv-chiaro'), tema === 'avorio', tema);
      }
    } finally {
      await page.close();
    }
  });

  test('Grafite writes every property of the sheet\'s default copy', async () => {
    const page = await withStored(undefined);
    try {
      const expected = {
        '--bg-void': '#08090c', '--bg-base': '#0d0f13', '--bg-surface': '#15181e', '--bg-surface-hover': '#1c2029',
        '--bg-elevated': '#232832', '--void-rgb': '8, 9, 12', '--base-rgb': '13, 15, 19', '--surface-rgb': '21, 24, 30',
        '--hover-rgb': '28, 32, 41', '--elevated-rgb': '35, 40, 50', '--raised-rgb': '51, 58, 71',
        '--text-primary': '#f5f6f8', '--text-secondary': '#b9c0cc', '--text-tertiary': '#99a1af',
        '--accent': '#6f8dff', '--accent-rgb': '111, 141, 255', '--accent-bright': '#97acff',
        '--accent-bright-rgb': '151, 172, 255', '--accent-hi-rgb': '196, 208, 255',
        '--aurora-1-rgb': '74, 107, 255', '--aurora-2-rgb': '106, 92, 255', '--ui-zoom': '1',
      };
      for (const [name, value] of Object.entries(expected)) assert.equal(prop(page, name), value, name);
      assert.equal(prop(page, '--bg-raised'), '', 'the raised level has channels only');
    } finally {
      await page.close();
    }
  });

  test('a custom colour derives its forms toward the theme\'s direction', async () => {
    // [theme, ink, bright, high channels, gradient stops]
    const cases = [
      ['grafite', '#12131a', '#ffdf42', '255, 236, 140', ['#ffd400', '#bcff00']],
      ['ambra', '#12131a', '#ffdf42', '255, 236, 140', ['#ffd400', '#bcff00']],
      ['avorio', '#12131a', '#d6b200', '184, 153, 0', ['#ffd400', '#bcff00']],
    ];
    const page = await withStored(undefined);
    try {
      for (const [tema, ink, bright, hi, gradient] of cases) {
        restart(page, JSON.stringify({ tema, accentoLibero: '#ffd400' }));
        assert.equal(prop(page, '--accent'), '#ffd400', tema);
        assert.equal(prop(page, '--accent-rgb'), '255, 212, 0', tema);
        assert.equal(prop(page, '--accent-ink'), ink, tema);
        assert.equal(prop(page, '--accent-bright'), bright, tema);
        assert.equal(prop(page, '--accent-hi-rgb'), hi, tema);
        assert.deepEqual(stops(page), gradient, tema);
        // Surfaces and lights stay the theme's; tinta ignores the custom colour.
        assert.equal(page.window.MarnovikSettings.tinta(0, 0), { grafite: '#6f8dff', ambra: '#e08a4c', avorio: '#4a45d6' }[tema]);
      }
    } finally {
      await page.close();
    }
  });

  test('a custom colour that is no six-digit hex is ignored', async () => {
    const page = await withStored(undefined);
    try {
      for (const accentoLibero of ['#abc', 'ffd400', '#ggg000', '', 12]) {
        restart(page, JSON.stringify({ accentoLibero }));
        assert.equal(prop(page, '--accent'), '#6f8dff', String(accentoLibero));
        assert.deepEqual(stops(page), ['#576ec7', '#6456f0'], String(accentoLibero));
      }
    } finally {
      await page.close();
    }
  });

  test('tinta rotates and lightens the theme accent', async () => {
    const page = await withStored(JSON.stringify({ tema: 'cromo' }));
    try {
      const { tinta } = page.window.MarnovikSettings;
      // [degrees, lightness, colour]
      const cases = [
        [0, 0, '#6f8dff'],
        [undefined, undefined, '#6f8dff'],
        [0, 0.5, '#b7c6ff'],
        [0, -0.5, '#384780'],
        [180, 0, '#ffe16f'],
        [360, 0, '#6f8dff'],
      ];
      for (const [deg, light, colour] of cases) assert.equal(tinta(deg, light), colour, `${deg}, ${light}`);
    } finally {
      await page.close();
    }
  });
});

describe('body classes and zoom', () => {
  test('each switch turned off sets its one class; the light theme sets its own', async () => {
    const cases = [
      ['copertina', 'orv-no-cover'], ['avanzamento', 'orv-no-progress'], ['tempi', 'orv-no-times'],
      ['volume', 'orv-no-volume'], ['shuffle', 'orv-no-shuffle'], ['timer', 'orv-no-timer'],
      ['animazioni', 'orv-no-anim'], ['vetro', 'orv-no-glass'], ['sfondoVivo', 'orv-no-viva'],
      ['visualizer', 'orv-no-viz'],
    ];
    const page = await withStored(undefined);
    try {
      const s = page.window.MarnovikSettings;
      assert.deepEqual(bodyClasses(page), []);
      for (const [k, cls] of cases) {
        s.set({ [k]: false });
        assert.deepEqual(bodyClasses(page), [cls], k);
        // A falsy value counts as off too.
        s.set({ [k]: 0 });
        assert.deepEqual(bodyClasses(page), [cls], `${k} 0`);
        s.set({ [k]: true });
        assert.deepEqual(bodyClasses(page), [], `${k} back on`);
      }
      s.set({ tema: 'avorio' });
      assert.deepEqual(bodyClasses(page), ['orv-chiaro']);
      s.set({ tema: 'cromo' });
      assert.deepEqual(bodyClasses(page), []);
    } finally {
      await page.close();
    }
  });

  test('the zoom as a fraction; anything but a finite positive number is 100 %', async () => {
    const cases = [['85', '0.85'], ['130', '1.3'], ['100', '1'], ['0', '1'], ['-20', '1'], ['"90"', '1'], ['"abc"', '1'],
      ['null', '1'], ['1e400', '1'], ['true', '1']];
    const page = await withStored(undefined);
    try {
      for (const [zoom, ui] of cases) {
        restart(page, `{"zoom":${zoom}}`);
        assert.equal(prop(page, '--ui-zoom'), ui, zoom);
      }
    } finally {
      await page.close();
    }
  });

  test('the now-playing panel follows its switch through the player', async () => {
    const calls = [];
    const page = await withStored('{"pannello":false}', {
      ahead: { 'settings.js': (w) => { w.MarnovikPlayer.setNowPanel = (v) => calls.push(v); } },
    });
    try {
      assert.deepEqual(calls, [false]);
      page.window.MarnovikSettings.set({ pannello: 1 });
      assert.deepEqual(calls, [false, true]);
    } finally {
      await page.close();
    }
  });
});

describe('the settings dialog', () => {
  const open = (page) => page.$('openSettingsBtn').click();
  const rowLabels = (host) => [...host.querySelectorAll('.set-row .set-label')].map((l) => l.firstChild.textContent);

  test('opening builds the theme grid, one free-colour row and the switch lists', async () => {
    const page = await withStored('{"tema":"foresta"}');
    try {
      open(page);
      open(page);
      const modal = page.$('settingsModal');
      assert.equal(modal.classList.contains('hidden'), false);
      // The older colour section is hidden by an inline display.
      assert.equal(page.$('setAccenti').closest('.set-block').style.display, 'none');
      const block = page.$('setSfondi').closest('.set-block');
      assert.equal(block.querySelector('h4').textContent, 'Tema');
      assert.equal(block.querySelector('.set-desc').textContent, "Superfici, testi, accento e luci: cinque insiemi gia' accordati.");
      const themes = [...page.$('setSfondi').querySelectorAll('.set-theme')];
      assert.deepEqual(themes.map((b) => b.querySelector('.st-nome').textContent), ['Grafite', 'Inchiostro', 'Foresta', 'Ambra', 'Avorio']);
      assert.deepEqual(themes.map((b) => [b.classList.contains('attivo'), b.getAttribute('aria-pressed')]),
        [[false, 'false'], [false, 'false'], [true, 'true'], [false, 'false'], [false, 'false']]);
      assert.equal(themes[0].type, 'button');
      assert.match(themes[4].querySelector('.st-prev').style.background, /linear-gradient\(160deg, (#dcd8d2|rgb\(220, 216, 210\)), (#ffffff|rgb\(255, 255, 255\))\)/);

      assert.equal(modal.querySelectorAll('.set-libero').length, 1);
      const row = modal.querySelector('.set-libero');
      assert.equal(row.previousElementSibling, page.$('setSfondi'));
      const pick = page.$('setColoreLibero');
      assert.equal(pick.value, '#2bb07d');
      assert.equal(row.querySelector('.sl-et').textContent, 'Colore tuo');
      assert.equal(row.querySelector('.sl-via'), null, 'no way back without a custom colour');

      assert.deepEqual(rowLabels(page.$('setBarra')), ['Copertina del brano', 'Barra di avanzamento', 'Tempo trascorso e durata',
        'Barra del volume', 'Pulsante shuffle', 'Timer di spegnimento']);
      // The player offers setNowPanel, so the panel has its switch.
      assert.deepEqual(rowLabels(page.$('setAspetto')), ['Pannello di destra', 'Animazioni', 'Sfocatura del vetro', 'Sfondo che respira', 'Visualizer nella barra']);
      assert.deepEqual(rowLabels(page.$('setPrivacy')), ['Salva la cronologia degli ascolti', 'Avvisami quando esce una nuova versione']);
      assert.equal(page.$('setPrivacy').querySelector('small').textContent,
        'Se la spegni, la sezione Cronologia smette di registrare nuovi brani.');
      assert.equal(page.$('setZoomVal').textContent, '100%');

      // A theme click stores it, rebuilds, and still leaves one row.
      themes[3].click();
      assert.equal(page.window.MarnovikSettings.get().tema, 'ambra');
      assert.equal(prop(page, '--accent'), '#e08a4c');
      assert.equal(modal.querySelectorAll('.set-libero').length, 1);
      assert.ok(page.$('setSfondi').children[3].classList.contains('attivo'));
    } finally {
      await page.close();
    }
  });

  test('the picker takes the colour live, keeps it across themes, and gives it back', async () => {
    const page = await withStored(undefined);
    try {
      open(page);
      const pick = page.$('setColoreLibero');
      pick.value = '#ffd400';
      pick.dispatchEvent(new page.window.Event('input'));
      assert.equal(prop(page, '--accent'), '#ffd400');
      assert.equal(page.$('setColoreLibero'), pick, 'moving the picker does not rebuild');
      pick.dispatchEvent(new page.window.Event('change'));
      const via = page.$('settingsModal').querySelector('.sl-via');
      assert.ok(via, 'the way back shows with a custom colour');
      assert.equal(via.textContent, 'Torna al colore del tema');
      page.$('setSfondi').children[4].click();
      assert.equal(page.window.MarnovikSettings.get().accentoLibero, '#ffd400');
      assert.equal(prop(page, '--accent-bright'), '#d6b200');
      page.$('settingsModal').querySelector('.sl-via').click();
      assert.equal(page.window.MarnovikSettings.get().accentoLibero, null);
      assert.equal(prop(page, '--accent'), '#4a45d6');
      assert.equal(page.$('settingsModal').querySelector('.sl-via'), null);
      assert.equal(page.$('settingsModal').querySelectorAll('.set-libero').length, 1);
    } finally {
      await page.close();
    }
  });

  test('a switch and the zoom slider store their key and apply it', async () => {
    const page = await withStored(undefined, {
      ahead: { 'settings.js': (w) => { w.MarnovikPlayer.setNowPanel = () => {}; } },
    });
    try {
      open(page);
      assert.equal(rowLabels(page.$('setAspetto'))[0], 'Pannello di destra');
      const box = page.$('setBarra').querySelectorAll('input[type="checkbox"]')[3];
      assert.equal(box.checked, true);
      box.click();
      assert.equal(page.window.MarnovikSettings.get().volume, false);
      assert.deepEqual(bodyClasses(page), ['orv-no-volume']);
      const zoom = page.$('setZoom');
      zoom.value = '115';
      zoom.dispatchEvent(new page.window.Event('input'));
      assert.equal(page.window.MarnovikSettings.get().zoom, 115);
      assert.equal(page.$('setZoomVal').textContent, '115%');
      assert.equal(prop(page, '--ui-zoom'), '1.15');
      // A reopened dialog shows what is stored.
      page.$('settingsClose').click();
      assert.ok(page.$('settingsModal').classList.contains('hidden'));
      open(page);
      assert.equal(page.$('setBarra').querySelectorAll('input[type="checkbox"]')[3].checked, false);
      assert.equal(page.$('setZoom').value, '115');
    } finally {
      await page.close();
    }
  });

  test('the light page shows its three effects off with the reason, and keeps the stored choices', async () => {
    const stored = JSON.stringify({ vetro: true, sfondoVivo: false, visualizer: true, animazioni: true });
    for (const leggera of [true, false]) {
      const page = await withStored(stored, {
        before(w) {
          if (leggera) w.document.documentElement.classList.add('orv-leggero');
        },
      });
      try {
        open(page);
        const rows = [...page.$('setAspetto').querySelectorAll('.set-row')].map((r) => {
          const box = r.querySelector('input');
          return [r.querySelector('.set-label').firstChild.textContent, box.checked, box.disabled, r.querySelector('small').textContent.startsWith('Spento qui')];
        });
        const kept = leggera;
        assert.deepEqual(rows.slice(-4), [
          ['Animazioni', true, false, false],
          ['Sfocatura del vetro', !kept, kept, kept],
          ['Sfondo che respira', false, kept, kept],
          ['Visualizer nella barra', !kept, kept, kept],
        ], leggera ? 'light' : 'full');
        // A click on a kept-off row changes nothing.
        for (const r of page.$('setAspetto').querySelectorAll('.set-row-spenta')) r.click();
        assert.deepEqual([page.window.MarnovikSettings.get().vetro, page.window.MarnovikSettings.get().sfondoVivo, page.window.MarnovikSettings.get().visualizer], [true, false, true]);
      } finally {
        await page.close();
      }
    }
  });

  test('a click on the backdrop closes, a click inside does not', async () => {
    const page = await withStored(undefined);
    try {
      open(page);
      page.$('settingsModal').querySelector('.settings-body').click();
      assert.equal(page.$('settingsModal').classList.contains('hidden'), false);
      page.$('settingsModal').click();
      assert.equal(page.$('settingsModal').classList.contains('hidden'), true);
    } finally {
      await page.close();
    }
  });

  test('reset asks, then brings every preference back and drops old keys', async () => {
    const text = JSON.stringify({ ...PREDEFINITE, accentoLibero: '#ffd400', cronologia: false, zoom: 120, sfondo: 'nero' });
    const page = await withStored(text);
    try {
      const s = page.window.MarnovikSettings;
      const held = s.get();
      open(page);
      page.$('setReset').click();
      await settle();
      assert.equal(page.$('confirmTitle').textContent, 'Ripristina le impostazioni');
      assert.equal(page.$('confirmMessage').textContent,
        "Colori, barra di riproduzione e aspetto tornano come erano all'inizio. Musica, playlist e cronologia non si toccano.");
      assert.equal(page.$('confirmOkBtn').textContent, 'Ripristina');
      page.$('confirmCancelBtn').click();
      await settle();
      assert.equal(stored(page), text, 'cancelled: nothing changes');

      page.$('setReset').click();
      await settle();
      page.$('confirmOkBtn').click();
      await settle();
      assert.equal(stored(page), JSON.stringify(PREDEFINITE));
      assert.equal(s.get(), held, 'the record stays the same object');
      assert.deepEqual(plain(s.get()), PREDEFINITE);
      assert.equal(prop(page, '--accent'), '#6f8dff');
      assert.equal(prop(page, '--ui-zoom'), '1');
      assert.equal(page.$('toast').textContent, 'Impostazioni ripristinate.');
      assert.equal(page.$('settingsModal').querySelector('.sl-via'), null, 'the dialog was rebuilt');
      assert.ok(!page.host.calls.some((c) => c.cmd === 'player_set_audio_dsp'), 'audio adjustments untouched');
    } finally {
      await page.close();
    }
  });

  test('the privacy actions: the listen log after a confirmation, the searches at once', async () => {
    const log = [];
    const page = await withStored(undefined, {
      partners: (w) => {
        w.MarnovikCatalog.clearListenLog = () => log.push('clearListenLog');
        w.MarnovikCatalog.clearHistory = () => log.push('clearHistory');
      },
    });
    try {
      open(page);
      page.$('setClearListen').click();
      await settle();
      assert.equal(page.$('confirmTitle').textContent, 'Svuota la cronologia');
      assert.equal(page.$('confirmOkBtn').textContent, 'Svuota');
      page.$('confirmCancelBtn').click();
      await settle();
      assert.deepEqual(log, []);
      page.$('setClearListen').click();
      await settle();
      page.$('confirmOkBtn').click();
      await settle();
      assert.deepEqual(log, ['clearListenLog']);
      assert.equal(page.$('toast').textContent, 'Cronologia svuotata.');
      page.$('setClearSearch').click();
      await settle();
      assert.deepEqual(log, ['clearListenLog', 'clearHistory']);
      assert.equal(page.$('toast').textContent, 'Ricerche recenti cancellate.');
    } finally {
      await page.close();
    }
  });

  test('a failed clear says so instead of a success toast', async () => {
    const page = await withStored(undefined, {
      partners: (w) => {
        w.MarnovikCatalog.clearListenLog = () => Promise.reject('errore di rete: timeout');
      },
    });
    try {
      page.$('setClearListen').click();
      await settle();
      page.$('confirmOkBtn').click();
      await settle();
      assert.equal(page.$('toast').textContent, 'Non riesco a raggiungere il server. Controlla la connessione.');
    } finally {
      await page.close();
    }
  });

  test('about: the version and the platform by its display name', async () => {
    // [answer of get_app_info, or an Error to fail, version line, platform line]
    const cases = [
      [{ name: 'Orvalin', version: '4.4.0', platform: 'linux' }, 'versione 4.4.0', 'Linux'],
      [{ name: 'Orvalin', version: '4.4.0', platform: 'windows' }, 'versione 4.4.0', 'Windows'],
      [{ name: 'Orvalin', version: '1.0', platform: 'android' }, 'versione 1.0', 'Android'],
      [{ name: 'Orvalin', version: '1.0', platform: 'ios' }, 'versione 1.0', 'iPhone'],
      [{ name: 'Orvalin', version: '1.0', platform: 'macos' }, 'versione 1.0', 'Mac'],
      [{ name: 'Orvalin', version: '1.0', platform: 'haiku' }, 'versione 1.0', 'haiku'],
      [{ name: 'Orvalin', version: '1.0' }, 'versione 1.0', ''],
      [new Error('shell error: nope'), 'versione non disponibile', null],
    ];
    let answer = null;
    const page = await withStored(undefined, {
      answers: {
        get_app_info: () => {
          if (answer instanceof Error) throw answer.message;
          return answer;
        },
      },
    });
    try {
      assert.equal(page.window.MarnovikSettings.versione(), null);
      assert.equal(page.$('setVersione').textContent, 'versione —');
      let last = null;
      for (const [given, version, platform] of cases) {
        answer = given;
        page.$('setUpdateEsito').textContent = 'vecchio esito';
        open(page);
        assert.equal(page.$('setUpdateEsito').textContent, '');
        await settle();
        const what = JSON.stringify(given) || String(given);
        assert.equal(page.$('setVersione').textContent, version, what);
        if (!(given instanceof Error)) assert.equal(page.$('setPiattaforma').textContent, platform, what);
        // The version last shown stays what the page reports.
        if (!(given instanceof Error)) last = given.version;
        assert.equal(page.window.MarnovikSettings.versione(), last, what);
      }
    } finally {
      await page.close();
    }
  });

  test('each of the two openers builds the dialog once per click', async () => {
    const page = await withStored(undefined, { answers: { get_app_info: () => ({ name: 'Orvalin', version: '1.0', platform: 'linux' }) } });
    try {
      for (const id of ['openSettingsBtn', 'openSettingsProfileBtn']) {
        const before = page.host.calls.filter((c) => c.cmd === 'get_app_info').length;
        page.$(id).click();
        await settle();
        assert.equal(page.host.calls.filter((c) => c.cmd === 'get_app_info').length - before, 1, id);
        assert.equal(page.$('settingsModal').classList.contains('hidden'), false, id);
        page.$('settingsClose').click();
      }
    } finally {
      await page.close();
    }
  });

  test('the audio adjustments are asked once at load, and the neutral button saves them', async () => {
    const page = await withStored(undefined, {
      answers: { player_get_audio_dsp: () => ({ spazialita: 40, bassi: 20, chiarezza: 10, livello: true }) },
    });
    try {
      assert.equal(page.host.calls.filter((c) => c.cmd === 'player_get_audio_dsp').length, 1);
      page.$('setAudioNeutro').click();
      assert.equal(page.$('toast').textContent, 'Suono neutro: nessuna elaborazione.');
      const sends = () => page.host.calls.filter((c) => c.cmd === 'player_set_audio_dsp');
      await until(() => sends().length > 0, 'the neutral values to be sent');
      const sent = page.host.calls.filter((c) => c.cmd === 'player_set_audio_dsp');
      assert.deepEqual(plain(sent.map((c) => c.args)), [{ regolazioni: { spazialita: 0, bassi: 0, chiarezza: 0, livello: false } }]);
    } finally {
      await page.close();
    }
  });
});
