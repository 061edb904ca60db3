// ferlo: the product's SSL/TLS library (libferlo.so), over OpenSSL.
//
// The programs never link it: they bind these C entry points at run time by
// name (gateway/core/library_binding.h), so a host without the library runs
// without SSL. The pointer types below are what the binder casts to.
//
// Files: the server certificate "SSLCERT.PEM" and its private key
// "SSLKEY.PEM" (both PEM) in the private data directory of pradlo. The
// certificate file may hold the chain after the server certificate.
// sslGenerateCertificate writes both (the key with mode 0600); the gateway
// and the relay read them when they accept SSL connections.
//
// Sessions wrap a connected TCP socket that stays the caller's: the library
// never closes it. Every function may be called from any thread; one session
// is used by one thread at a time.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The entry points are the only symbols the shared object exports.
#define FERLO_EXPORT __attribute__((visibility("default")))

// An SSL/TLS session over one socket; opaque to callers.
typedef struct FerloSession FerloSession;

// File names of the server's certificate and key in the private data directory.
#define FERLO_CERT_FILE "SSLCERT.PEM"
#define FERLO_KEY_FILE "SSLKEY.PEM"

// Prepares the library; non-zero on success. Safe to call more than once.
FERLO_EXPORT int sslInitLib(void);
// Drops the library's contexts. Sessions still open stay usable until freed.
FERLO_EXPORT void sslTermLib(void);

// Client side: performs the TLS handshake over a connected, blocking socket.
// The peer's certificate is not verified (SMSC and accounting hosts commonly
// use self-signed certificates). The handshake is bounded by the handshake
// time limit (30 s by default); the socket is in blocking mode again
// afterwards, with a 60 s send time limit (SO_SNDTIMEO) so that a peer that
// stops reading cannot hold a sender for ever. Returns the session, or null with the reason in message; on
// null the caller still owns and must close the socket. message (may be
// null) receives a NUL-terminated text, empty when there is nothing to say.
FERLO_EXPORT FerloSession* sslInitSession(int socket_fd, char* message, size_t message_size);

// Server side: the same over an accepted, blocking socket, presenting
// SSLCERT.PEM with SSLKEY.PEM. Fails (null, reason in message) when they are
// missing or do not match. A caller passes a buffer of 2048 bytes.
FERLO_EXPORT FerloSession* sslAcceptSession(int socket_fd, char* message, size_t message_size);

// Sends a close notification when possible and frees the session. The socket
// stays open. Null is ignored.
FERLO_EXPORT void sslFreeSession(FerloSession* session);

// Writes up to length bytes (at most INT_MAX per call; on a blocking socket
// all of them). Returns the count written, or -1 on error (also when the
// peer took nothing for 60 s).
FERLO_EXPORT int sslSend(FerloSession* session, const void* data, size_t length);

// Reads up to size bytes, blocking while none are there. Returns the count,
// 0 when the peer closed the session or the connection, -1 on error.
FERLO_EXPORT int sslRecv(FerloSession* session, void* buffer, size_t size);

// Bytes already decrypted and waiting inside the session (a socket poll does
// not see them); -1 for a null session.
FERLO_EXPORT int sslDataPending(FerloSession* session);

// Non-zero when SSLCERT.PEM and SSLKEY.PEM exist, load, and belong together.
FERLO_EXPORT int sslServerCertExists(void);
// Non-zero when the server certificate exists and is signed by another
// authority (its issuer is not itself), i.e. it is not self-signed.
FERLO_EXPORT int sslSignedCertExists(void);

// Writes a new self-signed pair (EC P-256 key, one year valid) for
// common_name ("localhost" when null or empty) as SSLCERT.PEM and SSLKEY.PEM,
// replacing what is there. Sessions accepted afterwards use the new pair.
// Non-zero on success; on failure the reason is in message.
FERLO_EXPORT int sslGenerateCertificate(const char* common_name, char* message, size_t message_size);

// Test hook, not bound by the programs: sets the handshake time limit in
// milliseconds (0 restores the default of 30 s).
FERLO_EXPORT void sslSetHandshakeTimeout(unsigned int milliseconds);

typedef int (*SslInitLibFn)(void);
typedef void (*SslTermLibFn)(void);
typedef FerloSession* (*SslInitSessionFn)(int, char*, size_t);
typedef FerloSession* (*SslAcceptSessionFn)(int, char*, size_t);
typedef void (*SslFreeSessionFn)(FerloSession*);
typedef int (*SslSendFn)(FerloSession*, const void*, size_t);
typedef int (*SslRecvFn)(FerloSession*, void*, size_t);
typedef int (*SslDataPendingFn)(FerloSession*);
typedef int (*SslServerCertExistsFn)(void);
typedef int (*SslSignedCertExistsFn)(void);
typedef int (*SslGenerateCertificateFn)(const char*, char*, size_t);

#ifdef __cplusplus
}  // extern "C"
#endif
