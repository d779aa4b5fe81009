// The interface preferences and the settings dialog.
window.MarnovikSettings = {};
