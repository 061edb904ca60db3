/* hespel: the CIMD2 engine (libhespel.so) for the gateway's "CIMD - "
 * links and for the SMSC's own connections to the link's receive port.
 *
 * The gateway never links it: it binds these C entry points at run time by
 * name (dlopen/dlsym); the typedefs at the end are what the binder casts
 * to. The connection name comes first in every call, the socket second.
 * The library reads and writes no files; it logs only through the log
 * callback (or standard error in debug mode).
 *
 * Sockets
 * - Every socket is opened, bound, owned and closed by the gateway. The
 *   library never closes one; a lost link (peer closed, I/O error, a packet
 *   that cannot be framed, repeated faults) shows in CIMDCheckLinkStatus.
 * - Link state is kept per socket: CIMDConnect starts it afresh. A socket
 *   the library has not seen (one the gateway accepted on its receive port)
 *   gets its state on first use by CIMDYield or CIMDCheckLinkStatus; a
 *   socket number reused for a new peer starts anew.
 *
 * Threads
 * - Any entry point may be called from any thread. The calls for one socket
 *   take turns (one lock per link, held for the whole call, the receive
 *   callback included); different sockets never wait for each other.
 *
 * Protocol
 * - Requests go one at a time and wait for their answer: the request's
 *   operation code + 50 (or a 98/99) with the same packet number. Our
 *   packet numbers are odd, 001 to 255, and wrap. An answer with any other
 *   number is logged and dropped.
 * - While it waits, or in CIMDYield, the library answers the SMSC's own
 *   operations: 40 (alive) with 90; 20 (deliver message) and 23 (status
 *   report) with 70/73 once the receive callback has taken them over, or
 *   with error 10 (900:10, so the SMSC delivers again) when it has not; a
 *   packet that does not parse with its answer and error 2; a bad checksum
 *   with a 99 (nack); other operations with 98 and error 1. After
 *   HESPEL_MAX_FAULTS such faults, or bytes without ETX beyond the largest
 *   packet, the link is lost.
 *
 * Results
 * - unsigned results are 0 for success, else the SMSC's error code
 *   (parameter 900: 100 invalid login, 300 incorrect destination address,
 *   ...; 9 for a 98/99 answer without one), or a code for a message the
 *   library cannot encode (300: recipient not 1 to 20 digits with an
 *   optional "+", 2: udh or data not hexadecimal, 9: too long), else one of
 *   HESPEL_ERR_* (from 0xFFFF0000 up, all worth a retry).
 *
 * Message data (as for the SMPP engine)
 * - udh: hexadecimal text with its length octet, in parameter 032.
 * - Text (binary 0) with a GSM alphabet dcs goes in 033, in the CIMD2
 *   default alphabet ("_Oa" for "@" and the like); so does binary GSM data
 *   (septets packed behind the header), unpacked first. UCS-2 text goes as
 *   UCS-2 octets in 034; binary data of other codings in 034 as it is; a
 *   dcs other than 0 in 030.
 * - Addresses: digits or "+digits" in 023/021; a sender name in 027.
 * - msg_flags 0x02 asks for status reports (056:14), 0x40 for failures
 *   only (056:6). pid non-zero travels in 052.
 * - Received 033 text comes as UTF-8 (binary 0); 034 data, and 033 text
 *   behind a header (packed, as the header's fill bits place it), as
 *   hexadecimal (binary 1).
 *
 * Receipts
 * - A submit's answer names the message by 021 and 060;
 *   CIMDSubmitMessageEx gives that name back ("destination:timestamp"), so
 *   that the gateway can keep it (in its message-id store, over restarts)
 *   for the status reports. When the extra
 *   parameters of the submit hold "OurMsgId=<queue file name>", the library
 *   keeps the pair (the last HESPEL_RECEIPT_MEMORY, process-wide), so that a
 *   status report arriving on any connection is handed on with message_id
 *   the gateway's own id; one it cannot place comes with message_id
 *   "destination:timestamp" and "ResolveReceiptID=Yes" in the extra
 *   parameters. Receipts have msg_flags 0x04 with the state (0x0C
 *   delivered, 0x14 in process, 0x24 failed), sender the handset, text
 *   "id:<id> sub:001 dlvrd:... stat:DELIVRD err:000 text:", and extra
 *   parameters "ReceiptMsgIdOrig=destination:timestamp". The plain
 *   callback gets receipts too, without id or flags (text only).
 */
#ifndef HESPEL_HESPEL_API_H_
#define HESPEL_HESPEL_API_H_

#ifdef __cplusplus
extern "C" {
#endif

#define HESPEL_EXPORT __attribute__((visibility("default")))

#define HESPEL_ERR_LINK 0xFFFF0001u          /* socket error, link lost or closed by the peer */
#define HESPEL_ERR_TIMEOUT 0xFFFF0002u       /* no answer within the time limit */
#define HESPEL_ERR_NOT_LOGGED_IN 0xFFFF0003u /* no link on this socket */
#define HESPEL_ERR_CONNECT 0xFFFF0004u       /* host not resolved or connect failed */
#define HESPEL_ERR_ARGUMENT 0xFFFF0006u      /* bad argument */

/* Error code of the answer to a 20/23 the receive callback did not take. */
#define HESPEL_RECEIVE_RETRY_ERROR 10u
#define HESPEL_MAX_FAULTS 10
#define HESPEL_RESPONSE_WAIT_SECONDS 60u
#define HESPEL_RECEIPT_MEMORY 100000

/* The extended receive callback, arguments as for the UCP and SMPP
 * engines; return 1 when the message was taken over (stored), anything
 * else makes the library refuse it so the SMSC delivers it again. Texts are
 * never null and valid only during the call. */
typedef int (*CIMDReceiveMessageCallbackEx)(const char* connection, const char* sender,
                                            const char* recipient, unsigned int pid,
                                            unsigned int dcs, const char* udh, const char* text,
                                            unsigned int msg_flags, int binary,
                                            const char* message_id,
                                            const char* extra_parameters);
/* The plain receive callback, used when no extended one is registered. */
typedef int (*CIMDReceiveMessageCallback)(const char* connection, const char* sender,
                                          const char* recipient, unsigned int pid,
                                          unsigned int dcs, const char* udh, const char* text,
                                          int binary);
typedef void (*CIMDLogCallback)(const char* tag, const char* text);

HESPEL_EXPORT void CIMDSetDebugMode(int on);
HESPEL_EXPORT void CIMDSetLogCallback(CIMDLogCallback callback);
HESPEL_EXPORT void CIMDSetReceiveMessageCallback(CIMDReceiveMessageCallback callback);
HESPEL_EXPORT void CIMDSetReceiveMessageCallbackEx(CIMDReceiveMessageCallbackEx callback);

/* Connects the gateway's socket to host:port within 30 s and starts the
 * link's state. 0 or HESPEL_ERR_CONNECT / _ARGUMENT. */
HESPEL_EXPORT unsigned int CIMDConnect(const char* connection, int socket_fd, const char* host,
                                       unsigned int port);

/* Login (01: 010 user, 011 password, both as they are) and wait for the
 * answer: 0, the SMSC's error code (100 invalid login, ...) or HESPEL_ERR_*
 * (_ARGUMENT, nothing sent, for a text holding a TAB). */
HESPEL_EXPORT unsigned int CIMDBind(const char* connection, int socket_fd, const char* user,
                                    const char* password);

/* Submits one message (03) and waits for the answer. extra_parameters:
 * "name=value" items separated by ';', of which OurMsgId= is read. */
HESPEL_EXPORT unsigned int CIMDSubmitMessage(const char* connection, int socket_fd,
                                             const char* sender, const char* extra_parameters,
                                             const char* recipient, unsigned int pid,
                                             unsigned int dcs, const char* udh, const char* data,
                                             unsigned int msg_flags, int binary);

/* As CIMDSubmitMessage; on success message_id (message_id_size bytes, may
 * be null) gets the SMSC's name of the message, "destination:timestamp" as
 * the answer gave them, under which its status reports come back; empty
 * when the answer lacked one, and on failure. */
HESPEL_EXPORT unsigned int CIMDSubmitMessageEx(const char* connection, int socket_fd,
                                               const char* sender, const char* extra_parameters,
                                               const char* recipient, unsigned int pid,
                                               unsigned int dcs, const char* udh,
                                               const char* data, unsigned int msg_flags,
                                               int binary, char* message_id,
                                               unsigned int message_id_size);

/* Keep-alive (40): 0 when answered (an error answer counts: the SMSC is
 * there). user is not used. */
HESPEL_EXPORT unsigned int CIMDEnquireLink(const char* connection, int socket_fd,
                                           const char* user);

/* Non-zero while the link is usable. Does not wait. connection may be
 * null or empty (a receive-port connection). */
HESPEL_EXPORT int CIMDCheckLinkStatus(const char* connection, int socket_fd);

/* Reads and answers what arrives for up to wait_seconds (0: only what is
 * there), calling the receive callback. 0 while usable, else
 * HESPEL_ERR_LINK. */
HESPEL_EXPORT unsigned int CIMDYield(const char* connection, int socket_fd,
                                     unsigned int wait_seconds);

/* "Error 100: Invalid login", the library's own texts, or "Unknown CIMD
 * error %u". Never null; valid until the next call from the same thread. */
HESPEL_EXPORT const char* CIMDErrorText(unsigned int code);

typedef void (*CIMDSetDebugModeFn)(int);
typedef void (*CIMDSetLogCallbackFn)(CIMDLogCallback);
typedef void (*CIMDSetReceiveMessageCallbackFn)(CIMDReceiveMessageCallback);
typedef void (*CIMDSetReceiveMessageCallbackExFn)(CIMDReceiveMessageCallbackEx);
typedef unsigned int (*CIMDConnectFn)(const char*, int, const char*, unsigned int);
typedef unsigned int (*CIMDBindFn)(const char*, int, const char*, const char*);
typedef unsigned int (*CIMDSubmitMessageFn)(const char*, int, const char*, const char*,
                                            const char*, unsigned int, unsigned int, const char*,
                                            const char*, unsigned int, int);
typedef unsigned int (*CIMDSubmitMessageExFn)(const char*, int, const char*, const char*,
                                              const char*, unsigned int, unsigned int,
                                              const char*, const char*, unsigned int, int, char*,
                                              unsigned int);
typedef unsigned int (*CIMDEnquireLinkFn)(const char*, int, const char*);
typedef int (*CIMDCheckLinkStatusFn)(const char*, int);
typedef unsigned int (*CIMDYieldFn)(const char*, int, unsigned int);
typedef const char* (*CIMDErrorTextFn)(unsigned int);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* HESPEL_HESPEL_API_H_ */
