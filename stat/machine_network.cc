#include "stat/machine_network.h"

#include <cstdlib>

#include "win32/machine/standin.h"

namespace Kx {
namespace {

// The URL's host and port (the scheme's default when it names none); false when it does not
// parse.
bool HostAndPort(const std::string& url, std::string* host, std::string* port) {
  ScopedCurlUrl parsed(curl_url());
  if (!parsed.is_valid() || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  char* host_text = nullptr;
  char* port_text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK) return false;
  ScopedCurlString host_owner(host_text);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT) != CURLUE_OK)
    return false;
  ScopedCurlString port_owner(port_text);
  *host = host_text;
  *port = port_text;
  return true;
}

}  // namespace

bool KxMachineNetwork::Apply(CURL* handle, const std::string& url, bool verify) {
  std::string host, port, address;
  bool routed = HostAndPort(url, &host, &port);
  // The machine's map names every host it reaches, sent there by a connect-to entry
  // "host:port:address"; on Windows the system resolves the name itself.
  if (routed && win32::HasNetworkMap()) {
    routed = win32::GetNetworkRoute(host, std::atoi(port.c_str()), &address) &&
             AppendLine(&connect_to_, host + ":" + port + ":" + address);
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
  const std::string ca_file = win32::GetTrustedCaFile();
  if (!ca_file.empty()) {
    // The machine's CA file is the whole trust: the host's certificate folder is not used.
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  } else if (!win32::HasNetworkMap()) {
    // Windows: the system's certificate store is the trust.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
  // The machine reaches the maker only through its network map, never a host proxy.
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to_.get());
  return routed;
}

}  // namespace Kx
