// libcurl's objects, released by their owners: transfers, string lists, parsed URLs and the
// strings libcurl hands out.
#pragma once

#include <string>

#include "base/scoped_handle.h"
#include "stat/libcurl.h"

namespace Kx {

using ScopedCurl = ScopedGeneric<PointerTraits<CURL*, curl_easy_cleanup>>;
using ScopedCurlList = ScopedGeneric<PointerTraits<curl_slist*, curl_slist_free_all>>;
using ScopedCurlUrl = ScopedGeneric<PointerTraits<CURLU*, curl_url_cleanup>>;
using ScopedCurlString = ScopedGeneric<PointerTraits<char*, curl_free>>;

// Appends a line to the list; false when it could not be added (the list stays as it was).
inline bool AppendLine(ScopedCurlList* list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list->get(), line.c_str());
  if (!grown) return false;
  list->reset(grown);  // the same list, or the first entry of an empty one
  return true;
}

}  // namespace Kx
