#pragma once
// Brings one track's audio file from the music server to the offline folder. A file appears at
// its path only complete: the body is streamed to a file beside the target as it arrives (a
// track can be far larger than is worth holding in memory), then renamed into place, so nothing
// that opens or lists the folder sees half a track.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/app_error.hpp"

namespace orvalin {

inline constexpr const char* kDownloadRefused = "impossibile scaricare il brano: ";
inline constexpr const char* kDownloadBroken = "download interrotto: ";

// What transfers of one process share: the number that names each temporary (never reused, so
// two transfers never write one file) and the once-only clean-up of earlier runs' leftovers.
struct TransferCounters {
  std::atomic<std::uint64_t> part_file_sequence{1};
  std::once_flag partial_cleanup;
};

// The process-wide counters every transfer uses outside tests.
TransferCounters& process_transfer_counters();

// How long the exchange may move no byte either way before the transfer gives up, from the
// request on (the wait for the head included), so that one stuck server cannot hold the single
// download worker for ever.
inline constexpr std::chrono::seconds kStallLimit{60};

// The largest track file kept: an hour and more of high-resolution FLAC, far past an MP3 album.
// A body that would grow past it is refused as it arrives, whatever its framing.
inline constexpr std::uint64_t kMaxTrackBytes = std::uint64_t{2} << 30;

struct TransferLimits {
  std::chrono::milliseconds stall = kStallLimit;
  std::uint64_t max_bytes = kMaxTrackBytes;
};

// The target with its extension replaced by "part{number}": ab_12.mp3 -> ab_12.part1.
std::filesystem::path part_file_path(const std::filesystem::path& target, std::uint64_t number);

// Deletes the files of `folder` whose extension begins with "part" (part, part7, partial; not
// PART1) that no process holds locked: temporaries that an earlier run left behind, never one
// that another instance is writing. Never fails, reports nothing.
void remove_partial_downloads(const std::filesystem::path& folder);

// GET {server_url}/api/library/stream/{track_id} with the bearer token, the body put at
// `target`. An existing entry at `target` is success at once, without a request. The first
// transfer of the process that gets past creating the folder cleans up leftovers first. The
// body goes to "{stem}.partXXXXXX" as it arrives; once it is whole, the next sequence number
// names it "{stem}.part{N}", and that file, flushed, is renamed over the target. The temporary is
// locked while it is ours. A body that breaks off or stalls leaves no file; so does one that is
// empty, says it is text, HTML or JSON, does not begin as an MP3 (an ID3 tag or a frame's sync)
// or a FLAC stream does, is shorter than announced, trickles below the client's speed floor,
// comes with a 2xx other than 200, a Content-Range that is not all of it, a Content-Encoding
// other than identity or a Transfer-Encoding other than chunked (the Network error), or would
// grow past `limits.max_bytes`, which stops it as it arrives. A head with two differing lengths
// is a broken body. One that stalls before its head, or whose head does not come whole within
// the client's head limit, is a Network failure too.
AppResult<void> download_stream(const std::string& server_url, const std::string& token, const std::string& track_id,
                                const std::filesystem::path& target,
                                TransferCounters& counters = process_transfer_counters(),
                                const TransferLimits& limits = {});

}  // namespace orvalin
