// Typing into the search field with real key presses through WebDriver, and what the page saw of
// it, for the light page's window test and the typing benchmark.
import { generate } from './generated_library.mjs';

// Puts n generated tracks in the page and opens the search view with an empty field; from then
// on the page records what the field and the results show (`record`).
export async function prepareSearch(session, n) {
  await session.run(`function (n) {
    const generate = ${generate};
    window.Marnovik.tracks = generate(n);
  }`, n);
  await session.click('#searchInput');
  await session.run(() => {
    const field = document.getElementById('searchInput');
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await session.waitFor(() => document.getElementById('searchResults').childElementCount === 0, 'the empty search');
  await record(session, 'searchInput');
}

// A bare field of the page's own with nothing behind it, focused and recorded: the floor of the
// typing through the driver.
export async function prepareBare(session) {
  await session.run(() => {
    document.getElementById('orvCampoNudo')?.remove();
    const field = document.createElement('input');
    field.id = 'orvCampoNudo';
    field.style.cssText = 'position:fixed;left:8px;top:8px;z-index:99999;width:200px';
    document.body.append(field);
  });
  await session.click('#orvCampoNudo');
  await record(session, 'orvCampoNudo');
}

// Records each input event of the field (its text, the wall-clock time of the event and of the
// frame after it) and each change of the results area (its time, and when the frame that shows
// it was done on the page's thread: a task queued from that frame runs once its painting ends
// on the light page, where the page's thread paints).
async function record(session, fieldId) {
  await session.run((fieldId) => {
    const now = () => performance.timeOrigin + performance.now();
    const seen = (window.__battute = { inputs: [], drawn: [], painted: [] });
    document.getElementById(fieldId).addEventListener('input', (e) => {
      const entry = [e.target.value, now(), 0];
      seen.inputs.push(entry);
      requestAnimationFrame(() => (entry[2] = now()));
    });
    const after = new MessageChannel();
    after.port1.onmessage = () => seen.painted.push(now());
    new MutationObserver(() => {
      seen.drawn.push(now());
      requestAnimationFrame(() => after.port2.postMessage(0));
    }).observe(document.getElementById('searchResults'), {
      childList: true,
      subtree: true,
      characterData: true,
    });
  }, fieldId);
}

// Presses the keys of `text` `gapMs` apart; answers the wall-clock time the last one was due.
export async function typeKeys(session, text, gapMs) {
  const actions = [];
  for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch }, { type: 'pause', duration: gapMs });
  actions.pop();
  const start = Date.now();
  await session.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await session.send('DELETE', '/actions');
  return start + (text.length - 1) * gapMs;
}

// After the typing has settled: the inputs the page saw, how many changes of the results came
// between the first input and the last, and when the field showed the last one and the results
// were first drawn after it (or, unchanged, with it) and painted, all in ms after the last key
// was due.
export async function typingSeen(session, lastKeyAt) {
  await session.run(() => new Promise((r) => setTimeout(r, 1500)));
  const seen = (await session.run(() => window.__battute)).ok;
  const last = seen.inputs[seen.inputs.length - 1];
  // The last keys may leave the results as they were: then they were whole when the field was.
  const drawn = seen.drawn.find((t) => t >= last[1]);
  const painted = drawn === undefined ? last[2] : seen.painted.find((t) => t >= drawn);
  return {
    texts: seen.inputs.map((i) => i[0]),
    drawnWhileTyping: seen.drawn.filter((t) => t > seen.inputs[0][1] && t < last[1]).length,
    fieldMs: last[2] - lastKeyAt,
    resultsMs: (drawn ?? last[2]) - lastKeyAt,
    paintedMs: painted - lastKeyAt,
  };
}
