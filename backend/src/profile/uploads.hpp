#pragma once
// Songs sent to the server's library: MP3 files picked on this computer, each sent whole as the
// body of one request. Only files the user picked in this process's dialogs are ever sent.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/data_dirs.hpp"
#include "core/dispatch/command_table.hpp"
#include "core/dispatch/dialogs.hpp"
#include "model/json/value.hpp"
#include "net/profile_session.hpp"
#include "net/server_call.hpp"  // percent_encode

namespace orvalin {

inline constexpr const char* kUploadNeedsProfile = "aggiungere canzoni richiede la modalita' profilo (server)";
inline constexpr const char* kUploadNotPicked = "si possono caricare solo i file scelti in questa sessione con «Aggiungi canzone»";
inline constexpr const char* kUploadNotAFile = "si possono caricare solo file: cartelle e file speciali no";
inline constexpr const char* kUploadFallbackName = "upload.mp3";

// The file is held whole in memory while it travels: larger ones are refused before reading.
inline constexpr std::uint64_t kUploadSizeLimit = std::uint64_t{512} << 20;
// A server that lets nothing move either way for this long (the wait for its answer included)
// fails the upload, so that a run of files never hangs on it; however slowly the file goes out.
inline constexpr std::chrono::milliseconds kUploadIdleLimit{120'000};
// Once it has gone, the server stores the file before it answers: its reply head may take this
// long, while a reply that trickles is still ended by the speed floor.
inline constexpr std::chrono::milliseconds kUploadReplyWait{std::chrono::minutes{5}};

struct UploadLimits {
  std::uint64_t max_bytes = kUploadSizeLimit;
  std::chrono::milliseconds idle = kUploadIdleLimit;
  std::chrono::milliseconds reply_wait = kUploadReplyWait;
};

inline const FileFilter kMp3Filter{"Audio MP3", {"mp3"}};

// The last component of `path` when it is UTF-8, else "upload.mp3".
std::string upload_file_name(const std::filesystem::path& path);

// Reads the regular file at `path` whole and sends it to the session's "/api/library/upload";
// 402 is the reserved-access refusal, a 2xx reply's JSON the result.
AppResult<json::Value> upload_track_bytes(const ProfileSession& session, const std::filesystem::path& path,
                                          const UploadLimits& limits = {});

// The source and token checks, then only a path that pick_audio_files answered in this process.
AppResult<json::Value> upload_track_path(const DataDirs& dirs, const std::string& path, const UploadLimits& limits = {});
// The checks, then a one-file dialog; {"cancelled":true} when it is closed without a choice.
AppResult<json::Value> upload_track(const DataDirs& dirs, Dialogs* dialogs, const UploadLimits& limits = {});
// The several-files dialog; the chosen local files as text (U+FFFD for what is not UTF-8),
// remembered as picked. Empty when cancelled or when there is no dialog.
std::vector<std::string> pick_audio_files(Dialogs* dialogs);

// Binds fetch_track, upload_track, upload_track_path and pick_audio_files.
void bind_song_adding_commands(CommandTable& table, std::shared_ptr<Dialogs> dialogs);

}  // namespace orvalin
