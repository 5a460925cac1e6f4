// The browser engine behind "Shell.Explorer": a WebKitGTK 4.1 view that lives on the GTK
// display's thread, inside the GtkWindow of a top-level window. The engine is a module of
// its own (webkit/), loaded on the first control made, so that a process that never shows a
// page does not load WebKit. Only the control (web_browser.h and its parts) and the module's
// tests include this header.
//
// Threads: every WebView method may be called from any thread and returns at once (the work
// is queued to the GTK thread), except NewWebView, which waits for the view to exist.
// WebViewEvents are called on the GTK thread; they must not block and must not call back
// into the view synchronously. Anything that needs an answer carries a serial, and the
// answer comes later, from any thread, through the matching Answer* call. Page script waits
// while an external call or a script dialog is unanswered; the page is not waited for from
// the GTK thread, ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"
#include "win32/user32/window.h"

namespace win32::ieframe {

// A value crossing between page script and the program.
struct JsValue {
  enum Kind { kUndefined, kNull, kBool, kInt, kDouble, kString };
  Kind kind = kUndefined;
  bool boolean = false;
  int64_t integer = 0;  // kInt: a number with an integral value in the int32 range
  double number = 0;    // kDouble: any other number
  std::string text;     // kString, UTF-8
};

// A key on its way to the page: the engine holds it back until the program says whether it
// reaches the page (the host's accelerator decides).
struct KeyEvent {
  bool down = true;
  unsigned vk = 0;         // Windows virtual-key code
  char16_t ch = 0;         // the character the key types, 0 for none
  unsigned modifiers = 0;  // kShift | kControl | kAlt
};
constexpr unsigned kShift = 1, kControl = 2, kAlt = 4;

enum class DialogKind { kAlert, kConfirm, kPrompt, kBeforeUnload };

// Status codes of a failed navigation, as the browser control reports them: an HTTP status
// (400 and above) when the server answered, otherwise one of these.
constexpr int32_t INET_E_CANNOT_CONNECT = static_cast<int32_t>(0x800C0004);
constexpr int32_t INET_E_RESOURCE_NOT_FOUND = static_cast<int32_t>(0x800C0005);
constexpr int32_t INET_E_DOWNLOAD_FAILURE = static_cast<int32_t>(0x800C0008);
constexpr int32_t INET_E_INVALID_CERTIFICATE = static_cast<int32_t>(0x800C0019);

class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  // The top-level frame (frame_id 0) or a sub-frame (a number of its own, stable while the
  // frame lives) started, committed or finished loading `url`.
  virtual void OnLoadStarted(const std::string& url) = 0;
  virtual void OnNavigated(int frame_id, const std::string& url) = 0;         // committed
  virtual void OnDocumentComplete(int frame_id, const std::string& url) = 0;  // finished
  virtual void OnTitleChanged(const std::string& title) = 0;
  // The page asked for a new window (window.open, a target=_blank link); none is opened.
  virtual void OnNewWindow(const std::string& url) = 0;
  // The top-level navigation failed; no error page is shown (the view stays blank).
  virtual void OnNavigateError(const std::string& url, int32_t status) = 0;
  // page script's window.external: does `name` exist? Answered by AnswerLookup.
  virtual void OnExternalLookup(uint64_t serial, const std::string& name) = 0;
  // window.external.name(args...), arguments in script order. Answered by AnswerCall.
  virtual void OnExternalCall(uint64_t serial, const std::string& name,
                              const std::vector<JsValue>& args) = 0;
  // alert/confirm/prompt/beforeunload. Answered by AnswerDialog.
  virtual void OnScriptDialog(uint64_t serial, DialogKind kind, const std::string& message,
                              const std::string& default_text) = 0;
  // An uncaught script error in any frame. Nothing is shown unless the program shows it.
  virtual void OnScriptError(const std::string& message, const std::string& url, int line) = 0;
  // A right click on the page: the menu opens only if AnswerContextMenu says so.
  virtual void OnContextMenu(uint64_t serial) = 0;
  // A key pressed or released in the page: it reaches the page only if AnswerKey says so.
  virtual void OnKey(uint64_t serial, const KeyEvent& key) = 0;
  // window.print() or the engine's own print request: nothing is printed.
  virtual void OnPrintRequest() = 0;
};

// Where the engine runs, and what it asks of the program that loaded it.
struct WebViewHost {
  // The GtkOverlay (as void*) of the top-level window `top`, or null; on the GTK thread.
  void* (*overlay_of)(HWND top);
  // The machine's network map: the "address:port" that answers host:port, or false.
  bool (*route)(const std::string& host, int port, std::string* address);
  // Host path of the PEM file of the certificates the machine trusts; "" when none.
  std::string (*ca_file)();
};

class WebView {
 public:
  virtual void Navigate(const std::string& url) = 0;
  virtual void Reload() = 0;
  virtual void Stop() = 0;
  virtual void SetZoom(int percent) = 0;
  // Puts the page in the GtkWindow of `top` at `rect` (client coordinates of `top`, logical
  // pixels), shown or hidden. A later call with another `top` moves the page there.
  virtual void Place(HWND top, const RECT& rect, bool visible) = 0;
  virtual void Focus() = 0;
  // Calls the page's global function `name` with string arguments when it is a function;
  // the result and any exception are dropped.
  virtual void CallFunction(const std::string& name, const std::vector<std::string>& args) = 0;
  virtual void AnswerLookup(uint64_t serial, bool exists) = 0;
  virtual void AnswerCall(uint64_t serial, const JsValue& result) = 0;
  // accepted: OK rather than Cancel; text: a prompt's answer.
  virtual void AnswerDialog(uint64_t serial, bool accepted, const std::string& text) = 0;
  virtual void AnswerContextMenu(uint64_t serial, bool show) = 0;
  virtual void AnswerKey(uint64_t serial, bool deliver) = 0;
  // Ends the view: unanswered calls are answered empty, the widget goes, and no event comes
  // after Destroy returns. The object is freed by it.
  virtual void Destroy() = 0;

 protected:
  virtual ~WebView() = default;
};

// The module's exported functions.
// Makes a view (hidden until placed) whose events go to `events` (which must outlive it). Null
// when there is no display or the engine cannot start. Any thread.
using NewWebViewFunction = WebView* (*)(const WebViewHost* host, WebViewEvents* events);
inline constexpr char kNewWebViewSymbol[] = "KxNewWebView";
// Does the engine's one-time start (a first context), so that the first view is made quickly.
// On the display's thread; elsewhere it does nothing.
using WarmUpFunction = void (*)();
inline constexpr char kWarmUpSymbol[] = "KxWarmUpWebViews";

}  // namespace win32::ieframe
