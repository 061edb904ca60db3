// Shared inside libferlo.so only: the process-wide OpenSSL contexts, the
// server certificate files and error texts.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

namespace ferlo {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ChainFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using ChainPtr = std::unique_ptr<STACK_OF(X509), ChainFree>;

// Copies text into a caller's message buffer (cut to fit, NUL-terminated);
// does nothing for a null or empty buffer.
void SetMessage(char* message, size_t size, std::string_view text);
// Drains this thread's OpenSSL error queue into one line ("" when empty).
std::string OpenSslErrors();

// The server's certificate (with any chain after it) and key, as read from
// SSLCERT.PEM and SSLKEY.PEM in the private data directory.
struct ServerPair {
  X509Ptr cert;
  ChainPtr chain;
  KeyPtr key;
};
std::string CertificatePath();
std::string KeyPath();
// Reads and checks both files; false with the reason in error when either is
// missing or unreadable or the key does not belong to the certificate.
bool LoadServerPair(ServerPair& out, std::string& error);

// The contexts, created on first use and shared by every session. Each call
// returns a new reference that the caller releases with SSL_CTX_free (SSL_new
// takes its own). Null with the reason in error on failure.
SSL_CTX* AcquireClientContext(std::string& error);
SSL_CTX* AcquireServerContext(std::string& error);
// Drops the cached server context so the next accept reads the files again.
void ForgetServerContext();
// Drops both cached contexts (sessions keep theirs until freed).
void ForgetContexts();

}  // namespace ferlo
