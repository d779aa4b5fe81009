// The catalogue: Home, search results, favourites, history, artist and album pages.
window.MarnovikCatalog = {};
