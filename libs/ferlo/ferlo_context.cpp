// The OpenSSL contexts of libferlo.so: one client context (no peer
// verification) and one server context built from SSLCERT.PEM and SSLKEY.PEM,
// both created on first use and shared by every session; plus sslInitLib and
// sslTermLib. Reads the certificate files through ferlo_certificate.cpp.
#include <openssl/err.h>

#include <mutex>

#include "libs/ferlo/ferlo_api.h"
#include "libs/ferlo/ferlo_internal.h"

namespace ferlo {
namespace {

std::mutex g_mutex;                 // guards the two pointers below
SSL_CTX* g_client_ctx = nullptr;
SSL_CTX* g_server_ctx = nullptr;

// Options both sides share. A peer that drops the connection without a close
// notification ends the stream as a plain close would (many HTTP servers do).
void SetCommonOptions(SSL_CTX* ctx) {
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
}

SSL_CTX* NewClientContext(std::string& error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    error = "Unable to create SSL client context: " + OpenSslErrors();
    return nullptr;
  }
  SetCommonOptions(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return ctx;
}

SSL_CTX* NewServerContext(std::string& error) {
  ServerPair pair;
  if (!LoadServerPair(pair, error)) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) {
    error = "Unable to create SSL server context: " + OpenSslErrors();
    return nullptr;
  }
  SetCommonOptions(ctx);
  bool ok = SSL_CTX_use_certificate(ctx, pair.cert.get()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, pair.key.get()) == 1;
  for (int i = 0; ok && i < sk_X509_num(pair.chain.get()); ++i) {
    ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(pair.chain.get(), i)) == 1;
  }
  if (ok) ok = SSL_CTX_check_private_key(ctx) == 1;
  if (!ok) {
    error = "Unable to use the server certificate: " + OpenSslErrors();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

SSL_CTX* Acquire(SSL_CTX*& cached, SSL_CTX* (*make)(std::string&), std::string& error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (cached == nullptr) cached = make(error);
  if (cached == nullptr) return nullptr;
  SSL_CTX_up_ref(cached);
  return cached;
}

void Forget(SSL_CTX*& cached) {
  SSL_CTX_free(cached);  // sessions hold their own references
  cached = nullptr;
}

}  // namespace

void SetMessage(char* message, size_t size, std::string_view text) {
  if (message == nullptr || size == 0) return;
  size_t n = text.size() < size ? text.size() : size - 1;
  text.copy(message, n);
  message[n] = '\0';
}

std::string OpenSslErrors() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text;
}

SSL_CTX* AcquireClientContext(std::string& error) {
  return Acquire(g_client_ctx, NewClientContext, error);
}

SSL_CTX* AcquireServerContext(std::string& error) {
  return Acquire(g_server_ctx, NewServerContext, error);
}

void ForgetServerContext() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Forget(g_server_ctx);
}

void ForgetContexts() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Forget(g_server_ctx);
  Forget(g_client_ctx);
}

}  // namespace ferlo

extern "C" {

int sslInitLib(void) {
  if (OPENSSL_init_ssl(0, nullptr) != 1) return 0;
  std::string error;
  SSL_CTX* ctx = ferlo::AcquireClientContext(error);
  if (ctx == nullptr) return 0;
  SSL_CTX_free(ctx);
  return 1;
}

void sslTermLib(void) { ferlo::ForgetContexts(); }

}  // extern "C"
