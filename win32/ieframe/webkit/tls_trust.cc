/*
 * Checks a server certificate against the CA file's database, loaded on first use and cached by
 * path, and grants WebKit exceptions for it. Verifies reloads the database only when the path
 * changes, Allow calls Verifies for each other DNS name of the certificate, and Clear drops the
 * cache.
 */
#include "win32/ieframe/webkit/tls_trust.h"

namespace win32::ieframe {

bool TlsTrust::Verifies(const std::string& ca_file, GTlsCertificate* certificate,
                        const std::string& host, int port) {
  // A relative or empty path fails here, before Clear, so the cached database survives.
  if (ca_file.empty() || ca_file.front() != '/') return false;
  if (!database_ || ca_file != file_) {
    Clear();
    database_ = g_tls_file_database_new(ca_file.c_str(), nullptr);
    file_ = ca_file;
    // file_ is recorded even on failure, but database_ stays null, so the next call tries to load
    // again.
    if (!database_) return false;
  }
  GSocketConnectable* identity = g_network_address_new(host.c_str(), static_cast<guint16>(port));
  GError* error = nullptr;
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      database_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
      G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  // Any flag bit (an expired chain, a name mismatch) fails as an error does.
  bool verified = !error && flags == 0;
  if (error) g_error_free(error);
  return verified;
}

void TlsTrust::Allow(WebKitWebContext* context, const std::string& ca_file,
                     GTlsCertificate* certificate, const std::string& host, int port) {
  // The exception belongs to the certificate: it is allowed for each name it verifies for.
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  GPtrArray* names = g_tls_certificate_get_dns_names(certificate);
  if (!names) return;
  for (guint i = 0; i < names->len; ++i) {
    gsize size = 0;
    auto* bytes = static_cast<GBytes*>(g_ptr_array_index(names, i));
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string name(data ? data : "", size);
    // Wildcard names are skipped: an exception is granted for one exact host.
    if (name != host && name.find('*') == std::string::npos &&
        Verifies(ca_file, certificate, name, port))
      webkit_web_context_allow_tls_certificate_for_host(context, certificate, name.c_str());
  }
  g_ptr_array_unref(names);
}

void TlsTrust::Clear() {
  if (database_) g_object_unref(database_);
  database_ = nullptr;
  file_.clear();
}

}  // namespace win32::ieframe
