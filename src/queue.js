// The queue view and the offline-listening button.
window.MarnovikQueue = {};
