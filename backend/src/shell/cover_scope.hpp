#pragma once
// Which files the cover protocol may serve: only direct children of the covers folder, judged on
// canonical paths so that "..", symlinks and doubled slashes cannot reach anything else.
#include <string>
#include <string_view>

namespace orvalin {

enum class CoverAccess { Allowed, Refused, NotFound };

struct CoverDecision {
  CoverAccess access;
  std::string canonical_path;  // set when Allowed
};

// `requested` is the absolute path the page asked for; `covers_dir` the covers folder (it need
// not exist: then nothing is inside it).
CoverDecision check_cover_path(std::string_view covers_dir, std::string_view requested);

// The MIME type a cover is served with, from its file name.
std::string cover_mime(std::string_view path);

}  // namespace orvalin
