#include "stat/machine_network.h"

#include <cstdlib>

#include "win32/machine/standin.h"

namespace Kx {
namespace {

// The connect-to entry "host:port:address" of the machine's route for the URL.
bool RouteFor(const std::string& url, std::string* entry) {
  ScopedCurlUrl parsed(curl_url());
  if (!parsed.is_valid() || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* host_text = nullptr;
  char* port_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK) return false;
  ScopedCurlString host(host_text);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return false;
  ScopedCurlString port(port_text);
  std::string address;
  if (!win32::GetNetworkRoute(host.get(), std::atoi(port.get()), &address)) return false;
  *entry = std::string(host.get()) + ":" + port.get() + ":" + address;
  return true;
}

}  // namespace

bool KxMachineNetwork::Apply(CURL* handle, const std::string& url, bool verify) {
  std::string route;
  bool routed = RouteFor(url, &route);
  if (routed) {
    routed = AppendLine(&connect_to_, route);
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  const std::string ca_file = win32::GetTrustedCaFile();
  if (!ca_file.empty()) {
    // The machine's CA file is the whole trust: the host's certificate folder is not used.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  // The machine reaches the maker only through its network map, never a host proxy.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to_.get());
  return routed;
}

}  // namespace Kx
