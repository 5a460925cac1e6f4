#include "web/http_down_up_file.h"

#include <json/value.h>
#include <json/writer.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/thread.h"
#include "stat/curl_handles.h"
#include "stat/libcurl.h"
#include "stat/machine_network.h"
#include "win32/kernel32/files.h"
#include "win32/kernel32/threads.h"
#include "win32/msvcrt/stdio.h"

namespace Kx {
namespace {

constexpr char16_t kControlSuffix[] = u".kxdl";
// A control file is a few hundred bytes; anything much larger is not one.
constexpr int64_t kMaxControlBytes = 64 * 1024;
constexpr int64_t kMaxResumeSize = INT32_MAX;

// Which transfer writes which open local file. Cancel takes a transfer out, so that it
// writes no further control records.
std::mutex g_streams_mutex;
std::map<std::FILE*, KxHttpDownUpFile*>& Streams() {
  static auto* streams = new std::map<std::FILE*, KxHttpDownUpFile*>();
  return *streams;
}

void InitialiseLibcurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit(curl_global_cleanup);
  });
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// The status of the answer being received or last received; 0 before any.
long ResponseStatus(void* handle) {
  long status = 0;
  curl_easy_getinfo(static_cast<CURL*>(handle), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool IsSuccess(long status) { return status >= 200 && status < 300; }

// After a perform that asked for the rest of a partial file: whether the server cannot
// give it, so that the download must start again from byte 0. It answered 416 (the partial
// file is longer than its own), or 2xx without the range asked for (libcurl then stops with
// CURLE_RANGE_ERROR before writing anything).
bool CannotContinue(CURLcode code, long status) {
  return status == 416 || (code == CURLE_RANGE_ERROR && IsSuccess(status));
}

}  // namespace

KxHttpDownUpFile::KxHttpDownUpFile(const KxHttpDownUpRequest& request) : request_(request) {
  InitialiseLibcurlOnce();
  ended_.Create(u"", true, true);
}

KxHttpDownUpFile::~KxHttpDownUpFile() {
  // The transfer's thread uses this object until it has set the event, which it does
  // holding the state lock.
  WaitForEnd(win32::INFINITE);
  { KxAutoLock lock(state_lock_); }
  CloseControlFile();
}

std::u16string KxHttpDownUpFile::ControlPathOf(const std::u16string& local_path) {
  return local_path + kControlSuffix;
}

std::string KxHttpDownUpFile::BuildControlRecord(const std::string& md5, const std::string& url,
                                                 int32_t size) {
  Json::Value record(Json::objectValue);
  record["md5"] = md5;
  record["url"] = url;
  record["size"] = size;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "   ";
  writer["emitUTF8"] = true;
  return Base64Encode(Json::writeString(writer, record) + "\n");
}

bool KxHttpDownUpFile::ParseControlRecord(const std::string& record, std::string* md5,
                                          std::string* url, int64_t* size) {
  const std::string text = Base64Decode(record);
  Json::Value value;
  if (text.empty() || !ParseJson(text, &value) || !value.isObject()) return false;
  const Json::Value& m = value["md5"];
  const Json::Value& u = value["url"];
  const Json::Value& s = value["size"];
  if (!m.isString() || !u.isString() || !s.isInt64()) return false;
  *md5 = m.asString();
  *url = u.asString();
  *size = s.asInt64();
  return true;
}

int KxHttpDownUpFile::Start() {
  if (request_.asynchronous != 1) return Run();
  {
    KxAutoLock lock(state_lock_);
    if (running_ || thread_reserved_) return kTransferError;
    thread_reserved_ = true;
    worker_thread_ = 0;
    ended_.Reset();
  }
  // A thread of its own each time: it keeps itself alive while it runs.
  KxRefPtr<KxThread> thread(new KxThread(&ThreadBody, this));
  if (thread->Start()) return kOk;
  KxAutoLock lock(state_lock_);
  thread_reserved_ = false;
  ended_.Set();
  return kTransferError;
}

void KxHttpDownUpFile::ThreadBody(void* argument) {
  auto* self = static_cast<KxHttpDownUpFile*>(argument);
  {
    KxAutoLock lock(self->state_lock_);
    self->worker_thread_ = win32::GetCurrentThreadId();
  }
  self->Run();
  // Under the lock, so that no Start comes between the end of the reservation and the
  // event. Last use of the object on this thread: the owner may destroy it once the
  // event is set, and its destructor takes this lock first.
  KxAutoLock lock(self->state_lock_);
  self->thread_reserved_ = false;
  self->worker_thread_ = 0;
  self->ended_.Set();
}

bool KxHttpDownUpFile::WaitForEnd(win32::DWORD milliseconds) { return ended_.Wait(milliseconds); }

bool KxHttpDownUpFile::BeginRun() {
  KxAutoLock lock(state_lock_);
  if (running_ || (thread_reserved_ && worker_thread_ != win32::GetCurrentThreadId())) return false;
  running_ = true;
  return true;
}

void KxHttpDownUpFile::EndRun() {
  KxAutoLock lock(state_lock_);
  running_ = false;
}

KxTransferState KxHttpDownUpFile::state() {
  KxAutoLock lock(state_lock_);
  return state_;
}

void KxHttpDownUpFile::SetState(KxTransferState state) {
  KxAutoLock lock(state_lock_);
  state_ = state;
  pending_ = Pending::kNone;
}

bool KxHttpDownUpFile::Pause() {
  if (!state_lock_.TryLock()) return true;
  bool taken = true;
  if (state_ != kTransferCreated && state_ != kTransferCancelRequested &&
      state_ != kTransferFailed && state_ != kTransferFinished) {
    if (handle_lock_.TryLock()) {
      if (handle_) pending_ = Pending::kPause;
      handle_lock_.Unlock();
    }
    state_ = kTransferPaused;
  }
  state_lock_.Unlock();
  return taken;
}

bool KxHttpDownUpFile::Resume() {
  if (!state_lock_.TryLock()) return true;
  if (state_ == kTransferPaused) {
    if (handle_lock_.TryLock()) {
      // A pause that the transfer has not carried out yet is simply dropped.
      if (handle_) pending_ = pending_ == Pending::kPause ? Pending::kNone : Pending::kResume;
      handle_lock_.Unlock();
    }
    state_ = kTransferRunning;
  }
  state_lock_.Unlock();
  return true;
}

void KxHttpDownUpFile::Cancel() {
  if (!state_lock_.TryLock()) return;
  state_ = kTransferCancelRequested;
  state_lock_.Unlock();
  std::lock_guard<std::mutex> lock(g_streams_mutex);
  for (auto it = Streams().begin(); it != Streams().end();) {
    it = it->second == this ? Streams().erase(it) : std::next(it);
  }
}

size_t KxHttpDownUpFile::OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<KxHttpDownUpFile*>(user);
  const size_t bytes = size * count;
  // The body of an answer outside 2xx is an error page, not the file: the transfer stops.
  if (!IsSuccess(ResponseStatus(self->handle_))) return 0;
  // A resumable download writes its bytes and their record together, under the lock that
  // Cancel takes: once cancelled, it writes nothing more, so the record matches the file.
  std::unique_lock<std::mutex> lock(g_streams_mutex, std::defer_lock);
  if (self->registered_) {
    lock.lock();
    auto found = Streams().find(self->local_file_.get());
    if (found == Streams().end() || found->second != self) return 0;
  }
  // A file may not grow beyond its limit, whatever the server sends: the transfer fails.
  if (const int64_t limit = self->request_.max_bytes; limit > 0) {
    const long at = std::ftell(self->local_file_.get());
    if (at < 0 || static_cast<int64_t>(at) + static_cast<int64_t>(bytes) > limit) {
      self->write_failed_ = true;
      return 0;
    }
  }
  const size_t written = std::fwrite(data, 1, bytes, self->local_file_.get());
  // A short write (a full disk) fails the transfer instead of leaving a truncated file.
  if (written != bytes) {
    self->write_failed_ = true;
    return written;
  }
  if (!self->registered_) return bytes;
  if (std::fflush(self->local_file_.get()) != 0) {
    self->write_failed_ = true;
    return 0;
  }
  const int64_t total = static_cast<int64_t>(self->bytes_so_far_) + static_cast<int64_t>(bytes);
  self->bytes_so_far_ = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
  if (self->request_.direction == KxTransferDirection::kDownload && self->request_.resumable &&
      self->bytes_so_far_ >= 2)
    self->WriteControlRecord();
  return bytes;
}

size_t KxHttpDownUpFile::OnRead(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<KxHttpDownUpFile*>(user);
  std::FILE* file = self->local_file_.get();
  const size_t got = std::fread(data, 1, size * count, file);
  if (got == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;
  return got;
}

int KxHttpDownUpFile::OnProgress(void* user, int64_t download_total, int64_t download_done,
                                 int64_t upload_total, int64_t upload_done) {
  auto* self = static_cast<KxHttpDownUpFile*>(user);
  int state;
  Pending pending;
  {
    KxAutoLock lock(self->state_lock_);
    state = self->state_;
    pending = self->pending_;
    self->pending_ = Pending::kNone;
  }
  // On the transfer's own thread, where the handle may be used.
  if (pending == Pending::kPause) curl_easy_pause(self->handle_, CURLPAUSE_ALL);
  if (pending == Pending::kResume) curl_easy_pause(self->handle_, CURLPAUSE_CONT);
  const bool download = self->request_.direction == KxTransferDirection::kDownload;
  double total = static_cast<double>(download ? download_total : upload_total);
  double done = static_cast<double>(download ? download_done : upload_done);
  if (self->request_.progress) self->request_.progress(&state, &total, &done);
  if (self->request_.context_progress)
    self->request_.context_progress(self->request_.context, &state, &total, &done);
  return state == kTransferCancelRequested ? 1 : 0;
}

bool KxHttpDownUpFile::PrepareResume(int64_t* offset) {
  // Opened for reading and writing, created when missing; it stays open for the transfer.
  const std::u16string control_path = ControlPathOf(request_.local_path);
  control_file_.reset(win32::_wfopen(control_path.c_str(), u"rb+"));
  if (!control_file_.is_valid() && errno == ENOENT)
    control_file_.reset(win32::_wfopen(control_path.c_str(), u"wb+"));
  const int64_t local_size = static_cast<int64_t>(GetFileSize64(request_.local_path));
  bool matches = false;
  int64_t recorded = 0;
  if (control_file_.is_valid()) {
    std::string record(kMaxControlBytes + 1, '\0');
    record.resize(std::fread(record.data(), 1, record.size(), control_file_.get()));
    std::string md5, url;
    matches = !record.empty() && record.size() <= kMaxControlBytes &&
              ParseControlRecord(record, &md5, &url, &recorded) &&
              md5 == ToUtf8(request_.expected_md5) && url == ToUtf8(request_.url) &&
              recorded == local_size && recorded < kMaxResumeSize;
  }
  if (matches) {
    bytes_so_far_ = static_cast<int32_t>(recorded);
    *offset = local_size;
  } else {
    win32::DeleteFileW(request_.local_path.c_str());
    bytes_so_far_ = 0;
    *offset = 0;
  }
  local_file_.reset(win32::_wfopen(request_.local_path.c_str(), u"ab+"));
  return local_file_.is_valid();
}

bool KxHttpDownUpFile::StartOver() {
  std::FILE* local = local_file_.get();
  if (std::fflush(local) != 0 || win32::_chsize_s(win32::_fileno(local), 0) != 0) return false;
  bytes_so_far_ = 0;
  // An empty control file holds no record: an attempt cut short now starts from 0 again.
  std::FILE* control = control_file_.get();
  if (control && std::fflush(control) == 0) win32::_chsize_s(win32::_fileno(control), 0);
  return true;
}

void KxHttpDownUpFile::WriteControlRecord() {
  std::FILE* control = control_file_.get();
  if (!control) return;
  const std::string record =
      BuildControlRecord(ToUtf8(request_.expected_md5), ToUtf8(request_.url), bytes_so_far_);
  // Rewritten from the first byte and cut after it, so the file reads back as exactly the
  // last record written.
  if (std::fseek(control, 0, SEEK_SET) == 0 &&
      std::fwrite(record.data(), 1, record.size(), control) == record.size() &&
      std::fflush(control) == 0)
    win32::_chsize_s(win32::_fileno(control), static_cast<int64_t>(record.size()));
}

void KxHttpDownUpFile::CloseControlFile() { control_file_.reset(); }

int KxHttpDownUpFile::Run() {
  if (!BeginRun()) return kLocalFileError;
  const int result = Transfer();
  EndRun();
  return result;
}

struct KxHttpDownUpFile::Session {
  // Every list the handle points at outlives it.
  ScopedCurlList headers;
  KxMachineNetwork network;
  ScopedCurl easy;
};

int KxHttpDownUpFile::Transfer() {
  Session session;
  session.easy.reset(curl_easy_init());
  if (!session.easy.is_valid()) return kTransferError;
  const bool ready = SetCommonOptions(&session);
  int64_t offset = 0;
  if (!OpenLocalFile(&session, &offset)) return kLocalFileError;
  bool failed = Perform(&session, ready, offset);
  EndSession(&session);
  CloseControlFile();
  Unregister();
  const KxTransferState final_state = CloseLocalFile(&failed);
  ReportEnd(final_state);
  return failed ? kTransferError : kOk;
}

bool KxHttpDownUpFile::SetCommonOptions(Session* session) {
  CURL* curl = session->easy.get();
  const std::string url = ToUtf8(request_.url);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  const bool routed = session->network.Apply(curl, url, request_.verify_certificates != 0);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only HTTP answers have a status that says whether the file came.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request_.connect_timeout));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(request_.transfer_timeout));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request_.method == KxTransferMethod::kPut)
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  bool ready = routed;
  for (const std::u16string& line : request_.extra_headers)
    ready = AppendLine(&session->headers, ToUtf8(line)) && ready;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, session->headers.get());
  curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
  return ready;
}

bool KxHttpDownUpFile::OpenLocalFile(Session* session, int64_t* offset) {
  switch (request_.direction) {
    case KxTransferDirection::kUpload:
      return OpenUpload(session);
    case KxTransferDirection::kDownload:
      return OpenDownload(session, offset);
    default:
      curl_easy_setopt(session->easy.get(), CURLOPT_WRITEFUNCTION, DiscardBody);
      return true;
  }
}

// The local file is opened by its wide name: its ANSI form may name another file.
bool KxHttpDownUpFile::OpenUpload(Session* session) {
  CURL* curl = session->easy.get();
  local_file_.reset(win32::_wfopen(request_.local_path.c_str(), u"rb"));
  if (!local_file_.is_valid()) return false;
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(curl, CURLOPT_READDATA, this);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                   static_cast<curl_off_t>(GetFileSize64(request_.local_path)));
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  return true;
}

bool KxHttpDownUpFile::OpenDownload(Session* session, int64_t* offset) {
  CURL* curl = session->easy.get();
  if (request_.local_path.empty() || local_file_.is_valid()) return false;
  if (!request_.resumable) {
    local_file_.reset(win32::_wfopen(request_.local_path.c_str(), u"wb"));
  } else if (!request_.expected_md5.empty()) {
    if (PrepareResume(offset)) {
      curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(*offset));
      std::lock_guard<std::mutex> lock(g_streams_mutex);
      Streams()[local_file_.get()] = this;
      registered_ = true;
    }
  }
  if (!local_file_.is_valid()) {
    CloseControlFile();
    return false;
  }
  // An answer that announces more than the limit is refused before its body.
  if (request_.max_bytes > 0)
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  return true;
}

bool KxHttpDownUpFile::Perform(Session* session, bool ready, int64_t offset) {
  CURL* curl = session->easy.get();
  write_failed_ = false;
  {
    KxAutoLock lock(handle_lock_);
    handle_ = curl;
  }
  SetState(kTransferRunning);
  // A host the machine has no route to is unreachable: nothing is sent.
  CURLcode code = ready ? curl_easy_perform(curl) : CURLE_COULDNT_CONNECT;
  // A server that cannot continue the partial file sends it whole instead.
  if (offset > 0 && CannotContinue(code, ResponseStatus(curl)) &&
      state() != kTransferCancelRequested && StartOver()) {
    curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
    code = curl_easy_perform(curl);
  }
  return code != CURLE_OK || write_failed_ || !IsSuccess(ResponseStatus(curl));
}

void KxHttpDownUpFile::EndSession(Session* session) {
  KxAutoLock lock(handle_lock_);
  session->easy.reset();
  handle_ = nullptr;
}

void KxHttpDownUpFile::Unregister() {
  if (!registered_) return;
  std::lock_guard<std::mutex> lock(g_streams_mutex);
  auto found = Streams().find(local_file_.get());
  if (found != Streams().end() && found->second == this) Streams().erase(found);
  registered_ = false;
}

KxTransferState KxHttpDownUpFile::CloseLocalFile(bool* failed) {
  if (!local_file_.is_valid()) return state();
  const bool download = request_.direction == KxTransferDirection::kDownload;
  // Buffered bytes that cannot be written make the transfer fail too.
  if (std::fclose(local_file_.release()) != 0 && download) *failed = true;
  const KxTransferState final_state = *failed ? kTransferFailed : kTransferFinished;
  if (!*failed && download && request_.resumable)
    win32::DeleteFileW(ControlPathOf(request_.local_path).c_str());
  SetState(final_state);
  return final_state;
}

void KxHttpDownUpFile::ReportEnd(KxTransferState final_state) {
  double zero_total = 0, zero_done = 0;
  int reported = final_state;
  if (request_.progress) request_.progress(&reported, &zero_total, &zero_done);
  if (request_.context_progress)
    request_.context_progress(request_.context, &reported, &zero_total, &zero_done);
}

}  // namespace Kx
