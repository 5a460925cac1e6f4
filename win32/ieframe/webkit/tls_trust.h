// The views' trust in a certificate that WebKit does not know: it is verified against the
// machine's CA file (a PEM file of the host), never against the system's store, and allowed
// in a view's context only for the names it verifies for. GTK thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace win32::ieframe {

class TlsTrust {
 public:
  TlsTrust() = default;
  ~TlsTrust() { Clear(); }
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;

  // Whether `certificate` verifies for host:port against the CA file `ca_file` (an absolute
  // path; read again when the path changes). False without a CA file.
  bool Verifies(const std::string& ca_file, GTlsCertificate* certificate, const std::string& host,
                int port);
  // Allows `certificate` in `context` for `host`, which it verified for, and for every other
  // name of the certificate it verifies for too, so that a page's sub-resources from its other
  // hosts load (they raise no TLS error of their own).
  void Allow(WebKitWebContext* context, const std::string& ca_file, GTlsCertificate* certificate,
             const std::string& host, int port);
  // Lets go of the CA file's certificates.
  void Clear();

 private:
  GTlsDatabase* database_ = nullptr;
  std::string file_;
};

}  // namespace win32::ieframe
