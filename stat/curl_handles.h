// libcurl's objects, released by their owners: transfers, string lists, parsed URLs and the
// strings libcurl hands out.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/scoped_handle.h"

namespace Kx {

struct CurlTraits {
  using Handle = CURL*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Free(Handle handle) { curl_easy_cleanup(handle); }
};
using ScopedCurl = ScopedGeneric<CurlTraits>;

struct CurlListTraits {
  using Handle = curl_slist*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle list) { return list != nullptr; }
  static void Free(Handle list) { curl_slist_free_all(list); }
};
using ScopedCurlList = ScopedGeneric<CurlListTraits>;

struct CurlUrlTraits {
  using Handle = CURLU*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle url) { return url != nullptr; }
  static void Free(Handle url) { curl_url_cleanup(url); }
};
using ScopedCurlUrl = ScopedGeneric<CurlUrlTraits>;

struct CurlStringTraits {
  using Handle = char*;
  static Handle InvalidValue() { return nullptr; }
  static bool IsValid(Handle text) { return text != nullptr; }
  static void Free(Handle text) { curl_free(text); }
};
using ScopedCurlString = ScopedGeneric<CurlStringTraits>;

// Appends a line to the list; false when it could not be added (the list stays as it was).
inline bool AppendLine(ScopedCurlList* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list->get(), line.c_str());
  if (!grown) return false;
  list->reset(grown);  // the same list, or the first entry of an empty one
  return true;
}

}  // namespace Kx
