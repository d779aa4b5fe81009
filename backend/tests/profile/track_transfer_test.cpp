// The track transfer to the offline folder and download_track_offline, against the loopback fake
// music server.
#include "profile/track_transfer.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "dripping_head_server.hpp"
#include "eventually.hpp"
#include "fake_music_server.hpp"
#include "profile/offline_download.hpp"
#include "net/profile_session.hpp"
#include "session_settings.hpp"
#include "short_idle_limit.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

namespace fs = std::filesystem;
using testing::FakeMusicServer;
using testing::ScriptedReply;

ScriptedReply audio(std::string bytes) {
  ScriptedReply r = ScriptedReply::json(std::move(bytes));
  r.content_type = "audio/mpeg";
  return r;
}

// A set makes comparisons independent of directory order. The iterator throws when the folder is
// missing, so tests where it may not exist check that first.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Folds a result into one string, so success and failure can be compared with the same
// expectation.
std::string failure(const AppResult<void>& r) { return r ? "<ok>" : r.error().display(); }

// A whole reply as the bytes on the wire, for the heads an HTTP library never writes.
std::string raw_reply(const std::string& head_lines, const std::string& body) {
  // Each line in head_lines must bring its own CRLF; the blank line that ends the head is added
  // here.
  return "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\n" + head_lines + "Connection: close\r\n\r\n" + body;
}

// Frames the bytes as a single chunk followed by the zero chunk that ends the body. The size is in
// hex: 48900 bytes give "bf04".
std::string one_chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n0\r\n\r\n";
}

// gtest builds a new fixture for each test, so folder, server and counters never carry over. Tests
// that need a second run in the same folder make their own counters.
class TrackTransfer : public ::testing::Test {
 protected:
  AppResult<void> fetch(const std::string& id, const std::string& file, const TransferLimits& limits = {}) {
    return download_stream(server.base_url(), "tok", id, folder / file, counters, limits);
  }
  // For replies the fake server cannot script. The raw server lives for this one call and the
  // target is t.mp3, so callers empty the folder between cases.
  std::string fetch_raw(const std::string& reply) {
    testing::DrippingHeadServer raw({.raw_reply = reply});
    return failure(download_stream(raw.base_url(), "tok", "t", folder / "t.mp3", counters));
  }

  testing::TempDir dir;
  // Only a path: the fixture does not create the folder, the transfer does.
  fs::path folder = dir / "profile_audio";
  FakeMusicServer server;
  TransferCounters counters;  // a fresh process for each test
};

TEST_F(TrackTransfer, TheBodyLandsAtTheTargetThroughANumberedTemporary) {
  // The length is given because the text holds a NUL, which would end a plain C string after
  // "ID3".
  const std::string bytes("ID3\0\x01\x02 audio", 12);
  server.route("GET", "/api/library/stream/brano-01", audio(bytes));
  ASSERT_TRUE(fetch("brano-01", "brano-01.mp3"));
  EXPECT_EQ(testing::file_text(folder / "brano-01.mp3"), bytes);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"brano-01.mp3"});
  // The transfer made the folder itself, open to its owner only.
  EXPECT_EQ(testing::mode_of(folder) & 0777, 0700u);
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok");
  // The first transfer of a run that had its whole body drew 1; the next one draws 2.
  EXPECT_EQ(counters.part_file_sequence.load(), 2u);
  // The number takes the place of the extension, it is not added after it.
  EXPECT_EQ(part_file_path(folder / "ab_12.mp3", 1), folder / "ab_12.part1");
}

TEST_F(TrackTransfer, AnEntryAlreadyAtTheTargetIsDoneWithoutARequest) {
  // What lies at the target is not looked at: an empty file and even a folder count as done, and
  // no request is sent.
  testing::write_file(folder / "broken.mp3", "");
  fs::create_directories(folder / "a-folder.mp3");
  EXPECT_TRUE(fetch("broken", "broken.mp3"));
  EXPECT_TRUE(fetch("a-folder", "a-folder.mp3"));
  EXPECT_EQ(testing::file_text(folder / "broken.mp3"), "");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TrackTransfer, TheFirstTransferOfARunRemovesLeftoversBeforeItsRequest) {
  // A leftover is a regular file whose extension begins with ".part" in lower case: ab.part3,
  // cd.partial and x.part go. ".part1" is all stem and has no extension, ij.part7.mp3 has the
  // extension .mp3, and gh.par is one letter short.
  for (const char* name : {"ab.part3", "cd.partial", "x.part", "ef.PART1", "gh.par", ".part1", "keep.mp3", "ij.part7.mp3"}) {
    testing::write_file(folder / name, "left");
  }
  // A folder stays even though its name matches.
  fs::create_directories(folder / "dir.part2");
  // The clean-up has run by the time the server is asked: the folder is looked at while the
  // request is held.
  ScriptedReply held = audio("ID3 new");
  held.hold = true;
  server.route("GET", "/api/library/stream/n", held);
  std::thread first([&] { EXPECT_TRUE(fetch("n", "n.mp3")); });
  // Returns once the request has reached the server, so the listing that follows falls between the
  // clean-up and the reply.
  ASSERT_TRUE(server.wait_for_held(1));
  const auto while_asked = names_in(folder);
  server.release_held();
  first.join();
  const std::set<std::string> kept{"ef.PART1", "gh.par", ".part1", "keep.mp3", "ij.part7.mp3", "dir.part2"};
  EXPECT_EQ(while_asked, kept);

  // Once per run: a later transfer leaves what it finds.
  testing::write_file(folder / "later.part9", "left");
  server.route("GET", "/api/library/stream/m", audio("ID3 m"));
  ASSERT_TRUE(fetch("m", "m.mp3"));
  EXPECT_TRUE(fs::exists(folder / "later.part9"));
}

TEST_F(TrackTransfer, RefusalsAndBrokenBodiesLeaveNoFileAndDrawNoNumber) {
  // 1000 bytes are announced but the connection ends early, so this case fails in the body while
  // the others fail on their status.
  ScriptedReply cut = audio(std::string(1000, 'a'));
  cut.cut_after_head = true;
  struct Case {
    ScriptedReply reply;
    std::string text;  // a prefix when it ends in "("
  };
  for (const Case& c : std::vector<Case>{
           {ScriptedReply::status_only(402), "max_required"},
           {ScriptedReply::status_only(404), "impossibile scaricare il brano: 404 Not Found"},
           {ScriptedReply::json("oops", 500), "impossibile scaricare il brano: 500 Internal Server Error"},
           {ScriptedReply::status_only(599), "impossibile scaricare il brano: 599 <unknown status code>"},
           {cut, "download interrotto: request or response body error for url ("},
       }) {
    SCOPED_TRACE(c.text);
    server.route("GET", "/api/library/stream/t", c.reply);
    const std::string got = failure(fetch("t", "t.mp3"));
    if (c.text.ends_with("(")) EXPECT_TRUE(got.starts_with(c.text)) << got;
    else EXPECT_EQ(got, c.text);
    // names_in throws on a missing folder, so this also shows that the folder is made before the
    // reply is judged.
    EXPECT_TRUE(names_in(folder).empty());
  }
  // The sequence starts at 1 and moves only once a body is whole, so five failures leave it there.
  EXPECT_EQ(counters.part_file_sequence.load(), 1u);

  // An empty address, one that does not parse and one of another scheme all end as network errors.
  for (const std::string address : {"", "not an address", "ftp://127.0.0.1/"}) {
    SCOPED_TRACE(address);
    const std::string got = failure(download_stream(address, "tok", "t", folder / "t.mp3", counters));
    EXPECT_TRUE(got.starts_with("errore di rete: ")) << got;
  }
  // Five requests for the five replies above; the unusable addresses added none.
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(TrackTransfer, ABodyThatIsPlainlyNoTrackIsNotKeptAndIsAskedForAgain) {
  auto typed = [](std::string body, std::string type) {
    ScriptedReply r = ScriptedReply::json(std::move(body));
    r.content_type = std::move(type);
    return r;
  };
  // Builds a reply with a free choice of status and Content-Range; an empty range leaves the
  // header out.
  auto ranged = [](int status, std::string body, std::string range) {
    ScriptedReply r = audio(std::move(body));
    r.status = status;
    if (!range.empty()) r.headers.emplace_back("Content-Range", std::move(range));
    return r;
  };
  // Without an announced length, only the missing final chunk shows that the body is short.
  ScriptedReply chunked_cut = audio(std::string(1000, 'a'));
  chunked_cut.cut_after_head = true;
  chunked_cut.chunked = true;
  ScriptedReply cut = audio(std::string(1000, 'a'));
  cut.cut_after_head = true;
  // Nothing asks for an encoding, so nothing undoes one.
  ScriptedReply gzip = audio(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + std::string(43, 'z'));
  gzip.headers.emplace_back("Content-Encoding", "gzip");
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string text;  // a prefix
  };
  // "bytes 0-999/4811" says that 1000 of 4811 bytes were sent, so the body is refused even under
  // status 200. Literals such as "\x9b" "31m" are split because a hex escape takes every hex digit
  // after it and would swallow the 31.
  for (const Case& c : std::vector<Case>{
           {"HTML", typed("<html><body>Accedi alla rete Wi-Fi</body></html>", "text/html; charset=utf-8"),
            "errore di rete: response body of type text/html, not audio"},
           {"JSON", typed(R"({"error":"not found"})", "application/problem+json"), "errore di rete: response body of type"},
           {"text", typed("ok", "TEXT/plain"), "errore di rete: response body of type text/plain"},
           {"empty", audio(""), "errore di rete: empty response body"},
           {"a part", ranged(206, std::string(1000, 'p'), "bytes 0-999/4811"),
            "errore di rete: response status 206 Partial Content, not the whole track"},
           {"another 2xx", ranged(203, "ID3 whole", ""), "errore di rete: response status 203 Non-Authoritative"},
           {"a range short of its total", ranged(200, std::string(1000, 'p'), "bytes 0-999/4811"),
            "errore di rete: response body of 1000 bytes, not the whole track (Content-Range bytes 0-999/4811)"},
           {"a range of no total", ranged(200, "ID3 whole", "bytes 0-8/*"), "errore di rete: response body of 9 bytes"},
           // The server's header text is made UTF-8 before it enters the answer.
           {"a type that is not UTF-8", typed("<html>", "text/html\x9b" "31m\xff"),
            "errore di rete: response body of type text/html\xEF\xBF\xBD" "31m\xEF\xBF\xBD, not audio"},
           {"gzip", gzip, "errore di rete: response body in Content-Encoding gzip, not the track as it is"},
           {"short without a length", chunked_cut, "download interrotto: "},
           {"short with a length", cut, "download interrotto: "},
       }) {
    SCOPED_TRACE(c.what);
    server.route("GET", "/api/library/stream/t", c.reply);
    // The second attempt shows that the first left nothing at the target: a file there would count
    // as done and turn the failure into success.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const std::string got = failure(fetch("t", "t.mp3"));
      EXPECT_TRUE(got.starts_with(c.text)) << got;
      // The existence check comes first because listing a missing folder throws.
      EXPECT_TRUE(!fs::exists(folder) || names_in(folder).empty());
    }
  }
  // Twelve cases, two attempts each.
  EXPECT_EQ(server.requests().size(), 24u) << "each attempt asked the server again";
  EXPECT_EQ(counters.part_file_sequence.load(), 1u);

  // A whole body of an audio type (or of none named) is kept, as is one whose range is all of it.
  server.route("GET", "/api/library/stream/t", typed("ID3 whole", ""));
  EXPECT_EQ(failure(fetch("t", "t.mp3")), "<ok>");
  EXPECT_EQ(testing::file_text(folder / "t.mp3"), "ID3 whole");
  // Bytes 0 to 8 of 9 are the whole nine-byte body, so the range hides nothing.
  server.route("GET", "/api/library/stream/r", ranged(200, "ID3 whole", "bytes 0-8/9"));
  EXPECT_EQ(failure(fetch("r", "r.mp3")), "<ok>");
  EXPECT_EQ(testing::file_text(folder / "r.mp3"), "ID3 whole");
  ScriptedReply identity = audio("ID3 whole");
  // Identity means no encoding, and the capital letter shows that the value is compared without
  // regard to case.
  identity.headers.emplace_back("Content-Encoding", "Identity");
  server.route("GET", "/api/library/stream/i", identity);
  EXPECT_EQ(failure(fetch("i", "i.mp3")), "<ok>");
  EXPECT_EQ(testing::file_text(folder / "i.mp3"), "ID3 whole");
}

TEST_F(TrackTransfer, ABodyThatDoesNotBeginAsAnMp3OrFlacStreamIsNotKept) {
  // With no content type to go by, only the first bytes can decide.
  auto untyped = [](std::string body) {
    ScriptedReply r = ScriptedReply::json(std::move(body));
    r.content_type = "";
    return r;
  };
  const std::string refused = "errore di rete: response body that does not begin as MP3 or FLAC audio";
  // Sent without end: the transfer stops soon after it is plainly no track.
  ScriptedReply endless_zeros = audio(std::string(64 * 1024, '\0'));
  // The server never ends this body, so the test finishes only because the client gives up on it.
  endless_zeros.endless_body = true;
  struct Case {
    const char* what;
    ScriptedReply reply;
  };
  // After the sync bits, two bits of the second byte name the layer: in 0xF9 (1111 1001) they are
  // 00, which is no layer, while 0xFB (1111 1011) has 01 for layer III. A lone 0xFF has no second
  // byte to judge, and "fLa" is one byte short of its mark.
  for (const Case& c : std::vector<Case>{
           {"a portal's page", untyped("<!DOCTYPE html><title>Wi-Fi login</title>Accedi qui")},
           {"an error in JSON", untyped(R"({"error":"not found"})")},
           {"words", untyped("mp3 D")},
           {"zeros", untyped(std::string(4096, '\0'))},
           {"endless zeros", endless_zeros},
           {"a lone sync byte", untyped("\xFF")},
           {"sync bits of no layer", untyped("\xFF\xF9\x90\x64 frame")},
           {"a FLAC mark cut short", untyped("fLa")},
           {"a mark in another case", untyped("id3 tag")},
       }) {
    SCOPED_TRACE(c.what);
    server.route("GET", "/api/library/stream/t", c.reply);
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Compared in full, not as a prefix: whatever the wrong start, the text is the same and does
      // not quote the body.
      EXPECT_EQ(failure(fetch("t", "t.mp3")), refused);
      EXPECT_TRUE(!fs::exists(folder) || names_in(folder).empty());
    }
  }
  EXPECT_EQ(counters.part_file_sequence.load(), 1u);

  // The accepted starts: an ID3 tag, frame heads of layer III and layer II, and the full FLAC
  // mark.
  for (const std::string& start : std::vector<std::string>{
           "ID3\x04\x00 tag", "\xFF\xFB\x90\x64 MPEG-1 layer III", "\xFF\xF3\x48\xC4 MPEG-2 layer III",
           "\xFF\xFD layer II", std::string("fLaC\x00\x00\x00\x22", 8)}) {
    SCOPED_TRACE(start);
    // Each round uses the same target, and the file kept by the round before would be taken as
    // done without a request.
    fs::remove_all(folder);
    server.route("GET", "/api/library/stream/a", untyped(start));
    EXPECT_EQ(failure(fetch("a", "a.mp3")), "<ok>");
    EXPECT_EQ(testing::file_text(folder / "a.mp3"), start);
  }
}

TEST_F(TrackTransfer, ATransferCodingOrTwoLengthsAreNoTrackAndNoFileGrowsPastTheCap) {
  // "ID3" and 200,000 zeros, compressed to 234 bytes.
  const std::string gzip = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xed\xc1\x31\x01\x00\x00\x08\x03\x20\x3b\xad\x82\x8f\xfd\x0b\x99\x61\x3f\x70\x9b\x01", 31) +
                           std::string(193, '\0') + std::string("\x6a\x0f\xe0\x23\xd9\x27\x43\x0d\x03\x00", 10);
  // 3 + 48897 = 48900 bytes, the length announced in the cases below.
  const std::string track = "ID3" + std::string(48897, 't');
  struct Case {
    const char* what;
    std::string reply;
    std::string text;  // a prefix; "<ok>": kept as sent
  };
  // Chunked alone is only framing and is undone; any further coding is refused. Transfer-Encoding
  // on two lines reads as one list, joined by a comma. Two lengths are refused when they differ,
  // 48900 against 48890, whether on one line or two, but the same length twice is accepted.
  for (const Case& c : std::vector<Case>{
           {"gzip, then chunked", raw_reply("Transfer-Encoding: gzip, chunked\r\n", one_chunk(gzip)),
            "errore di rete: response body in Transfer-Encoding gzip, chunked, not the track as it is"},
           // Its body cut short: refused at its head, unread.
           {"on two lines", raw_reply("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", one_chunk(gzip).substr(0, 40)),
            "errore di rete: response body in Transfer-Encoding gzip, chunked, not the track as it is"},
           {"two lengths", raw_reply("Content-Length: 48900\r\nContent-Length: 48890\r\n", track), "download interrotto: "},
           {"two lengths on one line", raw_reply("Content-Length: 48900, 48890\r\n", track), "download interrotto: "},
           {"chunked", raw_reply("Transfer-Encoding: chunked\r\n", one_chunk(track)), "<ok>"},
           {"one length twice", raw_reply("Content-Length: 48900\r\nContent-Length: 48900\r\n", track), "<ok>"},
       }) {
    SCOPED_TRACE(c.what);
    // Without this, the t.mp3 of a kept case would make the next one succeed unasked.
    fs::remove_all(folder);
    const std::string got = fetch_raw(c.reply);
    EXPECT_TRUE(got.starts_with(c.text)) << got;
    if (c.text == "<ok>") {
      EXPECT_EQ(testing::file_text(folder / "t.mp3"), track);
    } else {
      EXPECT_TRUE(!fs::exists(folder) || names_in(folder).empty());
    }
  }

  // The cap holds whatever the framing: announced, chunked, or without end.
  fs::remove_all(folder);
  // The stall limit stays as usual and only the size cap is lowered, to 65536 bytes, so small
  // bodies can cross it.
  const TransferLimits capped{kStallLimit, 64 * 1024};
  const std::string cap_text = "errore di rete: response body larger than the track size cap of 65536 bytes";
  // The 32771 bytes scripted here are under the cap, so it takes the running count of what arrives
  // to stop this one.
  ScriptedReply endless = audio("ID3" + std::string(32 * 1024, 'e'));
  endless.endless_body = true;
  // 3 + 71680 = 71683 bytes, over the cap but with no length to announce it.
  ScriptedReply chunked = audio("ID3" + std::string(70 * 1024, 'c'));
  chunked.chunked = true;
  chunked.repeat = 1;
  for (const auto& [what, reply] : std::vector<std::pair<std::string, ScriptedReply>>{
           {"announced", audio("ID3" + std::string(70 * 1024, 'a'))}, {"chunked", chunked}, {"without end", endless}}) {
    SCOPED_TRACE(what);
    server.route("GET", "/api/library/stream/big", reply);
    EXPECT_EQ(failure(fetch("big", "big.mp3", capped)), cap_text);
    EXPECT_TRUE(names_in(folder).empty());
  }
  // Exactly 65536 bytes, and accepted: the cap is the largest size allowed, not the first one
  // refused.
  const std::string at_cap = "ID3" + std::string(64 * 1024 - 3, 'k');
  server.route("GET", "/api/library/stream/k", audio(at_cap));
  EXPECT_EQ(failure(fetch("k", "k.mp3", capped)), "<ok>");
  EXPECT_EQ(testing::file_text(folder / "k.mp3"), at_cap);
}

// Another instance on the same data folder: its first transfer cleans up leftovers, but a
// temporary someone is still writing stays, and both transfers end well.
TEST_F(TrackTransfer, TheCleanUpLeavesATemporaryThatAnotherTransferIsWriting) {
  const std::string bytes = "ID3" + std::string(512 * 1024, 'w');
  ScriptedReply slow = audio(bytes);
  slow.hold_after_half = true;
  server.route("GET", "/api/library/stream/slow", slow);
  server.route("GET", "/api/library/stream/quick", audio("ID3 quick"));
  // The clean-up runs once per counters object, so a second one plays the other process: its first
  // transfer cleans the folder again.
  TransferCounters other_process;
  std::string slow_result;
  // slow_result is written by this thread and read only after the join, so it needs no lock.
  std::thread writer([&] { slow_result = failure(download_stream(server.base_url(), "tok", "slow", folder / "slow.mp3", counters)); });
  ASSERT_TRUE(server.wait_for_held(1));
  // The server having sent half does not mean that the client has written it, so the test polls
  // until the temporary shows up.
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& name : names_in(folder)) {
      if (name.starts_with("slow.part")) return true;
    }
    return false;
  })) << "the slow transfer's first half is on the disk";
  // Written after the slow transfer has done its own clean-up, so only the quick one can remove
  // it.
  testing::write_file(folder / "left.part3", "an earlier run's");
  EXPECT_EQ(failure(download_stream(server.base_url(), "tok", "quick", folder / "quick.mp3", other_process)), "<ok>");
  // Taken before the release, while the slow temporary is still being written.
  const auto during = names_in(folder);
  server.release_held();
  writer.join();
  EXPECT_EQ(slow_result, "<ok>");
  EXPECT_EQ(during.count("left.part3"), 0u) << "a leftover no one holds is removed";
  EXPECT_EQ(during.size(), 2u) << "quick.mp3 and the slow transfer's temporary";
  EXPECT_EQ(testing::file_text(folder / "slow.mp3"), bytes);
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"quick.mp3", "slow.mp3"}));
}

TEST_F(TrackTransfer, TheBodyIsOnTheDiskWhileItArrivesAndAStalledOneLeavesNoFile) {
  const std::string first_bytes = "ID3" + std::string(64 * 1024, 's');
  ScriptedReply stuck = audio(first_bytes);
  stuck.stall_after_head = true;
  server.route("GET", "/api/library/stream/s", stuck);
  std::string got;
  // The stall limit of 1.5 seconds leaves time to look into the folder before the transfer gives
  // up.
  std::thread transfer([&] {
    got = failure(download_stream(server.base_url(), "tok", "s", folder / "s.mp3", counters,
                                  TransferLimits{std::chrono::milliseconds(1500)}));
  });
  // While the server is silent the bytes so far lie in a file without a number yet.
  std::set<std::string> while_stuck;
  // The result is not asserted here: an ASSERT that returned before the join would destroy a
  // running thread and end the process.
  testing::eventually(
      [&] {
        while_stuck.clear();
        // The error code forms keep a folder not yet made, or a file that vanishes between listing
        // and size check, from throwing.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) {
          // Only the full 65539 bytes count, so the test shows that all that arrived is on the
          // disk and not held in memory.
          if (e.is_regular_file(ec) && e.file_size(ec) == first_bytes.size()) while_stuck.insert(e.path().filename().string());
        }
        return !while_stuck.empty();
      },
      std::chrono::seconds(10));
  transfer.join();
  ASSERT_EQ(while_stuck.size(), 1u);
  const std::string name = *while_stuck.begin();
  // Until the body is whole the temporary carries six filler characters after ".part", as mkstemp
  // makes them, in place of a number.
  EXPECT_TRUE(name.starts_with("s.part") && name.size() == std::string("s.partXXXXXX").size()) << name;
  EXPECT_TRUE(got.starts_with("download interrotto: request or response body error for url (")) << got;
  EXPECT_TRUE(got.ends_with("operation timed out")) << got;
  EXPECT_TRUE(names_in(folder).empty());
  EXPECT_EQ(counters.part_file_sequence.load(), 1u);

  // The limit covers the whole exchange from the request on: a head that never comes is given
  // up as well, and one slower than nothing but within the limit is waited for.
  ScriptedReply hung = audio("ID3 never");
  hung.hold = true;
  server.route("GET", "/api/library/stream/hung", hung);
  got = failure(download_stream(server.base_url(), "tok", "hung", folder / "hung.mp3", counters,
                                TransferLimits{std::chrono::milliseconds(300)}));
  // With no head received the failure is one of sending the request, unlike the stalled body
  // above, which is an interrupted download.
  EXPECT_EQ(got, "errore di rete: error sending request for url (" + server.base_url() + "/api/library/stream/hung)");
  EXPECT_TRUE(names_in(folder).empty());
  ScriptedReply late = audio("ID3 whole");
  late.delay = std::chrono::milliseconds(100);
  server.route("GET", "/api/library/stream/late", late);
  EXPECT_TRUE(download_stream(server.base_url(), "tok", "late", folder / "late.mp3", counters,
                              TransferLimits{std::chrono::milliseconds(1500)}));
  EXPECT_EQ(testing::file_text(folder / "late.mp3"), "ID3 whole");
  // Of the three transfers only the late one had its whole body, so one number was drawn.
  EXPECT_EQ(counters.part_file_sequence.load(), 2u);
}

// A track that moves at about twice the client's floor of 1 KiB a window, one byte a millisecond,
// is a stalled link for a track: it ends at the first window of the track's own floor, leaves no
// file, and the next track comes at once.
TEST_F(TrackTransfer, ATrackThatTricklesJustAboveTheClientsFloorEndsAtItsOwnAndTheNextComes) {
  // Shortens the window for this test, so the floor is judged after two seconds.
  const testing::ShortSpeedFloorWindow window(std::chrono::seconds(2));
  // 8195 bytes at one a millisecond take over eight seconds. A two-second window sees about 2000
  // of them, more than the client's 1024, so only a higher floor for tracks can end this.
  ScriptedReply trickle = audio("ID3" + std::string(8 * 1024, 't'));
  trickle.drip = std::chrono::milliseconds(1);
  server.route("GET", "/api/library/stream/slow", trickle);
  server.route("GET", "/api/library/stream/next", audio("ID3 next"));
  const auto start = std::chrono::steady_clock::now();
  const std::string got = failure(fetch("slow", "slow.mp3"));
  // Well under the eight seconds of the full body, so the transfer was cut off and did not run
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << got;
  EXPECT_EQ(got, "errore di rete: request or response body error for url (" + server.base_url() +
                     "/api/library/stream/slow): transfer too slow");
  EXPECT_TRUE(names_in(folder).empty());
  ASSERT_TRUE(fetch("next", "next.mp3"));
  EXPECT_EQ(testing::file_text(folder / "next.mp3"), "ID3 next");
}

TEST_F(TrackTransfer, AnIdTravelsAsOneSegmentWhileItsFileCarriesTheSanitisedName) {
  server.route("GET", "/api/library/stream/a%2Fb%3Fc%20%C3%A8", audio("ID3 x"));
  // In the request the slash, question mark, space and each UTF-8 byte of the last letter are
  // percent-encoded, so the id cannot split the path or start a query. The file name is given by
  // the test: the transfer takes its target as it is.
  ASSERT_TRUE(fetch("a/b?c \u00E8", "a_b_c__.mp3"));
  EXPECT_EQ(server.requests().at(0).target, "/api/library/stream/a%2Fb%3Fc%20%C3%A8");
}

TEST_F(TrackTransfer, FailuresOnTheDiskAreIoAndLeaveNoTemporary) {
  // A plain file where the folder should be: making the folder fails, and that happens before any
  // request.
  testing::write_file(dir / "not-a-folder", "x");
  EXPECT_TRUE(failure(download_stream(server.base_url(), "tok", "t", dir / "not-a-folder" / "t.mp3", counters))
                  .starts_with("io error: "));
  EXPECT_TRUE(server.requests().empty());

  // A target that turns into a folder while the body is on its way: the rename fails.
  ScriptedReply held = audio("ID3 late");
  // The target is checked before the request, so the folder has to appear while the reply is held
  // to get past that check.
  held.hold = true;
  server.route("GET", "/api/library/stream/r", held);
  std::thread race([&] {
    if (server.wait_for_held(1)) fs::create_directories(folder / "r.mp3" / "inside");
    // Outside the condition, so that the held fetch is let go even if the wait fails.
    server.release_held();
  });
  const std::string got = failure(fetch("r", "r.mp3"));
  race.join();
  EXPECT_TRUE(got.starts_with("io error: ")) << got;
  // The body was complete by then, so a temporary existed; only the folder made by the other
  // thread is left.
  EXPECT_EQ(names_in(folder), std::set<std::string>{"r.mp3"});
}

TEST_F(TrackTransfer, TwoTransfersOfOneTrackBothSucceedAndLeaveOneCompleteFile) {
  const std::string bytes = "ID3" + std::string(256 * 1024, 'z');
  ScriptedReply slow = audio(bytes);
  // The delay keeps the first transfer from finishing before the others have looked for the
  // target. One that starts late may still find the file and succeed unasked, so requests are not
  // counted.
  slow.delay = std::chrono::milliseconds(100);
  server.route("GET", "/api/library/stream/same", slow);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(fetch("same", "same.mp3")); });
  for (auto& t : threads) t.join();
  // Neither mixed nor cut short, whichever transfer renamed last.
  EXPECT_EQ(testing::file_text(folder / "same.mp3"), bytes);
  EXPECT_EQ(names_in(folder), std::set<std::string>{"same.mp3"});
}

// Runs the command that takes server, token and folder from saved settings, where the tests above
// pass them by hand.
class OfflineDownloadCommand : public TrackTransfer {
 protected:
  // The vault is reached through a free function and outlives the fixture, so each test puts in a
  // key store of its own and TearDown takes it out again.
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override { token_vault().use(nullptr); }
  // Writes the settings that the command reads back through dirs; no token stands for a profile
  // that is not signed in.
  void store(const std::string& source, std::optional<std::string> token) {
    ASSERT_TRUE(save_settings(dir / "settings.json", testing::session_settings(source, server.base_url(), std::move(token))));
  }
  // The base class members come first, so dir exists by now. The command's own audio folder is
  // then the fixture's folder.
  FolderDataDirs dirs{dir.path()};
};

TEST_F(OfflineDownloadCommand, OnlyTheSignedInProfileDownloads) {
  server.route("GET", "/api/library/stream/a.b", audio("ID3 track a.b"));
  // "Profile" is refused as well: the source is compared with regard to case.
  for (const std::string source : {"", "device", "Profile"}) {
    store(source, "tok");
    EXPECT_EQ(failure(download_track_offline(dirs, "a.b", counters)), "il download offline serve solo in modalita' profilo");
  }
  store("profile", std::nullopt);
  EXPECT_EQ(failure(download_track_offline(dirs, "a.b", counters)), "non hai effettuato l'accesso al profilo");
  EXPECT_TRUE(server.requests().empty());
  // The refusals come before the disk is touched, so not even the folder is made.
  EXPECT_FALSE(fs::exists(folder));

  store("profile", "tok");
  ASSERT_TRUE(download_track_offline(dirs, "a.b", counters));
  // The dot of the id becomes an underscore in the file name, while the request keeps the id as it
  // is.
  EXPECT_EQ(testing::file_text(folder / "a_b.mp3"), "ID3 track a.b");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer " + (*profile_session(dirs))->token);
  // a_b shares the file of a.b: it is there, so nothing is asked.
  EXPECT_TRUE(download_track_offline(dirs, "a_b", counters));
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace orvalin
