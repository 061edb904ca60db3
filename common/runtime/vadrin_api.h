// vadrin: the product library (libvadrin.so) for WAP requests through a WAP
// gateway, for dial-up data connections over a modem, and for sharing each
// modem between the threads and programs that need it.
//
// The programs never link it: they bind these C entry points at run time by
// name (common/runtime/library_binding.h); without the library their WAP-gateway
// roads are not taken and modems are used without asking. The pointer types
// below are what the binder casts to.
//
// Conventions: texts are NUL-terminated; every function may be called from
// any thread; results are 1 (done) or 0 unless said otherwise.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VADRIN_EXPORT __attribute__((visibility("default")))

// ---- WSP through a WAP gateway ------------------------------------------------
// The gateway text is an IPv4 address or host name (connection-oriented WSP
// over WTP on UDP port 9201; "host:port" names another port), or a value
// beginning "http:" ("http://host:port/"), which makes the gateway an HTTP
// proxy reached over TCP. The caller opens the socket (UDP, or TCP for
// "http:") bound to any local port, and closes it after WSPDisconnect.
// When an HTTP proxy has closed the connection (as one speaking HTTP/1.0
// does after each answer), the next WSPRequest connects again, putting the
// new connection under the caller's socket number.

// The session block the caller passes (100 bytes); WSPConnect fills it.
#define VADRIN_SESSION_SIZE 100
#pragma pack(push, 4)  // exactly the block's 100 bytes
typedef struct VadrinSession {
  uint32_t magic;                     // set by WSPConnect
  uint32_t server_session_id;         // the gateway's, from its ConnectReply
  uint32_t response_timeout_seconds;  // WSPConnect sets 120; the caller may change it
  uint16_t next_tid;
  uint16_t flags;
  // The caller may set the address of its stop flag (a bool read
  // atomically): a set flag ends a wait on the gateway as a failure.
  const void* stop;
  unsigned char reserved[VADRIN_SESSION_SIZE - 16 - sizeof(const void*)];
} VadrinSession;
#pragma pack(pop)

// Opens a WSP session; headers: session header lines ("Name: value\r\n"...,
// may be empty). Non-zero when the gateway accepted it. Waits at most about
// 15 seconds for a gateway that does not answer.
VADRIN_EXPORT int WSPConnect(int socket, const char* gateway, const char* headers,
                             unsigned char* session, const char* profile);
// Sends one HTTP-style request (request line with an absolute URL, header
// lines, an empty line, the body) and waits for its answer: on return
// *response is a heap block holding "HTTP/1.1 <status> <reason>\r\n", the
// answer's header lines, an empty line and the body (NUL after the last
// byte), *response_length its length; or null when no answer came within
// the session's response time limit. The block is from the C heap: release
// it with this library's GWfree (or free). Returns
// non-zero when an answer came.
VADRIN_EXPORT int WSPRequest(int socket, const char* gateway, unsigned char* session,
                             const char* request, unsigned long request_length, char** response,
                             unsigned long* response_length, const char* profile);
// Ends the session (one datagram, not acknowledged).
VADRIN_EXPORT int WSPDisconnect(int socket, const char* gateway, unsigned char* session,
                                const char* profile);
// Releases a block of WSPRequest (null is ignored); 1.
VADRIN_EXPORT int GWfree(void* block);

// ---- Dial-up connections ----------------------------------------------------
// A profile is a pppd peers file (/etc/ppp/peers/<profile>, or the folder of
// $ZINT_PPP_PEERS). The name is a file name: no '/', no leading '.'.

// Brings the profile's connection up with "pppd call <profile>" (a login
// given becomes pppd's "user" and "password", an APN its "ipparam", for the
// profile's scripts; a link of the profile that is up already is kept) and
// checks that the gateway's name then resolves. 0: connected; 1: connected but the gateway does
// not answer; otherwise an error number (see WSPRasGetErrorString).
VADRIN_EXPORT unsigned WSPRasDial(const char* profile, const char* apn, const char* login,
                                  const char* password, const char* gateway);
// Takes the profile's connection down (ends the pppd this library started).
VADRIN_EXPORT int WSPRasHangUp(const char* profile);
// A readable text for an error number of WSPRasDial, within size bytes.
VADRIN_EXPORT int WSPRasGetErrorString(unsigned error, char* text, unsigned size);

// The dial-up error numbers of WSPRasDial.
#define VADRIN_ERROR_NO_PROFILE 623     // no such peers file
#define VADRIN_ERROR_DIALLER 633        // pppd could not be started, or the modem is held elsewhere
#define VADRIN_ERROR_NO_ANSWER 678      // pppd ended before the link came up
#define VADRIN_ERROR_AUTHENTICATION 691 // the peer refused the login
#define VADRIN_ERROR_TIMEOUT 718        // the link did not come up in time

// The profiles (peers files) as NUL-separated names ending in an empty name,
// within size bytes; the number of names (0 when none or they do not fit).
VADRIN_EXPORT int RasLoadListOrComboBox(char* names, unsigned size);
// The "user" and "password" options of the profile's peers file.
VADRIN_EXPORT int RasGetUserAndPassword(const char* profile, char* user, unsigned user_size,
                                        char* password, unsigned password_size);
// The serial device the profile's peers file names (its "/dev/..." line).
VADRIN_EXPORT int RasGetModemName(const char* profile, char* modem, unsigned size);
// Optional entry points neither program calls; kept for binders that look
// for them. The PDP context number for an APN on the modem: 1 (one context,
// set by the profile's chat script).
VADRIN_EXPORT int ModemGetCIDForAPN(const char* modem, const char* apn);
// The profile's chat script sets the APN itself: nothing to update; 1.
VADRIN_EXPORT int ModemDriverUpdateInitStrings(const char* modem, const char* apn);

// ---- The modem pool ---------------------------------------------------------
// One holder a modem at a time across the threads of both programs: a lock
// the kernel holds for the holder on "MODEMS/<name>.LCK" under the data
// root, so a holder that dies frees its modem. Waiters hold a shared lock on
// "MODEMS/<name>.WANT" while they wait, which is what ModemRequested sees.

// Takes the modem, waiting up to seconds while another holder has it. stop:
// the address of the caller's stop flag (a bool read atomically; may be
// null): a set flag ends the wait. A non-zero handle, or 0 when the modem
// did not come free (or the name is not usable).
VADRIN_EXPORT uintptr_t ModemAllocate(const char* modem, unsigned seconds, const void* stop);
// Non-zero when another user waits for the modem the handle holds.
VADRIN_EXPORT int ModemRequested(uintptr_t handle);
// Gives the modem back; the handle is then invalid.
VADRIN_EXPORT int ModemRelease(uintptr_t handle);
// Resets the modem as the gateway does: its serial device from [Modem
// Ports] of ORVIK.INI, opened exclusively (so call it while holding the
// modem in the pool); the hard reset unless ModemHardResetAfterError says
// No (then "AT+CFUN=1"), then, once it answers again, its PIN,
// CommandPreInit<n> and "ATE0V1". 1 when the modem took the reset and
// answers again; 0 for a name without a serial device, a port held
// elsewhere or a modem that does not answer. Blocks up to about two minutes.
VADRIN_EXPORT int ModemReset(const char* modem);

// The types the binder casts to.
typedef unsigned (*WSPRasDialFn)(const char*, const char*, const char*, const char*, const char*);
typedef int (*WSPRasHangUpFn)(const char*);
typedef int (*WSPRasGetErrorStringFn)(unsigned, char*, unsigned);
typedef int (*WSPConnectFn)(int, const char*, const char*, unsigned char*, const char*);
typedef int (*WSPRequestFn)(int, const char*, unsigned char*, const char*, unsigned long, char**,
                            unsigned long*, const char*);
typedef int (*WSPDisconnectFn)(int, const char*, unsigned char*, const char*);
typedef uintptr_t (*ModemAllocateFn)(const char*, unsigned, const void*);
typedef int (*ModemRequestedFn)(uintptr_t);
typedef int (*ModemReleaseFn)(uintptr_t);
typedef int (*ModemResetFn)(const char*);

#ifdef __cplusplus
}
#endif
