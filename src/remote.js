// The remote control between the devices of one account.
window.MarnovikRemote = {};
