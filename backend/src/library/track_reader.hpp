#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/records/track.hpp"

namespace orvalin {

class ScanCovers;

// The record of one audio file: tags, audio properties and cover. Never fails: a file the tag
// reader cannot make sense of gives the failure record (stem as title, nothing else known).
TrackDto read_track_file(const std::filesystem::path& path, const std::string& key,
                         const std::filesystem::path& covers_dir);

// One read during a scan, its cover handed to the scan's covers.
struct TrackRead {
  TrackDto track;
  bool cover_lost = false;  // the file has a picture that could not be stored
};
TrackRead read_track_file(const std::filesystem::path& path, const std::string& key, ScanCovers& covers);

// The record of a file that cannot be read.
TrackDto failure_record(const std::filesystem::path& path, const std::string& key);

// A year only when the text starts, after white space, with four decimal digits.
std::optional<std::uint32_t> year_from_text(std::string_view text);

}  // namespace orvalin
