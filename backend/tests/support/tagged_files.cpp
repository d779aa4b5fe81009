/*
 * Copies the cached tone over the target, then write_tags picks tag_mp3 or tag_flac by extension,
 * with anything but .flac counting as MP3. Those open the file through TagLib, let the fill
 * functions turn each TagValues into tag entries, and touch the disk only once the whole list has
 * been accepted. Failures come out as exceptions.
 */
#include "tagged_files.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

namespace orvalin::fixture {

namespace fs = std::filesystem;

namespace {

// The dot stays in the result, so callers compare with ".flac". The cast is needed because tolower
// is undefined for negative char values.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

TagLib::String utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }
TagLib::ByteVector bytes_of(const std::string& s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }

void fill_common(TagLib::Tag& tag, const TagValues& values) {
  tag.setTitle(utf8(values.title));
  tag.setArtist(utf8(values.artist));
  tag.setAlbum(utf8(values.album));
  tag.setGenre(utf8(values.genre));
}

// The tag takes ownership of each added frame, so nothing is deleted here. Frames are appended: an
// item does not replace a title or artist set by fill_common.
void fill(TagLib::ID3v2::Tag& tag, const TagValues& values) {
  fill_common(tag, values);
  for (const auto& [id, text] : values.items) {
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(id.c_str()), TagLib::String::UTF8);
    frame->setText(utf8(text));
    tag.addFrame(frame);
  }
  for (const auto& p : values.pictures) {
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(p.mime_type);
    frame->setPicture(bytes_of(p.bytes));
    tag.addFrame(frame);
  }
}

void fill(TagLib::APE::Tag& tag, const TagValues& values) {
  fill_common(tag, values);
  for (const auto& [key, text] : values.items) tag.addValue(key, utf8(text));
  for (const auto& p : values.pictures) {
    TagLib::APE::Item item;
    item.setKey("Cover Art (Front)");
    item.setType(TagLib::APE::Item::Binary);
    // An APE cover is a file name, a zero byte and then the image. The key is the same for each
    // picture, so the last one replaces those before it.
    item.setBinaryData(bytes_of(std::string("cover.jpg") + '\0' + p.bytes));
    tag.setItem("Cover Art (Front)", item);
  }
}

// Pictures become blocks of the FLAC file, not part of the comment, hence the second parameter;
// the file takes ownership of them.
void fill(TagLib::Ogg::XiphComment& tag, TagLib::FLAC::File& file, const TagValues& values) {
  fill_common(tag, values);
  for (const auto& [key, text] : values.items) tag.addField(key, utf8(text));
  for (const auto& p : values.pictures) {
    auto* picture = new TagLib::FLAC::Picture;
    picture->setMimeType(p.mime_type);
    picture->setData(bytes_of(p.bytes));
    file.addPicture(picture);
  }
}

void tag_mp3(const fs::path& path, const std::vector<TagValues>& tags) {
  TagLib::MPEG::File file(path.c_str(), false);
  int kinds = 0;
  for (const auto& values : tags) {
    switch (values.kind) {
      case TagKind::Id3v2: fill(*file.ID3v2Tag(true), values), kinds |= TagLib::MPEG::File::ID3v2; break;
      case TagKind::Ape: fill(*file.APETag(true), values), kinds |= TagLib::MPEG::File::APE; break;
      case TagKind::Id3v1:
        fill_common(*file.ID3v1Tag(true), values);
        // Of the raw items only YEAR is used here; stoul throws when its text is not a number.
        if (auto it = values.items.find("YEAR"); it != values.items.end()) file.ID3v1Tag()->setYear(std::stoul(it->second));
        kinds |= TagLib::MPEG::File::ID3v1;
        break;
      case TagKind::Xiph: throw std::invalid_argument("no Vorbis comment in an MP3");
    }
  }
  // strip changes the file at once, so an empty list needs no save. With ID3v2 and APE listed,
  // kinds is 2 | 4 = 6 and ID3v1 is removed. DoNotDuplicate keeps TagLib from copying values
  // between ID3v1 and ID3v2.
  file.strip(TagLib::MPEG::File::AllTags & ~kinds);
  if (kinds != 0 && !file.save(kinds, TagLib::File::StripOthers, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate)) {
    throw std::runtime_error("cannot tag " + path.string());
  }
}

void tag_flac(const fs::path& path, const std::vector<TagValues>& tags) {
  TagLib::FLAC::File file(path.c_str(), false);
  for (const auto& values : tags) {
    switch (values.kind) {
      case TagKind::Xiph: fill(*file.xiphComment(true), file, values); break;
      case TagKind::Id3v2: fill(*file.ID3v2Tag(true), values); break;
      case TagKind::Id3v1: fill_common(*file.ID3v1Tag(true), values); break;
      case TagKind::Ape: throw std::invalid_argument("no APE tag in a FLAC");
    }
  }
  if (!file.save()) throw std::runtime_error("cannot tag " + path.string());
}

}  // namespace

const fs::path& tone(std::string_view format) {
  static const TempDir dir;
  static const fs::path mp3 = dir / "tone.mp3";
  static const fs::path flac = dir / "tone.flac";
  static std::once_flag once;
  // Both formats are encoded on the first call, whichever was asked for. If a tool fails, the
  // exception leaves the flag unset and the next call tries again.
  std::call_once(once, [] {
    const auto wav = (dir / "tone.wav").string();
    run_tool("sox -n -r 44100 -c 2 '" + wav + "' synth 0.2 sine 440");
    run_tool("lame --silent '" + wav + "' '" + mp3.string() + "'");
    run_tool("flac --silent -f '" + wav + "' -o '" + flac.string() + "'");
  });
  return format == "flac" ? flac : mp3;
}

void make_audio_file(const fs::path& path, const std::vector<TagValues>& tags) {
  fs::create_directories(path.parent_path());
  fs::copy_file(tone(lower_extension(path) == ".flac" ? "flac" : "mp3"), path, fs::copy_options::overwrite_existing);
  if (!tags.empty()) write_tags(path, tags);
}

void write_tags(const fs::path& path, const std::vector<TagValues>& tags) {
  if (lower_extension(path) == ".flac") {
    tag_flac(path, tags);
  } else {
    tag_mp3(path, tags);
  }
}

void set_mtime(const fs::path& path, long long seconds, long nanoseconds) {
  // Access and modification time get the same value. Nanoseconds count forward even before 1970:
  // -1 and 500000000 mean half a second before the epoch.
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace orvalin::fixture
