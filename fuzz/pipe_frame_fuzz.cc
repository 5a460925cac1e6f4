// The named-pipe frame reader fed by an arbitrary byte stream, cut into pipe messages.
// First the reader alone, as a pipe in either read mode would feed it: every frame must be
// within the limit, and the buffer must follow the bytes that arrived, whatever length was
// announced. Then the server: a raw client sends the messages (after a proper handshake,
// or instead of one) and hangs up. Every frame the server hands on must be whole and within
// its limit, and every connection must leave the table once the client is gone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "tests/support/poll.h"
#include "web/name_pipe_frame.h"
#include "web/name_pipe_server.h"
#include "win32/kernel32/errors.h"
#include "win32/kernel32/file_handles.h"
#include "win32/kernel32/io.h"
#include "win32/kernel32/pipes.h"

namespace {

constexpr char16_t kName[] = u"kxfuzz";
constexpr uint32_t kMaxFrame = 1 << 20;

class Checker : public Kx::KxNamePipeServerDelegate {
 public:
  void OnConnected(Kx::KxNamePipeServer*, const std::u16string& id) override {
    if (id.empty()) std::abort();
  }
  void OnDisconnected(Kx::KxNamePipeServer*, const std::u16string&) override {}
  void OnMessage(Kx::KxNamePipeServer*, const std::u16string&, const void* data,
                 uint32_t length) override {
    if (!data || length > kMaxFrame) std::abort();
    // Touch every byte, so that a short buffer shows under the address sanitizer.
    unsigned sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += static_cast<const unsigned char*>(data)[i];
    sink += sum;
  }
  std::atomic<unsigned> sink{0};
};

Kx::KxNamePipeServer& Server() {
  static Checker* checker = new Checker();
  static Kx::KxNamePipeServer* server = [] {
    auto* s = new Kx::KxNamePipeServer(kName, 2, checker);
    s->set_max_frame_length(kMaxFrame);
    if (!s->Start()) std::abort();
    return s;
  }();
  return *server;
}

// The messages of the input: a 2-byte size, then that many bytes, until the input ends.
std::vector<std::string> Messages(const std::string& rest) {
  std::vector<std::string> messages;
  size_t at = 0;
  while (at + 2 <= rest.size()) {
    size_t n = static_cast<unsigned char>(rest[at]) | static_cast<unsigned char>(rest[at + 1]) << 8;
    at += 2;
    n = std::min(n, rest.size() - at);
    messages.push_back(rest.substr(at, n));
    at += n;
  }
  return messages;
}

// Reads the messages as a pipe serves them: in message read mode a read ends with its
// message, in byte read mode it takes what there is up to its size.
void FeedReader(bool message_read, const std::vector<std::string>& messages) {
  Kx::PipeFrameReader reader(message_read);
  reader.set_max_length(kMaxFrame);
  reader.Reset();
  std::string stream;
  for (const std::string& m : messages) stream += m;
  size_t message = 0, at = 0, arrived = 0;
  for (;;) {
    const uint32_t size = reader.size();
    const std::string* source = &stream;
    if (message_read) {
      if (message >= messages.size()) return;
      source = &messages[message];
    } else if (at >= stream.size()) {
      return;
    }
    const uint32_t bytes = static_cast<uint32_t>(std::min<size_t>(size, source->size() - at));
    if (bytes) std::memcpy(reader.buffer(), source->data() + at, bytes);
    at += bytes;
    const bool more = message_read && at < source->size();
    if (message_read && !more) {
      ++message;
      at = 0;
    }
    arrived += bytes;
    const Kx::PipeFrameReader::Step step = reader.Finished(bytes, more);
    if (reader.capacity() > std::max<size_t>(Kx::PipeFrameReader::kFirstPiece, 2 * arrived))
      std::abort();  // memory ran ahead of the bytes
    if (step == Kx::PipeFrameReader::Step::kBroken) return;
    if (step == Kx::PipeFrameReader::Step::kFrame) {
      if (reader.frame_length() > kMaxFrame || !reader.frame()) std::abort();
      unsigned sum = 0;
      for (uint32_t i = 0; i < reader.frame_length(); ++i) sum += reader.frame()[i];
      static volatile unsigned sink;
      sink = sink + sum;
    }
  }
}

bool Write(win32::HANDLE pipe, const std::string& bytes) {
  win32::DWORD written = 0;
  return win32::WriteFile(pipe, bytes.data(), static_cast<win32::DWORD>(bytes.size()), &written,
                          nullptr) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kxfuzz::FuzzMachine();
  Kx::KxNamePipeServer& server = Server();
  kxfuzz::ByteReader reader(data, size);
  const uint8_t flags = reader.Byte();
  const std::vector<std::string> messages = Messages(reader.Rest());
  FeedReader(true, messages);
  FeedReader(false, messages);
  // Between two inputs the name may be busy, or briefly not served at all: the last
  // connection's instance is closed before the server makes its replacement.
  const std::u16string full_name = Kx::PipeFullName(kName);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  win32::HANDLE pipe = win32::INVALID_HANDLE_VALUE;
  for (;;) {
    pipe = win32::CreateFileW(full_name.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0,
                              nullptr, win32::OPEN_EXISTING, 0, nullptr);
    if (pipe != win32::INVALID_HANDLE_VALUE) break;
    if (std::chrono::steady_clock::now() > give_up) std::abort();  // the server stopped listening
    if (win32::GetLastError() == win32::ERROR_PIPE_BUSY)
      win32::WaitNamedPipeW(full_name.c_str(), 100);
    else
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  bool open = true;
  if (flags & 1) {
    open = Write(pipe, Kx::MakeHandshakeBlock(u"kxfuzz-1-0"));
    char reply[Kx::kPipeHandshakeSize];
    win32::DWORD read = 0;
    open = open && win32::ReadFile(pipe, reply, sizeof(reply), &read, nullptr);
  }
  for (size_t i = 0; open && i < messages.size(); ++i) open = Write(pipe, messages[i]);
  win32::CloseHandle(pipe);
  if (!kxtest::PollFor([&] { return server.ConnectionCount() == 0; }, std::chrono::seconds(30),
                       std::chrono::milliseconds(1)))
    std::abort();  // a connection leaked
  return 0;
}
