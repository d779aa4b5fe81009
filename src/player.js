// The player bar, the toast and the sleep-timer menu. For now it carries the toast, which every
// module uses to tell the user what happened.

const toastEl = document.getElementById('toast');
let toastTimer = 0;

// A new message replaces the one on screen and restarts its time; the text goes in as text.
function showToast(testo) {
  if (!toastEl) return;
  toastEl.textContent = testo == null ? '' : String(testo);
  toastEl.classList.add('visible');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastEl.classList.remove('visible'), 4000);
}

window.MarnovikPlayer = { showToast };
