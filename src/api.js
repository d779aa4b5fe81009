const host = window.__orvHost;
// Without the shell's host object there is no back end to talk to: stop here, so no module runs
// against a bridge that would fail every call.
if (!host) throw new Error('ponte con il programma assente');

const call = host.call;
const coverUrl = host.coverUrl;
const subscribe = host.subscribe;

// The plain text of an error value: the string itself, else its message, else nothing.
function grezzo(err) {
  if (typeof err === 'string') return err;
  if (err && err.message) return String(err.message);
  return '';
}

function erroreDiRete(err) {
  return grezzo(err).toLowerCase().startsWith('errore di rete');
}

// The back end's error texts become user texts by their fixed prefix or phrase, never by the
// detail after the colon (a network failure carries the server's full address). The order decides.
const SHELL_PREFIX = 'shell error';
function umano(err) {
  const testo = grezzo(err);
  if (testo === '') return '';
  const t = testo.toLowerCase();
  if (t.startsWith('errore di rete')) return 'Non riesco a raggiungere il server. Controlla la connessione.';
  if (t.includes('risposta del server non valida') || t.includes('risposta non valida')) {
    return 'Il server ha risposto in modo inatteso. Riprova fra poco.';
  }
  if (t.includes('nessuna cartella musica configurata')) return 'Non hai ancora scelto la cartella della musica.';
  if (t.startsWith('io error')) return 'Non riesco a leggere il file.';
  if (t.startsWith('json error') || t.startsWith(SHELL_PREFIX)) return 'Qualcosa non ha funzionato. Riprova.';
  return testo;
}

function coverSrc(cover) {
  if (cover == null || cover === '') return null;
  const s = String(cover);
  if (/^https?:\/\//i.test(s)) return s;
  return coverUrl(s);
}

// The one place a cover address goes into CSS: a quoted url() with everything that could end the
// string or the declaration escaped. Tags and the server choose these addresses, not us.
function coverCss(cover) {
  const src = coverSrc(cover);
  if (src === null) return 'none';
  const quoted = src.replace(/["\\\u0000-\u001f\u007f]/g, (c) => '\\' + c.charCodeAt(0).toString(16) + ' ');
  return 'url("' + quoted + '")';
}

// Each wrapper sends its parameters under keys of the same names, plus any fixed keys, and hands
// back the call's promise untouched: callers decide what a failure means.
function comando(nome, chiavi, fissi) {
  return function (...valori) {
    const args = {};
    chiavi.forEach((chiave, i) => {
      args[chiave] = valori[i];
    });
    return call(nome, Object.assign(args, fissi));
  };
}

const COMANDI = {
  getMusicFolder: ['get_music_folder'],
  setMusicFolder: ['set_music_folder'],
  scanLibrary: ['scan_library'],
  refreshLibrary: ['refresh_library'],
  getActiveSource: ['get_active_source'],
  getServerUrl: ['get_server_url'],
  setServerUrl: ['set_server_url', 'url'],
  getProfileUsername: ['get_profile_username'],
  profileLogin: ['profile_login', 'username', 'password'],
  profileLogout: ['profile_logout'],
  openExternal: ['open_external', 'url'],
  ssoStart: ['sso_start'],
  ssoPoll: ['sso_poll', 'code'],
  downloadTrackOffline: ['download_track_offline', 'trackId'],
  listDownloadedTrackIds: ['list_downloaded_track_ids'],
  getStats: ['get_stats'],
  getPlan: ['get_plan'],
  uploadTrack: ['upload_track'],
  pickAudioFiles: ['pick_audio_files'],
  uploadTrackPath: ['upload_track_path', 'path'],
  playTracks: ['player_play_tracks', 'trackIds', 'startIndex', 'shuffle'],
  playQueueIndex: ['player_play_queue_index', 'index'],
  play: ['player_play'],
  pause: ['player_pause'],
  next: ['player_next'],
  prev: ['player_prev'],
  seek: ['player_seek', 'positionSecs'],
  setVolume: ['player_set_volume', 'volume'],
  getSnapshot: ['player_get_snapshot'],
  playNextTrack: ['player_play_next_track', 'trackId'],
  moveQueueItem: ['player_move_queue_item', 'from', 'to'],
  clearQueue: ['player_clear_queue'],
  setSleepTimer: ['player_set_sleep_timer', 'minutes'],
  cancelSleepTimer: ['player_cancel_sleep_timer'],
  setOfflineQueue: ['player_set_offline_queue', 'enabled'],
  offlineQueueStatus: ['player_offline_queue_status'],
  getAudioDsp: ['player_get_audio_dsp'],
  setAudioDsp: ['player_set_audio_dsp', 'regolazioni'],
  audioLevel: ['player_audio_level'],
  getLyrics: ['get_lyrics', 'trackId', 'title', 'artist', 'durationSecs'],
  getStorageUsage: ['get_storage_usage'],
  checkUpdate: ['check_update'],
  getFavorites: ['get_favorites'],
  setFavorite: ['set_favorite', 'trackId', 'on'],
  getListenHistory: ['get_listen_history'],
  clearListenHistory: ['clear_listen_history'],
  remoteHeartbeat: ['remote_heartbeat', 'deviceId', 'name', 'platform', 'state', 'wait'],
  remoteDevices: ['remote_devices'],
  remoteBye: ['remote_bye', 'deviceId'],
  remoteSetOutput: ['remote_set_output', 'deviceId'],
  fetchTrack: ['fetch_track', 'query'],
  getAppInfo: ['get_app_info'],
  getPlaylists: ['get_playlists'],
  createPlaylist: ['create_playlist', 'title', 'description'],
  updatePlaylist: ['update_playlist', 'playlistId', 'title', 'description'],
  deletePlaylist: ['delete_playlist', 'playlistId'],
  addTrackToPlaylist: ['add_track_to_playlist', 'playlistId', 'trackId'],
  removeTrackFromPlaylist: ['remove_track_from_playlist', 'playlistId', 'trackId'],
};

const api = { erroreDiRete, umano, coverSrc, coverCss };
for (const [nome, [cmd, ...chiavi]] of Object.entries(COMANDI)) api[nome] = comando(cmd, chiavi);

// The user's pick goes right after the current track; the page's own picks go to the end.
api.enqueue = comando('player_enqueue', ['trackId'], { manual: true });
api.enqueueAuto = comando('player_enqueue', ['trackId'], { manual: false });
// An action without a value still sends the key, as null; a value of 0 is a value.
api.remoteCommand = (deviceId, action, value) =>
  call('remote_command', { deviceId, action, value: value === undefined ? null : value });

function evento(nome, conPayload) {
  return (handler) => subscribe(nome, (record) => (conPayload ? handler(record && record.payload) : handler()));
}
api.onPlayerState = evento('player://state-changed', true);
api.onPlayerTick = evento('player://position-tick', true);
api.onQueueChanged = evento('player://queue-changed', true);
api.onSleepTimerFired = evento('player://sleep-timer-fired', false);
api.onPlaybackFailed = evento('player://playback-failed', true);
api.onTrackCached = evento('player://track-cached', true);

window.MarnovikAPI = api;
