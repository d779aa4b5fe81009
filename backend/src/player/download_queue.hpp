#pragma once
// The offline download queue of the profile source: one worker takes jobs from the front of a
// double-ended queue and downloads them strictly one after the other. Items about to play go to
// the front, everything else to the back; a track id is queued at most once.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/app_error.hpp"
#include "core/app_handle.hpp"
#include "core/runtime/notify.hpp"
#include "model/records/player.hpp"
#include "model/records/settings.hpp"
#include "profile/track_transfer.hpp"

namespace orvalin {

inline constexpr const char* kPlayerCommandsLogTarget = "app_lib::player::commands";

// One queued download. The settings are those of the moment it was queued: a sign-out or a
// change of server later does not change where the job goes or with which token. Holds the
// token, so it is never logged.
struct DownloadJob {
  Settings settings;
  QueueItem item;  // its id is asked for, its path is the target
};

// Makes the item's file present: nothing to do off the profile source, "non hai effettuato
// l'accesso al profilo" without a token, else the transfer (done at once when the file is there).
AppResult<void> download_job(const Settings& settings, const QueueItem& item, const TransferLimits& limits = {});

// The jobs and the worker's wake-up. At most one job per track id.
class DownloadQueue {
 public:
  // Places the job and wakes the worker; false (the job dropped) when one of that id is queued
  // and `priority` is false, or when that id is being downloaded. With `priority` the job goes to
  // the front, replacing a queued one.
  bool place(DownloadJob job, bool priority);
  // The job taken is in flight until finished(): its id is not queued again meanwhile.
  std::optional<DownloadJob> take_front();
  void finished();
  // Returns at once when a wake-up came while nobody waited.
  void wait() { wake_.wait(); }
  // A wake-up without a job, for a worker that is asked to end.
  void wake() { wake_.notify_one(); }
  std::vector<std::string> queued_ids() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DownloadJob> jobs_;
  // The ids in jobs_, so that placing a job costs the same however long the queue is.
  std::unordered_set<std::string> queued_;
  std::optional<std::string> in_flight_;
  Notify wake_;
};

// The queue and its worker, both made by the first job that is really needed.
class DownloadService {
 public:
  using Runner = std::function<AppResult<void>(const DownloadJob&)>;
  // The handle whose sink hears "player://track-cached"; none: the worker downloads in silence.
  using AppSource = std::function<const AppHandle*()>;

  // `run` defaults to download_job, `app` to the handle kept at set-up.
  explicit DownloadService(Runner run = {}, AppSource app = {});
  // Ends the worker after its current job. The process-wide service is never destroyed.
  ~DownloadService();
  DownloadService(const DownloadService&) = delete;
  DownloadService& operator=(const DownloadService&) = delete;

  // True when a job was placed: only on the profile source, for a missing file, and not when
  // the id is queued already without `priority`.
  bool enqueue_download(const Settings& settings, const QueueItem& item, bool priority);
  // Every item but the start one, in circular order after it, to the back of the queue.
  void prefetch_queue(const Settings& settings, const std::vector<QueueItem>& items, std::size_t start);

  // None before the first placed job.
  std::shared_ptr<DownloadQueue> queue() const;

  struct Worker;

 private:
  std::shared_ptr<DownloadQueue> queue_or_start();

  Runner run_;
  AppSource app_;
  std::once_flag started_;
  mutable std::mutex mutex_;  // guards queue_ and worker_ for readers outside the once
  std::shared_ptr<DownloadQueue> queue_;
  std::shared_ptr<Worker> worker_;
};

// DOWNLOAD_QUEUE and its worker, for the whole process.
DownloadService& download_service();

}  // namespace orvalin
