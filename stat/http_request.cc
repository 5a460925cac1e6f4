#include "stat/http_request.h"

#include <string_view>

#include "base/strings.h"
#include "stat/curl_handles.h"
#include "stat/libcurl.h"
#include "stat/machine_network.h"

namespace Kx {
namespace {

constexpr char kPostMethod[] = "POST";
constexpr char kGetMethod[] = "GET";

// The verbose trace has no reader in a windowed program, so it is dropped rather than
// written to the standard error of a GUI process.
int DropTrace(CURL*, curl_infotype, char*, size_t, void*) { return 0; }

}  // namespace

KxHttpRequest::KxHttpRequest() {
  headers["Accept"] = "application/json";
  headers["Content-Type"] = "application/json";
  headers["charsets"] = "utf-8";
}

KxHttpClient::KxHttpClient(const KxHttpRequest& request) : request_(request) {}

KxHttpClient::~KxHttpClient() = default;

size_t KxHttpClient::OnWrite(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  if (!user) return bytes;
  std::string& response = static_cast<KxHttpClient*>(user)->response_;
  // Returning fewer bytes than given makes libcurl abort the transfer with an error.
  if (bytes > kMaxResponseBytes - response.size()) return 0;
  response.append(data, bytes);
  return bytes;
}

int32_t KxHttpClient::Perform(std::string* response) {
  // The lists outlive the handle that points at them.
  ScopedCurlList header_lines;
  KxMachineNetwork network;
  ScopedCurl curl(curl_easy_init());
  if (!curl.is_valid()) return 1;
  CURL* handle = curl.get();
  const std::string url = WideToAnsi(request_.url, 0);

  if (request_.method == KxHttpMethod::kPost) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, kPostMethod);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request_.body.size()));
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, kGetMethod);
  }

  bool ready = true;
  for (const auto& [name, value] : request_.headers)
    ready = AppendLine(&header_lines, name + ":" + value) && ready;
  for (const std::string& line : request_.extra_headers)
    ready = AppendLine(&header_lines, line) && ready;

  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_lines.get());
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request_.connect_timeout));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(request_.timeout));
  // Requests run on several threads at once: libcurl must not touch the process's signal
  // dispositions (SIGPIPE, SIGALRM), which one thread would otherwise restore under another.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, DropTrace);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnWrite);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
  ready = network.Apply(handle, url, true) && ready;

  // A host the machine has no route to is unreachable: nothing is sent.
  const CURLcode result = ready ? curl_easy_perform(handle) : CURLE_COULDNT_CONNECT;
  *response = response_;
  return result == CURLE_OK ? 0 : 1;
}

}  // namespace Kx
