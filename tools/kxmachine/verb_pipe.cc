// kxmachine pipe: a named-pipe server or client of the machine, so that a person can watch
// two processes talk.
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/kxmachine/tool.h"
#include "web/name_pipe_client.h"
#include "web/name_pipe_server.h"
#include "win32/machine/unicode.h"

namespace kxmachine {
namespace {

constexpr unsigned kServeWorkers = 2;
constexpr auto kReplyWait = std::chrono::seconds(10);

std::string Printable(const void* data, uint32_t length) {
  std::string text(static_cast<const char*>(data), length);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '.';
  return text;
}

// Prints what happens and answers every message with its own bytes.
class EchoServer : public Kx::KxNamePipeServerDelegate {
 public:
  void OnConnected(Kx::KxNamePipeServer*, const std::u16string& id) override {
    std::printf("connected %s\n", win32::ToUtf8(id).c_str());
    std::fflush(stdout);
  }
  void OnDisconnected(Kx::KxNamePipeServer*, const std::u16string& id) override {
    std::printf("disconnected %s\n", win32::ToUtf8(id).c_str());
    std::fflush(stdout);
  }
  void OnMessage(Kx::KxNamePipeServer* server, const std::u16string& id, const void* data,
                 uint32_t length) override {
    std::printf("message %s: %s\n", win32::ToUtf8(id).c_str(), Printable(data, length).c_str());
    std::fflush(stdout);
    server->SendTo(id, data, length);
  }
};

class Printer : public Kx::KxNamePipeClientDelegate {
 public:
  void OnConnected(Kx::KxNamePipeClient* client) override {
    std::printf("connected %s\n", win32::ToUtf8(client->connection_id()).c_str());
    std::fflush(stdout);
  }
  void OnDisconnected(Kx::KxNamePipeClient*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void OnMessage(Kx::KxNamePipeClient*, const void* data, uint32_t length) override {
    std::printf("reply: %s\n", Printable(data, length).c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex_);
    ++replies_;
    changed_.notify_all();
  }
  // True when `count` replies came before the connection ended or the time ran out.
  bool WaitReplies(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kReplyWait, [&] { return replies_ >= count || ended_; });
    return replies_ >= count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t replies_ = 0;
  bool ended_ = false;
};

int Serve(const std::string& name) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // before any thread starts
  EchoServer delegate;
  Kx::KxNamePipeServer server(win32::FromUtf8(name), kServeWorkers, &delegate);
  if (!server.Start()) return Fail("cannot serve pipe " + name);
  std::printf("serving \\\\.\\pipe\\%s\n", name.c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.Stop();
  return kOk;
}

int Send(const std::string& name, const std::vector<std::string>& texts) {
  Printer delegate;
  auto client = std::make_shared<Kx::KxNamePipeClient>(win32::FromUtf8(name), &delegate);
  if (!client->Start()) return Fail("cannot connect to pipe " + name);
  size_t sent = 0;
  for (const std::string& text : texts) {
    if (!client->Send(text.data(), static_cast<uint32_t>(text.size()))) {
      client->Stop();
      return Fail("cannot send \"" + text + "\"");
    }
    ++sent;
  }
  bool answered = delegate.WaitReplies(sent);
  client->Stop();
  return answered ? kOk : Fail("not every message was answered");
}

}  // namespace

int VerbPipe(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage("pipe");
  if (!OpenMachine(args[0])) return Fail("cannot open machine " + args[0]);
  if (args[1] == "serve" && args.size() == 3) return Serve(args[2]);
  if (args[1] == "send" && args.size() >= 4) {
    std::vector<std::string> texts(args.begin() + 3, args.end());
    for (const std::string& text : texts)
      if (text.empty()) return Fail("an empty message cannot be sent");
    return Send(args[2], texts);
  }
  return Usage("pipe");
}

}  // namespace kxmachine
