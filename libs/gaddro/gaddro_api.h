/* gaddro: the UCP/EMI engine (libgaddro.so) for the gateway's "UCP - "
 * links and for the SMSC's own connections to the link's receive port.
 *
 * The gateway never links it: it binds these C entry points at run time by
 * name (dlopen/dlsym); the typedefs at the end are what the binder casts
 * to. The library reads and writes no files; it logs only through the log
 * callback (or standard error in debug mode).
 *
 * Sockets
 * - Every socket is opened, bound, owned and closed by the gateway. The
 *   library never closes one; when a link is lost (peer closed, I/O error,
 *   a frame that cannot be framed, repeated faults) it says so through
 *   UCPCheckLinkStatus and the gateway closes the socket.
 * - Link state is kept per socket: UCPConnect and UCPBind start it afresh.
 *   A socket the library has not seen (one the gateway accepted on its
 *   receive port) gets its state on first use by UCPYield or
 *   UCPCheckLinkStatus; a socket number reused for a new peer starts anew.
 *
 * Threads
 * - Any entry point may be called from any thread. The calls for one socket
 *   take turns (one lock per link, held for the whole call, also while the
 *   receive callback runs); different sockets never wait for each other.
 *
 * Protocol
 * - Requests go one at a time and wait for their answer, matched by the
 *   two-digit transaction number (00..99, wrapping) and the operation type.
 *   An answer with any other number is logged and dropped.
 * - While it waits, or in UCPYield, the library answers the SMSC's own
 *   operations: 31 (alert) with ACK; 52 (deliver) and 53 (notification)
 *   after the receive callback has taken them over (ACK) or not (NACK 04,
 *   so the SMSC delivers again); anything else with NACK 03; a frame with
 *   a bad checksum with NACK 01, one that does not parse with NACK 02.
 *   After GADDRO_MAX_FAULTS such faults, or bytes without ETX beyond the
 *   largest frame, the link is lost.
 *
 * Results
 * - unsigned results are 0 for success, else the EC of the SMSC's NACK
 *   (1..99), or an EC for a message the library cannot encode (6: the
 *   recipient is not 1 to 16 digits, 2: udh or binary data not hexadecimal,
 *   24: too long to frame), else one of GADDRO_ERR_* (from 0xFFFF0000 up,
 *   all worth a retry).
 *
 * Message data (as for the SMPP engine)
 * - udh is the user data header as hexadecimal text with its length octet;
 *   empty or null for none. It travels in XSer item 01 of an MT 4 submit.
 * - binary non-zero: data is hexadecimal octets (with a GSM alphabet dcs,
 *   septets packed behind the header with its fill bits), sent as MT 4.
 * - binary 0: data is UTF-8 text. With a GSM alphabet dcs and no header it
 *   goes as MT 3 (IRA text) when IRA holds every character, else (Greek
 *   capitals, the euro sign) as MT 4 with the septets packed; with a
 *   header as MT 4 with the septets packed;
 *   with a UCS-2 dcs as MT 4 UCS-2 octets; any other dcs as MT 4 with the
 *   UTF-8 octets. Every MT 4 carries the dcs in XSer item 02.
 * - Addresses: "+digits" travels without the "+" and OTOA 1139, digits as
 *   they are, anything else (a sender name) in the packed alphanumeric
 *   form with OTOA 5039.
 * - msg_flags 0x02 (receipt) sets NRq 1 and NT 3; 0x40 (receipt on failure
 *   only) NRq 1 and NT 2. pid non-zero travels in RPID.
 * - Received messages come as MT 3 text (binary 0), MT 4 data (binary 1,
 *   hexadecimal; GSM-coded data without a header as text, binary 0).
 *
 * Receipts
 * - A submit's ACK names the message "AdC:SCTS"; UCPSubmitMessageEx gives
 *   that name back, so that the gateway can keep it (in its message-id
 *   store, over restarts) for the receipts. When the extra parameters
 *   of the submit hold "OurMsgId=<queue file name>", the library keeps that
 *   pair (the last GADDRO_RECEIPT_MEMORY of them, process-wide), so that a
 *   53 arriving on any connection is handed on with message_id the
 *   gateway's own id. A 53 the library cannot place comes with message_id
 *   "AdC:SCTS" and extra parameters holding "ResolveReceiptID=Yes".
 *   Receipt callbacks have msg_flags 0x04 with the state (0x0C delivered,
 *   0x14 buffered, 0x24 not delivered), sender the handset, recipient the
 *   original sender, text "id:<id> sub:001 dlvrd:... stat:DELIVRD err:000
 *   text:", and extra parameters "ReceiptMsgIdOrig=AdC:SCTS".
 */
#ifndef GADDRO_GADDRO_API_H_
#define GADDRO_GADDRO_API_H_

#ifdef __cplusplus
extern "C" {
#endif

#define GADDRO_EXPORT __attribute__((visibility("default")))

/* The library's own result codes; UCPErrorText has a text for each. */
#define GADDRO_ERR_LINK 0xFFFF0001u       /* socket error, link lost or closed by the peer */
#define GADDRO_ERR_TIMEOUT 0xFFFF0002u    /* no answer within the time limit */
#define GADDRO_ERR_NOT_LOGGED_IN 0xFFFF0003u /* no open session on this socket */
#define GADDRO_ERR_CONNECT 0xFFFF0004u    /* host not resolved or connect failed */
#define GADDRO_ERR_ARGUMENT 0xFFFF0006u   /* bad argument (null text, bad socket) */

/* NACK error code for a 52/53 the receive callback did not take over. */
#define GADDRO_RECEIVE_RETRY_EC 4u
/* Faults (bad frames) after which a link is dropped. */
#define GADDRO_MAX_FAULTS 10
/* Longest wait of a request for its answer, in seconds. */
#define GADDRO_RESPONSE_WAIT_SECONDS 60u
/* Submits whose receipt the library can still place. */
#define GADDRO_RECEIPT_MEMORY 100000

/* One received message or receipt. connection is the name the link was
 * started with (empty on a receive-port connection); every text is
 * NUL-terminated, never null, valid only during the call. Return 1 when the
 * message was taken over (stored); anything else makes the library NACK it
 * so the SMSC delivers it again. */
typedef int (*UCPReceiveMessageCallback)(const char* connection, const char* sender,
                                         const char* recipient, unsigned int pid,
                                         unsigned int dcs, const char* udh, const char* text,
                                         unsigned int msg_flags, int binary,
                                         const char* message_id,
                                         const char* extra_parameters);

/* Log lines (tag, text without CR/LF). Optional: without it, debug mode
 * writes to standard error. */
typedef void (*UCPLogCallback)(const char* tag, const char* text);

/* 1: debug lines (every frame sent and received) are written. */
GADDRO_EXPORT void UCPSetDebugMode(int on);
GADDRO_EXPORT void UCPSetLogCallback(UCPLogCallback callback);

/* Registers the receive callback (null: received messages are NACKed). */
GADDRO_EXPORT void UCPSetReceiveMessageCallback(UCPReceiveMessageCallback callback);

/* Connects the gateway's socket (bound or not) to host:port within 30 s
 * and starts the link's state. 0 or GADDRO_ERR_CONNECT / _ARGUMENT. */
GADDRO_EXPORT unsigned int UCPConnect(int socket_fd, const char* connection, const char* host,
                                      unsigned int port);

/* Opens the session (operation 60) and waits for the answer: 0, the NACK's
 * EC (07: authentication failure, ...) or GADDRO_ERR_* (_ARGUMENT, nothing
 * sent, for a user name holding "/", which UCP cannot carry). */
GADDRO_EXPORT unsigned int UCPBind(int socket_fd, const char* connection, const char* user,
                                   const char* password);

/* Submits one message (operation 51) and waits for the answer. reserved is
 * not used (the gateway passes empty text). extra_parameters: "name=value"
 * items separated by ';' of which OurMsgId= is read (see Receipts). */
GADDRO_EXPORT unsigned int UCPSubmitMessage(int socket_fd, const char* connection,
                                            const char* sender, const char* reserved,
                                            const char* recipient, unsigned int pid,
                                            unsigned int dcs, const char* udh, const char* data,
                                            unsigned int msg_flags, int binary,
                                            const char* extra_parameters);

/* As UCPSubmitMessage; on success message_id (message_id_size bytes, may
 * be null) gets the SMSC's name of the message, "AdC:SCTS" as the ACK gave
 * it, under which its notifications come back; empty when the ACK gave
 * none, and on failure. */
GADDRO_EXPORT unsigned int UCPSubmitMessageEx(int socket_fd, const char* connection,
                                              const char* sender, const char* reserved,
                                              const char* recipient, unsigned int pid,
                                              unsigned int dcs, const char* udh,
                                              const char* data, unsigned int msg_flags,
                                              int binary, const char* extra_parameters,
                                              char* message_id, unsigned int message_id_size);

/* Keep-alive: an alert (operation 31, AdC the user name) answered with ACK
 * or NACK alike means the link lives: 0. GADDRO_ERR_* otherwise. */
GADDRO_EXPORT unsigned int UCPEnquireLink(int socket_fd, const char* connection,
                                          const char* user);

/* Non-zero while the link on the socket is usable. Does not wait.
 * connection may be null (a receive-port connection). */
GADDRO_EXPORT int UCPCheckLinkStatus(int socket_fd, const char* connection);

/* Reads and answers what arrives for up to wait_seconds (0: only what is
 * there), calling the receive callback. 0 while the link is usable, else
 * GADDRO_ERR_LINK. */
GADDRO_EXPORT unsigned int UCPYield(int socket_fd, const char* connection,
                                    unsigned int wait_seconds);

/* Text of a result code: "EC 07: Authentication failure", the library's
 * own texts, or "Unknown UCP error %u". Never null; valid until the next
 * call from the same thread. */
GADDRO_EXPORT const char* UCPErrorText(unsigned int code);

typedef void (*UCPSetDebugModeFn)(int);
typedef void (*UCPSetLogCallbackFn)(UCPLogCallback);
typedef void (*UCPSetReceiveMessageCallbackFn)(UCPReceiveMessageCallback);
typedef unsigned int (*UCPConnectFn)(int, const char*, const char*, unsigned int);
typedef unsigned int (*UCPBindFn)(int, const char*, const char*, const char*);
typedef unsigned int (*UCPSubmitMessageFn)(int, const char*, const char*, const char*,
                                           const char*, unsigned int, unsigned int, const char*,
                                           const char*, unsigned int, int, const char*);
typedef unsigned int (*UCPSubmitMessageExFn)(int, const char*, const char*, const char*,
                                             const char*, unsigned int, unsigned int,
                                             const char*, const char*, unsigned int, int,
                                             const char*, char*, unsigned int);
typedef unsigned int (*UCPEnquireLinkFn)(int, const char*, const char*);
typedef int (*UCPCheckLinkStatusFn)(int, const char*);
typedef unsigned int (*UCPYieldFn)(int, const char*, unsigned int);
typedef const char* (*UCPErrorTextFn)(unsigned int);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* GADDRO_GADDRO_API_H_ */
