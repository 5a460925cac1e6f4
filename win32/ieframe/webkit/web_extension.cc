// The web-process side of window.external, loaded by WebKit into each web process of a view.
//
// Each web page gets a socket pair: one end goes to the view in the program's process (a
// user message to the context), the other stays here. Page script reaches the program
// through blocking requests on it: the page's thread waits for the answer, which is what
// makes window.external synchronous, in beforeunload and pagehide too. Sub-frame loads and
// uncaught script errors go the same way, unanswered.
//
// Loaded into a process that is not ours: built without sanitizers, no exceptions escape,
// and a broken socket only makes every later call return undefined.

// Before GLib's headers: the Windows types define TRUE and FALSE, which GLib makes macros.
#include "win32/ieframe/webkit/external_protocol.h"
#include "win32/machine/scoped_fd.h"
// (The rest in the usual order.)
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

using win32::ieframe::JsValue;
namespace wire = win32::ieframe::wire;

constexpr char kChannelMessage[] = "kx-external-channel";  // the view knows it by this name
constexpr char kChannelKey[] = "kx-external-channel";      // the page's data

// The page's end of the socket; used on the web process's main thread only.
class Channel {
 public:
  explicit Channel(win32::ScopedFd fd) : fd_(std::move(fd)) {}

  // Sends `request` and waits for the reply of its serial; false once the socket is gone.
  bool Ask(wire::Message request, wire::Type reply_type, wire::Message* reply) {
    request.serial = next_serial_++;
    if (!Send(request)) return false;
    for (;;) {
      wire::FrameReader::Result result = reader_.Next(reply);
      if (result == wire::FrameReader::kBad) return Break();
      if (result == wire::FrameReader::kMessage) {
        if (reply->type == reply_type && reply->serial == request.serial) return true;
        continue;  // a late answer to a request that gave up
      }
      char buffer[65536];
      ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Break();
      reader_.Append(buffer, static_cast<size_t>(got));
    }
  }

  bool Send(const wire::Message& message) {
    if (broken_) return false;
    std::string bytes = wire::Encode(message);
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t sent = ::send(fd_.get(), bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return Break();
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  // The frame's number for the program: 1, 2, ... in the order frames are first seen.
  int FrameNumber(guint64 frame_id) {
    auto [it, added] = frames_.try_emplace(frame_id, next_frame_);
    if (added) ++next_frame_;
    return it->second;
  }

 private:
  bool Break() {
    broken_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    return false;
  }

  const win32::ScopedFd fd_;
  bool broken_ = false;
  uint64_t next_serial_ = 1;
  wire::FrameReader reader_;
  std::unordered_map<guint64, int> frames_;
  int next_frame_ = 1;
};

using ChannelRef = std::weak_ptr<Channel>;

std::shared_ptr<Channel> ChannelOf(WebKitWebPage* page) {
  auto* channel =
      static_cast<std::shared_ptr<Channel>*>(g_object_get_data(G_OBJECT(page), kChannelKey));
  return channel ? *channel : nullptr;
}

// ---- Values -------------------------------------------------------------------------------

JsValue ToWire(JSCValue* value) {
  JsValue out;
  if (jsc_value_is_string(value)) {
    out.kind = JsValue::kString;
    char* text = jsc_value_to_string(value);
    if (text) out.text = text;
    g_free(text);
  } else if (jsc_value_is_boolean(value)) {
    out.kind = JsValue::kBool;
    out.boolean = jsc_value_to_boolean(value);
  } else if (jsc_value_is_null(value)) {
    out.kind = JsValue::kNull;
  } else if (jsc_value_is_number(value)) {
    double number = jsc_value_to_double(value);
    if (std::isfinite(number) && std::trunc(number) == number &&
        number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
      out.kind = JsValue::kInt;
      out.integer = static_cast<int64_t>(number);
    } else {
      out.kind = JsValue::kDouble;
      out.number = number;
    }
  }
  return out;
}

JSCValue* FromWire(JSCContext* context, const JsValue& value) {
  switch (value.kind) {
    case JsValue::kNull:
      return jsc_value_new_null(context);
    case JsValue::kBool:
      return jsc_value_new_boolean(context, value.boolean);
    case JsValue::kInt:
      return jsc_value_new_number(context, static_cast<double>(value.integer));
    case JsValue::kDouble:
      return jsc_value_new_number(context, value.number);
    case JsValue::kString: {
      GBytes* bytes = g_bytes_new(value.text.data(), value.text.size());
      JSCValue* text = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      return text;
    }
    case JsValue::kUndefined:
      break;
  }
  return jsc_value_new_undefined(context);
}

// ---- window.external ----------------------------------------------------------------------

// One per document: which names exist is asked once per name.
struct External {
  ChannelRef channel;
  std::unordered_map<std::string, bool> names;
};

struct Method {
  ChannelRef channel;
  std::string name;
};

JSCValue* CallMethod(GPtrArray* args, gpointer data) {
  auto* method = static_cast<Method*>(data);
  JSCContext* context = jsc_context_get_current();
  wire::Message request;
  request.type = wire::Type::kCall;
  request.name = method->name;
  for (guint i = 0; i < args->len; ++i)
    request.args.push_back(ToWire(static_cast<JSCValue*>(g_ptr_array_index(args, i))));
  wire::Message reply;
  std::shared_ptr<Channel> channel = method->channel.lock();
  if (!channel || !channel->Ask(std::move(request), wire::Type::kCallReply, &reply))
    return jsc_value_new_undefined(context);
  return FromWire(context, reply.value);
}

JSCValue* GetExternalProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name) {
  auto* external = static_cast<External*>(instance);
  if (!name || std::strlen(name) > wire::kMaxName) return nullptr;
  auto found = external->names.find(name);
  if (found == external->names.end()) {
    wire::Message request;
    request.type = wire::Type::kLookup;
    request.name = name;
    wire::Message reply;
    std::shared_ptr<Channel> channel = external->channel.lock();
    bool exists = channel && channel->Ask(std::move(request), wire::Type::kLookupReply, &reply) &&
                  reply.exists;
    found = external->names.emplace(name, exists).first;
  }
  if (!found->second) return nullptr;
  auto* method = new Method{external->channel, name};
  return jsc_value_new_function_variadic(
      context, name, G_CALLBACK(CallMethod), method,
      [](gpointer data) { delete static_cast<Method*>(data); }, JSC_TYPE_VALUE);
}

void DefineExternal(JSCContext* context, JSCValue* window, ChannelRef channel) {
  static const JSCClassVTable vtable = {GetExternalProperty, nullptr, nullptr, nullptr, nullptr};
  JSCClass* type = jsc_context_register_class(
      context, "External", nullptr, const_cast<JSCClassVTable*>(&vtable),
      [](gpointer instance) { delete static_cast<External*>(instance); });
  JSCValue* external = jsc_value_new_object(context, new External{std::move(channel), {}}, type);
  jsc_value_object_set_property(window, "external", external);
  g_object_unref(external);
}

// ---- Frames and errors --------------------------------------------------------------------

struct FrameLoad {
  ChannelRef channel;
  int number;
  std::string url;
};

void OnFrameLoad(gpointer data) {
  auto* load = static_cast<FrameLoad*>(data);
  std::shared_ptr<Channel> channel = load->channel.lock();
  if (!channel) return;
  wire::Message message;
  message.type = wire::Type::kFrameComplete;
  message.number = load->number;
  message.text = load->url;
  channel->Send(message);
}

std::string StringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && !jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
    char* chars = jsc_value_to_string(value);
    if (chars) text = chars;
    g_free(chars);
  }
  if (value) g_object_unref(value);
  return text;
}

void OnScriptError(JSCValue* event, gpointer data) {
  std::shared_ptr<Channel> channel = static_cast<ChannelRef*>(data)->lock();
  if (!channel || !event || !jsc_value_is_object(event)) return;
  wire::Message message;
  message.type = wire::Type::kScriptError;
  message.name = StringProperty(event, "message");
  message.text = StringProperty(event, "filename");
  JSCValue* line = jsc_value_object_get_property(event, "lineno");
  message.number = line && jsc_value_is_number(line) ? jsc_value_to_int32(line) : 0;
  if (line) g_object_unref(line);
  channel->Send(message);
}

// A right click: the program says whether the page's menu may open (and the page waits).
void OnContextMenu(JSCValue* event, gpointer data) {
  std::shared_ptr<Channel> channel = static_cast<ChannelRef*>(data)->lock();
  if (!event || !jsc_value_is_object(event)) return;
  wire::Message request;
  request.type = wire::Type::kContextMenu;
  wire::Message reply;
  const bool show = channel &&
                    channel->Ask(std::move(request), wire::Type::kContextMenuReply, &reply) &&
                    reply.exists;
  if (show) return;
  JSCValue* result = jsc_value_object_invoke_method(event, "preventDefault", G_TYPE_NONE);
  if (result) g_object_unref(result);
}

void AddListener(JSCContext* context, JSCValue* window, const char* type, JSCValue* function) {
  JSCValue* result = jsc_value_object_invoke_method(window, "addEventListener", G_TYPE_STRING, type,
                                                    JSC_TYPE_VALUE, function, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
  g_object_unref(function);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                           gpointer) {
  std::shared_ptr<Channel> channel = ChannelOf(page);
  if (!channel) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(context);
  DefineExternal(context, window, channel);

  AddListener(context, window, "error",
              jsc_value_new_function(
                  context, nullptr, G_CALLBACK(OnScriptError), new ChannelRef(channel),
                  [](gpointer data) { delete static_cast<ChannelRef*>(data); }, G_TYPE_NONE, 1,
                  JSC_TYPE_VALUE));

  // Asked first (capturing), before any listener of the page can open a menu of its own.
  JSCValue* menu = jsc_value_new_function(
      context, nullptr, G_CALLBACK(OnContextMenu), new ChannelRef(channel),
      [](gpointer data) { delete static_cast<ChannelRef*>(data); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue* added =
      jsc_value_object_invoke_method(window, "addEventListener", G_TYPE_STRING, "contextmenu",
                                     JSC_TYPE_VALUE, menu, G_TYPE_BOOLEAN, TRUE, G_TYPE_NONE);
  if (added) g_object_unref(added);
  jsc_context_clear_exception(context);
  g_object_unref(menu);

  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) && uri && *uri) {
    wire::Message navigated;
    navigated.type = wire::Type::kFrameNavigated;
    navigated.number = channel->FrameNumber(webkit_frame_get_id(frame));
    navigated.text = uri;
    channel->Send(navigated);
    AddListener(context, window, "load",
                jsc_value_new_function(
                    context, nullptr, G_CALLBACK(OnFrameLoad),
                    new FrameLoad{channel, navigated.number, navigated.text},
                    [](gpointer data) { delete static_cast<FrameLoad*>(data); }, G_TYPE_NONE, 0));
  }
  g_object_unref(window);
  g_object_unref(context);
}

// ---- Pages --------------------------------------------------------------------------------

void OnPageCreated(WebKitWebExtension* extension, WebKitWebPage* page, gpointer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  win32::ScopedFd page_end(fds[0]);
  win32::ScopedFd program_end(fds[1]);  // the list sends a copy of it
  GUnixFDList* list = g_unix_fd_list_new();
  if (g_unix_fd_list_append(list, program_end.get(), nullptr) < 0) {
    g_object_unref(list);
    return;
  }
  // The page's data owns its end: the socket closes when the page goes.
  g_object_set_data_full(
      G_OBJECT(page), kChannelKey,
      new std::shared_ptr<Channel>(std::make_shared<Channel>(std::move(page_end))),
      [](gpointer data) { delete static_cast<std::shared_ptr<Channel>*>(data); });
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kChannelMessage, g_variant_new_uint64(webkit_web_page_get_id(page)), list);
  webkit_web_extension_send_message_to_context(extension, message, nullptr, nullptr, nullptr);
  g_object_unref(list);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}
