/*
 * Fetches queue items of the profile source into their files, one at a time, on a background
 * thread started by the first accepted request. Requests pass from the service into a queue that
 * holds each id at most once; the worker takes the front job, runs it, and on success tells the
 * app that the track is cached. One mutex guards the waiting jobs, their ids and the id in flight
 * together, while the service's own mutex guards its pointers to queue and worker.
 */
#include "player/download_queue.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/dispatch/app_handle_cell.hpp"
#include "core/log.hpp"
#include "core/offline_file.hpp"
#include "net/profile_session.hpp"
#include "profile/track_transfer.hpp"

namespace orvalin {

namespace {

// Linux allows 15 characters in a thread name and refuses longer ones; this has 12.
constexpr const char* kWorkerThreadName = "orv-download";

bool is_profile(const Settings& settings) { return settings.active_source == "profile"; }

void info(std::string message) { log::info(kPlayerCommandsLogTarget, std::move(message)); }

}  // namespace

AppResult<void> download_job(const Settings& settings, const QueueItem& item, const TransferLimits& limits) {
  // Other sources have nothing to fetch, which counts as success.
  if (!is_profile(settings)) return {};
  // On the profile source only a missing token (or one that cannot be opened now) leaves no session.
  auto session = profile_session(settings);
  if (!session) return unexpected(AppError::message(kNotSignedIn));
  return download_stream(session->server_url, session->token, item.id, item.path, process_transfer_counters(), limits);
}

// True means the job was put in the queue; false means its id is already in flight, or already
// waiting and the new request has no priority.
bool DownloadQueue::place(DownloadJob job, bool priority) {
  {
    std::lock_guard lock(mutex_);
    // Queued again it would be asked for twice, and one hung track would cost the others two limits.
    if (in_flight_ == job.item.id) return false;
    if (!queued_.insert(job.item.id).second) {
      if (!priority) return false;
      // Only a job about to play moves one that is queued already: a single item, not a list.
      auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const DownloadJob& j) { return j.item.id == job.item.id; });
      // The older job gives way to the new one, and its id stays in the set. With A, B, C waiting,
      // a priority request for C leaves C, A, B.
      if (same != jobs_.end()) jobs_.erase(same);
    }
    if (priority) jobs_.push_front(std::move(job));
    else jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker need not wait for it.
  wake_.notify_one();
  return true;
}

std::optional<DownloadJob> DownloadQueue::take_front() {
  std::lock_guard lock(mutex_);
  if (jobs_.empty()) return std::nullopt;
  DownloadJob job = std::move(jobs_.front());
  jobs_.pop_front();
  // The id moves from waiting to in flight under one lock; between two locks, the same track could
  // be queued again unnoticed.
  queued_.erase(job.item.id);
  in_flight_ = job.item.id;
  return job;
}

void DownloadQueue::finished() {
  // From here on the same id can be queued again, also after a failed run.
  std::lock_guard lock(mutex_);
  in_flight_.reset();
}

std::vector<std::string> DownloadQueue::queued_ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& j : jobs_) ids.push_back(j.item.id);
  return ids;
}

// Shared by the service and the thread itself, so the stop flag outlives whichever lets go first.
struct DownloadService::Worker {
  std::atomic<bool> stop{false};
  std::thread thread;
};

namespace {

// Ends the job's time in flight however the run ends, before anything is logged of it.
struct InFlight {
  DownloadQueue& queue;
  explicit InFlight(DownloadQueue& q) : queue(q) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() { queue.finished(); }
};

AppResult<void> run_in_flight(DownloadQueue& queue, const DownloadJob& job, const DownloadService::Runner& run) {
  InFlight ended{queue};
  return run(job);
}

void run_one(DownloadQueue& queue, const DownloadJob& job, const DownloadService::Runner& run,
             const DownloadService::AppSource& app) {
  const auto started = std::chrono::steady_clock::now();
  info(fmt::format("[download] inizio {}", job.item.id));
  // The id is already out of flight when this returns, so whoever reacts to the log or the event
  // can queue the track again.
  auto done = run_in_flight(queue, job, run);
  // A failed job is not put back; it runs again only if someone queues it anew.
  if (!done) {
    log::warn(kPlayerCommandsLogTarget, fmt::format("download brano {} fallito: {}", job.item.id, done.error().display()));
    return;
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(job.item.path, ec);
  // The size serves the log line alone, so a failure to read it does not fail the download.
  if (ec) size = 0;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  info(fmt::format("[download] finito {} - {} byte in {} ms", job.item.id, size, ms.count()));
  // Without an app handle the file is still there, only the event is left out.
  if (const AppHandle* handle = app()) handle->emit("player://track-cached", TrackCachedPayload{job.item.id});
}

void log_worker_error(const char* what) noexcept {
  try {
    log::error(kPlayerCommandsLogTarget, fmt::format("[download] errore del lavoratore: {}", what));
  } catch (...) {
    // Nothing left to tell it with; the loop goes on.
  }
}

// One job's failure, whatever it is, never ends the loop: the next job is taken.
void worker_loop(std::shared_ptr<DownloadQueue> queue, DownloadService::Runner run, DownloadService::AppSource app,
                 std::shared_ptr<DownloadService::Worker> self) noexcept {
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  bool announced = false;
  // The flag is read between jobs: a stop lets the running download end and leaves the waiting
  // ones untaken.
  while (!self->stop.load()) {
    try {
      // Logged inside the try because the loop is noexcept and an escaping exception would end the
      // process; if logging throws, the next round tries again.
      if (!announced) {
        info("[download] lavoratore in esecuzione");
        announced = true;
      }
      if (auto job = queue->take_front()) {
        run_one(*queue, *job, run, app);
        // Goes straight to the next job, so the worker waits only once the queue is empty.
        continue;
      }
      info("[download] fila vuota, in attesa");
      queue->wait();
    } catch (const std::exception& e) {
      log_worker_error(e.what());
    } catch (...) {
      log_worker_error("errore sconosciuto");
    }
  }
}

}  // namespace

DownloadService::DownloadService(Runner run, AppSource app) : run_(std::move(run)), app_(std::move(app)) {
  if (!run_) run_ = [](const DownloadJob& job) { return download_job(job.settings, job.item); };
  // Looked up at each call, so a handle set after the service was built is still found.
  if (!app_) app_ = [] { return APP_HANDLE.get(); };
}

DownloadService::~DownloadService() {
  std::shared_ptr<Worker> worker;
  std::shared_ptr<DownloadQueue> queue;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and joined outside it, so that other callers are not blocked while the
    // last download ends.
    worker = worker_;
    queue = queue_;
  }
  if (!worker) return;
  // Set before the wake, so that the woken worker finds it when it tests the loop's condition.
  worker->stop = true;
  queue->wake();
  // Not joinable when the thread could not be started.
  if (worker->thread.joinable()) worker->thread.join();
}

std::shared_ptr<DownloadQueue> DownloadService::queue_or_start() {
  // Concurrent first users: one creates, the others wait for it.
  std::call_once(started_, [this] {
    auto queue = std::make_shared<DownloadQueue>();
    auto worker = std::make_shared<Worker>();
    info("[download] avvio del lavoratore");
    try {
      // The worker gets its own copies and never reads the service's members, so it may run before
      // they are set below.
      worker->thread = std::thread(worker_loop, queue, run_, app_, worker);
    } catch (const std::system_error& e) {
      // The jobs wait in the queue; the player still retries the files it needs.
      log::error(kPlayerCommandsLogTarget, fmt::format("[download] impossibile avviare il lavoratore: {}", e.what()));
    }
    // The once flag does not cover queue() and the destructor, which read these pointers under the
    // mutex alone.
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    worker_ = std::move(worker);
  });
  std::lock_guard lock(mutex_);
  return queue_;
}

// Null until a first download has been accepted for queueing.
std::shared_ptr<DownloadQueue> DownloadService::queue() const {
  std::lock_guard lock(mutex_);
  return queue_;
}

bool DownloadService::enqueue_download(const Settings& settings, const QueueItem& item, bool priority) {
  if (!is_profile(settings)) return false;
  // Both checks come before the queue is asked for, so a request with nothing to fetch starts no
  // thread.
  if (offline_file_present(item.path)) return false;
  return queue_or_start()->place(DownloadJob{settings, item}, priority);
}

void DownloadService::prefetch_queue(const Settings& settings, const std::vector<QueueItem>& items, std::size_t start) {
  if (!is_profile(settings)) {
    info("[download] pre-fetch saltato: sorgente non profilo");
    return;
  }
  const std::size_t n = items.size();
  std::size_t queued = 0;
  // Starts after the given item and wraps round, leaving that item out: 5 items from 3 give 4, 0,
  // 1, 2. With none or one the loop does not run, so there is no modulo by zero.
  for (std::size_t step = 1; step < n; ++step) {
    if (enqueue_download(settings, items[(start + step) % n], false)) ++queued;
  }
  info(fmt::format("[download] pre-fetch: {} brani messi in fila su {}", queued, n));
}

DownloadService& download_service() {
  // Never destroyed: its worker runs until the process ends.
  static DownloadService* service = new DownloadService();
  return *service;
}

}  // namespace orvalin
