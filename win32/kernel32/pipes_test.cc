#include "win32/kernel32/pipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/overlapped.h"
#include "win32/kernel32/sync.h"
#include "win32/kernel32/toolhelp.h"

namespace win32 {
namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;

bool Write(HANDLE pipe, const std::string& bytes) {
  DWORD written = kSentinel;
  return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// Each test serves a pipe named after itself, so that no two tests meet.
class PipesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(place_.ok()); }

  HANDLE Server(DWORD max_instances = PIPE_UNLIMITED_INSTANCES, DWORD extra_open = 0,
                const char16_t* name = nullptr,
                DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                LPSECURITY_ATTRIBUTES attributes = nullptr) {
    return CreateNamedPipeW(name ? name : kName, PIPE_ACCESS_DUPLEX | extra_open, mode | PIPE_WAIT,
                            max_instances, 4096, 4096, 0, attributes);
  }
  HANDLE Client(const char16_t* name = nullptr, DWORD flags = 0) {
    return CreateFileW(name ? name : kName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       flags, nullptr);
  }

  kxtest::Scratch place_;
  const std::u16string name_ = u"\\\\.\\pipe\\kxtest." + kxtest::TestName();
  const char16_t* const kName = name_.c_str();
};

TEST_F(PipesTest, NamesThatAreNotPipesAreRefused) {
  struct Case {
    const char16_t* name;
    DWORD error;
    bool wine_differs = false;
  };
  const Case cases[] = {
      {u"\\\\.\\pipe\\", ERROR_INVALID_NAME, true},  // no name: Wine 8 answers ERROR_INVALID_HANDLE
      {u"\\\\.\\pip\\x", ERROR_PATH_NOT_FOUND},      // a device that is not there
      {u"pipe\\x", ERROR_INVALID_NAME},              // a file's name
  };
  for (const Case& c : cases) {
    SetLastError(kSentinel);
    HANDLE server = Server(1, 0, c.name);
    EXPECT_EQ(server, INVALID_HANDLE_VALUE) << kxtest::ToUtf8(c.name);
    if (!c.wine_differs || !kxtest::RunningOnWine()) {
      EXPECT_EQ(GetLastError(), c.error) << kxtest::ToUtf8(c.name);
    }
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
}

// Backslashes after "\\.\pipe\" are part of the name (as Wine's tests show Windows doing),
// not folders: the name's start is no pipe of its own.
TEST_F(PipesTest, ANameMayHoldBackslashes) {
  const std::u16string name = name_ + u"\\sub\\pipe";
  HANDLE server = Server(1, 0, name.c_str());
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SetLastError(kSentinel);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE client = Client(name.c_str());
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(client, "sub"));
  char buffer[8];
  DWORD read = kSentinel;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "sub");
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, BadModesAndCountsAreRefused) {
  // Instances are documented as 1 to PIPE_UNLIMITED_INSTANCES; Wine 8 creates a pipe with
  // 0 or 256.
  struct Case {
    DWORD open, mode, instances;
    bool wine_differs = false;
  } cases[] = {
      {0, PIPE_TYPE_MESSAGE, 1},                           // no access
      {PIPE_ACCESS_DUPLEX, PIPE_READMODE_MESSAGE, 1},      // message reads of a byte pipe
      {PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 0, true},    // no instance
      {PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 256, true},  // beyond unlimited
  };
  for (const Case& c : cases) {
    if (c.wine_differs && kxtest::RunningOnWine()) continue;
    SCOPED_TRACE(testing::Message()
                 << "open " << c.open << " mode " << c.mode << " instances " << c.instances);
    SetLastError(kSentinel);
    HANDLE server = CreateNamedPipeW(kName, c.open, c.mode, c.instances, 0, 0, 0, nullptr);
    EXPECT_EQ(server, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
  }
}

TEST_F(PipesTest, OpeningANameNobodyServesFailsWithFileNotFound) {
  SetLastError(kSentinel);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WaitNamedPipeW(kName, 100));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Once the last instance is closed the name is gone again.
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(server));
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PipesTest, NamesIgnoreCase) {
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::u16string other_case = name_;
  for (char16_t& c : other_case) c = c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
  HANDLE client = Client(other_case.c_str());
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(client, "hi"));
  char buffer[8] = {};
  DWORD read = kSentinel;
  ASSERT_TRUE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(buffer, read), "hi");
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, ClientBeforeConnectMakesConnectReportPipeConnected) {
  HANDLE server = Server();
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  SetLastError(kSentinel);
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, OverlappedConnectPendsUntilAClientComes) {
  HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  OVERLAPPED ov = {};
  ov.hEvent = event;
  SetLastError(kSentinel);
  EXPECT_FALSE(ConnectNamedPipe(server, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset when the call began
  DWORD bytes = kSentinel;
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetOverlappedResult(server, &ov, &bytes, FALSE));
  EXPECT_EQ(bytes, 0u);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(event);
}

TEST_F(PipesTest, ReadsBeforeAClientFailWithPipeListening) {
  HANDLE server = Server();
  char buffer[4];
  DWORD read = kSentinel;
  EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(DisconnectNamedPipe(server));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);
  CloseHandle(server);
}

TEST_F(PipesTest, BusyWhenEveryInstanceHasItsClient) {
  HANDLE server = Server(1);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  SetLastError(kSentinel);
  EXPECT_EQ(Server(1), INVALID_HANDLE_VALUE);  // the one instance allowed exists
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  HANDLE first = Client();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  SetLastError(kSentinel);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
  SetLastError(kSentinel);
  EXPECT_FALSE(WaitNamedPipeW(kName, 100));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  // After a disconnect and a new ConnectNamedPipe, a waiter gets through.
  ASSERT_TRUE(DisconnectNamedPipe(server));
  std::thread listen([&] { ConnectNamedPipe(server, nullptr); });
  EXPECT_TRUE(WaitNamedPipeW(kName, 5000));
  HANDLE second = Client();
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  listen.join();
  CloseHandle(second);
  CloseHandle(first);
  CloseHandle(server);
}

TEST_F(PipesTest, MessageReadsKeepBoundariesAndReportMoreData) {
  HANDLE server = Server();
  HANDLE client = Client();
  ASSERT_TRUE(Write(client, "0123456789"));
  ASSERT_TRUE(Write(client, "abc"));
  DWORD read = kSentinel, avail = kSentinel, left = kSentinel;
  char peek[4] = {'x', 'x', 'x', 'x'};
  // Peek waits for nothing; both messages are there at once when written synchronously.
  ASSERT_TRUE(PeekNamedPipe(server, peek, 2, &read, &avail, &left));
  EXPECT_EQ(read, 2u);
  EXPECT_EQ(std::string(peek, 4), "01xx");
  EXPECT_EQ(avail, 13u);
  EXPECT_EQ(left, 8u);  // of the message, past what was peeked

  char buffer[8];
  std::memset(buffer, '#', sizeof(buffer));
  read = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(ReadFile(server, buffer, 4, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::string(buffer, 8), "0123####");
  ASSERT_TRUE(PeekNamedPipe(server, nullptr, 0, nullptr, &avail, &left));
  EXPECT_EQ(avail, 9u);
  EXPECT_EQ(left, 6u);
  EXPECT_TRUE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_TRUE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, ClientReadsBytesUnlessItAsksForMessages) {
  HANDLE server = Server();
  HANDLE client = Client();
  ASSERT_TRUE(Write(server, "ab"));
  ASSERT_TRUE(Write(server, "cd"));
  ASSERT_TRUE(Write(server, "ef"));
  char buffer[8] = {};
  DWORD read = kSentinel;
  ASSERT_TRUE(ReadFile(client, buffer, 3, &read, nullptr));  // byte mode runs across
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  DWORD mode = PIPE_READMODE_MESSAGE;
  ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  EXPECT_TRUE(ReadFile(client, buffer, 8, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "d");  // the rest of the message
  EXPECT_TRUE(ReadFile(client, buffer, 8, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "ef");
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, PeeksShowTheFirstMessageOfAMessagePipe) {
  // Whatever the reader's mode, a message pipe is peeked one message at a time; a byte pipe
  // has no message, and the bytes left of it are 0 less those peeked (Wine's tests show
  // Windows reporting -4 after a peek of 4).
  struct Case {
    DWORD type;
    DWORD read, left;
  } cases[] = {
      {PIPE_TYPE_MESSAGE, 2, 0},
      {PIPE_TYPE_BYTE, 4, static_cast<DWORD>(-4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type == PIPE_TYPE_BYTE ? "byte pipe" : "message pipe");
    HANDLE server = Server(1, 0, nullptr, c.type);
    HANDLE client = Client();  // reads bytes
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Write(server, "ab"));
    ASSERT_TRUE(Write(server, "cd"));
    char peek[8] = {};
    DWORD read = kSentinel, avail = kSentinel, left = kSentinel;
    ASSERT_TRUE(PeekNamedPipe(client, peek, sizeof peek, &read, &avail, &left));
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(std::string(peek, read), std::string("abcd", c.read));
    EXPECT_EQ(avail, 4u);
    EXPECT_EQ(left, c.left);
    CloseHandle(client);
    CloseHandle(server);
  }
}

TEST_F(PipesTest, ByteTypePipesRefuseMessageReads) {
  HANDLE server = Server(1, 0, kName, PIPE_TYPE_BYTE);
  HANDLE client = Client();
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetLastError(kSentinel);
  EXPECT_FALSE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, LargeMessagesArriveWholeAndZeroLengthOnesCount) {
  HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
  HANDLE client = Client(kName, FILE_FLAG_OVERLAPPED);
  std::string big(5 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 12));
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED wov = {};
  wov.hEvent = event;
  BOOL wrote = WriteFile(client, big.data(), static_cast<DWORD>(big.size()), nullptr, &wov);
  ASSERT_TRUE(wrote || GetLastError() == ERROR_IO_PENDING);
  std::string got(big.size() + 16, '\0');
  DWORD read = kSentinel;
  ASSERT_TRUE(ReadFile(server, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
  ASSERT_EQ(read, big.size());
  EXPECT_TRUE(std::memcmp(got.data(), big.data(), big.size()) == 0);
  DWORD written = 0;
  EXPECT_TRUE(GetOverlappedResult(client, &wov, &written, TRUE));
  EXPECT_EQ(written, big.size());

  ASSERT_TRUE(WriteFile(client, "", 0, &written, nullptr));
  ASSERT_TRUE(Write(client, "z"));
  read = kSentinel;
  EXPECT_TRUE(ReadFile(server, got.data(), 10, &read, nullptr));
  EXPECT_EQ(read, 0u);
  EXPECT_TRUE(ReadFile(server, got.data(), 10, &read, nullptr));
  EXPECT_EQ(read, 1u);
  CloseHandle(event);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, LargeMessagesReadInPiecesOfAnySize) {
  // Pieces smaller and larger than what the pipe moves at once, in both read modes: a
  // message read reports ERROR_MORE_DATA until the last piece, a byte read does not.
  for (DWORD mode : {PIPE_READMODE_MESSAGE, PIPE_READMODE_BYTE}) {
    HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
    HANDLE client = Client();
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    std::string big(300 * 1024 + 3, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 10));
    OVERLAPPED wov = {};
    BOOL wrote = WriteFile(server, big.data(), static_cast<DWORD>(big.size()), nullptr, &wov);
    ASSERT_TRUE(wrote || GetLastError() == ERROR_IO_PENDING);
    const DWORD pieces[] = {1000, 64 * 1024, 100 * 1024, 5, 200 * 1024};
    std::string got;
    for (size_t i = 0; got.size() < big.size(); ++i) {
      std::string piece(pieces[i % 5], '\0');
      DWORD read = kSentinel;
      SetLastError(kSentinel);
      const BOOL ok =
          ReadFile(client, piece.data(), static_cast<DWORD>(piece.size()), &read, nullptr);
      got.append(piece.data(), read);
      const bool last = got.size() == big.size();
      if (mode == PIPE_READMODE_MESSAGE && !last) {
        ASSERT_FALSE(ok) << i;
        ASSERT_EQ(GetLastError(), ERROR_MORE_DATA) << i;
      } else {
        ASSERT_TRUE(ok) << i;
      }
      ASSERT_EQ(read, std::min<size_t>(piece.size(), big.size() - (got.size() - read))) << i;
    }
    EXPECT_TRUE(got == big) << mode;
    DWORD written = 0;
    EXPECT_TRUE(GetOverlappedResult(server, &wov, &written, TRUE));
    EXPECT_EQ(written, big.size());
    CloseHandle(client);
    CloseHandle(server);
  }
}

TEST_F(PipesTest, ClosedOrDisconnectedPeersShowInErrors) {
  HANDLE server = Server();
  HANDLE client = Client();
  ASSERT_TRUE(Write(client, "last"));
  ASSERT_TRUE(CloseHandle(client));
  char buffer[8];
  DWORD read = kSentinel;
  EXPECT_TRUE(ReadFile(server, buffer, 8, &read, nullptr));  // what was written is kept
  EXPECT_EQ(read, 4u);
  read = kSentinel;
  SetLastError(kSentinel);
  EXPECT_FALSE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(read, 0u);
  DWORD written = kSentinel;
  EXPECT_FALSE(WriteFile(server, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_EQ(written, 0u);

  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_FALSE(ReadFile(server, buffer, 8, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  std::thread listen([&] { EXPECT_TRUE(ConnectNamedPipe(server, nullptr)); });
  ASSERT_TRUE(WaitNamedPipeW(kName, 5000));
  client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  listen.join();
  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_FALSE(ReadFile(client, buffer, 8, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesTest, CompletionPortsCarryKeyBytesAndOverlapped) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 2);
  ASSERT_NE(port, nullptr);
  HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
  ASSERT_EQ(CreateIoCompletionPort(server, port, 77, 0), port);
  SetLastError(kSentinel);
  EXPECT_EQ(CreateIoCompletionPort(server, port, 78, 0), nullptr);  // one port per file
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  DWORD bytes = kSentinel;
  ULONG_PTR key = kSentinel;
  LPOVERLAPPED got = reinterpret_cast<LPOVERLAPPED>(&bytes);
  SetLastError(kSentinel);
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 10));
  EXPECT_EQ(GetLastError(), WAIT_TIMEOUT);
  EXPECT_EQ(got, nullptr);

  OVERLAPPED cov = {};
  EXPECT_FALSE(ConnectNamedPipe(server, &cov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  HANDLE client = Client();
  ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 5000));
  EXPECT_EQ(key, 77u);
  EXPECT_EQ(got, &cov);
  EXPECT_EQ(bytes, 0u);

  char buffer[4];
  OVERLAPPED rov = {};
  EXPECT_FALSE(ReadFile(server, buffer, sizeof(buffer), nullptr, &rov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(Write(client, "123456"));
  SetLastError(kSentinel);
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 5000));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(got, &rov);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(std::string(buffer, 4), "1234");
  // The rest is there at once: success now, and a packet all the same.
  EXPECT_TRUE(ReadFile(server, buffer, sizeof(buffer), &bytes, &rov));
  EXPECT_EQ(bytes, 2u);
  EXPECT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 5000));
  EXPECT_EQ(bytes, 2u);

  EXPECT_TRUE(PostQueuedCompletionStatus(port, 5, 9, &rov));
  EXPECT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(key, 9u);
  EXPECT_EQ(got, &rov);
  CloseHandle(client);
  CloseHandle(server);
  ASSERT_TRUE(CloseHandle(port));
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(PipesTest, CancelledAndClosedOperationsCompleteAborted) {
  HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
  HANDLE client = Client();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  char buffer[4];
  OVERLAPPED ov = {};
  ov.hEvent = event;
  EXPECT_FALSE(ReadFile(server, buffer, 4, nullptr, &ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_TRUE(CancelIo(server));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  DWORD bytes = kSentinel;
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &bytes, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(bytes, 0u);
  EXPECT_FALSE(CancelIoEx(server, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);

  EXPECT_FALSE(ReadFile(server, buffer, 4, nullptr, &ov));
  ASSERT_TRUE(CloseHandle(server));
  EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
  EXPECT_FALSE(GetOverlappedResult(client, &ov, &bytes, FALSE));
  // Which error is neither documented nor fixed by Wine's tests: Wine 8 answers
  // ERROR_BROKEN_PIPE.
  if (!kxtest::RunningOnWine()) {
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  }
  CloseHandle(client);
  CloseHandle(event);
}

TEST_F(PipesTest, WritesToAReaderThatTakesNothingWaitInOrderUntilDisconnected) {
  // Every write has an OVERLAPPED of its own: none blocks the writer, those the pipe cannot
  // hold stay pending, and they complete in the order they were issued.
  HANDLE server = Server(1, FILE_FLAG_OVERLAPPED);
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const std::string chunk(64 * 1024, 'w');
  std::vector<OVERLAPPED> writes(64, OVERLAPPED{});
  int pending = 0;
  for (OVERLAPPED& ov : writes) {
    if (WriteFile(server, chunk.data(), static_cast<DWORD>(chunk.size()), nullptr, &ov)) continue;
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ++pending;
  }
  EXPECT_GT(pending, 0);
  std::string got(chunk.size(), '\0');
  DWORD read = 0;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(ReadFile(client, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
    ASSERT_EQ(read, chunk.size());
  }
  for (size_t i = 1; i < writes.size(); ++i)
    EXPECT_TRUE(!HasOverlappedIoCompleted(&writes[i]) || HasOverlappedIoCompleted(&writes[i - 1]))
        << i;
  // A disconnect ends those still waiting.
  ASSERT_TRUE(DisconnectNamedPipe(server));
  DWORD written = kSentinel;
  EXPECT_TRUE(HasOverlappedIoCompleted(&writes.back()));
  EXPECT_FALSE(GetOverlappedResult(server, &writes.back(), &written, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(written, 0u);
  CloseHandle(client);
  CloseHandle(server);
}

// Anonymous pipes.

TEST(Pipe, ReadWriteAndBrokenEnds) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
  DWORD n = 77;
  ASSERT_TRUE(WriteFile(write_end, "hello", 5, &n, nullptr));
  EXPECT_EQ(n, 5u);
  char buffer[16] = {};
  ASSERT_TRUE(ReadFile(read_end, buffer, 3, &n, nullptr));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  ASSERT_TRUE(ReadFile(read_end, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "lo");

  // All writers gone: the read fails with ERROR_BROKEN_PIPE and reads nothing.
  ASSERT_TRUE(CloseHandle(write_end));
  n = 77;
  EXPECT_FALSE(ReadFile(read_end, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(CloseHandle(read_end));
  EXPECT_FALSE(ReadFile(read_end, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // No reader: the write fails with ERROR_NO_DATA and the process lives on.
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  ASSERT_TRUE(CloseHandle(read_end));
  n = 77;
  EXPECT_FALSE(WriteFile(write_end, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(CloseHandle(write_end));
}

TEST(Pipe, ReadAndWriteRefuseObjectsThatAreNoFiles) {
  kxtest::Scratch place;
  ASSERT_TRUE(place.ok());
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // Wine 8 reads and writes a snapshot as the file that holds it.
  const bool wine = kxtest::RunningOnWine();
  for (HANDLE handle : {snapshot, event}) {
    if (handle == snapshot && wine) continue;
    char buffer[4];
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(WriteFile(handle, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(event);
  CloseHandle(snapshot);
}

}  // namespace
}  // namespace win32
