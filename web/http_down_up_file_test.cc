/*
 * Tests KxHttpDownUpFile against a served test machine whose HTTP server can be told to misbehave
 * by a fault string such as "cut=10000", "trickle", "no-range" or "error500". The TransferTest
 * fixture puts two patterned files in the served web root, maps Windows paths to host paths, and
 * reads the server's request log to check methods, bodies and Range headers. Resumable downloads
 * keep a ".kxdl" control record beside the target. The tests build and parse that record with the
 * class's static helpers, leave partial files behind, and check that a later run either continues
 * from the recorded size or starts over. Asynchronous tests call Start, Pause, Resume, Cancel and
 * WaitForEnd from the test thread, while progress callbacks report back through atomics or a mutex
 * and condition variable.
 */
#include "web/http_down_up_file.h"

#include <gtest/gtest.h>
#include <json/value.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/strings.h"
#include "tests/support/poll.h"
#include "tests/support/served_machine.h"
#include "tests/support/test_machine.h"

namespace Kx {
namespace {

using Clock = std::chrono::steady_clock;
using enum KxTransferDirection;

// Windows-style path as the transfer sees it; Host turns it into the matching path on the host
// file system.
constexpr char16_t kTarget[] = u"C:\\Users\\alice\\Downloads\\big.bin";
constexpr char16_t kBigUrl[] = u"https://www.orvane.example/files/big.bin";
constexpr char16_t kOtherUrl[] = u"https://www.orvane.example/files/other.bin";
// SetUp never writes missing.bin, so the server has nothing to serve for this URL, and tests
// expect transfers of it to fail.
constexpr char16_t kMissingUrl[] = u"https://www.orvane.example/files/missing.bin";
constexpr char16_t kUploadUrl[] = u"https://www.orvane.example/upload/up.txt";
// Any non-empty md5 will do here: a resumable request without one is refused (see
// ResumableWithoutMd5DoesNothing), and it is written into control records left by LeavePartial.
constexpr char16_t kMd5[] = u"0123456789abcdef0123456789abcdef";

// Bytes that show where each part came from.
std::string Pattern(size_t size, char salt) {
  std::string bytes(size, '\0');
  // Byte i is 'a' + (i * 7 + salt) % 26. With salt 1 the bytes begin "bip...", and a different
  // salt shifts the whole run. A piece copied from the wrong offset, or from the other file,
  // therefore shows up as wrong bytes.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + salt) % 26);
  return bytes;
}

// Whether a file holds exactly the bytes wanted; says where it departs when not.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  // Counts the common prefix, so "abcx" against "abcy" reports 3. When one string is a prefix of
  // the other, it reports the shorter length.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << got.size() << " bytes instead of " << want.size() << ", first difference at " << at;
}

// A loopback port that nothing listens on.
int ClosedPort() {
  // Binding to port 0 lets the kernel choose a free loopback port, which getsockname reads back.
  // Closing the socket then leaves that port without a listener, so connections to it are refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class TransferTest : public ::testing::Test {
 protected:
  // The fault string is passed to the served machine and selects how its server answers; the
  // subclasses below pass their own.
  explicit TransferTest(const std::string& fault = "none") : served_(fault) {}

  void SetUp() override {
    // ASSERT in SetUp ends the test at once if the server never became ready.
    ASSERT_TRUE(served_.ready());
    // 96 KiB and 40 KiB with different salts, so neither file's bytes can pass for the other's.
    big_ = Pattern(96 * 1024, 1);
    other_ = Pattern(40 * 1024, 5);
    // Files under this folder are requested by the tests as "/files/<name>" in the server log.
    const std::string www = served_.machine().root() + "/maker/www/files/";
    ASSERT_TRUE(kxtest::WriteHostFile(www + "big.bin", big_));
    ASSERT_TRUE(kxtest::WriteHostFile(www + "other.bin", other_));
  }

  std::string Host(std::u16string_view path) { return served_.machine().Host(path); }
  std::string Read(std::u16string_view path) { return kxtest::ReadHostFile(Host(path)); }
  // F_OK only tests whether the path exists, not whether it can be read.
  bool Exists(std::u16string_view path) { return ::access(Host(path).c_str(), F_OK) == 0; }

  // The Range header of each logged request for a path ("" when none), in order.
  std::vector<std::string> RangesOf(const std::string& path) {
    // One entry per logged request to the path, so the vector's size also counts requests.
    std::vector<std::string> ranges;
    for (const Json::Value& entry : served_.Received()) {
      if (entry["path"].asString() != path) continue;
      std::string range;
      for (const Json::Value& line : entry["headers"])
        if (line.asString().rfind("Range:", 0) == 0) range = line.asString();
      ranges.push_back(range);
    }
    return ranges;
  }

  // The control record sits next to the target under the same name plus ".kxdl".
  std::u16string ControlOf(std::u16string_view path) { return std::u16string(path) + u".kxdl"; }

  // A partial download of `url` as an earlier run leaves it: the bytes and their record.
  void LeavePartial(std::u16string_view path, const char16_t* url, const std::string& bytes) {
    // Leaves both halves of an interrupted run, the bytes and a record naming kMd5, the URL and
    // the byte count, so that a resumable run for the same URL should continue from bytes.size().
    ASSERT_TRUE(kxtest::WriteHostFile(Host(path), bytes));
    ASSERT_TRUE(kxtest::WriteHostFile(
        Host(ControlOf(path)), KxHttpDownUpFile::BuildControlRecord(
                                   ToUtf8(kMd5), ToUtf8(url), static_cast<int32_t>(bytes.size()))));
  }

  // The size in the control record of a path, -1 when it has none that reads.
  int64_t RecordedSize(std::u16string_view path) {
    std::string md5, url;
    int64_t size = -1;
    // A missing file reads back as a text that ParseControlRecord refuses (see
    // RefusesWhatIsNotARecord), which yields -1.
    if (!KxHttpDownUpFile::ParseControlRecord(Read(ControlOf(path)), &md5, &url, &size)) return -1;
    return size;
  }

  // Runs the transfer on its own thread, cancels it from this one once bytes have arrived,
  // and waits for its end.
  static void CancelOnceReceiving(KxHttpDownUpRequest request,
                                  std::unique_ptr<KxHttpDownUpFile>* transfer) {
    // Held through a shared_ptr so the callback does not depend on this helper's stack frame.
    auto receiving = std::make_shared<std::atomic<bool>>(false);
    // In asynchronous mode Start returns kOk at once and the transfer runs on its own thread,
    // which lets this thread call Cancel.
    request.asynchronous = 1;
    // The third argument is the byte count so far; any value above zero means data is flowing.
    request.progress = [receiving](int*, double*, double* done) {
      if (*done > 0) *receiving = true;
    };
    *transfer = std::make_unique<KxHttpDownUpFile>(request);
    // A failed ASSERT here only returns from this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ((*transfer)->Start(), KxHttpDownUpFile::kOk);
    // Checked without pause: the cancel should land while bytes still arrive.
    ASSERT_TRUE(kxtest::PollFor([&] { return receiving->load(); }, std::chrono::seconds(20),
                                std::chrono::microseconds(0)));
    (*transfer)->Cancel();
    // WaitForEnd takes milliseconds, so this allows 20 seconds.
    ASSERT_TRUE((*transfer)->WaitForEnd(20 * 1000));
  }

  // Shared defaults for a resumable download into kTarget. An md5 is set because resumable mode
  // requires one.
  static KxHttpDownUpRequest Resumable(const char16_t* url) {
    KxHttpDownUpRequest request;
    request.url = url;
    request.local_path = kTarget;
    request.resumable = 1;
    request.expected_md5 = kMd5;
    request.transfer_timeout = 20;
    return request;
  }

  // Owns the test machine and its server; Received returns the server's request log as JSON
  // entries.
  kxtest::ServedMachine served_;
  std::string big_, other_;
};

class CutTransferTest : public TransferTest {
 protected:
  // The tests below rely on this server stopping the answer after 10000 bytes of big.bin.
  CutTransferTest() : TransferTest("cut=10000") {}
};

class SlowTransferTest : public TransferTest {
 protected:
  // Sends slowly enough that pause, cancel and a second Start land while bytes are still arriving.
  SlowTransferTest() : TransferTest("trickle") {}
};

TEST(ControlRecordTest, ReadsBackWhatWasWritten) {
  // A round trip through both static helpers must return each field unchanged.
  const std::string record = KxHttpDownUpFile::BuildControlRecord("abc", "https://x.example/a", 77);
  std::string md5, url;
  int64_t size = 0;
  ASSERT_TRUE(KxHttpDownUpFile::ParseControlRecord(record, &md5, &url, &size));
  EXPECT_EQ(md5, "abc");
  EXPECT_EQ(url, "https://x.example/a");
  EXPECT_EQ(size, 77);
  // Base64 of the styled JSON object, members sorted by name.
  EXPECT_EQ(
      Base64Decode(record),
      "{\n   \"md5\" : \"abc\",\n   \"size\" : 77,\n   \"url\" : \"https://x.example/a\"\n}\n");
}

TEST(ControlRecordTest, RefusesWhatIsNotARecord) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not base64 of JSON", "!!!!"},
      {"JSON but not an object", Base64Encode("[1,2]")},
      {"size is text", Base64Encode(R"({"md5":"a","url":"b","size":"5"})")},
      {"md5 missing", Base64Encode(R"({"url":"b","size":5})")},
      {"url is a number", Base64Encode(R"({"md5":"a","url":1,"size":5})")},
      {"nested deeper than the reader allows", Base64Encode(std::string(100000, '['))},
  };
  for (const auto& c : cases) {
    std::string md5, url;
    int64_t size = 0;
    EXPECT_FALSE(KxHttpDownUpFile::ParseControlRecord(c.text, &md5, &url, &size)) << c.name;
  }
}

TEST(UnreachableTest, FailsWithinTheConnectionTimeOutAndLeavesAnEmptyFile) {
  kxtest::TestMachine machine;
  ASSERT_TRUE(machine.ok());
  Json::Value network(Json::objectValue);
  // Routes the server's host and port to the closed loopback port, so connecting is refused. The
  // second URL below has no route at all.
  network["routes"]["www.orvane.example:443"] = "127.0.0.1:" + std::to_string(ClosedPort());
  machine.SetFact("network", network);
  // The target's earlier content is expected to be gone after the failure, so the file is emptied
  // even when no connection is made.
  ASSERT_TRUE(kxtest::WriteHostFile(machine.Host(kTarget), "old content"));

  for (const char16_t* url : {kBigUrl, u"https://unrouted.example/big.bin"}) {
    KxHttpDownUpRequest request;
    request.url = url;
    request.local_path = kTarget;
    request.connect_timeout = 2;
    KxHttpDownUpFile transfer(request);
    const auto start = Clock::now();
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kTransferError);
    // With connect_timeout at 2 seconds, the failure must be reported within 3 seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(transfer.state(), kTransferFailed);
    EXPECT_EQ(kxtest::ReadHostFile(machine.Host(kTarget)), "");
  }
}

TEST_F(TransferTest, DownloadsAndLeavesNoControlFile) {
  KxHttpDownUpRequest request = Resumable(kBigUrl);
  std::atomic<int> final_state{-1};
  // Keeps the state from the last progress call, which must be the finished state.
  request.progress = [&](int* state, double*, double*) { final_state = *state; };
  KxHttpDownUpFile transfer(request);
  EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
  EXPECT_EQ(Read(kTarget), big_);
  EXPECT_FALSE(Exists(std::u16string(kTarget) + u".kxdl"));
  EXPECT_EQ(transfer.state(), kTransferFinished);
  EXPECT_EQ(final_state, kTransferFinished);
}

// A download may not grow its file beyond the limit the caller set, whether the answer
// announces its size or not: it fails with no more than the limit on the disk.
TEST_F(TransferTest, AFileBeyondItsLimitFails) {
  struct Case {
    int64_t limit;
    bool resumable;
    int want;
  };
  const Case cases[] = {
      {static_cast<int64_t>(96 * 1024), false, KxHttpDownUpFile::kOk},  // exactly the limit
      {static_cast<int64_t>(96 * 1024 - 1), false, KxHttpDownUpFile::kTransferError},
      {4096, false, KxHttpDownUpFile::kTransferError},
      {4096, true, KxHttpDownUpFile::kTransferError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.limit << (c.resumable ? " resumable" : ""));
    ::unlink(Host(kTarget).c_str());
    ::unlink(Host(ControlOf(kTarget)).c_str());
    KxHttpDownUpRequest request = Resumable(kBigUrl);
    request.resumable = c.resumable;
    request.max_bytes = c.limit;
    KxHttpDownUpFile transfer(request);
    EXPECT_EQ(transfer.Start(), c.want);
    // Even when the download fails, the file on disk may hold at most the limit.
    EXPECT_LE(static_cast<int64_t>(Read(kTarget).size()), c.limit);
    if (c.want == KxHttpDownUpFile::kOk) {
      EXPECT_EQ(Read(kTarget), big_);
    }
  }
}

TEST_F(TransferTest, ResumableWithoutMd5DoesNothing) {
  KxHttpDownUpRequest request = Resumable(kBigUrl);
  request.expected_md5.clear();
  KxHttpDownUpFile transfer(request);
  EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kLocalFileError);
  EXPECT_FALSE(Exists(kTarget));
  EXPECT_FALSE(Exists(std::u16string(kTarget) + u".kxdl"));
  // No logged request proves the missing md5 is caught before any connection is made; neither the
  // target nor a record is created either.
  EXPECT_TRUE(RangesOf("/files/big.bin").empty());
}

TEST_F(TransferTest, NamesWindowsRefusesFailAsLocalFileErrors) {
  // A name with '?', one with '*', a folder with no file name, and an empty path.
  for (const char16_t* path :
       {u"C:\\Users\\alice\\Downloads\\big.bin?x=1", u"C:\\Users\\alice\\Downloads\\a*b.png",
        u"C:\\Users\\alice\\Downloads\\", u""}) {
    KxHttpDownUpRequest request;
    request.url = kBigUrl;
    request.local_path = path;
    KxHttpDownUpFile transfer(request);
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kLocalFileError) << ToUtf8(path);
  }
}

TEST_F(TransferTest, UploadsWithPutAndHeadersAndRefusesAMissingFile) {
  const std::u16string source = u"C:\\Users\\alice\\Documents\\up.txt";
  const std::string content = Pattern(3000, 3);
  ASSERT_TRUE(kxtest::WriteHostFile(Host(source), content));
  KxHttpDownUpRequest request;
  request.url = u"https://www.orvane.example/upload/up.txt";
  request.local_path = source;
  request.direction = KxTransferDirection::kUpload;
  request.method = KxTransferMethod::kPut;
  // The server log must show these headers in the given order.
  request.extra_headers = {u"X-Kx-Test: 1", u"X-Kx-Other: two"};
  {
    // The scope ends the transfer before the server log is read.
    KxHttpDownUpFile transfer(request);
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
  }
  bool seen = false;
  for (const Json::Value& entry : served_.Received()) {
    if (entry["path"].asString() != "/upload/up.txt") continue;
    seen = true;
    EXPECT_EQ(entry["method"].asString(), "PUT");
    EXPECT_EQ(entry["raw"].asString(), content);
    std::vector<std::string> extra;
    for (const Json::Value& line : entry["headers"])
      if (line.asString().rfind("X-Kx-", 0) == 0) extra.push_back(line.asString());
    EXPECT_EQ(extra, (std::vector<std::string>{"X-Kx-Test: 1", "X-Kx-Other: two"}));
  }
  EXPECT_TRUE(seen);

  // The same request with a source that was never written must fail locally.
  request.local_path = u"C:\\Users\\alice\\Documents\\missing.txt";
  KxHttpDownUpFile missing(request);
  EXPECT_EQ(missing.Start(), KxHttpDownUpFile::kLocalFileError);
}

TEST_F(CutTransferTest, ResumesFromThePartialSizeAndRestartsForAnotherUrl) {
  {
    // The cut answer leaves exactly 10000 bytes and a record of that size and URL.
    KxHttpDownUpFile first(Resumable(kBigUrl));
    EXPECT_EQ(first.Start(), KxHttpDownUpFile::kTransferError);
    EXPECT_EQ(first.state(), kTransferFailed);
  }
  const std::string partial = Read(kTarget);
  ASSERT_EQ(partial.size(), 10000u);
  EXPECT_EQ(partial, big_.substr(0, 10000));
  std::string md5, url;
  int64_t size = 0;
  ASSERT_TRUE(KxHttpDownUpFile::ParseControlRecord(Read(std::u16string(kTarget) + u".kxdl"), &md5,
                                                   &url, &size));
  EXPECT_EQ(size, 10000);
  EXPECT_EQ(url, "https://www.orvane.example/files/big.bin");

  // Served whole now: the second attempt asks for the rest only.
  ASSERT_TRUE(served_.Restart("none"));
  {
    KxHttpDownUpFile second(Resumable(kBigUrl));
    EXPECT_EQ(second.Start(), KxHttpDownUpFile::kOk);
  }
  EXPECT_EQ(Read(kTarget), big_);
  EXPECT_FALSE(Exists(std::u16string(kTarget) + u".kxdl"));
  // The first request asked from byte 0 without a Range header, and the second asked only for
  // bytes from 10000 on.
  EXPECT_EQ(RangesOf("/files/big.bin"), (std::vector<std::string>{"", "Range: bytes=10000-"}));

  // Cut again, then another URL into the same file: the partial file goes, from byte 0.
  ASSERT_TRUE(served_.Restart("cut=10000"));
  {
    // With the earlier success the record is gone, so emptying the target makes this cut run start
    // at byte 0 and leave a fresh 10000-byte partial file and record for big.bin.
    ASSERT_TRUE(kxtest::WriteHostFile(Host(kTarget), ""));
    KxHttpDownUpFile cut(Resumable(kBigUrl));
    EXPECT_EQ(cut.Start(), KxHttpDownUpFile::kTransferError);
  }
  ASSERT_TRUE(served_.Restart("none"));
  {
    // The record names big.bin, not other.bin, so this run must discard the partial bytes and
    // fetch other.bin from byte 0 in a single request.
    KxHttpDownUpFile other(Resumable(kOtherUrl));
    EXPECT_EQ(other.Start(), KxHttpDownUpFile::kOk);
  }
  EXPECT_EQ(Read(kTarget), other_);
  EXPECT_EQ(RangesOf("/files/other.bin"), (std::vector<std::string>{""}));
}

// Without resumable mode, an answer cut short is simply a failed transfer.
TEST_F(CutTransferTest, AnInterruptedPlainDownloadFails) {
  KxHttpDownUpRequest request;
  request.url = kBigUrl;
  request.local_path = kTarget;
  KxHttpDownUpFile transfer(request);
  EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kTransferError);
  EXPECT_EQ(transfer.state(), kTransferFailed);
}

TEST_F(TransferTest, AWriteThatFallsShortFailsTheDownload) {
  // A file-size limit makes the local writes fall short, as a full disk does.
  struct rlimit old_limit;
  // The old limit and SIGXFSZ action are saved so both can be restored afterwards.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore = {}, old_action;
  ignore.sa_handler = SIG_IGN;
  // Ignoring SIGXFSZ turns a write past the size limit into a failing write; the signal's default
  // action would end the test process.
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit limit = old_limit;
  // 20000 bytes is well under big.bin's 96 KiB, so the download hits the limit partway through.
  limit.rlim_cur = 20000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  int result = -1, state = -1;
  {
    KxHttpDownUpRequest request;
    request.url = kBigUrl;
    request.local_path = kTarget;
    KxHttpDownUpFile transfer(request);
    result = transfer.Start();
    state = transfer.state();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(result, KxHttpDownUpFile::kTransferError);
  EXPECT_EQ(state, kTransferFailed);
}

TEST_F(SlowTransferTest, ACallbackStoringFourStopsTheTransfer) {
  KxHttpDownUpRequest request;
  request.url = kBigUrl;
  request.local_path = kTarget;
  request.transfer_timeout = 30;
  int calls_after_stop = 0;
  bool stopped = false;
  std::vector<int> final_states;
  // context_progress receives request.context as its first argument; writing
  // kTransferCancelRequested into *state asks the transfer to stop.
  request.context_progress = [&](void* context, int* state, double*, double* done) {
    EXPECT_EQ(context, &final_states);
    // States from kTransferFailed upward are end states; they are recorded and not counted as
    // running calls.
    if (*state >= kTransferFailed) {
      final_states.push_back(*state);
      return;
    }
    if (stopped) ++calls_after_stop;
    if (*done > 0 && !stopped) {
      *state = kTransferCancelRequested;
      stopped = true;
    }
  };
  request.context = &final_states;
  KxHttpDownUpFile transfer(request);
  const auto start = Clock::now();
  EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kTransferError);
  // Under trickle the whole file would take longer than this, so the stop must take effect
  // promptly.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(stopped);
  // After the callback asks to stop, no further running-state call may arrive, only the single end
  // state.
  EXPECT_EQ(calls_after_stop, 0);
  EXPECT_EQ(final_states, std::vector<int>{kTransferFailed});
  EXPECT_LT(Read(kTarget).size(), big_.size());
}

TEST_F(SlowTransferTest, PausesAndResumesFromAnotherThread) {
  KxHttpDownUpRequest request = Resumable(kBigUrl);
  request.asynchronous = 1;
  request.transfer_timeout = 60;
  std::mutex mutex;
  std::condition_variable changed;
  double done_now = 0;
  int state_now = 0;
  std::vector<double> done_while_paused;
  request.progress = [&](int* state, double*, double* done) {
    std::lock_guard<std::mutex> lock(mutex);
    done_now = *done;
    state_now = *state;
    // Only calls made in the paused state are recorded, together with their byte count.
    if (*state == kTransferPaused) done_while_paused.push_back(*done);
    changed.notify_all();
  };
  KxHttpDownUpFile transfer(request);
  ASSERT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
  // wait_for with a predicate returns false if 20 seconds pass without the condition holding.
  auto wait_for = [&](auto condition) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), condition);
  };
  ASSERT_TRUE(wait_for([&] { return done_now > 0; }));
  EXPECT_TRUE(transfer.Pause());
  EXPECT_EQ(transfer.state(), kTransferPaused);
  // Several progress calls while paused, and no byte arrives during them.
  ASSERT_TRUE(wait_for([&] { return done_while_paused.size() >= 4; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Equal first and last counts across several paused calls mean no bytes were received during
    // the pause.
    EXPECT_EQ(done_while_paused.front(), done_while_paused.back());
    EXPECT_LT(done_while_paused.back(), static_cast<double>(big_.size()));
  }
  EXPECT_TRUE(transfer.Resume());
  EXPECT_EQ(transfer.state(), kTransferRunning);
  // WaitForEnd is given 30 seconds for the rest of the trickled file.
  ASSERT_TRUE(transfer.WaitForEnd(30 * 1000));
  EXPECT_EQ(transfer.state(), kTransferFinished);
  EXPECT_EQ(Read(kTarget), big_);
  EXPECT_FALSE(Exists(std::u16string(kTarget) + u".kxdl"));
}

TEST_F(SlowTransferTest, CancelFromAnotherThreadEndsAsFailedAndKeepsTheControlFile) {
  std::unique_ptr<KxHttpDownUpFile> transfer;
  ASSERT_NO_FATAL_FAILURE(CancelOnceReceiving(Resumable(kBigUrl), &transfer));
  // A cancel ends as failed, and the record is kept so a later run can continue.
  EXPECT_EQ(transfer->state(), kTransferFailed);
  EXPECT_LT(Read(kTarget).size(), big_.size());
  EXPECT_TRUE(Exists(std::u16string(kTarget) + u".kxdl"));
}

TEST_F(TransferTest, AnErrorStatusFailsAndLeavesNoErrorPage) {
  const std::u16string source = u"C:\\Users\\alice\\Documents\\up.txt";
  const std::string partial = big_.substr(0, 10000);
  const std::string upload = Pattern(3000, 3);
  struct Case {
    const char* name;
    const char* fault;
    KxTransferDirection direction;
    bool resumable;
    const char16_t* url;
  };
  // Both 404-style and 500 answers are covered for plain and resumed downloads, plus an upload and
  // a request with no file.
  const Case cases[] = {
      {"plain download of a missing file", "none", kDownload, false, kMissingUrl},
      {"resumed download of a missing file", "none", kDownload, true, kMissingUrl},
      {"plain download answered 500", "error500", kDownload, false, kBigUrl},
      {"resumed download answered 500", "error500", kDownload, true, kBigUrl},
      {"upload answered 500", "error500", kUpload, false, kUploadUrl},
      {"request without a file answered 500", "error500", kNoFile, false, kBigUrl},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(served_.Restart(c.fault));
    KxHttpDownUpRequest request = Resumable(c.url);
    request.resumable = c.resumable;
    request.direction = c.direction;
    if (c.direction == kUpload) request.local_path = source;
    std::vector<int> final_states;
    request.progress = [&](int* state, double*, double*) {
      if (*state >= kTransferFailed) final_states.push_back(*state);
    };
    // Resumed cases start from a 10000-byte partial file with a matching record; plain cases start
    // from a file with old content.
    if (c.resumable) {
      LeavePartial(kTarget, c.url, partial);
    } else {
      ASSERT_TRUE(kxtest::WriteHostFile(Host(kTarget), "old content"));
    }
    // Written in every case so the upload case always has its source.
    ASSERT_TRUE(kxtest::WriteHostFile(Host(source), upload));

    KxHttpDownUpFile transfer(request);
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kTransferError);
    // For a request without a file only the result is checked; the state and files are not.
    if (c.direction == kNoFile) continue;
    EXPECT_EQ(transfer.state(), kTransferFailed);
    // Exactly one end-state progress call is expected per failed transfer.
    EXPECT_EQ(final_states, std::vector<int>{kTransferFailed});
    if (c.direction == kUpload) {
      EXPECT_TRUE(SameBytes(Read(source), upload));
    } else if (c.resumable) {
      // What was downloaded before stays, with a record a later attempt continues from.
      EXPECT_TRUE(SameBytes(Read(kTarget), partial));
      EXPECT_EQ(RecordedSize(kTarget), static_cast<int64_t>(partial.size()));
    } else {
      // Emptied when the download began, as after any failure; no byte of the answer.
      EXPECT_EQ(Read(kTarget), "");
    }
  }
}

TEST_F(TransferTest, WritesAndReadsTheFileNamedEvenOutsideTheAnsiCodePage) {
  // Thai has no place in the machine's code page (936): its ANSI form is "___".
  const std::u16string folder = u"C:\\Users\\alice\\Downloads\\";
  const std::u16string named = folder + u"\u0e20\u0e32\u0e1e.bin";
  const std::u16string decoy = folder + u"___.bin";
  const std::string upload = Pattern(3000, 4);
  struct Case {
    const char* name;
    KxTransferDirection direction;
    bool resumed;
  };
  const Case cases[] = {
      {"plain download", kDownload, false},
      {"resumed download", kDownload, true},
      {"upload", kUpload, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The decoy is rewritten each case. It must stay untouched, which shows the transfer opened
    // the file by its wide name.
    ASSERT_TRUE(kxtest::WriteHostFile(Host(decoy), "someone else's file"));
    KxHttpDownUpRequest request = Resumable(c.direction == kUpload ? kUploadUrl : kBigUrl);
    request.local_path = named;
    request.direction = c.direction;
    request.resumable = c.resumed;
    if (c.resumed) LeavePartial(named, kBigUrl, big_.substr(0, 10000));
    if (c.direction == kUpload) {
      ASSERT_TRUE(kxtest::WriteHostFile(Host(named), upload));
    }
    // The count before the transfer lets the check below require exactly one new request per case,
    // including the resumed one.
    const size_t before = served_.Received().size();
    {
      KxHttpDownUpFile transfer(request);
      EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
    }
    EXPECT_TRUE(SameBytes(Read(decoy), "someone else's file"));
    const std::vector<Json::Value> received = served_.Received();
    ASSERT_EQ(received.size(), before + 1);
    if (c.direction == kUpload) {
      EXPECT_TRUE(SameBytes(received.back()["raw"].asString(), upload));
    } else {
      EXPECT_TRUE(SameBytes(Read(named), big_));
      // A finished download removes its record, here under the wide name too.
      EXPECT_FALSE(Exists(ControlOf(named)));
    }
  }
}

TEST_F(TransferTest, StartsOverWhenTheServerCannotContinueThePartialFile) {
  struct Case {
    const char* name;
    const char* fault;
    std::string partial;
  };
  // In the first case the server ignores Range and answers 200 with the whole file. In the second
  // the partial file is longer than the served one, so the ranged request is answered 416.
  const Case cases[] = {
      {"ranges ignored, the whole file sent with 200", "no-range", big_.substr(0, 10000)},
      {"a partial file longer than the server's, answered 416", "none", big_ + "more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(served_.Restart(c.fault));
    LeavePartial(kTarget, kBigUrl, c.partial);
    const size_t before = RangesOf("/files/big.bin").size();
    KxHttpDownUpFile transfer(Resumable(kBigUrl));
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
    EXPECT_EQ(transfer.state(), kTransferFinished);
    EXPECT_TRUE(SameBytes(Read(kTarget), big_));
    EXPECT_FALSE(Exists(ControlOf(kTarget)));
    const std::vector<std::string> ranges = RangesOf("/files/big.bin");
    // Each case expects two new requests: first a ranged one from the partial size, then one
    // without Range that downloads the whole file again.
    EXPECT_EQ(
        std::vector<std::string>(ranges.begin() + before, ranges.end()),
        (std::vector<std::string>{"Range: bytes=" + std::to_string(c.partial.size()) + "-", ""}));
  }
}

TEST_F(SlowTransferTest, ASecondStartWhileOneRunsIsRefused) {
  // Both modes are covered; in synchronous mode the first Start blocks the caller thread until the
  // transfer ends.
  for (int asynchronous : {1, 0}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    ASSERT_TRUE(served_.Restart("trickle"));
    KxHttpDownUpRequest request;
    request.url = kBigUrl;
    request.local_path = kTarget;
    request.asynchronous = asynchronous;
    request.transfer_timeout = 60;
    std::atomic<bool> receiving{false};
    std::atomic<int> finals{0};
    request.progress = [&](int* state, double*, double* done) {
      // Counts end-state calls; the second Start must not produce one of its own.
      if (*state >= kTransferFailed) ++finals;
      if (*done > 0) receiving = true;
    };
    const size_t before = RangesOf("/files/big.bin").size();
    KxHttpDownUpFile transfer(request);
    std::atomic<int> first = -1;
    std::thread caller([&] { first = transfer.Start(); });
    ASSERT_TRUE(kxtest::PollFor([&] { return receiving.load(); }, std::chrono::seconds(20)));
    // The refused second Start returns kTransferError when the first was asynchronous and
    // kLocalFileError when it was synchronous.
    EXPECT_EQ(transfer.Start(),
              asynchronous ? KxHttpDownUpFile::kTransferError : KxHttpDownUpFile::kLocalFileError);
    caller.join();
    ASSERT_TRUE(transfer.WaitForEnd(30 * 1000));
    EXPECT_EQ(first, KxHttpDownUpFile::kOk);
    EXPECT_EQ(transfer.state(), kTransferFinished);
    EXPECT_EQ(finals, 1);
    EXPECT_TRUE(SameBytes(Read(kTarget), big_));
    // Exactly one request means the refused Start never reached the server.
    EXPECT_EQ(RangesOf("/files/big.bin").size(), before + 1);

    // Once it has ended, the same object transfers again.
    ASSERT_TRUE(kxtest::WriteHostFile(Host(kTarget), ""));
    EXPECT_EQ(transfer.Start(), KxHttpDownUpFile::kOk);
    ASSERT_TRUE(transfer.WaitForEnd(30 * 1000));
    EXPECT_EQ(finals, 2);
    EXPECT_TRUE(SameBytes(Read(kTarget), big_));
  }
}

TEST_F(TransferTest, AfterCancelTheRecordMatchesTheFileAndTheNextRunContinues) {
  // Large enough that Cancel mostly lands while data still pours in; an attempt that ends
  // before it says nothing and is not counted.
  const std::string large = Pattern(8 << 20, 2);
  ASSERT_TRUE(
      kxtest::WriteHostFile(served_.machine().root() + "/maker/www/files/large.bin", large));
  constexpr char16_t kLargeUrl[] = u"https://www.orvane.example/files/large.bin";
  int cancelled_midway = 0;
  // Up to 10 attempts, stopping after 3 that were cancelled partway.
  for (int attempt = 0; attempt < 10 && cancelled_midway < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    ::unlink(Host(kTarget).c_str());
    ::unlink(Host(ControlOf(kTarget)).c_str());
    std::unique_ptr<KxHttpDownUpFile> transfer;
    ASSERT_NO_FATAL_FAILURE(CancelOnceReceiving(Resumable(kLargeUrl), &transfer));
    // An attempt that finished before Cancel took effect proves nothing here and is skipped.
    if (transfer->state() == kTransferFinished) continue;
    ++cancelled_midway;
    const std::string partial = Read(kTarget);
    ASSERT_LT(partial.size(), large.size());
    EXPECT_TRUE(SameBytes(partial, large.substr(0, partial.size())));
    // After a cancel, the recorded size must equal the bytes actually on disk, or the next run
    // would continue from the wrong offset.
    EXPECT_EQ(RecordedSize(kTarget), static_cast<int64_t>(partial.size()));

    KxHttpDownUpFile again(Resumable(kLargeUrl));
    EXPECT_EQ(again.Start(), KxHttpDownUpFile::kOk);
    EXPECT_TRUE(SameBytes(Read(kTarget), large));
    const std::string resumed_from =
        partial.size() >= 2 ? "Range: bytes=" + std::to_string(partial.size()) + "-" : "";
    EXPECT_EQ(RangesOf("/files/large.bin").back(), resumed_from);
  }
  // At least one attempt must have been cancelled midway, or the loop checked nothing.
  EXPECT_GT(cancelled_midway, 0);
}

}  // namespace
}  // namespace Kx
