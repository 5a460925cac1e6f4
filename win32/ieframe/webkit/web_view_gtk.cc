// WebView over WebKitGTK 4.1: one WebKitWebView with an ephemeral context of its own, on the
// GTK thread of the program's display.
//
// Every gtk/webkit call runs on that thread: calls from other threads are queued with
// g_idle_add (the GTK thread owns the default context, so work is always queued, never run on
// the caller). Events go out on the GTK thread under a lock that Destroy also takes, so once
// Destroy has returned no event is delivered. The object lives on, unreachable, until its
// widget is gone on the GTK thread: every queued job holds a reference.
//
// Answers from the program may come from any thread. window.external's answers are written to
// the web process's socket at once (a write needs no GTK call); the others are queued.

#include "win32/ieframe/web_view.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "win32/ieframe/webkit/external_channel.h"
#include "win32/ieframe/webkit/external_protocol.h"
#include "win32/ieframe/webkit/key_gtk.h"
#include "win32/ieframe/webkit/loopback_proxy.h"
#include "win32/ieframe/webkit/tls_trust.h"

namespace win32::ieframe {
namespace {

// The folder of the web-process extension (it holds nothing else: WebKit loads every module
// in it).
constexpr char kExtensionDir[] = KX_IEFRAME_WEBEXT_DIR;
constexpr char kChannelMessage[] = "kx-external-channel";
constexpr char kBlank[] = "about:blank";
constexpr auto kCreateBound = std::chrono::seconds(60);
constexpr gint64 kMenuReplayWindowUs = 500 * 1000;

void PostToGtk(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The proxy all views share, started with the first view (on the GTK thread).
LoopbackProxy* SharedProxy(const WebViewHost* host) {
  static LoopbackProxy* proxy = [host] {
    auto* started = new LoopbackProxy();
    auto route = host->route;
    if (!route || !started->Start([route](const std::string& name, int port, std::string* to) {
          return route(name, port, to);
        })) {
      delete started;
      return static_cast<LoopbackProxy*>(nullptr);
    }
    return started;
  }();
  return proxy;
}

struct HostPort {
  std::string host;
  int port = 0;
};

HostPort HostPortOf(const std::string& uri) {
  HostPort out;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return out;
  if (const char* host = g_uri_get_host(parsed)) out.host = host;
  out.port = g_uri_get_port(parsed);
  if (out.port < 0) {
    const char* scheme = g_uri_get_scheme(parsed);
    out.port = scheme && g_ascii_strcasecmp(scheme, "https") == 0 ? 443 : 80;
  }
  g_uri_unref(parsed);
  return out;
}

class View final : public WebView, public std::enable_shared_from_this<View> {
 public:
  View(const WebViewHost* host, WebViewEvents* events)
      : host_(host),
        events_(events),
        channel_([this](uint64_t serial, const wire::Message& message) {
          return Deliver(serial, message);
        }) {}
  ~View() override = default;

  static WebView* New(const WebViewHost* host, WebViewEvents* events);

  // ---- WebView ----------------------------------------------------------------------------

  void Navigate(const std::string& url) override {
    Post([url](View* self) {
      self->NewNavigation();
      webkit_web_view_load_uri(self->view_, url.c_str());
    });
  }
  void Reload() override {
    Post([](View* self) {
      self->NewNavigation();
      webkit_web_view_reload(self->view_);
    });
  }
  void Stop() override {
    Post([](View* self) { webkit_web_view_stop_loading(self->view_); });
  }
  void SetZoom(int percent) override {
    Post([percent](View* self) { webkit_web_view_set_zoom_level(self->view_, percent / 100.0); });
  }
  void Place(HWND top, const RECT& rect, bool visible) override {
    Post([top, rect, visible](View* self) { self->PlaceOnThread(top, rect, visible); });
  }
  void Focus() override {
    Post([](View* self) {
      if (!self->overlay_) return;  // an unplaced page has no window to take the keyboard
      gtk_widget_grab_focus(GTK_WIDGET(self->view_));
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(self->view_));
      if (gtk_widget_is_toplevel(top)) gtk_window_present(GTK_WINDOW(top));
    });
  }
  void CallFunction(const std::string& name, const std::vector<std::string>& args) override {
    Post([name, args](View* self) { self->CallOnThread(name, args); });
  }
  void AnswerLookup(uint64_t serial, bool exists) override {
    wire::Message reply;
    reply.type = wire::Type::kLookupReply;
    reply.exists = exists;
    channel_.Answer(serial, reply);
  }
  void AnswerCall(uint64_t serial, const JsValue& result) override {
    wire::Message reply;
    reply.type = wire::Type::kCallReply;
    reply.value = result;
    channel_.Answer(serial, reply);
  }
  void AnswerDialog(uint64_t serial, bool accepted, const std::string& text) override {
    Post([serial, accepted, text](View* self) { self->CloseDialog(serial, accepted, text); });
  }
  void AnswerContextMenu(uint64_t serial, bool show) override {
    // Asked by the page (before its menu): the answer goes back to it. A menu the page let
    // through opens when WebKit asks for it next.
    if (channel_.Waits(serial)) {
      if (show)
        Post([](View* self) {
          self->menu_allowed_until_ = g_get_monotonic_time() + kMenuReplayWindowUs;
        });
      wire::Message reply;
      reply.type = wire::Type::kContextMenuReply;
      reply.exists = show;
      channel_.Answer(serial, reply);
      return;
    }
    Post([serial, show](View* self) { self->ReplayContextMenu(serial, show); });
  }
  void AnswerKey(uint64_t serial, bool deliver) override {
    Post([serial, deliver](View* self) { self->DecideKey(serial, deliver); });
  }
  void Destroy() override;

 private:
  // Runs `job` on the GTK thread while the widget exists.
  template <class F>
  void Post(F job) {
    PostToGtk([self = shared_from_this(), job = std::move(job)] {
      if (self->view_) job(self.get());
    });
  }

  // Calls `deliver(events)` unless the view is destroyed; false when it was.
  template <class F>
  bool Emit(F deliver) {
    std::lock_guard lock(events_mutex_);
    if (!events_) return false;
    deliver(events_);
    return true;
  }

  bool Create();
  void Teardown();
  void PlaceOnThread(HWND top, const RECT& rect, bool visible);
  void Unplace();
  void CallOnThread(const std::string& name, const std::vector<std::string>& args);
  void NewNavigation();
  void ShowBlank();
  void Fail(const std::string& uri, int32_t status);
  int32_t StatusOf(const GError* error, const std::string& uri);

  // A page's message through window.external's channel.
  bool Deliver(uint64_t serial, const wire::Message& message);

  void CloseDialog(uint64_t serial, bool accepted, const std::string& text);
  void ReplayContextMenu(uint64_t serial, bool show);
  void DecideKey(uint64_t serial, bool deliver);

  // Signals.
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, View* self);
  static gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                               View* self);
  static void OnProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                             View* self);
  static gboolean OnTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                              GTlsCertificateFlags, View* self);
  static void OnTitle(GObject*, GParamSpec*, View* self);
  static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, View* self);
  static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction* action, View* self);
  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, View* self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event,
                                WebKitHitTestResult*, View* self);
  static gboolean OnKey(GtkWidget*, GdkEventKey* event, View* self);
  static gboolean OnPrint(WebKitWebView*, WebKitPrintOperation*, View* self);
  static gboolean OnUserMessage(WebKitWebContext*, WebKitUserMessage* message, View* self);
  static gboolean OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                                  View* self);
  static void OnOverlayDestroyed(GtkWidget*, View* self);

  const WebViewHost* const host_;
  std::shared_ptr<View> self_;  // the program's reference, dropped by Destroy

  std::recursive_mutex events_mutex_;  // recursive: Destroy may come from inside an event
  WebViewEvents* events_;

  ExternalChannel channel_;

  // GTK thread only.
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  gulong position_handler_ = 0;
  gulong destroy_handler_ = 0;
  GdkRectangle rect_{0, 0, 0, 0};
  TlsTrust trust_;
  // The program's navigations so far: a load queued by the engine itself (a blank page, a
  // retry) is dropped when the program navigated in between.
  unsigned navigation_ = 0;
  // Our own blank page, shown after a failure: its load is not reported.
  enum { kNoBlank, kBlankQueued, kBlankStarted } blank_ = kNoBlank;
  bool failed_ = false;      // the current load was reported as failed
  bool tls_retry_ = false;   // the load stopped at a certificate now allowed; a retry follows
  std::string tls_retried_;  // the address loaded again after its certificate was allowed
  int tls_retries_ = 0;      // how often in a row it was
  std::map<uint64_t, WebKitScriptDialog*> dialogs_;
  std::map<uint64_t, GdkEvent*> menus_;
  gint64 menu_allowed_until_ = 0;  // monotonic µs: a replayed click may open the menu
  struct HeldKey {
    uint64_t serial;
    GdkEvent* event;
    enum { kWaiting, kDeliver, kDrop } decision;
  };
  std::deque<HeldKey> keys_;
  bool replaying_key_ = false;
};

// ---- Life ---------------------------------------------------------------------------------

WebView* View::New(const WebViewHost* host, WebViewEvents* events) {
  auto view = std::make_shared<View>(host, events);
  if (g_main_context_is_owner(g_main_context_default())) {
    if (!view->Create()) {
      view->Teardown();
      return nullptr;
    }
    view->self_ = view;
    return view.get();
  }
  // Without GTK there is no thread to run the creation on.
  if (!gdk_display_get_default()) return nullptr;
  struct Wait {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false, created = false, abandoned = false;
  };
  auto wait = std::make_shared<Wait>();
  PostToGtk([view, wait] {
    {
      std::lock_guard lock(wait->mutex);
      if (wait->abandoned) return;
    }
    bool created = view->Create();
    std::lock_guard lock(wait->mutex);
    if (!created || wait->abandoned) view->Teardown();
    wait->done = true;
    wait->created = created;
    wait->done_signal.notify_all();
  });
  std::unique_lock lock(wait->mutex);
  if (!wait->done_signal.wait_for(lock, kCreateBound, [&] { return wait->done; })) {
    wait->abandoned = true;
    return nullptr;
  }
  if (!wait->created) return nullptr;
  view->self_ = view;
  return view.get();
}

bool View::Create() {
  if (gtk_main_level() == 0 || !gdk_display_get_default()) return false;
  LoopbackProxy* proxy = SharedProxy(host_);
  if (!proxy) return false;

  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_web_extensions_directory(context_, kExtensionDir);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_, "user-message-received", G_CALLBACK(OnUserMessage), this);
  std::string proxy_uri = "http://127.0.0.1:" + std::to_string(proxy->port());
  WebKitNetworkProxySettings* proxy_settings =
      webkit_network_proxy_settings_new(proxy_uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(context_), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
      proxy_settings);
  webkit_network_proxy_settings_free(proxy_settings);

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  g_object_ref_sink(view_);  // ours, placed or not
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  // window.open must reach the create signal (reported, never opened) without a user gesture.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(OnTlsErrors), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(OnProcessEnded), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(OnTitle), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(OnScriptDialog), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this);
  // Key signals run their class handler last: these run before WebKit sees the key.
  g_signal_connect(view_, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(view_, "key-release-event", G_CALLBACK(OnKey), this);
  g_signal_connect(view_, "print", G_CALLBACK(OnPrint), this);
  return true;
}

void View::Destroy() {
  {
    std::lock_guard lock(events_mutex_);
    events_ = nullptr;
  }
  // The page must not wait for a program that will never answer.
  channel_.AnswerAllEmpty();
  PostToGtk([self = std::move(self_)] { self->Teardown(); });
}

void View::Teardown() {
  channel_.CloseAll();
  for (auto& [serial, dialog] : dialogs_) {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  }
  dialogs_.clear();
  for (auto& [serial, event] : menus_) gdk_event_free(event);
  menus_.clear();
  for (HeldKey& key : keys_) gdk_event_free(key.event);
  keys_.clear();
  if (view_) {
    Unplace();
    g_signal_handlers_disconnect_by_data(view_, this);
    // The page goes now rather than when its process notices.
    webkit_web_view_terminate_web_process(view_);
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    view_ = nullptr;
  }
  if (context_) {
    g_signal_handlers_disconnect_by_data(context_, this);
    g_object_unref(context_);
    context_ = nullptr;
  }
  trust_.Clear();
}

// ---- Placement ----------------------------------------------------------------------------

void View::PlaceOnThread(HWND top, const RECT& rect, bool visible) {
  auto* overlay = static_cast<GtkOverlay*>(host_->overlay_of ? host_->overlay_of(top) : nullptr);
  if (overlay && !GTK_IS_OVERLAY(overlay)) overlay = nullptr;
  rect_ = GdkRectangle{rect.left, rect.top, std::max(0, int(rect.right - rect.left)),
                       std::max(0, int(rect.bottom - rect.top))};
  if (overlay != overlay_) {
    Unplace();
    if (overlay) {
      overlay_ = overlay;
      gtk_overlay_add_overlay(overlay_, GTK_WIDGET(view_));
      position_handler_ =
          g_signal_connect(overlay_, "get-child-position", G_CALLBACK(OnChildPosition), this);
      destroy_handler_ =
          g_signal_connect(overlay_, "destroy", G_CALLBACK(OnOverlayDestroyed), this);
    }
  }
  gtk_widget_set_visible(GTK_WIDGET(view_), overlay_ && visible);
  gtk_widget_queue_resize(GTK_WIDGET(view_));
}

void View::Unplace() {
  if (!overlay_) return;
  g_signal_handler_disconnect(overlay_, position_handler_);
  g_signal_handler_disconnect(overlay_, destroy_handler_);
  // The view survives its removal: it holds its own reference. The overlay's window may have
  // taken it out already, as it does before it goes.
  if (gtk_widget_get_parent(GTK_WIDGET(view_)) == GTK_WIDGET(overlay_))
    gtk_container_remove(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  overlay_ = nullptr;
}

gboolean View::OnChildPosition(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                               View* self) {
  if (widget != GTK_WIDGET(self->view_)) return FALSE;
  *allocation = self->rect_;
  return TRUE;
}

void View::OnOverlayDestroyed(GtkWidget*, View* self) {
  // Taken out before the overlay destroys its children: the page stays, unplaced.
  self->Unplace();
  gtk_widget_hide(GTK_WIDGET(self->view_));
}

// ---- Script -------------------------------------------------------------------------------

void View::CallOnThread(const std::string& name, const std::vector<std::string>& args) {
  // The values travel as named parameters (the call takes no arrays), so no page text is ever
  // pasted into the script: only our own parameter names are.
  std::string body = "if (typeof globalThis[name] === 'function') globalThis[name](";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  for (size_t i = 0; i < args.size(); ++i) {
    std::string parameter = "a" + std::to_string(i);
    body += (i ? ", " : "") + parameter;
    gchar* text = g_utf8_make_valid(args[i].data(), static_cast<gssize>(args[i].size()));
    g_variant_builder_add(&arguments, "{sv}", parameter.c_str(), g_variant_new_take_string(text));
  }
  body += ");";
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// ---- Navigation ---------------------------------------------------------------------------

void View::NewNavigation() {
  ++navigation_;
  blank_ = kNoBlank;
  tls_retry_ = false;
}

void View::ShowBlank() {
  Post([navigation = navigation_](View* self) {
    if (self->navigation_ != navigation) return;
    self->blank_ = kBlankQueued;
    webkit_web_view_load_uri(self->view_, kBlank);
  });
}

void View::Fail(const std::string& uri, int32_t status) {
  failed_ = true;
  Emit([&](WebViewEvents* events) { events->OnNavigateError(uri, status); });
  ShowBlank();
}

// The program sees its own loads only: not the blank page shown after a failure, and a load
// retried after its certificate was verified here is one load.
void View::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, View* self) {
  const char* current = webkit_web_view_get_uri(view);
  std::string uri = current ? current : "";
  // The failed load may still finish after the blank page was asked for.
  const bool ours = self->blank_ == kBlankStarted;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->failed_ = false;
      if (self->blank_ == kBlankQueued && uri == kBlank) {
        self->blank_ = kBlankStarted;
        break;
      }
      self->blank_ = kNoBlank;
      if (std::exchange(self->tls_retry_, false)) break;
      self->Emit([&](WebViewEvents* events) { events->OnLoadStarted(uri); });
      break;
    case WEBKIT_LOAD_COMMITTED:
      if (ours) break;
      self->tls_retried_.clear();
      self->tls_retries_ = 0;
      self->Emit([&](WebViewEvents* events) { events->OnNavigated(0, uri); });
      break;
    case WEBKIT_LOAD_FINISHED:
      if (ours) {
        self->blank_ = kNoBlank;
      } else if (!self->failed_ && !self->tls_retry_) {
        self->Emit([&](WebViewEvents* events) { events->OnDocumentComplete(0, uri); });
      }
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
  }
}

int32_t View::StatusOf(const GError* error, const std::string& uri) {
  if (error->domain == G_TLS_ERROR) return INET_E_INVALID_CERTIFICATE;
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)
    return INET_E_RESOURCE_NOT_FOUND;
  if (error->domain != G_IO_ERROR && error->domain != G_RESOLVER_ERROR &&
      error->domain != WEBKIT_NETWORK_ERROR)
    return INET_E_DOWNLOAD_FAILURE;
  // The proxy closes the connection of a host the network map does not know: the host does
  // not exist. A known host that fails could not be reached.
  HostPort target = HostPortOf(uri);
  std::string address;
  if (target.host.empty() || !host_->route || !host_->route(target.host, target.port, &address))
    return INET_E_RESOURCE_NOT_FOUND;
  return INET_E_CANNOT_CONNECT;
}

gboolean View::OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                            View* self) {
  // A load replaced by another one, or one we stopped ourselves, is not an error.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
      self->failed_ || (self->blank_ != kNoBlank && g_strcmp0(uri, kBlank) == 0))
    return TRUE;
  std::string failing = uri ? uri : "";
  self->Fail(failing, self->StatusOf(error, failing));
  return TRUE;  // no error page of WebKit's own
}

// The page's process died (a crash, or its memory limit): the page is gone. It is reported as
// a failed load, and the blank page that follows starts a process anew.
void View::OnProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                          View* self) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // ours, as the view goes
  const char* current = webkit_web_view_get_uri(view);
  self->Fail(current ? current : "", INET_E_DOWNLOAD_FAILURE);
}

gboolean View::OnTlsErrors(WebKitWebView*, const char* uri, GTlsCertificate* certificate,
                           GTlsCertificateFlags, View* self) {
  std::string failing = uri ? uri : "";
  HostPort target = HostPortOf(failing);
  const std::string ca_file = self->host_->ca_file ? self->host_->ca_file() : "";
  // The exception reaches WebKit's network process on another connection than the load it
  // retries, which may overtake it: a retry can still meet the old verdict. A certificate
  // that verifies is retried a few times; one that does not fails at once.
  constexpr int kTlsRetries = 3;
  if (failing != self->tls_retried_) self->tls_retries_ = 0;
  if (target.host.empty() || self->tls_retries_ >= kTlsRetries ||
      !self->trust_.Verifies(ca_file, certificate, target.host, target.port)) {
    self->Fail(failing, INET_E_INVALID_CERTIFICATE);
    return TRUE;
  }
  self->trust_.Allow(self->context_, ca_file, certificate, target.host, target.port);
  self->tls_retried_ = failing;
  ++self->tls_retries_;
  self->tls_retry_ = true;
  self->Post([failing, navigation = self->navigation_](View* view) {
    if (view->navigation_ == navigation && view->tls_retry_)
      webkit_web_view_load_uri(view->view_, failing.c_str());
  });
  return TRUE;
}

void View::OnTitle(GObject*, GParamSpec*, View* self) {
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (self->blank_ != kNoBlank && g_strcmp0(uri, kBlank) == 0) return;
  const char* title = webkit_web_view_get_title(self->view_);
  std::string text = title ? title : "";
  self->Emit([&](WebViewEvents* events) { events->OnTitleChanged(text); });
}

gboolean View::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                              WebKitPolicyDecisionType type, View* self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    webkit_policy_decision_ignore(decision);
    self->Emit([&](WebViewEvents* events) { events->OnNewWindow(url); });
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
      return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    guint status = webkit_uri_response_get_status_code(response);
    if (status < 400) return FALSE;
    const char* uri = webkit_uri_response_get_uri(response);
    // The server's error body is not shown.
    webkit_policy_decision_ignore(decision);
    self->Fail(uri ? uri : "", static_cast<int32_t>(status));
    return TRUE;
  }
  return FALSE;
}

GtkWidget* View::OnCreate(WebKitWebView*, WebKitNavigationAction* action, View* self) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  self->Emit([&](WebViewEvents* events) { events->OnNewWindow(url); });
  return nullptr;
}

gboolean View::OnPrint(WebKitWebView*, WebKitPrintOperation*, View* self) {
  self->Emit([](WebViewEvents* events) { events->OnPrintRequest(); });
  return TRUE;
}

// ---- Dialogs, menus and keys: held until the program answers -------------------------------

gboolean View::OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, View* self) {
  DialogKind kind = DialogKind::kAlert;
  std::string default_text;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      kind = DialogKind::kConfirm;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      kind = DialogKind::kPrompt;
      if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog))
        default_text = text;
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      kind = DialogKind::kBeforeUnload;
      break;
  }
  const char* message = webkit_script_dialog_get_message(dialog);
  std::string text = message ? message : "";
  const uint64_t serial = NewSerial();
  self->dialogs_.emplace(serial, webkit_script_dialog_ref(dialog));
  if (!self->Emit(
          [&](WebViewEvents* events) { events->OnScriptDialog(serial, kind, text, default_text); }))
    self->CloseDialog(serial, false, "");
  return TRUE;
}

void View::CloseDialog(uint64_t serial, bool accepted, const std::string& text) {
  auto found = dialogs_.find(serial);
  if (found == dialogs_.end()) return;
  WebKitScriptDialog* dialog = found->second;
  dialogs_.erase(found);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      if (accepted) webkit_script_dialog_prompt_set_text(dialog, text.c_str());
      break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
  }
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

gboolean View::OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent* event,
                             WebKitHitTestResult*, View* self) {
  // The program said yes to this click, replayed: WebKit's own menu opens.
  if (g_get_monotonic_time() < std::exchange(self->menu_allowed_until_, 0)) return FALSE;
  const uint64_t serial = NewSerial();
  if (event) self->menus_.emplace(serial, gdk_event_copy(event));
  if (!self->Emit([&](WebViewEvents* events) { events->OnContextMenu(serial); }))
    self->ReplayContextMenu(serial, false);
  // Not through the page's question (which the extension asks first): an empty menu, which
  // WebKit does not show.
  webkit_context_menu_remove_all(menu);
  return FALSE;
}

void View::ReplayContextMenu(uint64_t serial, bool show) {
  auto found = menus_.find(serial);
  if (found == menus_.end()) return;
  GdkEvent* event = found->second;
  menus_.erase(found);
  if (show && event->type == GDK_BUTTON_PRESS) {
    // The same click again, this time let through: WebKit asks for its menu once more.
    // Best effort: WebKit asks again once the web process has seen the click, if it does.
    menu_allowed_until_ = g_get_monotonic_time() + kMenuReplayWindowUs;
    gtk_widget_event(GTK_WIDGET(view_), event);
    GdkEvent* release = gdk_event_copy(event);
    release->type = GDK_BUTTON_RELEASE;
    gtk_widget_event(GTK_WIDGET(view_), release);
    gdk_event_free(release);
  }
  gdk_event_free(event);
}

gboolean View::OnKey(GtkWidget*, GdkEventKey* event, View* self) {
  if (self->replaying_key_) return FALSE;
  const uint64_t serial = NewSerial();
  self->keys_.push_back(
      HeldKey{serial, gdk_event_copy(reinterpret_cast<GdkEvent*>(event)), HeldKey::kWaiting});
  const KeyEvent key = KeyEventOf(event);
  if (!self->Emit([&](WebViewEvents* events) { events->OnKey(serial, key); }))
    self->DecideKey(serial, false);
  return TRUE;
}

// Keys reach the page in the order they were pressed, whatever order the answers come in.
void View::DecideKey(uint64_t serial, bool deliver) {
  for (HeldKey& key : keys_) {
    if (key.serial == serial && key.decision == HeldKey::kWaiting)
      key.decision = deliver ? HeldKey::kDeliver : HeldKey::kDrop;
  }
  while (!keys_.empty() && keys_.front().decision != HeldKey::kWaiting) {
    HeldKey key = keys_.front();
    keys_.pop_front();
    if (key.decision == HeldKey::kDeliver) {
      replaying_key_ = true;
      gtk_widget_event(GTK_WIDGET(view_), key.event);
      replaying_key_ = false;
    }
    gdk_event_free(key.event);
  }
}

// ---- window.external ----------------------------------------------------------------------

gboolean View::OnUserMessage(WebKitWebContext*, WebKitUserMessage* message, View* self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kChannelMessage) != 0) return FALSE;
  GUnixFDList* list = webkit_user_message_get_fd_list(message);
  if (list && g_unix_fd_list_get_length(list) == 1) {
    ScopedFd fd(g_unix_fd_list_get(list, 0, nullptr));  // a copy of our own
    if (fd) self->channel_.Add(std::move(fd));
  }
  return TRUE;
}

bool View::Deliver(uint64_t serial, const wire::Message& message) {
  return Emit([&](WebViewEvents* events) {
    switch (message.type) {
      case wire::Type::kLookup:
        events->OnExternalLookup(serial, message.name);
        break;
      case wire::Type::kCall:
        events->OnExternalCall(serial, message.name, message.args);
        break;
      case wire::Type::kContextMenu:
        events->OnContextMenu(serial);
        break;
      case wire::Type::kFrameNavigated:
        events->OnNavigated(message.number, message.text);
        break;
      case wire::Type::kFrameComplete:
        events->OnDocumentComplete(message.number, message.text);
        break;
      case wire::Type::kScriptError:
        events->OnScriptError(message.name, message.text, message.number);
        break;
      case wire::Type::kLookupReply:
      case wire::Type::kCallReply:
      case wire::Type::kContextMenuReply:
        break;
    }
  });
}

}  // namespace
}  // namespace win32::ieframe

extern "C" __attribute__((visibility("default"))) win32::ieframe::WebView* KxNewWebView(
    const win32::ieframe::WebViewHost* host, win32::ieframe::WebViewEvents* events) {
  if (!host || !events) return nullptr;
  return win32::ieframe::View::New(host, events);
}

extern "C" __attribute__((visibility("default"))) void KxWarmUpWebViews() {
  if (!g_main_context_is_owner(g_main_context_default())) return;
  static bool warm = false;
  if (std::exchange(warm, true)) return;
  // WebKit does its one-time start with the first context of a process (tens of
  // milliseconds); a context made and dropped leaves it done.
  g_object_unref(webkit_web_context_new_ephemeral());
}
