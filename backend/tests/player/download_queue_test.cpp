// The offline download queue and its worker against the loopback fake music server.
#include "player/download_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "core_fakes.hpp"
#include "core/log.hpp"
#include "core/offline_file.hpp"
#include "core/token_vault.hpp"
#include "dripping_head_server.hpp"
#include "eventually.hpp"
#include "fake_music_server.hpp"
#include "profile/track_transfer.hpp"
#include "recording_event_sink.hpp"
#include "session_settings.hpp"
#include "short_idle_limit.hpp"
#include "temp_dir.hpp"

namespace orvalin {
namespace {

using namespace std::chrono_literals;
using testing::FakeMusicServer;
using testing::ScriptedReply;

// The tests read only log lines under this target; one moved to another target would vanish from
// the helpers below.
constexpr const char* kTarget = "app_lib::player::commands";

// With hold set, the server keeps the request open until release_held, which pins the worker on
// that track.
ScriptedReply audio(std::string bytes, bool hold = false) {
  ScriptedReply r = ScriptedReply::json(std::move(bytes));
  r.content_type = "audio/mpeg";
  r.hold = hold;
  return r;
}

using testing::eventually;

std::vector<std::string> messages(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.of(kTarget)) out.push_back(r.message);
  return out;
}

// Compares the whole message, so a changed word or number in a log line fails the test that looks
// for it.
bool logged(const log::Capture& capture, const std::string& message) {
  for (const auto& m : messages(capture)) {
    if (m == message) return true;
  }
  return false;
}

// Joins a real DownloadService to a local server, a recording event sink and a log capture. Member
// order matters: the worker uses the members declared above service, so they are built before it
// and destroyed after it.
class DownloadQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { token_vault().use(std::make_shared<testing::MemoryKeyStore>()); }
  void TearDown() override {
    service.reset();  // its worker ends before the server does
    token_vault().use(nullptr);
  }

  // Passing nullopt gives a profile that is not signed in, whose download fails before any request
  // is sent.
  Settings profile(std::optional<std::string> token = std::string("segreto-1")) const {
    return testing::session_settings("profile", server.base_url(), std::move(token));
  }
  QueueItem item(const std::string& id) const {
    QueueItem i;
    i.id = id;
    i.title = "Titolo " + id;
    i.path = offline_track_path(folder, id);
    i.remote = true;
    return i;
  }
  // The body carries the id, so a saved file shows which track it came from and its size is known:
  // "ID3 buono" is 9 bytes.
  void serve(const std::string& id, bool hold = false) {
    server.route("GET", "/api/library/stream/" + id, audio("ID3 " + id, hold));
  }
  // Track ids in the order the server received them, cut from after the last slash of each target.
  std::vector<std::string> requested() const {
    std::vector<std::string> targets;
    for (const auto& r : server.requests()) targets.push_back(r.target.substr(r.target.rfind('/') + 1));
    return targets;
  }
  // Events taken from the sink are added to cached_, so this can be polled inside eventually and
  // called again later with the full list. Any event other than track-cached fails the test.
  std::vector<std::string> cached() {
    for (auto& e : events->take()) {
      EXPECT_EQ(e.name, "player://track-cached");
      cached_.push_back(e.payload);
    }
    return cached_;
  }
  // Keeps the worker busy on "busy" until the server is released.
  void occupy_worker() {
    serve("busy", true);
    // An ASSERT in a helper leaves only the helper, so the calling test would still go on after a
    // failure here.
    ASSERT_TRUE(service->enqueue_download(profile(), item("busy"), false));
    // Waiting until the request is held means "busy" has left the queue, so queued_ids afterwards
    // lists only what the test adds.
    ASSERT_TRUE(server.wait_for_held(1));
  }

  log::Capture capture;  // before the worker, which logs from its first moment
  testing::TempDir dir;
  std::filesystem::path folder = dir / "profile_audio";
  FakeMusicServer server;
  std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
  AppHandle handle{events};
  std::unique_ptr<DownloadService> service =
      std::make_unique<DownloadService>(DownloadService::Runner{}, [this] { return &handle; });
  std::vector<std::string> cached_;
};

TEST_F(DownloadQueueTest, OffTheProfileSourceOrWithTheFilePresentNothingIsMade) {
  // "Profile" is in the list because the source name is matched with its exact case.
  for (const std::string source : {"", "device", "Profile"}) {
    Settings s = profile();
    s.active_source = source;
    EXPECT_FALSE(service->enqueue_download(s, item("a"), true)) << source;
    service->prefetch_queue(s, {item("a"), item("b")}, 0);
  }
  testing::write_file(folder / "present.mp3", "x");
  EXPECT_FALSE(service->enqueue_download(profile(), item("present"), true));
  // The queue is made only when a first job is accepted, so refusals must leave it null.
  EXPECT_EQ(service->queue(), nullptr) << "no queue and no worker";
  // Three lines for three sources, all from prefetch_queue: a refused enqueue_download logs
  // nothing here, nor does the file already present.
  EXPECT_EQ(messages(capture), std::vector<std::string>(3, "[download] pre-fetch saltato: sorgente non profilo"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadQueueTest, OneJobAtATimeFromTheFrontWithPriorityJobsLastFirst) {
  occupy_worker();
  for (const char* id : {"A", "B", "C", "D"}) serve(id);
  EXPECT_TRUE(service->enqueue_download(profile("vecchio"), item("A"), false));
  EXPECT_TRUE(service->enqueue_download(profile(), item("B"), false));
  EXPECT_FALSE(service->enqueue_download(profile(), item("A"), false)) << "a duplicate keeps its place";
  EXPECT_TRUE(service->enqueue_download(profile(), item("C"), true));
  EXPECT_TRUE(service->enqueue_download(profile(), item("D"), true));
  // The queue goes A, then A B, then C A B, then D C A B. Asking for A with priority lifts it out
  // of third place, giving A D C B, and returns true although A was already queued.
  EXPECT_TRUE(service->enqueue_download(profile("nuovo"), item("A"), true)) << "moves to the front";
  EXPECT_EQ(service->queue()->queued_ids(), (std::vector<std::string>{"A", "D", "C", "B"}));

  server.release_held();
  ASSERT_TRUE(eventually([&] { return cached().size() == 5; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"busy", "A", "D", "C", "B"}));
  // Request 0 is "busy", so request 1 is A. It was first queued with the token "vecchio"; moving
  // it must also replace the settings it carries.
  EXPECT_EQ(server.requests()[1].header("authorization"), "Bearer nuovo") << "the newer settings copy";
  EXPECT_EQ(server.max_in_flight(), 1u);
  EXPECT_EQ(cached(), (std::vector<std::string>{R"({"trackId":"busy"})", R"({"trackId":"A"})", R"({"trackId":"D"})",
                                                R"({"trackId":"C"})", R"({"trackId":"B"})"}));
  EXPECT_EQ(testing::file_text(folder / "D.mp3"), "ID3 D");
  // The file is there now: asking again queues nothing.
  EXPECT_FALSE(service->enqueue_download(profile(), item("D"), true));
}

TEST_F(DownloadQueueTest, AFailedOrThrowingJobIsLoggedWithoutAnEventAndTheWorkerGoesOn) {
  // Throws for one id and runs the real download for the others, so both kinds of failure pass
  // through the same worker.
  auto runner = [](const DownloadJob& job) -> AppResult<void> {
    if (job.item.id == "boom") throw std::runtime_error("guasto");
    return download_job(job.settings, job.item);
  };
  // Replacing the service is cheap at this point: the fixture's own has had no job, so it has no
  // worker to end.
  service = std::make_unique<DownloadService>(runner, [this] { return &handle; });
  server.route("GET", "/api/library/stream/rotto", ScriptedReply::status_only(404));
  serve("buono");
  EXPECT_TRUE(service->enqueue_download(profile(), item("boom"), false));
  EXPECT_TRUE(service->enqueue_download(profile(), item("rotto"), false));
  EXPECT_TRUE(service->enqueue_download(profile(std::nullopt), item("anonimo"), false));
  EXPECT_TRUE(service->enqueue_download(profile(), item("buono"), false));
  // "buono" was queued last and jobs run in order, so its event shows that the three failing jobs
  // before it are over.
  ASSERT_TRUE(eventually([&] { return !cached().empty(); }));
  EXPECT_EQ(cached(), std::vector<std::string>{R"({"trackId":"buono"})"});
  // "boom" throws before reaching the network and "anonimo" has no token, so neither appears among
  // the requests.
  EXPECT_EQ(requested(), (std::vector<std::string>{"rotto", "buono"}));

  const auto said = messages(capture);
  ASSERT_GE(said.size(), 2u);
  EXPECT_EQ(said[0], "[download] avvio del lavoratore");
  EXPECT_TRUE(logged(capture, "[download] lavoratore in esecuzione"));
  EXPECT_TRUE(logged(capture, "[download] inizio rotto"));
  EXPECT_TRUE(logged(capture, "download brano rotto fallito: impossibile scaricare il brano: 404 Not Found"));
  EXPECT_TRUE(logged(capture, "download brano anonimo fallito: non hai effettuato l'accesso al profilo"));
  // The elapsed time varies between runs, hence a pattern; the 9 bytes are the length of "ID3
  // buono".
  const std::regex finished(R"(\[download\] finito buono - 9 byte in \d+ ms)");
  bool found = false;
  for (const auto& m : said) {
    found = found || std::regex_match(m, finished);
    EXPECT_EQ(m.find("segreto"), std::string::npos) << "a job holds the token and is never logged: " << m;
  }
  EXPECT_TRUE(found);
  bool threw = false;
  // A thrown exception must be logged at Error level with its own text; the words around it are
  // left free.
  for (const auto& r : capture.of(kTarget)) threw = threw || (r.level == log::Level::Error && r.message.find("guasto") != std::string::npos);
  EXPECT_TRUE(threw);
  // Polled, because the worker reports an empty queue only after finishing "buono", which may be
  // later than the event seen above.
  ASSERT_TRUE(eventually([&] { return logged(capture, "[download] fila vuota, in attesa"); }));
}

TEST_F(DownloadQueueTest, AHungRequestHoldsTheWorkerOnceUntilItsStallLimit) {
  // The runner passes a 1 s stall limit, so the held request is given up quickly enough for a
  // test.
  service = std::make_unique<DownloadService>(
      [](const DownloadJob& job) { return download_job(job.settings, job.item, TransferLimits{1s}); },
      [this] { return &handle; });
  serve("hung", true);
  serve("next");
  serve("urgent");
  server.route("GET", "/api/library/stream/rotto", ScriptedReply::status_only(404));
  EXPECT_TRUE(service->enqueue_download(profile(), item("hung"), false));
  EXPECT_TRUE(service->enqueue_download(profile(), item("next"), false));
  // From here "hung" is in flight and no longer queued. The checks down to queued_ids must run
  // before its 1 s limit expires, since an ended job's id would be accepted again.
  ASSERT_TRUE(server.wait_for_held(1));
  EXPECT_TRUE(service->enqueue_download(profile(), item("urgent"), true));
  // A skip onto the track being fetched, then the offline window asking for it: it is in flight.
  EXPECT_FALSE(service->enqueue_download(profile(), item("hung"), true));
  EXPECT_FALSE(service->enqueue_download(profile(), item("hung"), false));
  EXPECT_EQ(service->queue()->queued_ids(), (std::vector<std::string>{"urgent", "next"}));
  // Two events for three jobs: "hung" fails and sends none. "urgent" comes before "next" because
  // it was placed at the front while the worker was stuck.
  ASSERT_TRUE(eventually([&] { return cached().size() == 2; }));
  EXPECT_EQ(cached(), (std::vector<std::string>{R"({"trackId":"urgent"})", R"({"trackId":"next"})"}));
  EXPECT_EQ(requested(), (std::vector<std::string>{"hung", "urgent", "next"}));
  bool gave_up = false;
  for (const auto& m : messages(capture)) gave_up = gave_up || m.starts_with("download brano hung fallito: errore di rete: ");
  EXPECT_TRUE(gave_up);

  // Once a job has ended, failed included, its id may be queued again.
  EXPECT_TRUE(service->enqueue_download(profile(), item("rotto"), false));
  // The next call follows straight after this log line, so the worker has to free the id before it
  // logs the failure.
  ASSERT_TRUE(eventually([&] { return logged(capture, "download brano rotto fallito: impossibile scaricare il brano: 404 Not Found"); }));
  EXPECT_TRUE(service->enqueue_download(profile(), item("rotto"), true));
  // Five requests are hung, urgent, next and rotto twice: the refused calls for "hung" added none,
  // and the failed job was really run again.
  ASSERT_TRUE(eventually([&] { return requested().size() == 5; }));
  EXPECT_EQ(requested().back(), "rotto");
}

// Every byte comes within the stall limit, far too few of them to be a transfer.
TEST_F(DownloadQueueTest, ATricklingTrackEndsAtTheSpeedFloorAndTheWorkerTakesTheNext) {
  const testing::ShortSpeedFloorWindow window(500ms);
  ScriptedReply trickle = audio(std::string(100, 't'));
  // At 100 ms a byte the 100 bytes would need about 10 s, so the 500 ms window ends with only a
  // few of them received.
  trickle.drip = 100ms;
  server.route("GET", "/api/library/stream/trickle", trickle);
  serve("next");
  serve("last");
  for (const char* id : {"trickle", "next", "last"}) EXPECT_TRUE(service->enqueue_download(profile(), item(id), false));
  ASSERT_TRUE(eventually([&] { return cached().size() == 2; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"trickle", "next", "last"}));
  // The head arrived, so the failure is reported as a body error, unlike the head limit test
  // below, where sending the request is what fails.
  EXPECT_TRUE(logged(capture, "download brano trickle fallito: errore di rete: request or response body error for url (" +
                                  server.base_url() + "/api/library/stream/trickle): transfer too slow"))
      << ::testing::PrintToString(messages(capture));
  // The bytes already received must not be left under the track's final name, or a later enqueue
  // would take the file as present and refuse the download.
  EXPECT_FALSE(std::filesystem::exists(folder / "trickle.mp3"));
}

// A header line every 50 ms: within the idle limit each, above the speed floor together.
TEST_F(DownloadQueueTest, ATrackWhoseHeadNeverEndsEndsAtTheHeadLimitAndTheWorkerTakesTheNext) {
  const testing::ShortHeadLimit head_limit(500ms);
  testing::DrippingHeadServer dripping(testing::DrippingHeadServer::Options{.gap = 50ms});
  // Each job carries its own settings, so one queue can hold jobs for two servers: only "drip"
  // goes to the slow one.
  Settings elsewhere = profile();
  elsewhere.server_url = dripping.base_url();
  serve("next");
  EXPECT_TRUE(service->enqueue_download(elsewhere, item("drip"), false));
  EXPECT_TRUE(service->enqueue_download(profile(), item("next"), false));
  // Kept in a bool rather than asserted at once, so that the server is stopped even when the next
  // track never came.
  const bool next_came = eventually([&] { return cached().size() == 1; });
  dripping.stop();  // ends the transfer where the limit did not
  ASSERT_TRUE(next_came);
  EXPECT_EQ(cached(), (std::vector<std::string>{R"({"trackId":"next"})"}));
  // One request only: reaching the head limit fails the job without a retry.
  EXPECT_EQ(dripping.requests_read(), 1u);
  EXPECT_TRUE(logged(capture, "download brano drip fallito: errore di rete: error sending request for url (" +
                                  dripping.base_url() + "/api/library/stream/drip)"))
      << ::testing::PrintToString(messages(capture));
  EXPECT_FALSE(std::filesystem::exists(folder / "drip.mp3"));
}

// The job is placed before anyone waits, so its wake-up finds no waiter. Were it forgotten, the
// worker would sleep with a job in its queue.
TEST(DownloadQueueWakeUp, AWakeUpGivenWhileNobodyWaitsIsKept) {
  DownloadQueue queue;
  QueueItem i;
  i.id = "x";
  ASSERT_TRUE(queue.place(DownloadJob{Settings{}, i}, false));  // the worker is between its check and its wait
  auto waited = std::async(std::launch::async, [&] { queue.wait(); });
  const bool woke = waited.wait_for(20s) == std::future_status::ready;
  // The future from std::async blocks in its destructor until the task ends, so a wait that was
  // missed is woken by hand; otherwise the failure would show as a hang.
  if (!woke) queue.wake();
  EXPECT_TRUE(woke);
  auto job = queue.take_front();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->item.id, "x");
  // An empty queue gives an empty result at once instead of waiting.
  EXPECT_FALSE(queue.take_front());
}

TEST_F(DownloadQueueTest, PrefetchQueuesEveryOtherItemInCircularOrderAfterTheStart) {
  // With the worker held, the queue does not drain and the last log line is the one prefetch_queue
  // has just written.
  occupy_worker();
  std::vector<QueueItem> list{item("A"), item("B"), item("C"), item("D")};
  for (const char* id : {"A", "B", "C", "D"}) serve(id);
  service->prefetch_queue(profile(), list, 2);
  // Starting at index 2, which is C, the order is index 3, then round to 0 and 1: D, A, B. C
  // itself is left out, so the log counts 3 queued out of a list of 4.
  EXPECT_EQ(service->queue()->queued_ids(), (std::vector<std::string>{"D", "A", "B"}));
  EXPECT_EQ(messages(capture).back(), "[download] pre-fetch: 3 brani messi in fila su 4");
  // Queued ids keep their place; an earlier list's jobs stay in front.
  service->prefetch_queue(profile(), list, 0);
  // Starting at A the candidates are B, C and D; B and D are queued already, so only C is added,
  // at the back. A stays from the earlier call, as being the start item does not remove it.
  EXPECT_EQ(service->queue()->queued_ids(), (std::vector<std::string>{"D", "A", "B", "C"}));
  EXPECT_EQ(messages(capture).back(), "[download] pre-fetch: 1 brani messi in fila su 4");
  service->prefetch_queue(profile(), {item("solo")}, 0);
  // The only item is the start item, so there is nothing to queue.
  EXPECT_EQ(messages(capture).back(), "[download] pre-fetch: 0 brani messi in fila su 1");

  server.release_held();
  // "busy" and the four tracks of the list.
  ASSERT_TRUE(eventually([&] { return cached().size() == 5; }));
  EXPECT_EQ(requested(), (std::vector<std::string>{"busy", "D", "A", "B", "C"}));
  service->prefetch_queue(profile(), list, 1);
  EXPECT_EQ(messages(capture).back(), "[download] pre-fetch: 0 brani messi in fila su 4") << "every file is there";
}

}  // namespace
}  // namespace orvalin
