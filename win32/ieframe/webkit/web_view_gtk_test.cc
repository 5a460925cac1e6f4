// The WebKitGTK engine as the control drives it: pages fetched by host name over HTTPS from a
// local server through the engine's proxy, drawn inside a GtkOverlay of a real window under
// Xvfb, and every page request that waits for the program (window.external, dialogs, keys,
// menus) answered from another thread, as the control's own thread answers them.
//
// The program runs GTK the way the display does: a thread of its own that owns the default
// main context, runs gtk_main and never returns.

// Before GLib's headers: the Windows types define TRUE and FALSE, which GLib makes macros.
#include "win32/ieframe/web_view.h"
// (The rest in the usual order.)
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/windows.h"
#include "tests/support/xvfb.h"
#include "tools/serve/pki.h"
#include "tools/serve/tls_server.h"

// Under AddressSanitizer: stacks unwound in full through GLib, GTK and WebKit, which have no
// frame pointers, so that a leak kept by them is told from ours by the function that made it.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace win32::ieframe {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 30s;  // waiting for a state of the page
constexpr char kHost[] = "www.orvane.example";
constexpr char kForeignHost[] = "other.orvane.example";  // served with another CA's certificate
constexpr char kUnroutedHost[] = "nowhere.orvane.example";
constexpr int kWindowWidth = 640, kWindowHeight = 480;
constexpr RECT kPlace = {40, 30, 440, 330};  // where the page goes in the window
constexpr guint32 kFrameColour = 0x808080;   // what the window draws around the page
constexpr guint32 kPageColour = 0xff8000;    // what the pages draw
constexpr guint32 kBlankColour = 0xffffff;

const HWND kFirstWindow = reinterpret_cast<HWND>(1);
const HWND kSecondWindow = reinterpret_cast<HWND>(2);

std::string Url(const std::string& page, const std::string& host = kHost) {
  return "https://" + host + "/" + page;
}

// ---- The pages ----------------------------------------------------------------------------

const std::map<std::string, std::string>& Pages() {
  static const std::map<std::string, std::string> pages = {
      {"page.html",
       "<html><head><title>Orvane</title></head>"
       "<body style='margin:0;background:#ff8000'></body></html>"},
      {"external.html",
       "<html><body><script>"
       "var got = window.external.Echo('a', 7, 2.5, true, null);"
       "var again = window.external.Echo();"
       "var error = '';"
       "try { window.external.Missing(); } catch (e) { error = e.name; }"
       "document.title = got + '|' + again + '|' + error;"
       "</script><iframe src='frame.html'></iframe></body></html>"},
      {"frame.html",
       "<html><body><script>window.external.Echo('from-frame');</script></body></html>"},
      {"dialogs.html",
       "<html><body><script>"
       "alert('hello');"
       "var yes = confirm('first?'), no = confirm('second?');"
       "var name = prompt('name?', 'def');"
       "document.title = [yes, no, name].join(',');"
       "</script></body></html>"},
      {"windows.html",
       "<html><body><a id='a' href='popup.html?link' target='_blank'>x</a><script>"
       "window.open('popup.html?open');"
       "document.getElementById('a').click();"
       "</script></body></html>"},
      {"popup.html", "<html><body>popup</body></html>"},
      {"keys.html",
       "<html><body style='margin:0'>"
       "<input id='i' style='width:100%' oninput=\"document.title = 'v:' + this.value\">"
       "<script>document.getElementById('i').focus();</script></body></html>"},
      {"requests.html",
       "<html><body style='margin:0;background:#ff8000'><script>"
       "function doPrint() { window.print(); }\n"
       "function boom(text) { setTimeout(function() {\n throw new Error(text); }, 0); }\n"
       "function show(a, b) { document.title = a + '+' + b; }"
       "</script></body></html>"},
      {"slow.html",
       "<html><body><script>"
       "window.external.Slow();"
       "document.title = 'after';"
       "</script></body></html>"},
  };
  return pages;
}

kxserve::HttpReply Serve(const std::string& folder, const kxserve::HttpRequest& request) {
  kxserve::HttpReply reply;
  std::ifstream file(folder + request.path, std::ios::binary);
  if (request.path.find("..") != std::string::npos || !file) {
    reply.status = 404;
    reply.content_type = "text/html";
    reply.body = "<html><body style='background:#ff0000'>not here</body></html>";
    return reply;
  }
  reply.content_type = "text/html";
  reply.body.assign(std::istreambuf_iterator<char>(file), {});
  return reply;
}

// ---- The program around the engine: a GTK thread, two windows, a network map -----------------

struct Machine {
  std::string folder;
  kxserve::PkiFiles pki;
  std::mutex routes_mutex;
  std::map<std::string, std::string> routes;  // "host:port" -> "127.0.0.1:port"
  std::map<HWND, GtkWidget*> windows;         // GTK thread only
  std::map<HWND, GtkOverlay*> overlays;       // GTK thread only
  std::string display;
  // The HTTPS servers, stopped when the program ends so that they join their connections.
  std::vector<std::unique_ptr<kxserve::TlsServer>> servers;
  std::vector<std::unique_ptr<kxserve::StopSignal>> stops;
  std::vector<std::thread> serving;
};

Machine* machine = nullptr;

void* OverlayOf(HWND top) {
  auto found = machine->overlays.find(top);
  return found == machine->overlays.end() ? nullptr : found->second;
}

bool Route(const std::string& host, int port, std::string* address) {
  std::lock_guard lock(machine->routes_mutex);
  auto found = machine->routes.find(host + ":" + std::to_string(port));
  if (found == machine->routes.end()) return false;
  *address = found->second;
  return true;
}

std::string CaFile() { return machine->pki.ca_cert; }

const WebViewHost kHostFunctions = {OverlayOf, Route, CaFile};

// Runs `job` on the GTK thread and waits for it.
template <class F>
auto OnGtk(F job) -> decltype(job()) {
  using Result = decltype(job());
  struct Call {
    F job;
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  } call{std::move(job), {}, {}, {}};
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        Result result = call->job();
        std::lock_guard lock(call->mutex);
        call->result.emplace(std::move(result));
        call->done.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(call.mutex);
  call.done.wait(lock, [&] { return call.result.has_value(); });
  return std::move(*call.result);
}

gboolean DrawFrame(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 0.5 + 0.5 / 255, 0.5 + 0.5 / 255, 0.5 + 0.5 / 255);
  cairo_paint(cr);
  return TRUE;
}

// A window as the display makes it: a drawing area under an overlay for the page.
void MakeWindow(HWND hwnd, int x) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_move(GTK_WINDOW(window), x, 0);
  GtkWidget* overlay = gtk_overlay_new();
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(DrawFrame), nullptr);
  gtk_container_add(GTK_CONTAINER(overlay), area);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show_all(window);
  machine->windows[hwnd] = window;
  machine->overlays[hwnd] = GTK_OVERLAY(overlay);
}

// Starts the machine once per process: Xvfb, the servers, the GTK thread and its windows.
// Null with `why` set when there is no X server to be had.
Machine* StartMachine(std::string* why) {
  static std::string failure;
  static Machine* started = [] {
    const kxtest::Xvfb* xvfb = kxtest::ProcessXvfb(&failure);
    if (!xvfb) return static_cast<Machine*>(nullptr);
    auto* m = new Machine();
    m->display = xvfb->name();
    char pattern[] = "/tmp/kxwebkit-XXXXXX";
    m->folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(m->folder + "/www");
    for (const auto& [name, text] : Pages()) std::ofstream(m->folder + "/www/" + name) << text;
    std::string error;
    if (!kxserve::EnsurePki(m->folder + "/pki", {kHost, kForeignHost}, &m->pki, &error)) {
      failure = "certificates: " + error;
      return static_cast<Machine*>(nullptr);
    }
    struct Server {
      const char* host;
      std::string cert;
    };
    for (const Server& server :
         {Server{kHost, m->pki.server_cert}, Server{kForeignHost, m->pki.foreign_server_cert}}) {
      auto* tls = m->servers.emplace_back(std::make_unique<kxserve::TlsServer>()).get();
      auto* stop = m->stops.emplace_back(std::make_unique<kxserve::StopSignal>()).get();
      if (!tls->Listen("127.0.0.1", 0, server.cert, m->pki.server_key, &error)) {
        failure = "server: " + error;
        return static_cast<Machine*>(nullptr);
      }
      m->routes[std::string(server.host) + ":443"] = "127.0.0.1:" + std::to_string(tls->port());
      std::string www = m->folder + "/www";
      m->serving.emplace_back([tls, stop, www] {
        tls->Serve([www](const kxserve::HttpRequest& request) { return Serve(www, request); },
                   *stop);
      });
    }
    machine = m;

    ::setenv("DISPLAY", m->display.c_str(), 1);
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false, opened = false;
    std::thread([&] {
      g_main_context_acquire(g_main_context_default());
      gdk_set_allowed_backends("x11");
      bool ok = gtk_init_check(nullptr, nullptr);
      {
        std::lock_guard lock(mutex);
        done = true;
        opened = ok;
        ready.notify_all();
      }
      if (ok) gtk_main();
      for (;;) ::pause();  // never returns: WebKit hangs in thread-exit destructors
    }).detach();
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return done; });
    if (!opened) {
      failure = "GTK could not open " + m->display;
      return static_cast<Machine*>(nullptr);
    }
    lock.unlock();
    OnGtk([] {
      MakeWindow(kFirstWindow, 0);
      MakeWindow(kSecondWindow, kWindowWidth + 20);
      return true;
    });
    return m;
  }();
  if (!started) *why = failure;
  return started;
}

// The program ends with the GTK thread parked inside a job, as the display's thread is at
// exit: a thread still handling X events while the process exits finds Xlib's locks gone.
class ParkGtkAtExit : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!machine) return;
    static std::mutex mutex;
    static std::condition_variable parked_signal;
    static bool parked = false;
    g_idle_add(
        [](gpointer) -> gboolean {
          {
            std::lock_guard lock(mutex);
            parked = true;
            parked_signal.notify_all();
          }
          for (;;) ::pause();
        },
        nullptr);
    std::unique_lock lock(mutex);
    parked_signal.wait(lock, [] { return parked; });
    for (auto& stop : machine->stops) stop->Set();
    for (std::thread& serving : machine->serving) serving.join();
  }
};
const ::testing::Environment* const park_gtk_at_exit =
    ::testing::AddGlobalTestEnvironment(new ParkGtkAtExit());

NewWebViewFunction LoadEngine() {
  void* module = ::dlopen(KX_IEFRAME_WEBKIT_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  return reinterpret_cast<NewWebViewFunction>(::dlsym(module, kNewWebViewSymbol));
}

// The colour at (x, y) of the window as X shows it, 0xRRGGBB.
guint32 PixelAt(HWND hwnd, int x, int y) {
  return OnGtk([hwnd, x, y] {
    GdkWindow* window = gtk_widget_get_window(machine->windows.at(hwnd));
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, x, y, 1, 1);
    if (!pixbuf) return guint32(0x1000000);
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
    guint32 colour = guint32(p[0]) << 16 | guint32(p[1]) << 8 | p[2];
    g_object_unref(pixbuf);
    return colour;
  });
}

// Polls `done` until it holds or the bound passes.
bool WaitUntil(const std::function<bool()>& done) { return kxtest::PollFor(done, kBound); }

// ---- Events, as the control's thread sees them ------------------------------------------

struct Event {
  std::string kind;
  int number = 0;  // frame id, status, line
  std::string text, detail;
  uint64_t serial = 0;
  std::vector<JsValue> args;
  DialogKind dialog = DialogKind::kAlert;
  KeyEvent key;
};

std::string Describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events)
    out += "  " + e.kind + " " + std::to_string(e.number) + " " + e.text + " " + e.detail + "\n";
  return out;
}

// Records every event and answers what the test chose to answer by itself, from a thread of
// its own (never from inside the event).
class Recorder : public WebViewEvents {
 public:
  Recorder() : answerer_([this] { Answer(); }) {}
  ~Recorder() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    answerer_.join();
  }

  WebView* view = nullptr;      // set before the first navigation
  std::set<std::string> names;  // window.external's names
  std::function<std::optional<JsValue>(const std::string&, const std::vector<JsValue>&)> calls;
  std::function<std::pair<bool, std::string>(const std::string& message)> dialogs;

  // Waits until an event satisfies `match`; it is returned (and stays recorded).
  std::optional<Event> WaitFor(const std::function<bool(const Event&)>& match,
                               std::chrono::milliseconds bound = kBound) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    changed_.wait_for(lock, bound, [&] {
      for (const Event& e : events_) {
        if (match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<Event> WaitFor(const std::string& kind, const std::string& text = "") {
    return WaitFor(
        [&](const Event& e) { return e.kind == kind && (text.empty() || e.text == text); });
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t Count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    return std::count_if(events_.begin(), events_.end(),
                         [&](const Event& e) { return e.kind == kind; });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // WebViewEvents.
  void OnLoadStarted(const std::string& url) override { Add({"started", 0, url}); }
  void OnNavigated(int frame, const std::string& url) override { Add({"navigated", frame, url}); }
  void OnDocumentComplete(int frame, const std::string& url) override {
    Add({"complete", frame, url});
  }
  void OnTitleChanged(const std::string& title) override { Add({"title", 0, title}); }
  void OnNewWindow(const std::string& url) override { Add({"new-window", 0, url}); }
  void OnNavigateError(const std::string& url, int32_t status) override {
    Add({"error", status, url});
  }
  void OnExternalLookup(uint64_t serial, const std::string& name) override {
    Event e{"lookup", 0, name};
    e.serial = serial;
    Add(e, [this, serial, exists = names.count(name) > 0] { view->AnswerLookup(serial, exists); });
  }
  void OnExternalCall(uint64_t serial, const std::string& name,
                      const std::vector<JsValue>& args) override {
    Event e{"call", 0, name};
    e.serial = serial;
    e.args = args;
    std::optional<JsValue> result = calls ? calls(name, args) : std::nullopt;
    if (!result) return Add(e);
    Add(e, [this, serial, value = *result] { view->AnswerCall(serial, value); });
  }
  void OnScriptDialog(uint64_t serial, DialogKind kind, const std::string& message,
                      const std::string& default_text) override {
    Event e{"dialog", 0, message, default_text};
    e.serial = serial;
    e.dialog = kind;
    if (!dialogs) return Add(e);
    Add(e, [this, serial, answer = dialogs(message)] {
      view->AnswerDialog(serial, answer.first, answer.second);
    });
  }
  void OnScriptError(const std::string& message, const std::string& url, int line) override {
    Add({"script-error", line, message, url});
  }
  void OnContextMenu(uint64_t serial) override {
    Event e{"menu"};
    e.serial = serial;
    Add(e);
  }
  void OnKey(uint64_t serial, const KeyEvent& key) override {
    Event e{"key"};
    e.serial = serial;
    e.key = key;
    Add(e);
  }
  void OnPrintRequest() override { Add({"print"}); }

 private:
  void Add(Event event, std::function<void()> answer = nullptr) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (answer) answers_.push_back(std::move(answer));
    changed_.notify_all();
  }

  void Answer() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !answers_.empty(); });
      if (stopping_) return;
      std::function<void()> answer = std::move(answers_.front());
      answers_.pop_front();
      lock.unlock();
      answer();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> answers_;
  bool stopping_ = false;
  std::thread answerer_;
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!StartMachine(&why)) {
      if (!kxtest::Xvfb::Installed()) GTEST_SKIP() << why;
      FAIL() << why;
    }
    NewWebViewFunction new_view = LoadEngine();
    ASSERT_NE(new_view, nullptr) << ::dlerror();
    view_ = new_view(&kHostFunctions, &events_);
    ASSERT_NE(view_, nullptr);
    events_.view = view_;
    view_->Place(kFirstWindow, kPlace, true);
  }

  void TearDown() override {
    if (view_) view_->Destroy();
  }

  // Navigates and waits until the top-level document is complete.
  bool Load(const std::string& url) {
    view_->Navigate(url);
    return events_
        .WaitFor(
            [&](const Event& e) { return e.kind == "complete" && e.number == 0 && e.text == url; })
        .has_value();
  }

  bool TitleBecomes(const std::string& title) {
    return events_.WaitFor("title", title).has_value();
  }

  // Gives the page the keyboard focus and waits until X has given it to its window.
  bool FocusPage() {
    view_->Focus();
    return WaitUntil([] {
      return OnGtk([] {
        return gtk_window_has_toplevel_focus(GTK_WINDOW(machine->windows.at(kFirstWindow))) != 0;
      });
    });
  }

  // Waits until the page's area shows `colour` at its centre.
  bool PageShows(guint32 colour, HWND hwnd = kFirstWindow, const RECT& rect = kPlace) {
    return WaitUntil([&] {
      return PixelAt(hwnd, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2) == colour;
    });
  }

  Recorder events_;
  WebView* view_ = nullptr;
};

// ---- The tests ----------------------------------------------------------------------------

TEST(WebViewEngine, NoViewWithoutADisplay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        NewWebViewFunction new_view = LoadEngine();
        Recorder events;
        std::_Exit(new_view && new_view(&kHostFunctions, &events) == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(WebViewTest, ShowsAPageByHostNameWhereItIsPlaced) {
  const std::string url = Url("page.html");
  const auto start = Clock::now();
  view_->Navigate(url);
  ASSERT_TRUE(PageShows(kPageColour)) << Describe(events_.events());
  std::cout << "first paint after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
            << " ms\n";
  ASSERT_TRUE(events_.WaitFor("complete", url)) << Describe(events_.events());
  EXPECT_TRUE(events_.WaitFor("started", url));
  EXPECT_TRUE(events_.WaitFor("navigated", url));
  EXPECT_TRUE(TitleBecomes("Orvane"));
  // The certificate is verified here and the load retried: still one load to the program.
  EXPECT_EQ(events_.Count("started"), 1u) << Describe(events_.events());
  EXPECT_EQ(events_.Count("complete"), 1u) << Describe(events_.events());
  EXPECT_EQ(events_.Count("error"), 0u) << Describe(events_.events());

  // Inside the rectangle the page, outside it the window's own drawing.
  EXPECT_EQ(PixelAt(kFirstWindow, kPlace.left, kPlace.top), kPageColour);
  EXPECT_EQ(PixelAt(kFirstWindow, kPlace.right - 1, kPlace.bottom - 1), kPageColour);
  EXPECT_EQ(PixelAt(kFirstWindow, kPlace.left - 1, kPlace.top), kFrameColour);
  EXPECT_EQ(PixelAt(kFirstWindow, kPlace.right, kPlace.bottom - 1), kFrameColour);

  // Moved to another window, at another place: gone from the first.
  const RECT moved = {100, 100, 300, 200};
  view_->Place(kSecondWindow, moved, true);
  EXPECT_TRUE(PageShows(kPageColour, kSecondWindow, moved));
  EXPECT_TRUE(PageShows(kFrameColour));
  view_->Place(kSecondWindow, moved, false);
  EXPECT_TRUE(PageShows(kFrameColour, kSecondWindow, moved));
}

size_t CountToplevels() {
  GList* windows = gtk_window_list_toplevels();
  size_t count = g_list_length(windows);
  g_list_free(windows);
  return count;
}

size_t MappedToplevels() {
  GList* windows = gtk_window_list_toplevels();
  size_t count = 0;
  for (GList* it = windows; it; it = it->next) count += gtk_widget_get_mapped(GTK_WIDGET(it->data));
  g_list_free(windows);
  return count;
}

bool SameValue(const JsValue& a, const JsValue& b) {
  return a.kind == b.kind && a.boolean == b.boolean && a.integer == b.integer &&
         a.number == b.number && a.text == b.text;
}

TEST_F(WebViewTest, WindowExternalAnswersSynchronously) {
  events_.names = {"Echo"};
  events_.calls = [](const std::string& name, const std::vector<JsValue>& args) {
    JsValue result;
    result.kind = JsValue::kString;
    result.text = "got " + std::to_string(args.size());
    return std::optional<JsValue>(result);
  };
  ASSERT_TRUE(Load(Url("external.html")));
  ASSERT_TRUE(TitleBecomes("got 5|got 0|TypeError")) << Describe(events_.events());

  std::vector<Event> calls;
  for (const Event& e : events_.events())
    if (e.kind == "call") calls.push_back(e);
  ASSERT_GE(calls.size(), 2u) << Describe(events_.events());
  JsValue a, seven, half, yes, null;
  a.kind = JsValue::kString, a.text = "a";
  seven.kind = JsValue::kInt, seven.integer = 7;
  half.kind = JsValue::kDouble, half.number = 2.5;
  yes.kind = JsValue::kBool, yes.boolean = true;
  null.kind = JsValue::kNull;
  const std::vector<JsValue> want = {a, seven, half, yes, null};
  EXPECT_EQ(calls[0].text, "Echo");
  ASSERT_EQ(calls[0].args.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameValue(calls[0].args[i], want[i])) << i;
  EXPECT_TRUE(calls[1].args.empty());

  // The frame has a window.external of its own, and its loads are reported with its id.
  EXPECT_TRUE(events_.WaitFor([](const Event& e) {
    return e.kind == "call" && e.args.size() == 1 && e.args[0].text == "from-frame";
  })) << Describe(events_.events());
  // Each name is asked once per document: the page's and the frame's.
  size_t echo_lookups = 0, missing_lookups = 0;
  for (const Event& e : events_.events()) {
    echo_lookups += e.kind == "lookup" && e.text == "Echo";
    missing_lookups += e.kind == "lookup" && e.text == "Missing";
  }
  EXPECT_EQ(echo_lookups, 2u);
  EXPECT_EQ(missing_lookups, 1u);

  const std::string frame_url = Url("frame.html");
  auto navigated =
      events_.WaitFor([&](const Event& e) { return e.kind == "navigated" && e.text == frame_url; });
  ASSERT_TRUE(navigated) << Describe(events_.events());
  EXPECT_GE(navigated->number, 1);
  EXPECT_TRUE(events_.WaitFor([&](const Event& e) {
    return e.kind == "complete" && e.text == frame_url && e.number == navigated->number;
  })) << Describe(events_.events());
}

TEST_F(WebViewTest, FailedNavigationsReportAndShowNothing) {
  struct Case {
    std::string url;
    int32_t status;
  };
  const Case cases[] = {
      {Url("page.html", kForeignHost), INET_E_INVALID_CERTIFICATE},
      {Url("page.html", kUnroutedHost), INET_E_RESOURCE_NOT_FOUND},
      {Url("missing.html"), 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(Load(Url("page.html")));
    ASSERT_TRUE(PageShows(kPageColour));
    events_.Clear();
    view_->Navigate(c.url);
    auto error = events_.WaitFor("error");
    ASSERT_TRUE(error) << Describe(events_.events());
    EXPECT_EQ(error->text, c.url);
    EXPECT_EQ(error->number, c.status);
    // Neither the old page, nor the server's body, nor an error page of WebKit's.
    EXPECT_TRUE(PageShows(kBlankColour)) << std::hex << PixelAt(kFirstWindow, 240, 180);
    EXPECT_EQ(events_.Count("error"), 1u) << Describe(events_.events());
    EXPECT_EQ(events_.Count("complete"), 0u) << Describe(events_.events());
  }
}

// The web processes WebKit started for this program.
std::vector<pid_t> WebProcesses() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
    size_t close = line.rfind(')');
    size_t open = line.find('(');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == "WebKitWebProces")
      found.push_back(static_cast<pid_t>(std::stol(line)));
  }
  return found;
}

TEST_F(WebViewTest, ACrashedPageIsAFailedLoadAndTheViewGoesOn) {
  const std::string url = Url("page.html");
  ASSERT_TRUE(Load(url));
  ASSERT_TRUE(PageShows(kPageColour));
  events_.Clear();
  const std::vector<pid_t> pages = WebProcesses();
  ASSERT_FALSE(pages.empty());
  for (pid_t page : pages) ::kill(page, SIGKILL);
  auto error = events_.WaitFor("error");
  ASSERT_TRUE(error) << Describe(events_.events());
  EXPECT_EQ(error->text, url);
  EXPECT_EQ(error->number, INET_E_DOWNLOAD_FAILURE);
  EXPECT_TRUE(PageShows(kBlankColour)) << std::hex << PixelAt(kFirstWindow, 240, 180);
  // A new process serves the next page.
  ASSERT_TRUE(Load(url)) << Describe(events_.events());
  EXPECT_TRUE(PageShows(kPageColour));
  EXPECT_EQ(events_.Count("error"), 1u) << Describe(events_.events());
}

TEST_F(WebViewTest, ScriptDialogsWaitForTheAnswer) {
  events_.dialogs = [](const std::string& message) {
    if (message == "second?") return std::make_pair(false, std::string());
    return std::make_pair(true, std::string("Kx"));
  };
  view_->Navigate(Url("dialogs.html"));
  ASSERT_TRUE(TitleBecomes("true,false,Kx")) << Describe(events_.events());
  std::vector<std::pair<DialogKind, std::string>> seen;
  std::string prompt_default;
  for (const Event& e : events_.events()) {
    if (e.kind != "dialog") continue;
    seen.emplace_back(e.dialog, e.text);
    if (e.dialog == DialogKind::kPrompt) prompt_default = e.detail;
  }
  const std::vector<std::pair<DialogKind, std::string>> want = {
      {DialogKind::kAlert, "hello"},
      {DialogKind::kConfirm, "first?"},
      {DialogKind::kConfirm, "second?"},
      {DialogKind::kPrompt, "name?"},
  };
  EXPECT_EQ(seen, want);
  EXPECT_EQ(prompt_default, "def");
}

TEST_F(WebViewTest, NewWindowsAreReportedNotOpened) {
  const size_t toplevels = OnGtk(CountToplevels);
  ASSERT_TRUE(Load(Url("windows.html")));
  EXPECT_TRUE(events_.WaitFor("new-window", Url("popup.html?open"))) << Describe(events_.events());
  EXPECT_TRUE(events_.WaitFor("new-window", Url("popup.html?link"))) << Describe(events_.events());
  EXPECT_EQ(events_.Count("new-window"), 2u) << Describe(events_.events());
  EXPECT_EQ(OnGtk(CountToplevels), toplevels);
}

TEST_F(WebViewTest, KeysReachThePageOnlyWhenLetThrough) {
  ASSERT_TRUE(Load(Url("keys.html")));
  kxtest::XInput input(machine->display);
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(FocusPage());
  // Each key waits for its answer; the page sees only the ones let through, in order.
  struct Step {
    const char* key;
    unsigned vk;
    bool deliver;
  };
  const Step steps[] = {{"a", 'A', true}, {"b", 'B', false}, {"c", 'C', true}};
  uint64_t last = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    ASSERT_TRUE(input.Key(step.key));
    for (bool down : {true, false}) {
      auto key = events_.WaitFor(
          [&](const Event& e) { return e.kind == "key" && e.serial > last && e.key.down == down; });
      ASSERT_TRUE(key) << Describe(events_.events());
      EXPECT_EQ(key->key.vk, step.vk);
      EXPECT_EQ(key->key.ch, char16_t(step.key[0]));
      EXPECT_EQ(key->key.modifiers, 0u);
      last = key->serial;
      view_->AnswerKey(key->serial, step.deliver);
    }
  }
  EXPECT_TRUE(TitleBecomes("v:ac")) << Describe(events_.events());
  for (const Event& e : events_.events())
    if (e.kind == "title") {
      EXPECT_EQ(e.text.find('b'), std::string::npos) << e.text;
    }
}

TEST_F(WebViewTest, AnswersOutOfOrderKeepTheKeysInOrder) {
  ASSERT_TRUE(Load(Url("keys.html")));
  kxtest::XInput input(machine->display);
  ASSERT_TRUE(input.ok());
  ASSERT_TRUE(FocusPage());
  ASSERT_TRUE(input.Key("x"));
  ASSERT_TRUE(input.Key("y"));
  ASSERT_TRUE(WaitUntil([&] { return events_.Count("key") == 4; })) << Describe(events_.events());
  std::vector<Event> keys;
  for (const Event& e : events_.events())
    if (e.kind == "key") keys.push_back(e);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) view_->AnswerKey(it->serial, true);
  EXPECT_TRUE(TitleBecomes("v:xy")) << Describe(events_.events());
}

TEST_F(WebViewTest, PageRequestsReachTheProgram) {
  const std::string url = Url("requests.html");
  ASSERT_TRUE(Load(url));
  ASSERT_TRUE(PageShows(kPageColour));

  // A right click asks the program; the answer "no" shows nothing.
  kxtest::XInput input(machine->display);
  ASSERT_TRUE(input.ok());
  int x = 0, y = 0;
  OnGtk([&] {
    gdk_window_get_origin(gtk_widget_get_window(machine->windows.at(kFirstWindow)), &x, &y);
    return true;
  });
  input.Click(x + kPlace.left + 50, y + kPlace.top + 50, 3);
  auto menu = events_.WaitFor("menu");
  ASSERT_TRUE(menu) << Describe(events_.events());
  view_->AnswerContextMenu(menu->serial, false);

  // Page functions called by name with string arguments.
  view_->CallFunction("show", {"one", "two"});
  EXPECT_TRUE(TitleBecomes("one+two"));
  EXPECT_EQ(OnGtk(MappedToplevels), 2u);  // the menu answered "no" before the call ran
  view_->CallFunction("notThere", {});
  view_->CallFunction("doPrint", {});
  EXPECT_TRUE(events_.WaitFor("print")) << Describe(events_.events());

  view_->CallFunction("boom", {"broken"});
  auto error = events_.WaitFor("script-error");
  ASSERT_TRUE(error) << Describe(events_.events());
  EXPECT_NE(error->text.find("broken"), std::string::npos) << error->text;
  EXPECT_EQ(error->detail, url);
  EXPECT_EQ(error->number, 3);
}

TEST_F(WebViewTest, DestroyWhileACallWaits) {
  events_.names = {"Slow"};  // looked up, but the call is never answered
  view_->Navigate(Url("slow.html"));
  ASSERT_TRUE(events_.WaitFor("call", "Slow")) << Describe(events_.events());
  view_->Destroy();
  view_ = nullptr;
  const size_t after_destroy = events_.events().size();
  // The page is let go: its processes end (it would go on to set the title if it could).
  auto page_processes = [] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid, comm, state, ppid;
      if (stat >> pid >> comm >> state >> ppid && ppid == std::to_string(::getpid()) &&
          (comm.find("WebKitWebProces") != std::string::npos ||
           comm.find("WebKitNetworkPr") != std::string::npos) &&
          state != "Z")
        ++count;
    }
    return count;
  };
  EXPECT_TRUE(WaitUntil([&] { return page_processes() == 0; })) << page_processes();
  EXPECT_EQ(events_.events().size(), after_destroy) << Describe(events_.events());
}

}  // namespace
}  // namespace win32::ieframe
