// The catalogue: Home, search results, favourites, history, artist and album pages. The queue
// module has already put its share (starting lists, the radio, genre families) on this object.
window.MarnovikCatalog = Object.assign(window.MarnovikCatalog || {}, {});
