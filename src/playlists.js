// The playlists: list, detail, shortcuts and the playlist menu.
window.MarnovikPlaylists = {};
