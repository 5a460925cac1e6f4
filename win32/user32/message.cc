// Thread message queues: posting, sending, getting and waiting, timers.
#include "win32/user32/message.h"

#include <algorithm>
#include <atomic>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/threads.h"
#include "win32/machine/desktop.h"
#include "win32/machine/machine.h"
#include "win32/machine/store.h"
#include "win32/machine/unicode.h"
#include "win32/machine/window_channel.h"
#include "win32/user32/internal.h"
#include "win32/user32/paint.h"

namespace win32 {
namespace user32 {

// A message sent from another thread, waiting in the receiver's queue.
struct SentMessage {
  HWND hwnd = nullptr;
  UINT msg = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  std::shared_ptr<ThreadQueue> sender;  // null when no answer is awaited
  // Guarded by sender->mu.
  LRESULT result = 0;
  bool done = false;
  // Receiver thread only.
  bool replied = false;
};

namespace {

using Clock = std::chrono::steady_clock;

struct Queues {
  std::mutex mu;
  std::map<DWORD, std::shared_ptr<ThreadQueue>> by_thread;
};

Queues& AllQueues() {
  static Queues* queues = new Queues();  // outlives every thread
  return *queues;
}

void Reply(const std::shared_ptr<SentMessage>& sm, LRESULT result) {
  if (sm->replied) return;
  sm->replied = true;
  if (!sm->sender) return;
  {
    std::lock_guard<std::mutex> lock(sm->sender->mu);
    sm->result = result;
    sm->done = true;
  }
  sm->sender->cv.notify_all();
}

void HandleSent(ThreadQueue& queue, const std::shared_ptr<SentMessage>& sm) {
  queue.receiving.push_back(sm);
  LRESULT result = 0;
  std::shared_ptr<Window> w = FindLocal(sm->hwnd);
  if (w && w->thread_id == queue.thread_id)
    result = CallProc(sm->hwnd, sm->msg, sm->wparam, sm->lparam);
  queue.receiving.pop_back();
  Reply(sm, result);
}

// Handles every message other threads have sent to this one; true when there was one.
bool HandleAllSent(ThreadQueue& queue) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> lock(queue.mu);
      if (queue.sent.empty()) {
        queue.changed &= ~QS_SENDMESSAGE;
        return any;
      }
      sm = queue.sent.front();
      queue.sent.pop_front();
    }
    any = true;
    HandleSent(queue, sm);
  }
}

void Shutdown(const std::shared_ptr<ThreadQueue>& queue) {
  {
    std::lock_guard<std::mutex> lock(AllQueues().mu);
    AllQueues().by_thread.erase(queue->thread_id);
  }
  DropThreadWindows(queue->thread_id);
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    queue->alive = false;
    pending.swap(queue->sent);
    queue->posted.clear();
    queue->input.clear();
    queue->timers.clear();
  }
  // Senders waiting on this thread get 0, as when a thread ends on Windows.
  for (auto& sm : pending) Reply(sm, 0);
  queue->receiving.clear();
  if (queue->handle) CloseHandle(queue->handle);
}

struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) Shutdown(queue);
  }
};

thread_local QueueHolder t_queue;

// The window filter of GetMessageW and PeekMessageW that takes thread messages only.
const HWND kThreadMessages = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool InRange(UINT msg, UINT lo, UINT hi) {
  return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi);
}

bool MatchesWindow(HWND msg_hwnd, HWND filter) {
  if (!filter) return true;
  if (filter == kThreadMessages) return msg_hwnd == nullptr;
  return IsSelfOrChild(filter, msg_hwnd);
}

bool InputInRange(UINT lo, UINT hi) {
  auto overlaps = [&](UINT a, UINT b) { return (lo == 0 && hi == 0) || (lo <= b && hi >= a); };
  return overlaps(WM_KEYFIRST, WM_KEYLAST) || overlaps(WM_MOUSEFIRST, WM_MOUSELAST) ||
         overlaps(WM_NCMOUSEMOVE, WM_NCLBUTTONDBLCLK) || overlaps(WM_CLOSE, WM_CLOSE) ||
         overlaps(WM_MOUSELEAVE, WM_MOUSELEAVE);
}

// Input events that are handled on the owner thread without becoming a message.
bool IsInternalInput(display::InputEvent::Kind kind) {
  switch (kind) {
    case display::InputEvent::kFocusIn:
    case display::InputEvent::kFocusOut:
    case display::InputEvent::kMovedTo:
    case display::InputEvent::kIconified:
    case display::InputEvent::kRestored:
      return true;
    default:
      return false;
  }
}

Clock::time_point NextDueLocked(const ThreadQueue& queue) {
  Clock::time_point next = Clock::time_point::max();
  for (const Timer& t : queue.timers) next = std::min(next, t.due);
  return next;
}

bool TimerDueLocked(const ThreadQueue& queue) { return NextDueLocked(queue) <= Clock::now(); }

// The time a wait of `milliseconds` ends; never for INFINITE.
Clock::time_point DeadlineAfter(DWORD milliseconds) {
  return milliseconds == INFINITE ? Clock::time_point::max()
                                  : Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits (queue.mu held by `lock`) until the queue is woken after `seen`, or its next timer is
// due.
void WaitForWakeLocked(ThreadQueue& queue, std::unique_lock<std::mutex>& lock, uint64_t seen) {
  Clock::time_point next = NextDueLocked(queue);
  auto woken = [&] { return queue.wake_seq != seen; };
  if (next == Clock::time_point::max())
    queue.cv.wait(lock, woken);
  else
    queue.cv.wait_until(lock, next, woken);
}

// Queues a message for another thread's procedure; null when that thread has ended. The
// sender, when given, waits for the reply.
std::shared_ptr<SentMessage> QueueSent(ThreadQueue& target, HWND hwnd, UINT msg, WPARAM wparam,
                                       LPARAM lparam, std::shared_ptr<ThreadQueue> sender) {
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wparam = wparam;
  sm->lparam = lparam;
  sm->sender = std::move(sender);
  {
    std::lock_guard<std::mutex> lock(target.mu);
    if (!target.alive) return nullptr;
    target.sent.push_back(sm);
  }
  target.Wake(QS_SENDMESSAGE);
  return sm;
}

// A message stamped with the time and cursor position of now.
MSG MessageNow(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return MSG{hwnd, msg, wparam, lparam, GetTickCount(), CursorPos()};
}

// Takes `msg` out of the queue as the thread's current message (GetMessageTime, GetMessagePos).
bool TakeOut(ThreadQueue& q, const MSG& msg, MSG* out) {
  *out = msg;
  q.message_time = msg.time;
  q.message_pos = msg.pt;
  return true;
}

// The queue of a thread of this process; the calling thread's is made if it has none yet.
std::shared_ptr<ThreadQueue> QueueToPostTo(DWORD thread_id) {
  return thread_id == GetCurrentThreadId() ? CurrentQueue() : QueueOf(thread_id);
}

bool PostToQueue(ThreadQueue& queue, const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(queue.mu);
    if (!queue.alive) return false;
    queue.posted.push_back(msg);
  }
  queue.Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
  return true;
}

// The window and range filters of GetMessageW and PeekMessageW.
struct Filter {
  HWND hwnd;
  UINT lo, hi;
  bool Passes(HWND msg_hwnd, UINT msg) const {
    return MatchesWindow(msg_hwnd, hwnd) && InRange(msg, lo, hi);
  }
};

// The first posted message that passes the filter, else WM_QUIT, which passes every filter
// (queue.mu held).
bool TakePostedLocked(ThreadQueue& q, const Filter& filter, bool remove, MSG* out) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!filter.Passes(it->hwnd, it->message)) continue;
    const MSG msg = *it;
    if (remove) q.posted.erase(it);
    return TakeOut(q, msg, out);
  }
  if (!q.quit) return false;
  if (remove) q.quit = false;
  return TakeOut(q, MessageNow(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0), out);
}

enum class InputTaken { kNone, kMessage, kHandledOnly };

// Input, converted as it is taken out: a message that passes the filter, or events handled
// without one (focus, moves, the minimised state).
InputTaken TakeInput(ThreadQueue& q, const Filter& filter, bool remove, MSG* out) {
  InputTaken taken = InputTaken::kNone;
  for (;;) {
    RawInput raw;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      auto it = std::find_if(q.input.begin(), q.input.end(), [&](const RawInput& r) {
        return IsInternalInput(r.event.kind) ||
               (InputInRange(filter.lo, filter.hi) && MatchesWindow(r.hwnd, filter.hwnd));
      });
      if (it == q.input.end()) return taken;
      raw = *it;
      if (remove || IsInternalInput(raw.event.kind)) q.input.erase(it);
    }
    taken = InputTaken::kHandledOnly;
    MSG msg{};
    if (ConvertInput(q, raw, &msg, remove || IsInternalInput(raw.event.kind)) &&
        filter.Passes(msg.hwnd, msg.message)) {
      TakeOut(q, msg, out);
      return InputTaken::kMessage;
    }
    if (!remove) return taken;  // a peeked event that gave no matching message stays queued
  }
}

// Whether handling input queued a sent or posted message, or the quit.
bool QueueRefilled(ThreadQueue& q) {
  std::lock_guard<std::mutex> lock(q.mu);
  return !q.sent.empty() || !q.posted.empty() || q.quit;
}

bool TakePaint(ThreadQueue& q, const Filter& filter, MSG* out) {
  if (!InRange(WM_PAINT, filter.lo, filter.hi)) return false;
  HWND paint = FindPaintWindow(q.thread_id, filter.hwnd);
  return paint && TakeOut(q, MessageNow(paint, WM_PAINT, 0, 0), out);
}

// The timer due first that passes the filter; taking it out starts its next interval
// (queue.mu held).
bool TakeTimerLocked(ThreadQueue& q, const Filter& filter, bool remove, MSG* out) {
  if (!InRange(WM_TIMER, filter.lo, filter.hi)) return false;
  Timer* due = nullptr;
  const Clock::time_point now = Clock::now();
  for (Timer& t : q.timers)
    if (t.due <= now && MatchesWindow(t.hwnd, filter.hwnd) && (!due || t.due < due->due)) due = &t;
  if (!due) return false;
  const MSG msg = MessageNow(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
  if (remove) due->due = now + std::chrono::milliseconds(due->interval);
  return TakeOut(q, msg, out);
}

// The core of GetMessageW and PeekMessageW, in Windows' order: sent messages, posted
// messages, WM_QUIT, input, WM_PAINT, WM_TIMER.
bool TakeMessage(MSG* out, HWND hwnd, UINT lo, UINT hi, UINT flags, bool wait) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  ThreadQueue& q = *queue;
  const Filter filter{hwnd, lo, hi};
  const bool remove = (flags & PM_REMOVE) != 0;
  for (;;) {
    HandleAllSent(q);
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(q.mu);
      if (!q.sent.empty()) continue;
      seen = q.wake_seq;
      q.changed = 0;
      if (TakePostedLocked(q, filter, remove, out)) return true;
    }
    switch (TakeInput(q, filter, remove, out)) {
      case InputTaken::kMessage:
        return true;
      case InputTaken::kHandledOnly:
        if (QueueRefilled(q)) continue;
        break;
      case InputTaken::kNone:
        break;
    }
    if (TakePaint(q, filter, out)) return true;
    std::unique_lock<std::mutex> lock(q.mu);
    if (TakeTimerLocked(q, filter, remove, out)) return true;
    if (!wait) return false;
    if (q.wake_seq != seen) continue;
    WaitForWakeLocked(q, lock, seen);
  }
}

// Waits for the answer to a message sent to another thread, handling messages sent to this
// one meanwhile. False on timeout.
bool AwaitReply(ThreadQueue& me, const std::shared_ptr<SentMessage>& sm, UINT timeout) {
  const Clock::time_point deadline = DeadlineAfter(timeout);
  std::unique_lock<std::mutex> lock(me.mu);
  while (!sm->done) {
    if (!me.sent.empty()) {
      std::shared_ptr<SentMessage> in = me.sent.front();
      me.sent.pop_front();
      lock.unlock();
      HandleSent(me, in);
      lock.lock();
      continue;
    }
    if (deadline == Clock::time_point::max()) {
      me.cv.wait(lock);
    } else if (me.cv.wait_until(lock, deadline) == std::cv_status::timeout && !sm->done &&
               me.sent.empty()) {
      return false;
    }
  }
  return true;
}

LRESULT SendAcross(const std::shared_ptr<Window>& w, HWND hwnd, UINT msg, WPARAM wparam,
                   LPARAM lparam, UINT timeout, bool* timed_out) {
  std::shared_ptr<ThreadQueue> target = QueueOf(w->thread_id);
  if (!target) return 0;
  std::shared_ptr<ThreadQueue> me = CurrentQueue();
  std::shared_ptr<SentMessage> sm = QueueSent(*target, hwnd, msg, wparam, lparam, me);
  if (!sm) return 0;
  if (!AwaitReply(*me, sm, timeout)) {
    if (timed_out) *timed_out = true;
    return 0;
  }
  std::lock_guard<std::mutex> lock(me->mu);
  return sm->result;
}

char16_t CharOfKey(UINT vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<char16_t>(shift ? vk : vk + 32);
  if (vk >= '0' && vk <= '9' && !shift) return static_cast<char16_t>(vk);
  switch (vk) {
    case VK_SPACE:
      return u' ';
    case VK_RETURN:
      return u'\r';
    case VK_TAB:
      return u'\t';
    case VK_ESCAPE:
      return 0x1B;
    case VK_BACK:
      return 0x08;
  }
  return 0;
}

std::atomic<UINT_PTR> g_next_thread_timer{0x7FEC};
std::mutex g_message_names_mu;
std::map<std::u16string, UINT> g_message_names;

}  // namespace

void ThreadQueue::Wake(UINT bits) {
  {
    std::lock_guard<std::mutex> lock(mu);
    changed |= bits;
    ++wake_seq;
  }
  cv.notify_all();
  std::lock_guard<std::mutex> lock(DispatcherLock());
  Signal();
}

DWORD ThreadQueue::TryAcquire(DWORD) {
  std::lock_guard<std::mutex> lock(mu);
  UINT bits = changed;
  if (wait_flags & MWMO_INPUTAVAILABLE) {
    if (!posted.empty() || quit) bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!input.empty()) bits |= QS_INPUT;
    if (!sent.empty()) bits |= QS_SENDMESSAGE;
  }
  if (!sent.empty()) bits |= QS_SENDMESSAGE;
  if (TimerDueLocked(*this)) bits |= QS_TIMER;
  return (bits & wait_mask) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (!t_queue.queue) {
    auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    queue->handle = InsertHandle(queue);
    {
      std::lock_guard<std::mutex> lock(AllQueues().mu);
      AllQueues().by_thread[queue->thread_id] = queue;
    }
    t_queue.queue = queue;
  }
  return t_queue.queue;
}

std::shared_ptr<ThreadQueue> QueueOf(DWORD thread_id) {
  std::lock_guard<std::mutex> lock(AllQueues().mu);
  auto it = AllQueues().by_thread.find(thread_id);
  return it == AllQueues().by_thread.end() ? nullptr : it->second;
}

void ForEachQueue(const std::function<void(ThreadQueue&)>& fn) {
  std::lock_guard<std::mutex> lock(AllQueues().mu);
  for (auto& [thread, queue] : AllQueues().by_thread) fn(*queue);
}

// A message the machine traces, recorded as its window procedure receives it.
void TraceDelivery(HWND hwnd, UINT msg, WPARAM wparam) {
  Machine* machine = CurrentMachine();
  if (!machine || !machine->TracesWindowMessage(msg)) return;
  Json::Value entry(Json::objectValue);
  entry["kind"] = "window_message";
  entry["message"] = msg;
  entry["window"] = static_cast<Json::UInt64>(reinterpret_cast<uintptr_t>(hwnd));
  entry["thread"] = GetCurrentThreadId();
  entry["wparam"] = static_cast<Json::UInt64>(wparam);
  AppendDesktopLog(entry);
}

LRESULT CallProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::shared_ptr<Window> w = FindLocal(hwnd);
    if (!w) return 0;
    std::lock_guard<std::mutex> lock(WindowLock());
    proc = w->proc;
  }
  TraceDelivery(hwnd, msg, wparam);
  return proc ? proc(hwnd, msg, wparam, lparam) : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT SendInternal(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return 0;
  if (w->thread_id == GetCurrentThreadId()) return CallProc(hwnd, msg, wparam, lparam);
  return SendAcross(w, hwnd, msg, wparam, lparam, INFINITE, nullptr);
}

void KillWindowTimers(HWND hwnd, DWORD thread_id) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(thread_id);
  if (!queue) return;
  std::lock_guard<std::mutex> lock(queue->mu);
  auto& timers = queue->timers;
  timers.erase(
      std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
      timers.end());
}

void ForgetWindowInQueue(HWND hwnd, DWORD thread_id) {
  std::shared_ptr<ThreadQueue> queue = QueueOf(thread_id);
  if (!queue) return;
  std::lock_guard<std::mutex> lock(queue->mu);
  auto& posted = queue->posted;
  posted.erase(
      std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == hwnd; }),
      posted.end());
  auto& input = queue->input;
  input.erase(
      std::remove_if(input.begin(), input.end(), [&](const RawInput& r) { return r.hwnd == hwnd; }),
      input.end());
}

}  // namespace user32

using namespace user32;

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), msg, wparam, lparam);
  if (std::shared_ptr<Window> w = FindLocal(hwnd)) {
    std::shared_ptr<ThreadQueue> queue = QueueOf(w->thread_id);
    if (queue && PostToQueue(*queue, MessageNow(hwnd, msg, wparam, lparam))) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ForeignWindow row;
  if (!LookupWindowRow(hwnd, &row) || row.process == GetCurrentProcessId() ||
      row.endpoint.empty()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  channel::Request request;
  request.kind = channel::Kind::kPost;
  request.hwnd = static_cast<uint64_t>(HwndNumber(hwnd));
  request.msg = msg;
  request.wparam = wparam;
  request.lparam = lparam;
  int32_t status = -1;
  if (!channel::Call(row.endpoint, request, &status, nullptr) || status != channel::kOk) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<ThreadQueue> queue = QueueToPostTo(thread_id);
  if (!queue || !PostToQueue(*queue, MessageNow(nullptr, msg, wparam, lparam))) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return SendInternal(hwnd, msg, wparam, lparam);
}

BOOL SendNotifyMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  if (w->thread_id == GetCurrentThreadId()) {
    CallProc(hwnd, msg, wparam, lparam);
    return TRUE;
  }
  std::shared_ptr<ThreadQueue> target = QueueOf(w->thread_id);
  return target && QueueSent(*target, hwnd, msg, wparam, lparam, nullptr) ? TRUE : FALSE;
}

LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT, UINT timeout,
                            ULONG_PTR* result) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return 0;
  LRESULT r;
  if (w->thread_id == GetCurrentThreadId()) {
    r = CallProc(hwnd, msg, wparam, lparam);
  } else {
    bool timed_out = false;
    r = SendAcross(w, hwnd, msg, wparam, lparam, timeout, &timed_out);
    if (timed_out) {
      SetLastError(ERROR_TIMEOUT);
      return 0;
    }
  }
  if (result) *result = static_cast<ULONG_PTR>(r);
  return 1;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (hwnd && hwnd != kThreadMessages && !FindLocalChecked(hwnd)) return -1;
  TakeMessage(msg, hwnd, filter_min, filter_max, PM_REMOVE, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TakeMessage(msg, hwnd, filter_min, filter_max, remove, false) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  char16_t ch;
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    UINT vk = static_cast<UINT>(msg->wParam);
    ch = queue->last_key_vk == vk && queue->last_key_char
             ? queue->last_key_char
             : CharOfKey(vk, (queue->key_state[VK_SHIFT] & 0x80) != 0);
    if (!ch) return FALSE;
    // The character comes next, before anything posted after the key.
    queue->posted.push_front(MSG{msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR,
                                 ch, msg->lParam, msg->time, msg->pt});
  }
  queue->Wake(QS_POSTMESSAGE);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    std::shared_ptr<ThreadQueue> queue = CurrentQueue();
    TIMERPROC proc = nullptr;
    {
      std::lock_guard<std::mutex> lock(queue->mu);
      for (const Timer& t : queue->timers)
        if (t.hwnd == msg->hwnd && t.id == msg->wParam &&
            reinterpret_cast<LPARAM>(t.proc) == msg->lParam)
          proc = t.proc;
    }
    if (proc) proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  std::shared_ptr<Window> w = FindLocal(msg->hwnd);
  if (!w || w->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LRESULT result = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A WM_PAINT handler that did not validate would get WM_PAINT forever.
  if (msg->message == WM_PAINT) ValidateRect(msg->hwnd, nullptr);
  return result;
}

void PostQuitMessage(int exit_code) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    queue->quit = true;
    queue->quit_code = exit_code;
  }
  queue->Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

BOOL WaitMessage() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  for (;;) {
    HandleAllSent(*queue);
    std::unique_lock<std::mutex> lock(queue->mu);
    if ((queue->changed & QS_ALLINPUT) || !queue->sent.empty() || TimerDueLocked(*queue))
      return TRUE;
    WaitForWakeLocked(*queue, lock, queue->wake_seq);
  }
}

BOOL InSendMessage() {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  return !queue->receiving.empty() && queue->receiving.back()->sender ? TRUE : FALSE;
}

BOOL ReplyMessage(LRESULT result) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  if (queue->receiving.empty() || queue->receiving.back()->replied) return FALSE;
  Reply(queue->receiving.back(), result);
  return TRUE;
}

LONG GetMessageTime() { return static_cast<LONG>(CurrentQueue()->message_time); }

DWORD GetMessagePos() {
  POINT p = CurrentQueue()->message_pos;
  return static_cast<DWORD>(PackPoint(p.x, p.y));
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folded = Fold(name);
  {
    std::lock_guard<std::mutex> lock(g_message_names_mu);
    auto it = g_message_names.find(folded);
    if (it != g_message_names.end()) return it->second;
  }
  Machine* machine = CurrentMachine();
  if (!machine) return 0;
  Store* store = machine->store();
  int64_t id = 0;
  {
    Transaction tx(store);
    if (!tx.ok()) return 0;
    Statement insert(store->db(), "INSERT OR IGNORE INTO window_messages (folded) VALUES (?)");
    insert.Bind(1, ToUtf8(folded)).Run();
    Statement select(store->db(), "SELECT id FROM window_messages WHERE folded = ?");
    select.Bind(1, ToUtf8(folded));
    if (select.Step()) id = select.Int(0);
    if (!tx.Commit()) return 0;
  }
  if (id <= 0 || id > 0x4000) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  UINT msg = static_cast<UINT>(0xC000 + id - 1);
  std::lock_guard<std::mutex> lock(g_message_names_mu);
  g_message_names[folded] = msg;
  return msg;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                  DWORD wake_mask, DWORD flags) {
  if (count >= MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    queue->wait_mask = wake_mask;
    queue->wait_flags = flags;
  }
  std::vector<HANDLE> all(handles, handles + count);
  all.push_back(queue->handle);
  const Clock::time_point deadline = DeadlineAfter(milliseconds);
  for (;;) {
    Clock::time_point until = deadline;
    if (wake_mask & QS_TIMER) {
      std::lock_guard<std::mutex> lock(queue->mu);
      until = std::min(until, NextDueLocked(*queue));
    }
    DWORD slice = INFINITE;
    if (until != Clock::time_point::max()) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      slice = static_cast<DWORD>(std::clamp<long long>(left + 1, 0, 0x7FFFFFFF));
    }
    DWORD r =
        WaitForMultipleObjects(count + 1, all.data(), (flags & MWMO_WAITALL) ? TRUE : FALSE, slice);
    if (r != WAIT_TIMEOUT) return r;
    if (deadline != Clock::time_point::max() && Clock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wake_mask,
                                     wait_all ? MWMO_WAITALL : 0);
}

DWORD GetQueueStatus(UINT flags) {
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  bool paint = FindPaintWindow(queue->thread_id, nullptr) != nullptr;
  std::lock_guard<std::mutex> lock(queue->mu);
  UINT now = 0;
  if (!queue->posted.empty() || queue->quit) now |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!queue->input.empty()) now |= QS_INPUT;
  if (!queue->sent.empty()) now |= QS_SENDMESSAGE;
  if (TimerDueLocked(*queue)) now |= QS_TIMER;
  if (paint) now |= QS_PAINT;
  UINT changed = queue->changed & flags;
  queue->changed &= ~flags;
  return ((now & flags) << 16) | changed;
}

int16_t GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  std::shared_ptr<ThreadQueue> queue = CurrentQueue();
  std::lock_guard<std::mutex> lock(queue->mu);
  return (queue->key_state[vk] & 0x80) ? static_cast<int16_t>(-128) : 0;
}

int16_t GetAsyncKeyState(int vk) { return GetKeyState(vk); }

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::shared_ptr<ThreadQueue> queue;
  if (hwnd) {
    std::shared_ptr<Window> w = FindLocalChecked(hwnd);
    if (!w) return 0;
    queue = QueueToPostTo(w->thread_id);
    if (!queue) return 0;
  } else {
    queue = CurrentQueue();
  }
  elapse = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, 0x7FFFFFFF);
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    if (!hwnd) {
      bool existing = false;
      for (const Timer& t : queue->timers)
        if (!t.hwnd && t.id == id) existing = true;
      if (!existing || id == 0) id = g_next_thread_timer++;
    }
    auto& timers = queue->timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; }),
                 timers.end());
    timers.push_back(
        Timer{hwnd, id, elapse, proc, Clock::now() + std::chrono::milliseconds(elapse)});
  }
  queue->Wake(0);
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::shared_ptr<ThreadQueue> queue;
  if (hwnd) {
    std::shared_ptr<Window> w = FindLocalChecked(hwnd);
    if (!w) return FALSE;
    queue = QueueOf(w->thread_id);
  } else {
    queue = CurrentQueue();
  }
  if (!queue) return FALSE;
  std::lock_guard<std::mutex> lock(queue->mu);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  if (it == timers.end()) return FALSE;
  timers.erase(it);
  return TRUE;
}

}  // namespace win32
