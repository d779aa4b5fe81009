/*
 * Checks the path of a page file from the embedded table to the bytes the window receives. A key
 * is found by hashing and probing, the Brotli data is unpacked and checked against its recorded
 * size, and the result is served with its MIME type. Paths that match no key get the index page
 * instead of an error. The real assets are compared with the page folder on disk, while damaged
 * streams and crowded tables are built by hand.
 */
#include "shell/asset_collection.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "default_server.hpp"
#include "shell/embedded_hash.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;

using testing::file_text;
using testing::with_default_server;

// Extensions not listed here get the generic binary type, so a page file of a new kind needs its
// type added here as well as in the embedded table.
std::string expected_mime(const std::string& key) {
  const std::string ext = fs::path(key).extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

TEST(PageAssets, HoldEveryFileOfThePageFolderByteForByte) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(ORV_PAGE_DIR)) {
    // Keys are the path below the page folder with a leading slash and forward slashes on every
    // platform, so a file css/a.css would be "/css/a.css".
    if (entry.is_regular_file()) on_disk.insert("/" + fs::relative(entry.path(), ORV_PAGE_DIR).generic_string());
  }
  std::set<std::string> embedded;
  for (auto key : page_assets().keys()) embedded.insert(std::string(key));
  // Equal sets catch both a file missing from the build and a stale one left in it. The loop below
  // relies on this when it looks up each disk key.
  ASSERT_EQ(embedded, on_disk);
  ASSERT_TRUE(embedded.count("/index.html"));

  for (const auto& key : on_disk) {
    const EmbeddedFile* file = page_assets().find(key);
    ASSERT_NE(file, nullptr) << key;
    EXPECT_EQ(file->mime, expected_mime(key)) << key;
    std::string original = file_text(fs::path(ORV_PAGE_DIR) / key.substr(1));
    // app.js carries the build's default server (default_server_test.cpp checks that line).
    if (key == "/app.js") original = with_default_server(original);
    if (key == "/settings.js") original = testing::with_download_site(original);
    EXPECT_EQ(file->size, original.size()) << key;
    EXPECT_EQ(decompress(*file), original) << key;

    const ServedAsset served = serve_page_asset(page_assets(), key);
    EXPECT_EQ(served.bytes, original) << key;
    EXPECT_EQ(served.mime, expected_mime(key)) << key;
  }
}

TEST(PageAssets, RootAndUnknownPathsGetThePage) {
  const std::string page = file_text(fs::path(ORV_PAGE_DIR) / "index.html");
  // Matching is exact: case, a trailing slash, a missing leading slash, dot segments and percent
  // escapes are not normalised, so these paths fall back to the page.
  for (const char* path : {"/", "", "/nope.js", "/index.htm", "/INDEX.HTML", "/index.html/", "index.html",
                           "/sub/../index.html", "/?view=home", "/app.js.map", "/%2Findex.html"}) {
    const ServedAsset served = serve_page_asset(page_assets(), path);
    EXPECT_EQ(served.mime, "text/html") << path;
    EXPECT_EQ(served.bytes, page) << path;
  }
}

TEST(PageAssets, QueryAndFragmentDoNotChangeTheAsset) {
  const std::string style = file_text(fs::path(ORV_PAGE_DIR) / "style.css");
  for (const char* path : {"/style.css?v=2", "/style.css#top", "/style.css?"}) {
    const ServedAsset served = serve_page_asset(page_assets(), path);
    EXPECT_EQ(served.mime, "text/css") << path;
    EXPECT_EQ(served.bytes, style) << path;
  }
}

TEST(PageAssets, EachRequestGetsABufferOfItsOwn) {
  ServedAsset first = serve_page_asset(page_assets(), "/index.html");
  // Overwriting the first answer would spoil the second if both shared one buffer.
  first.bytes.assign(first.bytes.size(), 'x');
  EXPECT_EQ(serve_page_asset(page_assets(), "/index.html").bytes, file_text(fs::path(ORV_PAGE_DIR) / "index.html"));
}

TEST(WindowIcon, IsA32By32RgbaPng) {
  const std::string png = window_icon_png();
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4), so
  // the fixed offsets read below lie inside the string.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // PNG stores numbers with the highest byte first. Each char goes through unsigned char, since a
  // negative one would fill the upper bits when widened.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned>(static_cast<unsigned char>(png[at])) << 24) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 1])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(png[at + 2])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(png[at + 3]));
  };
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(16), 32u);
  EXPECT_EQ(be32(20), 32u);
  EXPECT_EQ(static_cast<int>(png[24]), 8);  // bits per channel
  EXPECT_EQ(static_cast<int>(png[25]), 6);  // RGBA
}

std::string brotli(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // The encoder has replaced size with the length it wrote; the unused tail must go, or it would
  // count as part of the stream.
  out.resize(size);
  return out;
}

TEST(Decompress, RefusesDamagedOrMislabelledStreams) {
  const std::string text = "hello hello hello hello";
  const std::string packed = brotli(text);
  const std::string empty_packed = brotli("");
  // The EmbeddedFile only points into data, so the string must outlive the call. The temporaries
  // passed below last until the end of their full expression, which is long enough.
  auto file = [](const std::string& data, std::size_t size) {
    return EmbeddedFile{"/x", "text/plain", reinterpret_cast<const unsigned char*>(data.data()), data.size(), size};
  };
  EXPECT_EQ(decompress(file(packed, text.size())), text);
  // An empty file is a valid result, an empty string, and differs from the nullopt of a refusal.
  EXPECT_EQ(decompress(file(empty_packed, 0)), std::string());
  EXPECT_EQ(decompress(file(packed.substr(0, packed.size() / 2), text.size())), std::nullopt);
  // The recorded size must match exactly: one more, one less and zero are refused although the
  // stream itself is intact.
  EXPECT_EQ(decompress(file(packed, text.size() + 1)), std::nullopt);
  EXPECT_EQ(decompress(file(packed, text.size() - 1)), std::nullopt);
  EXPECT_EQ(decompress(file(packed, 0)), std::nullopt);
  EXPECT_EQ(decompress(file("not brotli at all", 10)), std::nullopt);
}

TEST(EmbeddedCollection, FindsByProbingAndStopsAtAnEmptySlot) {
  // Two keys with the same home slot: the second sits one slot further.
  const std::size_t home = embedded_hash("/a") & 7;
  std::string twin;
  // One key in eight should land on the wanted slot, so the search ends after a few tries.
  for (int i = 0; twin.empty(); ++i) {
    const std::string k = "/k" + std::to_string(i);
    if ((embedded_hash(k) & 7) == home) twin = k;
  }
  const EmbeddedFile files[] = {{"/a", "text/plain", nullptr, 0, 0}, {twin.c_str(), "text/plain", nullptr, 0, 0}};
  // A slot holds the file's index plus one, which leaves 0 to mean empty.
  unsigned short slots[8] = {};
  slots[home] = 1;
  // The mask wraps the probe: if the home slot is 7, the twin sits in slot 0.
  slots[(home + 1) & 7] = 2;
  const EmbeddedCollection collection{files, 2, slots, 8};
  EXPECT_EQ(collection.find("/a"), &files[0]);
  EXPECT_EQ(collection.find(twin), &files[1]);
  EXPECT_EQ(collection.find("/c"), nullptr);
  EXPECT_EQ(collection.find(""), nullptr);

  unsigned short full[2] = {1, 2};
  const EmbeddedCollection crowded{files, 2, full, 2};
  EXPECT_EQ(crowded.find("/zzz"), nullptr);  // no empty slot: the probe still ends
  // With no slots there is nothing to probe, and the lookup must end without reading the null
  // table.
  const EmbeddedCollection none{files, 0, nullptr, 0};
  EXPECT_EQ(none.find("/a"), nullptr);
}

}  // namespace
}  // namespace orvalin
