// The GTK thread of the display: one per process makes every gtk/gdk call. It owns the
// default main context from its first instruction and never releases it, so nothing else can
// iterate that context and work handed over from other threads is always queued, never run
// on the caller. The thread never returns: after gtk_main it parks, and the process exits
// without joining it (WebKit deadlocks in thread-exit destructors when its thread is joined).
//
// Work crosses threads through a queue guarded by a std::mutex (GLib only wakes the GTK
// thread), so every hand-over is visible to the thread sanitizer.
#pragma once

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace win32::gtk {

using Job = std::function<void()>;

// Whether the caller is the GTK thread.
bool OnGtkThread();

class GtkThread {
 public:
  // Starts the thread and waits until GTK is initialised; false when the display cannot be
  // opened (the thread then parks as well).
  // `ready` runs on the GTK thread once GTK is initialised, before Start returns.
  bool Start(Job ready);

  void Post(Job job);

  // Stops the thread between two jobs, for good, waiting a moment for it: the process is
  // ending, and a thread still handling X events (a browser's page has many) while the
  // libraries go away would crash in them.
  void Park();

  // Runs `job` on the GTK thread and waits for its result; on the GTK thread it runs at once.
  template <class F>
  auto Call(F job) -> decltype(job()) {
    using Result = decltype(job());
    if (OnGtkThread()) return job();
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
    Post([&] {
      Result value = job();
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
  }

 private:
  enum State { kStarting, kRunning, kFailed };

  void Main();

  static gboolean Drain(gpointer data);

  std::mutex mutex_;
  std::condition_variable started_;
  State state_ = kStarting;
  std::deque<Job> jobs_;
  bool drain_scheduled_ = false;
  Job ready_;
};

}  // namespace win32::gtk
