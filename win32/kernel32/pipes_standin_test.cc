// The stand-in's named pipes as the machine folder holds them: the sockets under run/pipes/,
// their permissions, a socket left behind by an ended server, and the races of the I/O thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/test_machine.h"
#include "win32/advapi32/security.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/overlapped.h"
#include "win32/kernel32/overlapped_objects.h"
#include "win32/kernel32/pipes.h"
#include "win32/machine/scoped_fd.h"

namespace win32 {
namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;
const char16_t kName[] = u"\\\\.\\pipe\\kxtest";

HANDLE Server(DWORD max_instances = PIPE_UNLIMITED_INSTANCES, DWORD extra_open = 0,
              const char16_t* name = kName, DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
              LPSECURITY_ATTRIBUTES attributes = nullptr) {
  return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | extra_open, mode | PIPE_WAIT, max_instances,
                          4096, 4096, 0, attributes);
}

HANDLE Client(const char16_t* name = kName, DWORD flags = 0) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags, nullptr);
}

class PipesStandinTest : public ::testing::Test {
 protected:
  kxtest::TestMachine machine_;
};

// A socket file whose server ended without removing it: nobody answers there, so the name is
// not there, and a new server takes it over.
TEST_F(PipesStandinTest, ASocketLeftByAnEndedServerIsNoPipe) {
  const std::string dir = machine_.root() + "/run/pipes";
  ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
  {
    const ScopedFd left(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(left);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string path = dir + "/KXTEST";
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }
  SetLastError(kSentinel);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  SetLastError(kSentinel);
  EXPECT_FALSE(WaitNamedPipeW(kName, 100));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Client();
  EXPECT_NE(client, INVALID_HANDLE_VALUE);
  CloseHandle(client);
  CloseHandle(server);
}

TEST_F(PipesStandinTest, ClientsKnockingAsTheNameAppearsLeaveItServing) {
  // A client that connects while the name is being set up must not leave it deaf: every
  // later client is still answered (a deaf name lets the probe time out as not found). The
  // fault needs the I/O thread to serve that client in the middle of the set-up, hence the
  // many rounds.
  for (int round = 0; round < 1000; ++round) {
    std::atomic<bool> stop{false};
    std::thread knocker([&] {
      while (!stop) WaitNamedPipeW(kName, 0);
    });
    HANDLE server = Server();
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    SetLastError(kSentinel);
    const bool answered = WaitNamedPipeW(kName, 0);
    const DWORD error = GetLastError();
    stop = true;
    knocker.join();
    CloseHandle(server);
    ASSERT_TRUE(answered) << "round " << round << " error " << error;
  }
}

TEST_F(PipesStandinTest, NullDaclOpensThePipeToEveryone) {
  unsigned char descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH];
  ASSERT_TRUE(InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE));
  BOOL present = FALSE, defaulted = TRUE;
  ACL* dacl = reinterpret_cast<ACL*>(descriptor);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(dacl, nullptr);
  EXPECT_FALSE(defaulted);
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  const std::string socket = machine_.root() + "/run/pipes/OPEN";
  const std::string guarded = machine_.root() + "/run/pipes/GUARDED";
  HANDLE open = Server(1, 0, u"\\\\.\\pipe\\open", PIPE_TYPE_MESSAGE, &attributes);
  HANDLE closed = Server(1, 0, u"\\\\.\\pipe\\guarded", PIPE_TYPE_MESSAGE);
  struct stat st;
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  ASSERT_EQ(::stat(guarded.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  CloseHandle(open);
  CloseHandle(closed);
  EXPECT_NE(::stat(socket.c_str(), &st), 0);  // the name is gone with its last instance
}

TEST_F(PipesStandinTest, ClosingAPortWakesTheThreadWaitingOnIt) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 2);
  ASSERT_NE(port, nullptr);
  DWORD bytes = kSentinel;
  ULONG_PTR key = kSentinel;
  LPOVERLAPPED got = reinterpret_cast<LPOVERLAPPED>(&bytes);
  // Closed only once this thread waits on it: closed before, the call fails with
  // ERROR_INVALID_HANDLE instead (checked below).
  std::shared_ptr<CompletionPort> port_object = LookupHandleAs<CompletionPort>(port);
  ASSERT_NE(port_object, nullptr);
  std::thread closer([&] {
    EXPECT_TRUE(port_object->AwaitBlockedWaiters(1, 30000));
    CloseHandle(port);
  });
  SetLastError(kSentinel);
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, INFINITE));
  EXPECT_EQ(GetLastError(), ERROR_ABANDONED_WAIT_0);
  closer.join();
  EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &got, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Inheritable or not, the ends are host descriptors closed on exec: a child gets only those
// it is given as its standard handles.
TEST_F(PipesStandinTest, AnonymousPipeEndsAreClosedOnExec) {
  HANDLE read_end = nullptr, write_end = nullptr;
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
  for (HANDLE h : {read_end, write_end}) {
    int fd = LookupHandle(h)->HostFd();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  CloseHandle(read_end);
  CloseHandle(write_end);
}

// Windows writes the ends without looking (null places fault there); the stand-in refuses them.
TEST_F(PipesStandinTest, CreatePipeWithoutPlacesForTheEndsFails) {
  EXPECT_FALSE(CreatePipe(nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace win32
