// One file moved over HTTP(S): downloaded into a local file or uploaded from one, with
// progress callbacks, pause, resume and cancel from other threads, and resumable downloads
// that keep their progress in a control file beside the target ("<file>.kxdl").
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/scoped_handle.h"
#include "base/sync.h"
#include "win32/types.h"

namespace Kx {

// The states of a transfer.
enum KxTransferState : int {
  kTransferCreated = 0,
  kTransferRunning = 1,
  kTransferPaused = 3,
  kTransferCancelRequested = 4,
  kTransferFailed = 5,
  kTransferFinished = 6,
};

// Which way the file goes. Any other value is a request with no local file.
enum class KxTransferDirection : int {
  kDownload = 0,  // into the local file
  kUpload = 1,    // from the local file
  kNoFile = 2,
};

// How the request is sent: kPut as HTTP PUT, anything else as libcurl's default for the
// direction.
enum class KxTransferMethod : int {
  kDefault = 0,
  kPut = 2,
};

// A stream of the C runtime that closes itself.
struct StdioFileTraits {
  using Handle = std::FILE*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle file) { return file != nullptr; }
  static void Free(Handle file) { std::fclose(file); }
};
using ScopedStdioFile = ScopedGeneric<StdioFileTraits>;

// Progress: pointers to the state (a copy during the transfer), the total and the done
// byte counts of the transfer's direction. Storing kTransferCancelRequested (4) through the
// state stops the transfer.
using KxProgressCallback = std::function<void(int* state, double* total, double* done)>;
using KxContextProgressCallback =
    std::function<void(void* context, int* state, double* total, double* done)>;

struct KxHttpDownUpRequest {
  std::u16string url;
  std::u16string local_path;  // written by a download, read by an upload
  int asynchronous = 0;       // 1: Start runs the transfer on its own thread
  KxProgressCallback progress;
  KxContextProgressCallback context_progress;
  void* context = nullptr;
  uint8_t verify_certificates = 1;  // the peer and its host name against the machine's CA
  uint8_t resumable = 0;            // keep a control file and continue interrupted downloads
  std::u16string expected_md5;      // identifies the content in the control file
  KxTransferDirection direction = KxTransferDirection::kDownload;
  KxTransferMethod method = KxTransferMethod::kDefault;
  std::vector<std::u16string> extra_headers;  // whole header lines, in order
  int connect_timeout = 3;                    // seconds
  int transfer_timeout = 0;                   // seconds, 0: no limit
  int64_t max_bytes = 0;  // a download whose file would grow beyond this fails; 0: no limit
};

class KxHttpDownUpFile {
 public:
  // Results of Run and of a synchronous Start.
  static constexpr int kOk = 0;
  static constexpr int kTransferError = 1;
  static constexpr int kLocalFileError = 2;

  explicit KxHttpDownUpFile(const KxHttpDownUpRequest& request);
  // Waits for an asynchronous transfer that is still going on, then closes the control file.
  virtual ~KxHttpDownUpFile();
  KxHttpDownUpFile(const KxHttpDownUpFile&) = delete;
  KxHttpDownUpFile& operator=(const KxHttpDownUpFile&) = delete;

  // Asynchronous: starts the transfer on its own thread and returns 0; 1 when the thread
  // cannot start or a transfer of this object is still going on. Otherwise: the result of Run.
  int Start();
  // Performs the transfer: 0 success (the server answered 2xx), 1 transfer failure (an
  // answer outside 2xx included), 2 local-file failure (also while another transfer of this
  // object is going on). The body of an answer outside 2xx is never written to the file.
  virtual int Run();

  // Never block. Pause and Resume are carried out by the transfer's thread at its next
  // progress call (a libcurl handle belongs to one thread); they return true when the
  // request was taken or there was nothing to do.
  bool Pause();
  bool Resume();
  // Asks a running transfer to stop; it ends as failed. A resumable download writes nothing
  // after it, so its control record matches the partial file; Cancel waits at most for the
  // part being written to reach the file.
  void Cancel();

  KxTransferState state();
  // Waits for an asynchronous transfer to end; true when it has (or none was started).
  bool WaitForEnd(win32::DWORD milliseconds);

  // The control file of a local file.
  static std::u16string ControlPathOf(const std::u16string& local_path);
  // The control record of a resumable download, as written from the file's first byte.
  static std::string BuildControlRecord(const std::string& md5, const std::string& url,
                                        int32_t size);
  // Reads a control record; false when it is not base64 of a JSON object with "md5" and
  // "url" texts and an integer "size".
  static bool ParseControlRecord(const std::string& record, std::string* md5, std::string* url,
                                 int64_t* size);

 private:
  enum class Pending { kNone, kPause, kResume };

  static size_t OnWrite(char* data, size_t size, size_t count, void* user);
  static size_t OnRead(char* data, size_t size, size_t count, void* user);
  static int OnProgress(void* user, int64_t download_total, int64_t download_done,
                        int64_t upload_total, int64_t upload_done);
  static void ThreadBody(void* argument);

  // One transfer at a time: false while another runs or an asynchronous Start has promised
  // the next one to its thread.
  bool BeginRun();
  void EndRun();
  int Transfer();
  // One transfer's libcurl handle and what it points at.
  struct Session;
  // The options of every transfer; false when the request cannot be sent (no route to its
  // host, a header that could not be added).
  bool SetCommonOptions(Session* session);
  // Opens the local file of the direction and points the handle at it; false when there is
  // none to work with. `offset` is where a resumed download starts.
  bool OpenLocalFile(Session* session, int64_t* offset);
  bool OpenUpload(Session* session);
  bool OpenDownload(Session* session, int64_t* offset);
  // Publishes the handle and performs the transfer; when the server cannot continue a
  // partial file, performs it once more from byte 0. True when it failed.
  bool Perform(Session* session, bool ready, int64_t offset);
  // Takes the handle away from Pause and Resume, and cleans it up.
  void EndSession(Session* session);
  // Takes the local file out of the map of resumable streams.
  void Unregister();
  // Closes the local file, if one is open, and gives the final state; buffered bytes that
  // cannot be written fail a download.
  KxTransferState CloseLocalFile(bool* failed);
  // The progress callbacks' last call: the final state and zero counts.
  void ReportEnd(KxTransferState final_state);
  // Opens the control file and decides where the download starts. False when the local
  // file could not be opened.
  bool PrepareResume(int64_t* offset);
  // Empties the local file and its control file, for a download that starts again at 0.
  bool StartOver();
  void WriteControlRecord();
  void CloseControlFile();
  void SetState(KxTransferState state);

  const KxHttpDownUpRequest request_;
  KxCriticalSection handle_lock_;
  KxCriticalSection state_lock_;
  // These five are guarded by state_lock_.
  KxTransferState state_ = kTransferCreated;
  Pending pending_ = Pending::kNone;
  bool running_ = false;            // Run is transferring
  bool thread_reserved_ = false;    // an asynchronous Start's thread has not ended yet
  win32::DWORD worker_thread_ = 0;  // that thread, once it runs
  void* handle_ = nullptr;          // the libcurl handle while Run works
  ScopedStdioFile local_file_;
  bool registered_ = false;  // local_file_ is in the map of resumable streams
  ScopedStdioFile control_file_;
  int32_t bytes_so_far_ = 0;
  bool write_failed_ = false;
  KxEvent ended_;  // set while no asynchronous transfer is going on
};

}  // namespace Kx
