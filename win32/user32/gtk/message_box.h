// MessageBoxW on the GTK display: a modal GTK message dialog, made on the GTK thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "win32/user32/gtk/top_level.h"

typedef struct _GtkWindow GtkWindow;

namespace win32::display {

// The caller's side of a box: the answer, set once on the GTK thread.
struct BoxAnswer {
  std::mutex mutex;
  std::condition_variable done;
  int answer = 0;

  void Set(int value) {
    std::lock_guard lock(mutex);
    if (answer == 0) answer = value;
    done.notify_all();
  }
  int Wait() {
    std::unique_lock lock(mutex);
    done.wait(lock, [this] { return answer != 0; });
    return answer;
  }
};

// Opens a box over `parent` (null: none), on the GTK thread. The button that closes it is the
// answer; closing it (Escape, the close button) answers as Windows does, and a box destroyed
// without an answer answers its default button.
void OpenMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption,
                    unsigned type, std::shared_ptr<BoxAnswer> answer);

}  // namespace win32::display
