/*
 * Keeps a set of certificates in a folder: a local CA, a second "foreign" CA, and one server key
 * certified by each CA for the same host names. EnsurePki takes an exclusive lock, reuses the
 * files when they read back, match the key and hosts and have more than a week left, and otherwise
 * makes every key and certificate afresh and checks them again. Each file is written to a
 * temporary and renamed, so a reader sees a whole old file or a whole new one. Both server
 * certificates share the server key, so one key file serves either certificate.
 */
#include "tools/serve/pki.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>

#include "tools/scoped_fd.h"

namespace kxserve {
namespace {

// Validity lengths in days: about ten years for the CAs, five for the server certificates.
constexpr long kCaDays = 3650;
constexpr long kServerDays = 1825;
// A certificate closer than this to its end is made again rather than reused.
constexpr long kMinRemainingSeconds = 7 * 24 * 3600;

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct ExtDeleter {
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
using ScopedX509 = std::unique_ptr<X509, X509Deleter>;
using ScopedKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using ScopedBio = std::unique_ptr<BIO, BioDeleter>;
using ScopedBn = std::unique_ptr<BIGNUM, BnDeleter>;
using ScopedExt = std::unique_ptr<X509_EXTENSION, ExtDeleter>;

using kxtools::ScopedFd;

// Writes path.tmp.PID with the given mode, looping over short writes, then renames it over path; a
// failed write or rename removes the temporary.
bool WriteFileAtomically(const std::string& path, const std::string& bytes, mode_t mode) {
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    ScopedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (fd.get() < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        ::unlink(temp.c_str());
        return false;
      }
      done += static_cast<size_t>(n);
    }
  }
  // The descriptor is closed at the end of the block above, before the rename.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

// Copies what was written into the memory BIO; empty when nothing was.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool WriteCert(const std::string& path, X509* cert) {
  ScopedBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return false;
  // Certificates are readable by all (0644); keys below are owner-only (0600).
  return WriteFileAtomically(path, BioText(bio.get()), 0644);
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  ScopedBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  return WriteFileAtomically(path, BioText(bio.get()), 0600);
}

// Null when the file is missing or holds no PEM certificate.
ScopedX509 ReadCert(const std::string& path) {
  ScopedBio bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return ScopedX509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

ScopedKey ReadKey(const std::string& path) {
  ScopedBio bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) return nullptr;
  return ScopedKey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// Every call makes a new P-256 EC key.
ScopedKey NewKey() { return ScopedKey(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  ScopedExt ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for subject_cn with key's public half, signed by issuer (itself when null).
ScopedX509 MakeCert(const std::string& subject_cn, EVP_PKEY* key, X509* issuer,
                    EVP_PKEY* issuer_key, long days,
                    const std::vector<std::pair<int, std::string>>& extensions) {
  ScopedX509 cert(X509_new());
  // Version value 2 means X.509 v3, which the extensions need.
  if (!cert || X509_set_version(cert.get(), 2) != 1) return nullptr;

  unsigned char serial_bytes[16];
  // 16 random bytes form the serial; clearing the top bit keeps the DER integer positive.
  if (RAND_bytes(serial_bytes, sizeof(serial_bytes)) != 1) return nullptr;
  serial_bytes[0] &= 0x7F;  // positive
  ScopedBn serial(BN_bin2bn(serial_bytes, sizeof(serial_bytes), nullptr));
  if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
    return nullptr;

  // notBefore is one day in the past so a clock slightly behind does not see a fresh certificate
  // as not yet valid; notAfter is days from now.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0, nullptr))
    return nullptr;
  if (X509_set_pubkey(cert.get(), key) != 1) return nullptr;

  X509_NAME* subject = X509_get_subject_name(cert.get());
  const auto* cn = reinterpret_cast<const unsigned char*>(subject_cn.c_str());
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("kxmachine"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, cn, -1, -1, 0) != 1)
    return nullptr;
  // With no issuer the certificate names and signs itself, and the extension context uses it as
  // its own issuer, so the authority key identifier refers to its own key; issuer_key must then be
  // key, as MakeCa passes.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1) return nullptr;

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions)
    if (!AddExtension(cert.get(), &ctx, nid, value)) return nullptr;

  // Signed last, since a field changed afterwards would break the signature.
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// A self-signed CA marked critical CA:TRUE that may sign certificates and revocation lists.
ScopedX509 MakeCa(const std::string& name, EVP_PKEY* key) {
  return MakeCert(name, key, nullptr, key, kCaDays,
                  {{NID_basic_constraints, "critical,CA:TRUE"},
                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                   {NID_subject_key_identifier, "hash"},
                   {NID_authority_key_identifier, "keyid:always"}});
}

ScopedX509 MakeServerCert(const std::vector<std::string>& hosts, EVP_PKEY* key, X509* ca,
                          EVP_PKEY* ca_key) {
  std::string san;
  // Hosts "a" and "b" give "DNS:a,DNS:b"; the first host is also the common name.
  for (const std::string& host : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + host;
  return MakeCert(hosts.empty() ? "localhost" : hosts.front(), key, ca, ca_key, kServerDays,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature"},
                   {NID_ext_key_usage, "serverAuth"},
                   {NID_subject_alt_name, san},
                   {NID_subject_key_identifier, "hash"},
                   {NID_authority_key_identifier, "keyid:always"}});
}

// Valid only when notAfter is more than seven days away and notBefore has already passed.
bool StillValid(X509* cert) {
  time_t soon = ::time(nullptr) + kMinRemainingSeconds;
  return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0 &&
         X509_cmp_current_time(X509_get0_notBefore(cert)) < 0;
}

// True when cert was signed by ca, serves every host name, and has key.
bool Matches(X509* cert, X509* ca, EVP_PKEY* key, const std::vector<std::string>& hosts) {
  // A null certificate or CA, as from a missing file, never matches.
  if (!cert || !ca || !StillValid(cert) || !StillValid(ca)) return false;
  // check_issued compares names and key identifiers; verify checks the signature with the CA's
  // public key; check_private_key ties the shared server key to the certificate.
  if (X509_check_issued(ca, cert) != X509_V_OK) return false;
  if (X509_verify(cert, X509_get0_pubkey(ca)) != 1) return false;
  if (X509_check_private_key(cert, key) != 1) return false;
  for (const std::string& host : hosts)
    if (X509_check_host(cert, host.data(), host.size(), 0, nullptr) != 1) return false;
  return true;
}

// Both chains are checked against the one server key; either failing means the whole set is made
// again.
bool Reusable(const PkiFiles& files, const std::vector<std::string>& hosts) {
  ScopedKey key = ReadKey(files.server_key);
  if (!key) return false;
  ScopedX509 ca = ReadCert(files.ca_cert);
  ScopedX509 server = ReadCert(files.server_cert);
  ScopedX509 foreign_ca = ReadCert(files.foreign_ca_cert);
  ScopedX509 foreign_server = ReadCert(files.foreign_server_cert);
  return Matches(server.get(), ca.get(), key.get(), hosts) &&
         Matches(foreign_server.get(), foreign_ca.get(), key.get(), hosts);
}

// Makes three keys, two self-signed CAs and two server certificates for the same server key.
bool Make(const std::string& dir, const PkiFiles& files, const std::vector<std::string>& hosts) {
  ScopedKey ca_key = NewKey();
  ScopedKey foreign_key = NewKey();
  ScopedKey server_key = NewKey();
  if (!ca_key || !foreign_key || !server_key) return false;
  ScopedX509 ca = MakeCa("kxmachine CA", ca_key.get());
  ScopedX509 foreign_ca = MakeCa("Foreign CA", foreign_key.get());
  if (!ca || !foreign_ca) return false;
  ScopedX509 server = MakeServerCert(hosts, server_key.get(), ca.get(), ca_key.get());
  ScopedX509 foreign_server =
      MakeServerCert(hosts, server_key.get(), foreign_ca.get(), foreign_key.get());
  if (!server || !foreign_server) return false;
  // The certificates go last, so that a half-made set never passes the reuse check.
  return WriteKey(dir + "/ca.key", ca_key.get()) &&
         WriteKey(dir + "/foreign-ca.key", foreign_key.get()) &&
         WriteKey(files.server_key, server_key.get()) && WriteCert(files.ca_cert, ca.get()) &&
         WriteCert(files.foreign_ca_cert, foreign_ca.get()) &&
         WriteCert(files.server_cert, server.get()) &&
         WriteCert(files.foreign_server_cert, foreign_server.get());
}

}  // namespace

bool EnsurePki(const std::string& dir, const std::vector<std::string>& host_names, PkiFiles* files,
               std::string* error) {
  // An existing folder is accepted; any other mkdir failure stops here.
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create " + dir;
    return false;
  }
  files->ca_cert = dir + "/ca.pem";
  files->server_cert = dir + "/server.pem";
  files->server_key = dir + "/server.key";
  files->foreign_ca_cert = dir + "/foreign-ca.pem";
  files->foreign_server_cert = dir + "/foreign-server.pem";

  // Services started together on one machine make the set once, not interleaved.
  const std::string lock_path = dir + "/.lock";
  ScopedFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  // flock blocks until another holder releases; the lock ends when the descriptor closes on
  // return.
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) {
    *error = "cannot lock " + lock_path;
    return false;
  }
  // Checked under the lock, so a process that waited finds the set another just made and reuses
  // it.
  if (Reusable(*files, host_names)) return true;
  // The second check confirms the written files read back and match before success is reported.
  if (!Make(dir, *files, host_names) || !Reusable(*files, host_names)) {
    *error = "cannot make the certificates in " + dir;
    return false;
  }
  return true;
}

}  // namespace kxserve
