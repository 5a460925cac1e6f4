#include "win32/kernel32/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_handle.h"
#include "tests/support/poll.h"
#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/modules.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/threads.h"

namespace {

using namespace win32;

using Kx::ScopedHandle;
using kxtest::ToUtf8;

// A name for a named object of the running test, with a suffix of its own.
std::u16string ObjectName(std::u16string_view suffix = u"") {
  return u"kxtest." + kxtest::TestName() + std::u16string(suffix);
}

// Polls until `done` holds or about five seconds have passed.
bool Eventually(const std::function<bool()>& done) {
  return kxtest::PollFor(done, std::chrono::seconds(5), std::chrono::milliseconds(10));
}

// ---- Events ------------------------------------------------------------------------------

TEST(Events, AutoResetSignalsOneWaitPerSet) {
  ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(event.get()));
  ASSERT_TRUE(SetEvent(event.get()));  // a set event stays set; sets do not add up
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);

  ScopedHandle initially(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  EXPECT_EQ(WaitForSingleObject(initially.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(initially.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_NE(event.get(), nullptr);
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event.get(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(event.get()));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, WaitTimesOutAfterItsPeriod) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event.get(), 60), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
}

TEST(Events, AutoResetReleasesExactlyOneWaiter) {
  ScopedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  constexpr int kWaiters = 4;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.get(), 10000) == WAIT_OBJECT_0) ++released;
    });
  }
  for (int set = 1; set <= kWaiters; ++set) {
    ASSERT_TRUE(SetEvent(event.get()));
    ASSERT_TRUE(Eventually([&] { return released == set; })) << "after set " << set;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(released, set) << "one set released more than one waiter";
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, ManualResetReleasesEveryWaiter) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(event.get(), 10000) == WAIT_OBJECT_0) ++released;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(SetEvent(event.get()));
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released, 4);
}

TEST(Events, NamedEventIsSharedWithinTheProcess) {
  const std::u16string name = ObjectName();
  SetLastError(1234);
  ScopedHandle first(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  ASSERT_NE(first.get(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  ScopedHandle second(CreateEventW(nullptr, FALSE, TRUE, name.c_str()));  // flags of the first hold
  ASSERT_NE(second.get(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(first.get()));
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);  // still manual-reset

  ScopedHandle local(CreateEventW(nullptr, TRUE, FALSE, (u"Local\\" + name).c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(local.get(), 0), WAIT_OBJECT_0);

  std::u16string upper = name;
  for (char16_t& c : upper) c = c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
  ScopedHandle other_case(CreateEventW(nullptr, TRUE, FALSE, upper.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // names are case-sensitive

  first.reset();
  second.reset();
  local.reset();
  ScopedHandle again(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the last handle took the name with it
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_TIMEOUT);
}

TEST(Events, WrongHandlesFail) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  ScopedHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, mutex.get(), closed}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(ResetEvent(handle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Events and mutexes share one name space.
  const std::u16string mutex_name = ObjectName(u".mutex");
  const std::u16string event_name = ObjectName(u".event");
  ScopedHandle named_mutex(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  ASSERT_NE(named_mutex.get(), nullptr);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, mutex_name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ScopedHandle named_event(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, event_name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- WaitForMultipleObjects --------------------------------------------------------------

TEST(WaitForMultipleObjects, AnyReturnsTheLowestSignalledIndex) {
  ScopedHandle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  ScopedHandle c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE handles[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);  // b was taken
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST(WaitForMultipleObjects, AllTakesEverythingOrNothing) {
  ScopedHandle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  ScopedHandle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ScopedHandle m(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE handles[] = {a.get(), m.get(), b.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
  // Nothing was kept: the mutex is free for another thread and `a` is still set.
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m.get()));
  }).join();
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEvent(a.get()));

  ASSERT_TRUE(SetEvent(b.get()));
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(m.get()));  // the wait made this thread its owner
}

// Returns 7 once the event it is given is set.
DWORD WINAPI SevenOnceSet(LPVOID go) {
  return WaitForSingleObject(go, 10000) == WAIT_OBJECT_0 ? 7 : 1;
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSignals) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ScopedHandle thread(CreateThread(nullptr, 0, SevenOnceSet, go.get(), 0, nullptr));
  ASSERT_NE(thread.get(), nullptr);
  HANDLE handles[] = {event.get(), thread.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 30), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(go.get());
  });
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 10000), WAIT_OBJECT_0 + 1);
  setter.join();
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 7u);
}

TEST(WaitForMultipleObjects, RejectsBadArguments) {
  ScopedHandle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event.get());
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  struct Case {
    std::vector<HANDLE> handles;
    BOOL wait_all;
    DWORD error;
    bool wine_differs = false;
  };
  const Case cases[] = {
      {{}, FALSE, ERROR_INVALID_PARAMETER},
      {many, FALSE, ERROR_INVALID_PARAMETER},
      // One object twice, which the array may not hold: Windows fails a wait for all of
      // them, Wine 8 waits.
      {{event.get(), event.get()}, TRUE, ERROR_INVALID_PARAMETER, true},
      {{event.get(), closed}, FALSE, ERROR_INVALID_HANDLE},
      {{nullptr}, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const Case& c : cases) {
    if (c.wine_differs && kxtest::RunningOnWine()) continue;
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(c.handles.size()), c.handles.data(),
                                     c.wait_all, 0),
              WAIT_FAILED)
        << c.handles.size() << " handles";
    EXPECT_EQ(GetLastError(), c.error) << c.handles.size() << " handles";
  }
  // The same handle twice is fine when any one will do.
  HANDLE twice[] = {event.get(), event.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

// ---- Critical sections and interlocked operations -----------------------------------------

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  auto other_thread_enters = [&] {
    bool entered = false;
    std::thread([&] {
      entered = TryEnterCriticalSection(&section) != FALSE;
      if (entered) LeaveCriticalSection(&section);
    }).join();
    return entered;
  };
  EXPECT_TRUE(other_thread_enters());
  EnterCriticalSection(&section);
  EXPECT_TRUE(TryEnterCriticalSection(&section));  // the holder enters again
  EXPECT_FALSE(other_thread_enters());
  LeaveCriticalSection(&section);
  EXPECT_FALSE(other_thread_enters());  // still held once
  LeaveCriticalSection(&section);
  EXPECT_TRUE(other_thread_enters());
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, GuardsCountersUnderContention) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long long total = 0;  // plain memory: only the section makes this safe
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        EnterCriticalSection(&section);
        ++total;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, 80000);
  DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnsTheDocumentedValues) {
  struct Case {
    const char* what;
    LONG start;
    LONG (*op)(volatile LONG*);
    LONG returned;
    LONG after;
  };
  const Case cases[] = {
      {"add 5", 10, [](volatile LONG* v) { return InterlockedExchangeAdd(v, 5); }, 10, 15},
      {"add -3", 1, [](volatile LONG* v) { return InterlockedExchangeAdd(v, -3); }, 1, -2},
      {"increment", 41, [](volatile LONG* v) { return InterlockedIncrement(v); }, 42, 42},
      {"increment wraps", INT_MAX, [](volatile LONG* v) { return InterlockedIncrement(v); },
       INT_MIN, INT_MIN},
      {"decrement", 1, [](volatile LONG* v) { return InterlockedDecrement(v); }, 0, 0},
      {"decrement wraps", INT_MIN, [](volatile LONG* v) { return InterlockedDecrement(v); },
       INT_MAX, INT_MAX},
      {"exchange", 7, [](volatile LONG* v) { return InterlockedExchange(v, 9); }, 7, 9},
      {"compare-exchange hit", 3,
       [](volatile LONG* v) { return InterlockedCompareExchange(v, 8, 3); }, 3, 8},
      {"compare-exchange miss", 4,
       [](volatile LONG* v) { return InterlockedCompareExchange(v, 8, 3); }, 4, 4},
  };
  for (const Case& c : cases) {
    volatile LONG value = c.start;
    EXPECT_EQ(c.op(&value), c.returned) << c.what;
    EXPECT_EQ(value, c.after) << c.what;
  }
}

TEST(Interlocked, ConcurrentUpdatesAddUp) {
  volatile LONG counter = 0;
  volatile LONG spin = 0;  // a lock built from compare-exchange guards `plain`
  long long plain = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        InterlockedIncrement(&counter);
        InterlockedExchangeAdd(&counter, 2);
        InterlockedDecrement(&counter);
        while (InterlockedCompareExchange(&spin, 1, 0) != 0) std::this_thread::yield();
        ++plain;
        InterlockedExchange(&spin, 0);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000 * 2);
  EXPECT_EQ(plain, 4 * 20000);
}

TEST(Time, TickCountsFollowSleep) {
  ULONGLONG before = GetTickCount64();
  auto start = std::chrono::steady_clock::now();
  Sleep(40);
  auto slept = std::chrono::steady_clock::now() - start;
  ULONGLONG after = GetTickCount64();
  EXPECT_GE(slept, std::chrono::milliseconds(40));
  // The counters advance by the period of the system timer: 1 ms on the stand-in, 10 to 16 ms
  // on Windows (as GetTickCount64 is documented) and under Wine.
#if defined(_WIN32)
  constexpr ULONGLONG kTimerPeriod = 16;
#else
  constexpr ULONGLONG kTimerPeriod = 1;
#endif
  EXPECT_GE(after - before, 40u - kTimerPeriod);  // truncation to the period at both ends
  EXPECT_LE(static_cast<DWORD>(GetTickCount() - static_cast<DWORD>(after)), 1000u);
  Sleep(0);  // yields and returns
}

// ---- Threads -----------------------------------------------------------------------------

struct ThreadProbe {
  std::atomic<bool> ran{false};
  std::atomic<DWORD> id{0};
  HANDLE release = nullptr;  // waited for before returning, when set
};

DWORD WINAPI ProbeBody(LPVOID parameter) {
  auto* probe = static_cast<ThreadProbe*>(parameter);
  probe->id = GetCurrentThreadId();
  probe->ran = true;
  if (probe->release) WaitForSingleObject(probe->release, 10000);
  return 42;
}

unsigned WINAPI ProbeBodyCrt(void* parameter) { return ProbeBody(parameter); }

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  ThreadProbe probe;
  DWORD id = 0;
  ScopedHandle thread(CreateThread(nullptr, 0, ProbeBody, &probe, CREATE_SUSPENDED, &id));
  ASSERT_NE(thread.get(), nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(probe.ran);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);

  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(probe.ran);
  EXPECT_EQ(probe.id, id);
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);  // stays signalled
  EXPECT_EQ(ResumeThread(thread.get()), 0u);
}

TEST(Threads, BeginThreadExStartsSuspendedToo) {
  ThreadProbe probe;
  unsigned id = 0;
  uintptr_t raw = win32::_beginthreadex(nullptr, 0, ProbeBodyCrt, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(raw, 0u);
  ScopedHandle thread(reinterpret_cast<HANDLE>(raw));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(probe.ran);
  EXPECT_EQ(ResumeThread(thread.get()), 1u);
  EXPECT_EQ(WaitForSingleObject(thread.get(), 10000), WAIT_OBJECT_0);
  EXPECT_EQ(probe.id, id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread.get(), &code));
  EXPECT_EQ(code, 42u);
}

struct Work {
  HANDLE started;
  HANDLE release;
  HANDLE done;
};

DWORD WINAPI WorkBody(LPVOID p) {
  auto* w = static_cast<Work*>(p);
  SetEvent(w->started);
  WaitForSingleObject(w->release, 10000);
  SetEvent(w->done);
  return 0;
}

TEST(Threads, ThreadWhoseHandleIsClosedRunsToItsEnd) {
  for (bool suspended : {false, true}) {
    SCOPED_TRACE(suspended ? "closed right after ResumeThread" : "closed while running");
    ScopedHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Work work{started.get(), release.get(), done.get()};
    HANDLE thread =
        CreateThread(nullptr, 0, WorkBody, &work, suspended ? CREATE_SUSPENDED : 0, nullptr);
    ASSERT_NE(thread, nullptr);
    if (suspended) {
      EXPECT_EQ(ResumeThread(thread), 1u);
    } else {
      ASSERT_EQ(WaitForSingleObject(started.get(), 10000), WAIT_OBJECT_0);
    }
    ASSERT_TRUE(CloseHandle(thread));
    ASSERT_TRUE(SetEvent(release.get()));
    EXPECT_EQ(WaitForSingleObject(done.get(), 10000), WAIT_OBJECT_0);
  }
}

TEST(Threads, NeverResumedThreadEndsWithItsLastHandle) {
  ThreadProbe probe;
  HANDLE thread = CreateThread(nullptr, 0, ProbeBody, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(CloseHandle(thread));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(probe.ran);
}

TEST(Threads, BadArgumentsFail) {
  errno = 0;
  EXPECT_EQ(win32::_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);

  ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (HANDLE handle : {static_cast<HANDLE>(nullptr), event.get()}) {
    SetLastError(0);
    EXPECT_EQ(ResumeThread(handle), static_cast<DWORD>(-1));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    DWORD code = 12345;
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(code, 12345u);  // left alone
  }
}

// ---- Mutexes -----------------------------------------------------------------------------

// Runs `body` on a thread of its own and waits for it.
template <typename Body>
void OnOtherThread(Body body) {
  std::thread(body).join();
}

TEST(Mutex, UnnamedMutexIsOwnedByOneThreadAndRecursive) {
  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_NE(mutex.get(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // owner: count 2
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_FALSE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

  // A waiter blocked on it gets it as soon as it is released.
  ScopedHandle mine(CreateMutexW(nullptr, TRUE, nullptr));
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    result = WaitForSingleObject(mine.get(), 10000);
    if (result == WAIT_OBJECT_0) ReleaseMutex(mine.get());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_TRUE(ReleaseMutex(mine.get()));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(Mutex, NamedMutexWithinTheProcess) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string name = ObjectName();
  const char16_t* kName = name.c_str();
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  SetLastError(1234);
  ScopedHandle owner(CreateMutexW(nullptr, TRUE, kName));
  ASSERT_NE(owner.get(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  std::atomic<DWORD> late{WAIT_FAILED};
  std::atomic<bool> asked{false};
  std::thread other([&] {
    ScopedHandle second(CreateMutexW(nullptr, TRUE, kName));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);  // not owned by asking
    asked = true;
    late = WaitForSingleObject(second.get(), 10000);
    EXPECT_TRUE(ReleaseMutex(second.get()));
  });
  // The owner releases only once the other thread has found the mutex taken.
  ASSERT_TRUE(Eventually([&] { return asked.load(); }));
  EXPECT_EQ(late, WAIT_FAILED);
  ScopedHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, kName));
  EXPECT_NE(opened.get(), nullptr);
  EXPECT_TRUE(ReleaseMutex(opened.get()));  // any handle of the owning thread will do
  other.join();
  EXPECT_EQ(late, WAIT_OBJECT_0);
}

TEST(Mutex, NamesHoldNoBackslashPastTheirNameSpace) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string name = ObjectName();
  for (const std::u16string& bad :
       {name + u"\\x", u"Local\\" + name + u"\\x", u"Global\\" + name + u"\\x"}) {
    SCOPED_TRACE(ToUtf8(bad));
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, bad.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, bad.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, bad.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
  for (const std::u16string& good : {u"Local\\" + name, u"Global\\" + name}) {
    SetLastError(1234);
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, good.c_str()));
    EXPECT_NE(mutex.get(), nullptr) << ToUtf8(good);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << ToUtf8(good);
  }
}

// ---- Named mutexes across processes ------------------------------------------------------

constexpr char16_t kChildFlag[] = u"--kx-sync-child=";
// The exit code a killed child is given.
constexpr UINT kKilled = 9;

// This test program started again as a child process that probes or holds a named mutex
// (NamedMutexChild.Run), with its standard output read by the parent.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (process_.is_valid()) {
      Kill();
      WaitForSingleObject(process_.get(), 10000);
    }
  }

  bool Start(const std::u16string& mode, const std::u16string& name) {
    char16_t exe[4 * MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, exe, static_cast<DWORD>(std::size(exe)));
    if (length == 0 || length >= std::size(exe)) return false;
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return false;
    out_.reset(read_end);
    const ScopedHandle child_out(write_end);  // closed here: the child's copy is the only writer
    std::u16string command_line = QuoteArgument(exe) + u" --gtest_filter=NamedMutexChild.Run " +
                                  QuoteArgument(kChildFlag + mode + u":" + name);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
      return false;
    process_.reset(info.hProcess);
    CloseHandle(info.hThread);
    return true;
  }

  // The child's report line ("KXCHILD ..."), read until it comes or the output ends; the
  // Windows runtime ends it with "\r\n".
  std::string ReadReport() {
    for (;;) {
      size_t at = output_.find("KXCHILD ");
      if (at != std::string::npos) {
        size_t end = output_.find('\n', at);
        if (end != std::string::npos && end > at && output_[end - 1] == '\r') --end;
        if (end != std::string::npos) return output_.substr(at + 8, end - at - 8);
      }
      char buffer[4096];
      DWORD read = 0;
      if (!ReadFile(out_.get(), buffer, sizeof buffer, &read, nullptr) || read == 0)
        return "no report in: " + output_;
      output_.append(buffer, read);
    }
  }

  void Kill() { TerminateProcess(process_.get(), kKilled); }

  // The exit code once the child has ended; -1 when it does not end.
  int Wait() {
    DWORD code = 0;
    if (WaitForSingleObject(process_.get(), 30000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.get(), &code))
      return -1;
    process_.reset();
    return static_cast<int>(code);
  }

 private:
  ScopedHandle process_;
  ScopedHandle out_;
  std::string output_;
};

// What a child process sees: "open=<OpenMutexW error> create=<CreateMutexW error> wait=<result>".
std::string Probe(const std::u16string& name) {
  ChildProcess child;
  if (!child.Start(u"probe", name)) return "spawn failed";
  std::string report = child.ReadReport();
  int status = child.Wait();
  if (status != 0) report += " (exit " + std::to_string(status) + ")";
  return report;
}

TEST(NamedMutexChild, Run) {
  std::u16string request;
  for (const std::u16string& arg : CommandLineToArgs(GetCommandLineW()))
    if (arg.rfind(kChildFlag, 0) == 0) request = arg.substr(std::size(kChildFlag) - 1);
  if (request.empty()) GTEST_SKIP() << "the child process of NamedMutexAcrossProcesses";
  size_t colon = request.find(u':');
  ASSERT_NE(colon, std::u16string::npos);
  const std::u16string mode = request.substr(0, colon);
  const std::u16string name = request.substr(colon + 1);
  if (mode == u"probe") {
    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    DWORD open_error = opened ? ERROR_SUCCESS : GetLastError();
    if (opened) CloseHandle(opened);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    DWORD create_error = GetLastError();
    ASSERT_NE(mutex, nullptr);
    DWORD wait = WaitForSingleObject(mutex, 0);
    std::printf("KXCHILD open=%u create=%u wait=%u\n", unsigned(open_error), unsigned(create_error),
                unsigned(wait));
    std::fflush(stdout);
    CloseHandle(mutex);
  } else if (mode == u"hold") {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    std::printf("KXCHILD held=%d create=%u\n", mutex != nullptr, unsigned(GetLastError()));
    std::fflush(stdout);
    Sleep(INFINITE);  // until killed
  } else {
    FAIL() << "unknown mode " << ToUtf8(mode);
  }
}

TEST(NamedMutexAcrossProcesses, SecondCreatorSeesItExisting) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  struct Case {
    std::u16string name;        // as this process names it
    std::u16string child_name;  // as the child names it
  };
  const Case cases[] = {
      {u"7D4E2A61-93C8-4B0F-A5E2-1F60B8C93D47", u"7D4E2A61-93C8-4B0F-A5E2-1F60B8C93D47"},
      {ObjectName(u".."), u"Local\\" + ObjectName(u"..")},
      {std::u16string(MAX_PATH, u'转'), std::u16string(MAX_PATH, u'转')},  // hashed file name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.name).substr(0, 40));
    SetLastError(1234);
    ScopedHandle mutex(CreateMutexW(nullptr, TRUE, c.name.c_str()));
    ASSERT_NE(mutex.get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(Probe(c.child_name), "open=0 create=183 wait=258");  // exists, owned here
    ASSERT_TRUE(ReleaseMutex(mutex.get()));
    EXPECT_EQ(Probe(c.child_name), "open=0 create=183 wait=0");  // exists, free
    mutex.reset();
    EXPECT_EQ(Probe(c.child_name), "open=2 create=0 wait=0");  // gone: created afresh
  }
}

TEST(NamedMutexAcrossProcesses, DeadHolderReleasesIt) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string name = ObjectName();
  ChildProcess holder;
  ASSERT_TRUE(holder.Start(u"hold", name));
  ASSERT_EQ(holder.ReadReport(), "held=1 create=0");

  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  ASSERT_NE(mutex.get(), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 50), WAIT_TIMEOUT);  // the holder owns it

  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.Kill();
  });
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 10000), WAIT_ABANDONED);
  killer.join();
  EXPECT_EQ(holder.Wait(), static_cast<int>(kKilled));
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  EXPECT_EQ(Probe(name), "open=0 create=183 wait=0");  // released properly: not abandoned
  mutex.reset();
  EXPECT_EQ(Probe(name), "open=2 create=0 wait=0");  // the dead holder's handle went too
}

TEST(NamedMutexAcrossProcesses, ConcurrentCreatorsMakeOneMutex) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string name = ObjectName();
  constexpr int kChildren = 6;
  ChildProcess children[kChildren];
  for (ChildProcess& child : children) ASSERT_TRUE(child.Start(u"hold", name));
  int created = 0;
  for (ChildProcess& child : children) {
    std::string report = child.ReadReport();
    if (report == "held=1 create=0") {
      ++created;
    } else {
      EXPECT_EQ(report, "held=1 create=183");
    }
  }
  EXPECT_EQ(created, 1);
}

TEST(NamedMutexAcrossProcesses, ChildrenDoNotInheritTheLocks) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  const std::u16string name = ObjectName();
  ScopedHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
  ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
  // A child started while this process owns the mutex, and still running afterwards.
  ChildProcess sleeper;
  ASSERT_TRUE(sleeper.Start(u"hold", ObjectName(u".other")));
  ASSERT_EQ(sleeper.ReadReport(), "held=1 create=0");
  ASSERT_TRUE(ReleaseMutex(mutex.get()));
  mutex.reset();
  EXPECT_EQ(Probe(name), "open=2 create=0 wait=0");
}

}  // namespace
