// The engine module (webkit/, KX_IEFRAME_WEBKIT_MODULE), loaded with the first control or
// ahead of it by PrepareWebBrowser.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "win32/ieframe/web_browser.h"
#include "win32/machine/standin.h"
#include "win32/user32/display.h"

namespace win32 {
namespace ieframe {
namespace {

// On the display's thread only. Loaded once and kept: its views run on that thread until the
// process exits. WebKit's libraries use GLib as they load, so they load on that thread.
void* EngineModule() {
  static void* const module = [] {
    void* loaded = ::dlopen(KX_IEFRAME_WEBKIT_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (!loaded) std::fprintf(stderr, "ieframe: no browser engine: %s\n", ::dlerror());
    return loaded;
  }();
  return module;
}

NewWebViewFunction EngineEntry() {
  static const NewWebViewFunction entry = [] {
    void* symbol = nullptr;
    display::GetDisplay().CallOnDisplayThread([&] {
      void* module = EngineModule();
      symbol = module ? ::dlsym(module, kNewWebViewSymbol) : nullptr;
    });
    return reinterpret_cast<NewWebViewFunction>(symbol);
  }();
  return entry;
}

const WebViewHost& EngineHost() {
  static const WebViewHost host = {
      [](HWND top) { return display::GetDisplay().NativeOverlay(top); },
      [](const std::string& name, int port, std::string* address) {
        return GetNetworkRoute(name, port, address);
      },
      [] { return GetTrustedCaFile(); },
  };
  return host;
}

}  // namespace

WebView* NewEngineView(WebViewEvents* events) {
  NewWebViewFunction make = EngineEntry();
  return make ? make(&EngineHost(), events) : nullptr;
}

}  // namespace ieframe

void PrepareWebBrowser() {
  display::GetDisplay().AfterFirstFrame([] {
    void* module = ieframe::EngineModule();
    auto warm = reinterpret_cast<ieframe::WarmUpFunction>(
        module ? ::dlsym(module, ieframe::kWarmUpSymbol) : nullptr);
    if (warm) warm();
  });
}

}  // namespace win32
