/*
 * Runs GTK on a detached thread and moves work to it through a mutex-guarded deque, which a single
 * GLib idle source drains. Start spawns Main, which acquires the default context, initialises GTK,
 * runs `ready`, and publishes kRunning or kFailed before entering gtk_main. Post appends a job and
 * schedules Drain only when no drain is pending. Park posts a job that never returns, so no job
 * queued behind it ever runs.
 */
#include "win32/user32/gtk/thread.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace win32::gtk {
namespace {

// Set only in Main, so OnGtkThread is true on that one thread alone.
thread_local bool on_gtk_thread = false;

}  // namespace

bool OnGtkThread() { return on_gtk_thread; }

bool GtkThread::Start(Job ready) {
  ready_ = std::move(ready);
  std::thread([this] { Main(); }).detach();
  std::unique_lock lock(mutex_);
  started_.wait(lock, [this] { return state_ != kStarting; });
  return state_ == kRunning;
}

void GtkThread::Post(Job job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    schedule = !drain_scheduled_;
    // drain_scheduled_ stays true until Drain finds the queue empty, so a burst of posts adds only
    // one idle source.
    drain_scheduled_ = true;
  }
  // g_idle_add always queues on the default context, whichever thread calls it.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkThread::Drain, this, nullptr);
}

void GtkThread::Park() {
  if (on_gtk_thread) return;
  {
    std::lock_guard lock(mutex_);
    if (state_ != kRunning) return;
  }
  struct Parked {
    std::mutex mutex;
    std::condition_variable done;
    bool parked = false;
  };
  auto parked = std::make_shared<Parked>();
  Post([parked] {
    {
      std::lock_guard lock(parked->mutex);
      parked->parked = true;
    }
    parked->done.notify_one();
    // Blocks the GTK thread inside a job forever, so no later job or event is handled.
    for (;;) pause();
  });
  std::unique_lock lock(parked->mutex);
  // Waits at most two seconds and returns either way.
  parked->done.wait_for(lock, std::chrono::seconds(2), [&] { return parked->parked; });
}

void GtkThread::Main() {
  g_main_context_acquire(g_main_context_default());
  on_gtk_thread = true;
  gdk_set_allowed_backends("x11");
  bool opened = gtk_init_check(nullptr, nullptr);
  if (opened) ready_();
  {
    std::lock_guard lock(mutex_);
    state_ = opened ? kRunning : kFailed;
    started_.notify_all();
  }
  if (opened) gtk_main();
  for (;;) pause();
}

gboolean GtkThread::Drain(gpointer data) {
  auto* self = static_cast<GtkThread*>(data);
  for (;;) {
    Job job;
    {
      std::lock_guard lock(self->mutex_);
      if (self->jobs_.empty()) {
        self->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(self->jobs_.front());
      self->jobs_.pop_front();
    }
    job();
  }
}

}  // namespace win32::gtk
