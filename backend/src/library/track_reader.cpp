/*
 * Reads the tags, audio properties and cover of one MP3 or FLAC file into a track record. The
 * extension picks the parser, the parser's function picks one tag by priority, the matching
 * extras_of takes year and picture from that tag, and build_record lays the results over a failure
 * record. An invalid file or an exception ends in the plain failure record. Covers are added to a
 * ScanCovers; the overload that takes a folder makes its own and commits it at once.
 */
#include "library/track_reader.hpp"

#include <cmath>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/xiphcomment.h>

#include "library/cover_store.hpp"
#include "library/file_read_stream.hpp"
#include "library/folder_walk.hpp"
#include "model/json/utf8.hpp"

namespace orvalin {

namespace {

std::string text_of(const TagLib::String& s) {
  // One invalid byte in the cache would make the whole file unreadable at every start.
  return json::lossy_utf8(s.to8Bit(true));
}

struct Picture {
  TagLib::ByteVector bytes;
  std::string mime_type;
};

// What the chosen tag offers beyond the common fields.
struct Extras {
  std::optional<std::string> year_text;
  std::optional<Picture> picture;
};

Extras extras_of(TagLib::ID3v2::Tag& tag) {
  Extras out;
  // TYER wins over TDRC when both are present. Only the first frame of the chosen id counts, even
  // if its text turns out to hold no year.
  for (const char* id : {"TYER", "TDRC"}) {
    const auto& frames = tag.frameList(id);
    if (!frames.isEmpty()) {
      out.year_text = text_of(frames.front()->toString());
      break;
    }
  }
  for (auto* frame : tag.frameList("APIC")) {
    // The list holds base-class frames, so one that TagLib did not build as a picture frame is
    // passed over and the next is tried.
    if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      out.picture = Picture{apic->picture(), text_of(apic->mimeType())};
      break;
    }
  }
  return out;
}

Extras extras_of(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File& file) {
  Extras out;
  const auto& fields = tag.fieldListMap();
  // A full date is fine here: "2004-05-17" gives 2004, since year_from_text looks only at the
  // first four digits.
  for (const char* key : {"YEAR", "DATE"}) {
    const auto it = fields.find(key);
    if (it != fields.end() && !it->second.isEmpty()) {
      out.year_text = text_of(it->second.front());
      break;
    }
  }
  // Pictures inside the comment first, then the file's picture blocks.
  for (auto list : {tag.pictureList(), file.pictureList()}) {
    if (!list.isEmpty()) {
      out.picture = Picture{list.front()->data(), text_of(list.front()->mimeType())};
      break;
    }
  }
  return out;
}

Extras extras_of(TagLib::APE::Tag& tag) {
  Extras out;
  const auto& items = tag.itemListMap();
  if (const auto it = items.find("YEAR"); it != items.end()) out.year_text = text_of(it->second.toString());
  // A cover item holds a description, a NUL and the image; the type is in the image itself.
  for (const auto& [key, item] : items) {
    // The prefix match takes in longer keys such as "COVER ART (FRONT)"; the first binary item
    // that contains a NUL is used.
    if (!key.startsWith("COVER ART") || item.type() != TagLib::APE::Item::Binary) continue;
    const auto data = item.binaryData();
    const int nul = data.find('\0');
    if (nul < 0) continue;
    auto image = data.mid(static_cast<unsigned>(nul) + 1);
    const bool png = image.startsWith(TagLib::ByteVector("\x89PNG", 4));
    out.picture = Picture{image, png ? "image/png" : "image/jpeg"};
    break;
  }
  return out;
}

Extras extras_of(TagLib::ID3v1::Tag& tag) {
  Extras out;
  // TagLib gives 0 when the tag has no year. ID3v1 has no room for pictures, so that member stays
  // empty.
  if (tag.year() != 0) out.year_text = std::to_string(tag.year());
  return out;
}

std::string fallback_title(const std::filesystem::path& path) {
  const std::string stem = path.stem().native();
  // The title ends up in JSON, which must be valid UTF-8, so a stem of other bytes is replaced by
  // a fixed word.
  return json::is_valid_utf8(stem) ? stem : "Sconosciuto";
}

// Fills the record from the chosen tag (or none) and the audio properties.
TrackRead build_record(const std::filesystem::path& path, const std::string& key, ScanCovers& covers,
                       TagLib::Tag* tag, const Extras& extras, const TagLib::AudioProperties& properties) {
  // Starting from the failure record keeps its values wherever the file offers nothing better: the
  // stem when the tag's title is empty, 44100 when no positive sample rate is reported.
  TrackRead read{failure_record(path, key)};
  TrackDto& track = read.track;
  const double seconds = properties.lengthInMilliseconds() / 1000.0;
  track.duration_secs = std::isfinite(seconds) ? seconds : 0.0;
  if (properties.sampleRate() > 0) track.sample_rate = static_cast<std::uint32_t>(properties.sampleRate());
  // A file without tags still keeps the duration and sample rate set above.
  if (tag == nullptr) return read;

  if (auto title = text_of(tag->title()); !title.empty()) track.title = std::move(title);
  track.artist = text_of(tag->artist());
  track.album = text_of(tag->album());
  track.genre = text_of(tag->genre());
  if (extras.year_text) track.year = year_from_text(*extras.year_text);
  if (extras.picture) {
    const auto& bytes = extras.picture->bytes;
    track.cover = covers.add(std::string_view(bytes.data(), bytes.size()), extras.picture->mime_type);
    // Tells a picture that could not be stored from a file that has none, as both leave the cover
    // empty.
    read.cover_lost = !track.cover;
  }
  return read;
}

// The tag of the file kind's own format when the file has one, else the first other one.
struct Chosen {
  // Owned by the TagLib file object, so it must not be used after that object is gone.
  TagLib::Tag* tag = nullptr;
  Extras extras;

  // The extra arguments go on to extras_of: the Xiph overload also needs the FLAC file, for its
  // picture blocks.
  template <class Tag, class... More>
  void take(Tag* chosen, More&... more) {
    tag = chosen;
    extras = extras_of(*chosen, more...);
  }
};

TrackRead read_mp3(const std::filesystem::path& path, const std::string& key, ScanCovers& covers) {
  // Declared before the file so that it is destroyed after it: TagLib keeps this pointer without
  // owning the stream.
  FileReadStream stream(path);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
  const auto* properties = file.audioProperties();
  // No MPEG frame at all: not an MP3, whatever its name says.
  if (!file.isValid() || properties == nullptr || properties->sampleRate() == 0) return {failure_record(path, key)};
  Chosen chosen;
  // Tags are not merged: if the ID3v2 tag has no artist, the artist stays empty even when an APE
  // tag names one. The has... checks matter because TagLib can return a tag object for a tag the
  // file does not contain.
  if (file.hasID3v2Tag()) {
    chosen.take(file.ID3v2Tag());
  } else if (file.hasAPETag()) {
    chosen.take(file.APETag());
  } else if (file.hasID3v1Tag()) {
    chosen.take(file.ID3v1Tag());
  }
  return build_record(path, key, covers, chosen.tag, chosen.extras, *properties);
}

TrackRead read_flac(const std::filesystem::path& path, const std::string& key, ScanCovers& covers) {
  FileReadStream stream(path);
  TagLib::FLAC::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), true, TagLib::AudioProperties::Average);
  const auto* properties = file.audioProperties();
  if (!file.isValid() || properties == nullptr) return {failure_record(path, key)};
  Chosen chosen;
  // The native comment comes first; the ID3 tags that some programs add to FLAC files are used
  // only in its absence.
  if (file.hasXiphComment()) {
    chosen.take(file.xiphComment(), file);
  } else if (file.hasID3v2Tag()) {
    chosen.take(file.ID3v2Tag());
  } else if (file.hasID3v1Tag()) {
    chosen.take(file.ID3v1Tag());
  }
  return build_record(path, key, covers, chosen.tag, chosen.extras, *properties);
}

}  // namespace

TrackDto failure_record(const std::filesystem::path& path, const std::string& key) {
  TrackDto track;
  track.id = key;
  track.title = fallback_title(path);
  track.duration_secs = 0.0;
  track.sample_rate = 44100;
  track.format = file_extension_lower(path);
  return track;
}

TrackRead read_track_file(const std::filesystem::path& path, const std::string& key, ScanCovers& covers) {
  try {
    // The kind of file comes from its extension, as the walk kept it.
    if (file_extension_lower(path) == "flac") return read_flac(path, key, covers);
    // Any extension but flac lands here; a file without MPEG audio is then turned away by the
    // checks in read_mp3.
    return read_mp3(path, key, covers);
  } catch (...) {
    return {failure_record(path, key)};
  }
}

TrackDto read_track_file(const std::filesystem::path& path, const std::string& key,
                         const std::filesystem::path& covers_dir) {
  ScanCovers covers(covers_dir);
  auto read = read_track_file(path, key, covers);
  // The commit runs only when the record has a cover, and a cover found in its result is removed
  // from the record.
  if (read.track.cover && covers.commit().count(*read.track.cover) != 0) read.track.cover.reset();
  // A plain return would copy the record, since a member of a local variable is not moved
  // implicitly.
  return std::move(read.track);
}

// "  1998-03" gives 1998 and "19981" also gives 1998, as what follows the fourth digit is ignored;
// "98" and "c. 1998" give none.
std::optional<std::uint32_t> year_from_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  // The loop above stops at the end of the text at the latest, so this subtraction cannot wrap,
  // and the four reads below stay inside the text.
  if (text.size() - i < 4) return std::nullopt;
  std::uint32_t year = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
    year = year * 10 + static_cast<std::uint32_t>(text[k] - '0');
  }
  return year;
}

}  // namespace orvalin
