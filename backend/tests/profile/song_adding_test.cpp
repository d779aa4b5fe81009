// The server-side search and the uploads against the loopback fake, on a temporary data folder;
// the file dialogs answered by a scripted stand-in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <future>
#include <thread>

#include "core/settings_store.hpp"
#include "core/token_vault.hpp"
#include "core_fakes.hpp"
#include "dripping_head_server.hpp"
#include "fake_music_server.hpp"
#include "loopback_listener.hpp"
#include "model/json/json.hpp"
#include "profile/server_search.hpp"
#include "profile/uploads.hpp"
#include "session_settings.hpp"
#include "short_idle_limit.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMusicServer;
using testing::ScriptedReply;

// Answers each dialog with the next scripted choice (none: cancelled) and counts the openings.
class ScriptedDialogs final : public Dialogs {
 public:
  // A test pushes its choices before the call that opens the dialog; each opening uses up one
  // entry. An entry of nullopt and an empty queue both read as cancelled, while an entry holding
  // an empty list is a choice of no files.
  std::deque<std::optional<std::vector<ChosenPath>>> choices;
  int opened = 0;
  // One entry per opening, written as name/first extension, such as "Audio MP3/mp3".
  std::vector<std::string> filters;

  std::optional<ChosenPath> pick_folder() override { return std::nullopt; }
  // Goes through pick_files, so one opening is counted and one scripted choice is used up
  // whichever dialog the code under test asks for. Of several scripted paths the first is given.
  std::optional<ChosenPath> pick_file(const FileFilter& filter) override {
    auto many = pick_files(filter);
    if (!many || many->empty()) return std::nullopt;
    return many->front();
  }
  std::optional<std::vector<ChosenPath>> pick_files(const FileFilter& filter) override {
    ++opened;
    // at(0) throws on a filter without extensions, so such a filter fails the test instead of
    // reading past the end.
    filters.push_back(filter.name + "/" + filter.extensions.at(0));
    if (choices.empty()) return std::nullopt;
    // The choice is moved out before pop_front destroys the element it came from.
    auto next = std::move(choices.front());
    choices.pop_front();
    return next;
  }
};

// Takes one request on 127.0.0.1 and keeps it exactly as it came over the wire (the fake music
// server decodes header values), then answers 200 {}.
class WireRecorder {
 public:
  // The socket is already listening and the port known before the thread starts, so base_url() can
  // be used as soon as the constructor returns, and serve() reads a listener_ that is already set.
  WireRecorder() {
    const testing::LoopbackListener listening = testing::listen_on_loopback(1, "the wire recorder");
    listener_ = listening.fd;
    port_ = listening.port;
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes an accept still waiting when no request came, so that join can return. The
  // descriptor is closed after the join, because the thread may still be using it until then.
  ~WireRecorder() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Head and body as received; read after the call has been answered.
  std::string head, body;

 private:
  // Reads until the announced body is complete, stores head and body, and only then replies. A
  // caller that has its answer therefore finds both strings filled in. One connection is served,
  // then the thread ends.
  void serve() {
    const int c = ::accept(listener_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[65536];
    // npos means that the end of the head has not been seen yet; afterwards this is the full size
    // of the request in bytes, head included.
    std::size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      // Searched in everything received so far, since the blank line may be split between two
      // reads.
      const std::size_t end = in.find("\r\n\r\n");
      if (want == std::string::npos && end != std::string::npos) {
        std::string lower = in.substr(0, end);
        // Only a copy is lowered, for the lookup, so head keeps the case of the names as they were
        // sent. The unsigned char cast is needed because tolower is undefined for negative values.
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t at = lower.find("\r\ncontent-length: ");
        // 18 is the length of the searched text, CRLF and the space included. With the blank line
        // at offset 120 and a length of 65536, want is 120 + 4 + 65536 = 65660. Without the header
        // the request ends with its head.
        want = end + 4 + (at == std::string::npos ? 0 : std::stoul(lower.substr(at + 18)));
      }
    }
    const std::size_t end = in.find("\r\n\r\n");
    // The two extra bytes keep the CRLF of the last header, so a search for "\r\nname: value\r\n"
    // finds a header in last place too.
    head = in.substr(0, end + 2);
    body = end == std::string::npos ? "" : in.substr(end + 4);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
    // The result is taken only to satisfy the compiler: a reply that could not be written shows up
    // as a failed call in the test.
    [[maybe_unused]] ssize_t w = ::write(c, reply.data(), reply.size());
    ::close(c);
  }
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Turns a result into one string, so a table can hold values and errors in the same column. The
// "error: " prefix keeps an error apart from a JSON reply with the same words.
std::string answer(const AppResult<json::Value>& r) {
  return r ? json::write_compact(*r) : "error: " + r.error().display();
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // bytes are on disk before an upload reads them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets its own server, folder and dialogs, and starts signed in to the fake server with
// the token "tok".
class SongAdding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The memory key store has to be in place before sign() saves settings that carry a token.
    token_vault().use(std::make_shared<testing::MemoryKeyStore>());
    sign("profile", "tok");
  }
  void TearDown() override { token_vault().use(nullptr); }

  // Rewrites settings.json, so a test can change source or token halfway through and the next call
  // sees it. ASSERT_TRUE leaves only this helper when the save fails; the calling test goes on.
  void sign(const std::string& source, std::optional<std::string> token) {
    ASSERT_TRUE(save_settings(dir.path() / "settings.json", testing::session_settings(source, server.base_url(), std::move(token))));
  }
  // A file picked through the several-files dialog, so that upload_track_path takes it.
  std::string picked(const std::filesystem::path& path) {
    dialogs.choices.push_back(std::vector<ChosenPath>{ChosenPath(path)});
    // Uses up the choice pushed just above, provided the queue was empty before; a leftover choice
    // would be answered first.
    const std::vector<std::string> got = pick_audio_files(&dialogs);
    EXPECT_EQ(got.size(), 1u);
    // EXPECT_EQ does not stop the function, so the empty list has to be handled before indexing.
    return got.empty() ? "" : got[0];
  }
  // Picks the file first and uploads the text that the picker returned, which is what the page
  // would hand back. Each call opens one dialog.
  std::string upload(const std::filesystem::path& path, const UploadLimits& limits = {}) {
    return answer(upload_track_path(dirs, picked(path), limits));
  }

  FakeMusicServer server;
  testing::TempDir dir;
  // Built from dir.path(), so it must stay declared after dir: members are initialised in order of
  // declaration.
  FolderDataDirs dirs{dir.path()};
  ScriptedDialogs dialogs;
};

TEST_F(SongAdding, SearchRepliesByStatusAndBody) {
  struct Case {
    ScriptedReply reply;
    std::string expected;
  };
  auto html = [](int status) {
    ScriptedReply r = ScriptedReply::json("<html>oops</html>", status);
    r.content_type = "text/html";
    return r;
  };
  // On success a JSON body passes through unchanged, and anything else becomes a fixed object, not
  // an error. On failure messaggio is looked at first, then error; JSON without a usable text
  // gives "ricerca non riuscita", and a body that is not JSON gives "risposta del server non
  // valida".
  const std::vector<Case> cases = {
      {ScriptedReply::json(R"({"ok":true,"messaggio":"Aggiunto","saltato":false})"), R"({"ok":true,"messaggio":"Aggiunto","saltato":false})"},
      {html(200), R"({"messaggio":"risposta del server non valida"})"},
      {ScriptedReply::json("", 204), R"({"messaggio":"risposta del server non valida"})"},
      // A messaggio that is not a string is not passed over for error.
      {ScriptedReply::json(R"({"messaggio":5,"error":"x"})", 500), "error: ricerca non riuscita"},
      {ScriptedReply::json(R"({"error":"x"})", 500), "error: x"},
      {ScriptedReply::json(R"({"error":null})", 500), "error: ricerca non riuscita"},
      {ScriptedReply::json(R"(["x"])", 500), "error: ricerca non riuscita"},
      // 402 is the server's own words here, never the reserved-access refusal.
      {ScriptedReply::json(R"({"messaggio":"MAX"})", 402), "error: MAX"},
      {html(500), "error: risposta del server non valida"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    // Routing the same method and path again replaces the previous reply, so one server does for
    // the whole table.
    server.route("POST", "/api/library/fetch", c.reply);
    EXPECT_EQ(answer(fetch_track(dirs, "Sere d'estate")), c.expected);
  }
}

TEST_F(SongAdding, SearchSendsTheQueryAsTypedWithTheToken) {
  server.route("POST", "/api/library/fetch", ScriptedReply::json("{}"));
  ASSERT_EQ(answer(fetch_track(dirs, " Città \"blu\" ")), "{}");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  // The outer spaces survive, the quotes are escaped for JSON and the accented letter goes out as
  // plain UTF-8.
  EXPECT_EQ(log[0].body, R"({"query":" Città \"blu\" "})");
  EXPECT_EQ(log[0].header("content-type"), "application/json");
  EXPECT_EQ(log[0].header("authorization"), "Bearer tok");
}

TEST_F(SongAdding, SearchWithoutAnAccountSendsNothing) {
  // A token with the wrong source, the right source without a token, and an empty source all get
  // the same refusal; uploads word the first two differently.
  for (const auto& [source, token] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"device", "tok"}, {"profile", std::nullopt}, {"", std::nullopt}}) {
    sign(source, token);
    EXPECT_EQ(answer(fetch_track(dirs, "abc")), "error: serve l'accesso all'account");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SongAdding, SearchTimeLimitBeforeTheHeadAndDuringTheBody) {
  ScriptedReply slow = ScriptedReply::json(R"({"ok":true})");
  slow.delay = 3s;
  server.route("POST", "/api/library/fetch", slow);
  // The server holds its reply for 3 s against a limit of 300 ms, so no head has come when time
  // runs out and the call fails as a network error. Only the prefix is compared, as the rest is
  // the transport's wording.
  const std::string before_head = answer(fetch_track(dirs, "abc", 300ms));
  EXPECT_TRUE(before_head.starts_with("error: errore di rete: ")) << before_head;

  ScriptedReply stalled = ScriptedReply::json(R"({"ok":tr)");
  // Here the head arrives in time and the body stops halfway through the JSON. The status is known
  // by then, so running out of time counts as an invalid body: a value under 200, an error under
  // 500.
  stalled.stall_after_head = true;
  server.route("POST", "/api/library/fetch", stalled);
  EXPECT_EQ(answer(fetch_track(dirs, "abc", 300ms)), R"({"messaggio":"risposta del server non valida"})");
  stalled.status = 500;
  server.route("POST", "/api/library/fetch", stalled);
  EXPECT_EQ(answer(fetch_track(dirs, "abc", 300ms)), "error: risposta del server non valida");
}

// "è" repeated: two bytes a character, so a cut in bytes would show.
std::string accented(std::size_t characters) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += "\u00E8";
  return text;
}

TEST_F(SongAdding, ServerTextsThePageShowsAreCutAtAThousandCharacters) {
  const auto file = dir / "brano.mp3";
  write_bytes(file, "ID3 bytes");
  const std::string cut = accented(1000);
  struct Case {
    std::size_t characters;
    std::string expected;
  };
  // The limit itself, one past it, far past it and one below it. A cut at 1000 bytes would leave
  // 500 of these characters, and a cut at an odd byte would split one.
  for (const Case& c : std::vector<Case>{{1000, cut}, {1001, cut}, {300000, cut}, {999, accented(999)}}) {
    SCOPED_TRACE(c.characters);
    const std::string text = accented(c.characters);
    server.route("POST", "/api/library/fetch", ScriptedReply::json(R"({"ok":true,"messaggio":")" + text + "\"}"));
    EXPECT_EQ(answer(fetch_track(dirs, "abc")), R"({"ok":true,"messaggio":")" + c.expected + "\"}");
    server.route("POST", "/api/library/fetch", ScriptedReply::json(R"({"messaggio":")" + text + "\"}", 500));
    EXPECT_EQ(answer(fetch_track(dirs, "abc")), "error: " + c.expected);
    server.route("POST", "/api/library/fetch", ScriptedReply::json(R"({"error":")" + text + "\"}", 422));
    EXPECT_EQ(answer(fetch_track(dirs, "abc")), "error: " + c.expected);
    // Uploads pass on the server's error text under the same cut as the search does.
    server.route("POST", "/api/library/upload", ScriptedReply::json(R"({"error":")" + text + "\"}", 415));
    EXPECT_EQ(upload(file), "error: " + c.expected);
  }
}

TEST(PercentEncode, KeepsOnlyLettersDigitsAndThreeMarks) {
  // Works byte by byte with upper-case hex: "à" is C3 A0 in UTF-8 and becomes %C3%A0. The marks
  // kept are "-", "_" and ".", so "~" is encoded as well. The length given to std::string is
  // needed because the literal begins with a zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Città blu.mp3", "Citt%C3%A0%20blu.mp3"},
      {"a-b_c.mp3", "a-b_c.mp3"},
      {"~", "%7E"},
      {"\xF0\x9F\x8E\xB5", "%F0%9F%8E%B5"},
      {"50% off/+&=?#.mp3", "50%25%20off%2F%2B%26%3D%3F%23.mp3"},
      {std::string("\0\xFF", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST_F(SongAdding, UploadRepliesByStatus) {
  const auto file = dir / "brano.mp3";
  write_bytes(file, "ID3 bytes");
  struct Case {
    ScriptedReply reply;
    std::string expected;
  };
  ScriptedReply refused = ScriptedReply::json(R"({"error":"never read")", 402);
  refused.stall_after_head = true;  // reading this body would never end
  // A success status with a body that is not JSON is an error for an upload, whereas the search
  // turns it into a value.
  ScriptedReply html = ScriptedReply::json("<p>ok</p>", 201);
  html.content_type = "text/html";
  ScriptedReply plain = ScriptedReply::json("boom", 500);
  plain.content_type = "text/plain";
  // A 402 is answered from the status alone. For other refusals a string in error is used as it
  // stands, even an empty one; a number there, or a body that is not JSON, falls back to the
  // status code and its reason.
  const std::vector<Case> cases = {
      {ScriptedReply::json(R"({"track":{"id":"u1"}})"), R"({"track":{"id":"u1"}})"},
      {ScriptedReply::json(R"({"duplicate":true})", 200), R"({"duplicate":true})"},
      {refused, "error: max_required"},
      {ScriptedReply::json(R"({"error":""})", 400), "error: "},
      {ScriptedReply::json(R"({"error":"formato non valido"})", 415), "error: formato non valido"},
      {ScriptedReply::json(R"({"error":5})", 500), "error: errore server: 500 Internal Server Error"},
      {plain, "error: errore server: 500 Internal Server Error"},
      {html, "error: risposta del server non valida: error decoding response body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
    server.route("POST", "/api/library/upload", c.reply);
    EXPECT_EQ(upload(file), c.expected);
  }
}

TEST_F(SongAdding, UploadSendsTheFileAsItIsWithItsEncodedName) {
  std::string bytes;
  // Since 7 is odd, each run of 256 bytes holds every byte value once, and i / 256 shifts the next
  // run by one: byte 0 is 0, byte 1 is 7, byte 256 is 1. Zero bytes, line ends and high bytes are
  // all covered, and a block lost or moved would show.
  for (int i = 0; i < 256 * 256; ++i) bytes += static_cast<char>(i * 7 + i / 256);
  const auto file = dir / "Città blu.mp3";
  write_bytes(file, bytes);
  WireRecorder wire;
  Settings s;
  s.active_source = "profile";
  // The recorder takes the place of the fixture's server for this test; it answers a single
  // request.
  s.server_url = wire.base_url();
  s.auth_token = "tok";
  ASSERT_TRUE(save_settings(dir.path() / "settings.json", s));

  // ASSERT, because head and body are complete only once the upload has been answered.
  ASSERT_EQ(upload(file), "{}");
  EXPECT_TRUE(wire.head.starts_with("POST /api/library/upload HTTP/1.1\r\n")) << wire.head;
  // The searches are case-sensitive and match the header names exactly as the client writes them,
  // so a change of case alone fails here.
  EXPECT_NE(wire.head.find("\r\nx-filename: Citt%C3%A0%20blu.mp3\r\n"), std::string::npos) << wire.head;
  EXPECT_NE(wire.head.find("\r\ncontent-type: application/octet-stream\r\n"), std::string::npos) << wire.head;
  EXPECT_NE(wire.head.find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos) << wire.head;
  // 256 * 256 bytes, announced as a plain length and sent without any form wrapping.
  EXPECT_NE(wire.head.find("\r\nContent-Length: 65536\r\n"), std::string::npos) << wire.head;
  EXPECT_EQ(wire.head.find("multipart"), std::string::npos);
  EXPECT_EQ(wire.body.size(), bytes.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 64 KiB of binary data twice; the
  // size check before it gives the readable hint.
  EXPECT_TRUE(wire.body == bytes);
}

TEST_F(SongAdding, SourceAndTokenChecksComeBeforeAnyFileOrDialog) {
  // The file does not exist, so any look at the path before the account checks would change the
  // expected error.
  const std::string missing = (dir / "non-esiste.mp3").string();
  struct Case {
    std::string source;
    std::optional<std::string> token;
    std::string expected;
  };
  // The source is compared with its case, so "Profile" counts as not being in profile mode, even
  // with a token present.
  const std::vector<Case> cases = {
      {"device", "tok", "error: aggiungere canzoni richiede la modalita' profilo (server)"},
      {"Profile", "tok", "error: aggiungere canzoni richiede la modalita' profilo (server)"},
      {"profile", std::nullopt, "error: non hai effettuato l'accesso al profilo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    sign(c.source, c.token);
    EXPECT_EQ(answer(upload_track_path(dirs, missing)), c.expected);
    EXPECT_EQ(answer(upload_track(dirs, &dialogs)), c.expected);
  }
  EXPECT_EQ(dialogs.opened, 0);
  EXPECT_TRUE(server.requests().empty());
  // The several-files dialog asks nothing of the source.
  EXPECT_TRUE(pick_audio_files(&dialogs).empty());
  // The settings are still those of the last case, without a token, and the dialog opens all the
  // same. The count of 1 also confirms that the loop opened none.
  EXPECT_EQ(dialogs.opened, 1);
  EXPECT_EQ(dialogs.filters, std::vector<std::string>{"Audio MP3/mp3"});
}

TEST_F(SongAdding, OnlyPickedRegularFilesAreSent) {
  server.route("POST", "/api/library/upload", ScriptedReply::json("{}"));
  const auto never_picked = dir / "altro.mp3";
  write_bytes(never_picked, "secret");
  // The file exists and could be read; it is refused only because no dialog has returned its path.
  EXPECT_EQ(answer(upload_track_path(dirs, never_picked.string())), std::string("error: ") + kUploadNotPicked);

  const auto later_a_folder = dir / "poi-cartella.mp3";
  write_bytes(later_a_folder, "x");
  // Having been picked is not enough: the kind of file is checked again at upload time, after the
  // path has been turned into a folder.
  const std::string text = picked(later_a_folder);
  std::filesystem::remove(later_a_folder);
  std::filesystem::create_directory(later_a_folder);
  EXPECT_EQ(answer(upload_track_path(dirs, text)), std::string("error: ") + kUploadNotAFile);

  const auto fifo = dir / "coda.mp3";
  // A plain open for reading on a FIFO waits until a writer appears, so the kind must be known
  // before such an open or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(upload(fifo), std::string("error: ") + kUploadNotAFile);

  // A picked file that went away since fails as a file that cannot be read.
  const auto gone = dir / "sparito.mp3";
  write_bytes(gone, "x");
  const std::string gone_text = picked(gone);
  std::filesystem::remove(gone);
  EXPECT_EQ(answer(upload_track_path(dirs, gone_text)), "error: io error: No such file or directory (os error 2)");
  // All four refusals happen before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SongAdding, PickerAnswersTextsAndKeepsTheRealPathBehindThem) {
  server.route("POST", "/api/library/upload", ScriptedReply::json("{}"));
  const std::filesystem::path odd = dir / std::string("vecchio-\xE8.mp3");  // Latin-1, not UTF-8
  write_bytes(odd, "latin bytes");
  // The second entry carries an error instead of a path. The several-files dialog leaves it out of
  // its answer, while upload_track reports it.
  dialogs.choices.push_back(std::vector<ChosenPath>{ChosenPath(odd), ChosenPath(unexpected(std::string("remote")))});
  const std::vector<std::string> got = pick_audio_files(&dialogs);
  // The byte that is not valid UTF-8 comes back as the replacement character, EF BF BD.
  ASSERT_EQ(got, std::vector<std::string>{(dir / "vecchio-\xEF\xBF\xBD.mp3").string()});
  // No file on disk has the returned name, so this succeeds only if the picker remembered the real
  // path for that text.
  EXPECT_EQ(answer(upload_track_path(dirs, got[0])), "{}");
  const auto log = server.requests();
  ASSERT_EQ(log.size(), 1u);
  // A name that is not valid UTF-8 is replaced by a fixed one in the header; the contents are
  // untouched.
  EXPECT_EQ(log[0].header("x-filename"), "upload.mp3");
  EXPECT_EQ(log[0].body, "latin bytes");
}

TEST_F(SongAdding, SingleFileDialog) {
  server.route("POST", "/api/library/upload", ScriptedReply::json(R"({"track":{"id":"t"}})"));
  // The script is empty, so the dialog counts as cancelled. That is a normal value and not an
  // error, and having no dialogs at all gives the same.
  EXPECT_EQ(answer(upload_track(dirs, &dialogs)), R"({"cancelled":true})");
  EXPECT_EQ(answer(upload_track(dirs, nullptr)), R"({"cancelled":true})");
  dialogs.choices.push_back(std::vector<ChosenPath>{ChosenPath(unexpected(std::string("non è un file locale")))});
  EXPECT_EQ(answer(upload_track(dirs, &dialogs)), "error: non è un file locale");
  const auto file = dir / "uno.mp3";
  write_bytes(file, "one");
  dialogs.choices.push_back(std::vector<ChosenPath>{ChosenPath(file)});
  EXPECT_EQ(answer(upload_track(dirs, &dialogs)), R"({"track":{"id":"t"}})");
  // The two cancelled calls and the failed choice sent nothing; only the last call reached the
  // server.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-filename"), "uno.mp3");
}

TEST_F(SongAdding, SizeAndIdleLimits) {
  const auto file = dir / "lungo.mp3";
  write_bytes(file, "0123456789A");
  // 11 bytes against a limit of 10. The message gives the limit in whole megabytes, hence 0 MB for
  // such a small one.
  EXPECT_EQ(upload(file, UploadLimits{10, kUploadIdleLimit}),
            "error: il file supera il limite di 0 MB per il caricamento");
  EXPECT_TRUE(server.requests().empty());

  ScriptedReply silent = ScriptedReply::json("{}");
  silent.delay = 10s;
  server.route("POST", "/api/library/upload", silent);
  const auto start = std::chrono::steady_clock::now();
  const std::string r = upload(file, UploadLimits{kUploadSizeLimit, 300ms});
  // The server would answer after 10 s, so ending within 5 s shows that the 300 ms limit ended the
  // call, with ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the idle limit gave up";
  EXPECT_TRUE(r.starts_with("error: errore di rete: ")) << r;
}

// A server that stores the file for 70 s before it answers, with the client's head limit of a
// minute at a hundredth: the upload has a wait of its own, and the stored file is the answer.
TEST_F(SongAdding, AServerThatStoresTheFileBeforeItAnswersIsWaitedFor) {
  // In force until the end of the test. The reply is due after 700 ms, past this limit, so the
  // upload would fail if it waited for the head under the ordinary rule.
  const testing::ShortHeadLimit head_limit(600ms);
  const auto file = dir / "brano.mp3";
  write_bytes(file, std::string(64 * 1024, 'm'));
  sign("profile", "tok");
  ScriptedReply stored = ScriptedReply::json(R"({"track":{"id":"u1"}})");
  stored.delay = 700ms;
  server.route("POST", "/api/library/upload", stored);
  EXPECT_EQ(upload(file), R"({"track":{"id":"u1"}})");
}

// From the end of the sending on, the reply is under the rules of any call: its head within the
// head limit, its body above the speed floor, a refusal's body bounded by both.
TEST_F(SongAdding, AnUploadsReplyThatTricklesAfterTheBodyIsEnded) {
  const testing::ShortSpeedFloorWindow window(400ms);
  const testing::ShortHeadLimit head_limit(400ms);
  const auto file = dir / "brano.mp3";
  write_bytes(file, std::string(64 * 1024, 'm'));
  // The whole of each announced, one byte every 50 ms.
  ScriptedReply accepted = ScriptedReply::json(R"({"track":{"id":"u1"}})" + std::string(1000, ' '));
  accepted.drip = 50ms;
  // The JSON part alone is 17 bytes, 850 ms at this pace, so the server's text is not complete
  // when the 400 ms limits are up. The expected error is therefore the status line and not
  // "lento".
  ScriptedReply refused = ScriptedReply::json(R"({"error":"lento"})" + std::string(1000, ' '), 500);
  refused.drip = 50ms;
  const std::string url = server.base_url() + "/api/library/upload";
  struct Case {
    const char* what;
    ScriptedReply reply;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {"200", accepted, "error: errore di rete: request or response body error for url (" + url + "): transfer too slow"},
           {"500", refused, "error: errore server: 500 Internal Server Error"},
       }) {
    SCOPED_TRACE(c.what);
    server.route("POST", "/api/library/upload", c.reply);
    // Runs on a thread of its own so that the wait below can be bounded. The local name hides the
    // helper answer() inside this loop.
    auto answer = std::async(std::launch::async, [&] { return upload(file); });
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.expected);
  }

  // A head that never ends, once the whole file is there: the reply failed, not the sending.
  testing::DrippingHeadServer dripping(testing::DrippingHeadServer::Options{.gap = 50ms});
  ASSERT_TRUE(save_settings(dir.path() / "settings.json", testing::session_settings("profile", dripping.base_url(), "tok")));
  auto answer =
      std::async(std::launch::async, [&] { return upload(file, UploadLimits{kUploadSizeLimit, kUploadIdleLimit, 400ms}); });
  const bool ended = answer.wait_for(20s) == std::future_status::ready;
  // Must come before the ASSERT: leaving the test destroys the future, and the destructor of one
  // from std::async blocks until the upload has returned.
  if (!ended) dripping.stop();  // ends the upload where the limit did not
  ASSERT_TRUE(ended);
  EXPECT_EQ(answer.get(), "error: errore di rete: request sent, no reply came for url (" + dripping.base_url() +
                              "/api/library/upload)");
  // The whole file had arrived, which is why the error speaks of a missing reply and not of a
  // failed sending.
  EXPECT_EQ(dripping.body_bytes(), 64u * 1024);
}

// The limits count from the end of the sending: a slow uplink is the idle limit's to judge.
TEST_F(SongAdding, AnUploadThatTakesLongerToSendThanTheHeadLimitIsAnswered) {
  // Both limits are far below the time the sending takes, so either of them would end the upload
  // if it were counted from the start of the call.
  const testing::ShortHeadLimit head_limit(100ms);
  const testing::ShortSpeedFloorWindow window(100ms);
  const auto file = dir / "lungo.mp3";
  // 3 MiB is 48 pieces of 64 KiB; with a pause of 10 ms for each piece the server needs at least
  // about 480 ms to read them.
  write_bytes(file, std::string(3u << 20, 'm'));
  // A small receive buffer read every 10 ms: about a second for the file, whose tail waits in the
  // socket buffers long after the client has handed it over.
  testing::DrippingHeadServer slow(
      testing::DrippingHeadServer::Options{.gap = 10ms, .lines = 2, .read_piece = 64 * 1024, .read_pause = 10ms});
  ASSERT_TRUE(save_settings(dir.path() / "settings.json", testing::session_settings("profile", slow.base_url(), "tok")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(upload(file), "{}");
  // Guards the test itself: if the file went through faster than this, the limits would not have
  // been put to the test.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 300ms) << "the sending outlasted the head limit";
  EXPECT_EQ(slow.body_bytes(), 3u << 20);
}

}  // namespace
}  // namespace orvalin
