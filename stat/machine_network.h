// Routes a libcurl transfer to the maker's services through the machine's network map, and
// makes it trust the machine's CA file only.
#pragma once

#include <string>

#include "stat/curl_handles.h"
#include "stat/libcurl.h"

namespace Kx {

// Holds the connect-to entry that the handle points at: it must outlive the transfer.
class KxMachineNetwork {
 public:
  KxMachineNetwork() = default;
  KxMachineNetwork(const KxMachineNetwork&) = delete;
  KxMachineNetwork& operator=(const KxMachineNetwork&) = delete;

  // Sends the URL's host and port to the machine's route for them (so that the URL, and the
  // name the certificate is checked against, stays the reserved name), sets no proxy, and
  // with verify on checks the peer and its host name against the machine's CA file. False
  // when the URL does not parse or the machine has no route for it: the host is
  // unreachable and the transfer must not be performed.
  bool Apply(CURL* handle, const std::string& url, bool verify);

 private:
  ScopedCurlList connect_to_;
};

}  // namespace Kx
