/* lurvin: the SMPP 3.3/3.4 engine (liblurvin.so), client side for the
 * gateway's SMSC links and server side for its SMPP server.
 *
 * The gateway never links it: it binds these C entry points at run time by
 * name (dlopen/dlsym), so the typedefs at the end are what the binder casts
 * to. The library reads and writes no files; it logs only through the log
 * callback below (or standard error in debug mode).
 *
 * Sockets and SSL
 * - Every socket is opened, owned and closed by the gateway. The library
 *   never closes one; when a link is lost (peer closed, I/O error, unbind,
 *   repeated faults) it reports so and the gateway closes the socket.
 * - The SSL session, when the gateway wrapped the socket with ferlo, is
 *   passed as an opaque FerloSession pointer (null for plain TCP). The
 *   library does not link ferlo: the gateway registers ferlo's sslSend,
 *   sslRecv and sslDataPending once with SMPPSetSslIo before any SSL link
 *   is used. Without them a call with a session fails with
 *   LURVIN_ERR_SSL_IO. On an SSL link the library sets a 1 s receive time
 *   limit on the socket (SO_RCVTIMEO): a read that finds only part of a
 *   TLS record comes back empty and is tried again later, so a record cut
 *   short by a dead peer never holds a thread.
 *
 * State and threads
 * - Link state is kept per socket: SMPPConnect, SMPPBind and
 *   SMPPServerWaitForLogin start it afresh (a socket number reused after a
 *   close never inherits old state); SMPPUnbind ends it. It holds the
 *   sequence numbers, the table of requests awaiting their response
 *   (matched by sequence number, in any order), the link status and the
 *   last activity.
 * - Every entry point may be called from any thread, also several at once
 *   for the same link (a sending thread, a receiver thread, receive-queue
 *   and submit helper threads). Sends of one link are serialised by a lock;
 *   only one thread reads a socket at a time, and whichever thread reads
 *   dispatches what arrives: responses complete their waiters, enquire_link
 *   and unbind are answered, malformed PDUs get generic_nack (and the link
 *   is dropped after repeated faults or a command_length that cannot be
 *   framed), received messages go to the receive callback.
 * - Every wait is bounded: reads poll with time limits; a synchronous
 *   request waits at most LURVIN_RESPONSE_WAIT_SECONDS for its response.
 *
 * Results
 * - unsigned results are 0 for success, else an SMPP command_status (from
 *   the peer, or one the library chose for a message it cannot encode, such
 *   as 0x01 for more than 254 octets on an SMPP 3.3 link or 0x0A for a
 *   sender that does not fit source_addr), else one of the library's own
 *   codes LURVIN_ERR_* (all from 0xFFFF0000 upward, all worth a retry).
 * - int results that report a state are non-zero for "yes".
 *
 * Message data (both directions)
 * - udh is the user data header as hexadecimal text, its length octet
 *   included ("050003A70201"); empty or null for none. A message with a
 *   header travels with esm_class bit 0x40 and the header in front of the
 *   data.
 * - binary non-zero: data is hexadecimal octets. With a data coding of the
 *   GSM default alphabet (dcs 0x00, or a GSM-alphabet coding group) the
 *   octets are septets packed as in an SMS TPDU behind the header, with its
 *   fill bits; on the wire SMPP carries one septet per octet, so the library
 *   unpacks on sending and packs on receiving.
 * - binary 0: data is UTF-8 text, converted for the data coding: GSM
 *   default alphabet (one septet per octet, extension table through 0x1B),
 *   UCS-2 (0x08 and the UCS-2 coding groups, big-endian), ISO 8859-1 (0x03),
 *   IA5/ASCII (0x01); any other coding carries the UTF-8 octets as they are.
 * - Received messages come to the callbacks in the same form: with a header
 *   or a coding that is not text (8-bit data, UCS-2) as binary hexadecimal;
 *   text codings without a header as UTF-8 text with binary 0.
 * - Up to 254 octets (header and data) go in short_message; longer data
 *   goes in the message_payload parameter on an SMPP 3.4 link and is refused
 *   with 0x01 on a 3.3 link.
 * - dcs is data_coding and pid protocol_id, as given.
 * - Addresses: "+digits" travels as TON 1 / NPI 1 without the "+", digits
 *   only as TON 0 / NPI 1, anything else (a sender name) as TON 5 / NPI 0.
 *
 * Message flags (msg_flags), the bits of the gateway's queue files:
 *   0x01 reply path requested      esm_class 0x80
 *   0x02 receipt requested         registered_delivery 0x01
 *   0x40 receipt on failure only   registered_delivery 0x02 (unless 0x02)
 *   0x04 this is a delivery receipt, with its state:
 *        0x0C delivered, 0x14 in transit (enroute, accepted, intermediate
 *        notification), 0x24 failed (expired, deleted, undeliverable,
 *        rejected, unknown).
 *
 * Extra parameters: "name=value" items separated by ';' (blanks after a
 * ';' are skipped). Items the library reads when sending:
 *   ServiceType=  service_type (at most 5 characters)
 *   Validity=     validity_period: "2d", "12h", "90m" (relative), or a
 *                 16-character SMPP time as it stands
 *   SMPPOption_XXXX=HEX  one optional parameter (SMPP 3.4 links only): XXXX
 *                 its tag in hexadecimal (1 to 4 digits, "0x" allowed), HEX
 *                 its value octets in hexadecimal
 * Other items (LocalUser=, SMSCRouteInfo=, ...) are ignored. Items the
 * library writes for received messages, joined by "; ":
 *   ServiceType=       the service_type when not empty
 *   ResolveReceiptID=Yes  on a receipt that carries the SMSC's message id
 *   ReceiptMsgIdOrig=  the id as the receipt text gave it ("id:" value)
 *   SMPPOption_XXXX=HEX  each optional parameter not otherwise used (XXXX
 *                      as four upper-case hexadecimal digits)
 */
#ifndef LURVIN_LURVIN_API_H_
#define LURVIN_LURVIN_API_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LURVIN_EXPORT __attribute__((visibility("default")))

/* ferlo's SSL session (libs/ferlo/ferlo_api.h); opaque here. */
typedef struct FerloSession FerloSession;

/* Bind kinds (the command ids of the bind PDUs) and interface versions. */
#define LURVIN_BIND_RECEIVER 1u
#define LURVIN_BIND_TRANSMITTER 2u
#define LURVIN_BIND_TRANSCEIVER 9u
#define LURVIN_VERSION_33 0x33u
#define LURVIN_VERSION_34 0x34u

/* The library's own result codes; SMPPErrorText has a text for each. */
#define LURVIN_ERR_LINK 0xFFFF0001u       /* socket error, link lost or closed by the peer */
#define LURVIN_ERR_TIMEOUT 0xFFFF0002u    /* no response within the time limit */
#define LURVIN_ERR_NOT_BOUND 0xFFFF0003u  /* no bound link on this socket */
#define LURVIN_ERR_CONNECT 0xFFFF0004u    /* host not resolved or connect failed */
#define LURVIN_ERR_ABANDONED 0xFFFF0005u  /* pending submit abandoned by the gateway */
#define LURVIN_ERR_ARGUMENT 0xFFFF0006u   /* bad argument (null text, bad hex, bad kind) */
#define LURVIN_ERR_SSL_IO 0xFFFF0007u     /* SSL session given, SMPPSetSslIo not called */
#define LURVIN_ERR_BAD_RESPONSE 0xFFFF0008u /* accepting submit response whose message id is unreadable */

/* Status the library answers a deliver_sm (client side) with when the
 * receive callback could not take the message over, or its queue of
 * received messages is full: ESME_RX_T_APPN, a temporary error, so the SMSC
 * delivers the message again later. */
#define LURVIN_RECEIVE_RETRY_STATUS 0x64u

/* Longest wait of a synchronous request (bind, submit, enquire link, a
 * deliver_sm of the server side) for its response, in seconds; unbind
 * waits at most 5 s. */
#define LURVIN_RESPONSE_WAIT_SECONDS 60u

/* Largest SMSC message id (SMPP message_id), without its NUL. */
#define LURVIN_MAX_MESSAGE_ID 64

/* ---- callbacks ---- */

/* Client side: one received message or delivery receipt. connection is the
 * name the link was bound with; every text is NUL-terminated and valid only
 * during the call (never null; empty when absent). message_id is the SMSC's
 * id of the message a receipt refers to (receipted_message_id, else the
 * "id:" of the receipt text). Return 1 when the message was taken over; any
 * other value makes the library answer the deliver_sm with
 * LURVIN_RECEIVE_RETRY_STATUS instead of acknowledging it, so it is never
 * acknowledged and lost. Called on a thread inside SMPPYield or
 * SMPPReceiveFromAsyncQ, never with a library lock that another entry
 * point of the same link needs for sending. */
typedef int (*SMPPReceiveMessageCallback)(const char* connection, const char* sender,
                                          const char* recipient, unsigned int pid,
                                          unsigned int dcs, const char* udh, const char* text,
                                          unsigned int msg_flags, int binary,
                                          const char* message_id,
                                          const char* extra_parameters);

/* Server side: one submit_sm (or data_sm) from a bound client. submitter is
 * the client's address as dotted text; account the system_id it bound with.
 * receipt_message_id is the receipted_message_id of a submitted receipt
 * (empty otherwise). The callback may write the message id for the
 * response into message_id (capacity message_id_size, at least 65); left
 * empty, the response carries an empty id. extra_parameters holds
 * "ServiceType=", "Validity=" (a submit_sm's validity_period, an SMPP time
 * as sent) and "SMPPOption_<tag>=" items, "; " between them. Returns 0
 * (accepted) or the SMPP status for the submit_sm_resp. Runs on the thread
 * inside SMPPServerYield or SMPPServerSubmitMessage. */
typedef unsigned int (*SMPPServerReceiveMessageCallback)(
    const char* submitter, const char* account, const char* sender, const char* recipient,
    unsigned int pid, unsigned int dcs, const char* udh, const char* data, unsigned int msg_flags,
    int binary, const char* receipt_message_id, char* message_id, size_t message_id_size,
    const char* extra_parameters);

/* Server side: close_request 0 reports activity of the client on the
 * socket (a PDU arrived); non-zero asks the gateway to close the session
 * (the client unbound, closed, or sent what cannot be framed). */
typedef void (*SMPPServerActivityCallback)(int socket_fd, int close_request);

/* Debug and notable events: tag "lurvin" or the entry point's name, one
 * line of text without CR/LF. */
typedef void (*SMPPLogCallback)(const char* tag, const char* text);

/* Wake-ups for the gateway's per-connection threads:
 * LURVIN_NOTIFY_RECEIVED: received messages wait in the connection's queue
 * (the gateway signals "SmppReceiveAsync" and calls SMPPReceiveFromAsyncQ);
 * LURVIN_NOTIFY_SUBMIT_DONE: pending submits of the connection were
 * completed (the gateway signals "SmppSubmitAsync"). Called on whichever
 * thread made the change (possibly the one reading the link), never with a
 * lock that sending needs; must not block and must not call into the
 * library. */
#define LURVIN_NOTIFY_RECEIVED 1
#define LURVIN_NOTIFY_SUBMIT_DONE 2
typedef void (*SMPPNotifyCallback)(const char* connection, int what);

/* Client side: the SMSC accepted a submit after its time had run out (the
 * gateway was told LURVIN_ERR_TIMEOUT and will send the message again):
 * queue_file_name as given to the submit, message_id the SMSC's id (never
 * empty). The message is with the SMSC; sending it again would make a
 * copy. A timed-out submit is remembered for LURVIN_LATE_ANSWER_SECONDS
 * (at most LURVIN_MAX_LATE_ANSWERS a link, the oldest forgotten first) and
 * only while its link lasts; a late refusal is only logged. Called on the
 * thread that read the answer, never with a library lock held; must not
 * block and must not call into the library. */
typedef void (*SMPPLateSubmitCallback)(const char* connection, const char* queue_file_name,
                                       const char* message_id);
#define LURVIN_LATE_ANSWER_SECONDS 600u
#define LURVIN_MAX_LATE_ANSWERS 4096u

/* ferlo's I/O, registered with SMPPSetSslIo: the signatures of sslSend,
 * sslRecv and sslDataPending. */
typedef int (*LurvinSslSendFn)(FerloSession* session, const void* data, size_t length);
typedef int (*LurvinSslRecvFn)(FerloSession* session, void* buffer, size_t size);
typedef int (*LurvinSslPendingFn)(FerloSession* session);

/* ---- the pending entry of an asynchronous submit ----
 *
 * The gateway owns the record (normally a member of its own queue entry),
 * fills the three inputs, and passes it to SMPPSubmitMessageAsync. When that
 * returns 0 the library keeps a pointer to it until it completes it: it
 * writes command_status, has_message_id and message_id, then sets done to 1
 * with a release store, and after that never touches the record again, so
 * the gateway may free it as soon as it reads done == 1 (with an acquire
 * load: __atomic_load_n(&p->done, __ATOMIC_ACQUIRE) or std::atomic_ref).
 * Every kept record is completed: by its response (also when the gateway
 * has set abandoned meanwhile), by a generic_nack, with LURVIN_ERR_BAD_RESPONSE
 * when a response with status 0 carries a message id that cannot be read (the
 * SMSC may or may not have taken it: it is retried, never counted as sent;
 * a PDU of another kind with the submit's sequence number settles nothing
 * and is only logged), with LURVIN_ERR_LINK when
 * the link is lost or unbound, with LURVIN_ERR_TIMEOUT after
 * command_timeout seconds without a response (an acceptance that comes
 * later is told through SMPPSetLateSubmitCallback), and with LURVIN_ERR_ABANDONED
 * at the next call on the link after the gateway set abandoned (store it
 * with __atomic_store_n(..., __ATOMIC_RELEASE)). Time-outs and abandoned
 * records are looked at whenever any entry point runs for the link
 * (SMPPYield, SMPPCheckLinkStatus, SMPPReceiveFromAsyncQ, submits), so a
 * gateway that keeps yielding never waits for ever. When the call returns
 * non-zero the record was not kept and the gateway completes it itself. */
typedef struct SMPPAsyncSubmit {
  /* inputs */
  unsigned int command_timeout; /* seconds to wait for the response; 0 = 120 */
  int abandoned;                /* set by the gateway after it gave the link up */
  void* user;                   /* the gateway's own pointer; never used here */
  /* outputs */
  unsigned int command_status;  /* 0 accepted, else as for SMPPSubmitMessage */
  int has_message_id;           /* the response carried a non-empty message_id */
  char message_id[LURVIN_MAX_MESSAGE_ID + 1];
  int done;                     /* 1 when the outputs are final */
} SMPPAsyncSubmit;

/* ---- client side ---- */

/* 1 turns the debug lines on (to the log callback, else standard error),
 * 0 off. Notable events (link lost, faults of the peer) go to the log
 * callback always. */
LURVIN_EXPORT void SMPPSetDebugMode(int on);

/* Optional: where log lines go (null: standard error, debug mode only). */
LURVIN_EXPORT void SMPPSetLogCallback(SMPPLogCallback callback);

/* Optional: ferlo's sslSend, sslRecv and sslDataPending. */
LURVIN_EXPORT void SMPPSetSslIo(LurvinSslSendFn send_fn, LurvinSslRecvFn recv_fn,
                                LurvinSslPendingFn pending_fn);

/* Optional: the wake-up callback above (null: none; the gateway then
 * polls, as it does every 5 s anyway). */
LURVIN_EXPORT void SMPPSetNotifyCallback(SMPPNotifyCallback callback);

/* Optional: the late-answer callback above (null: late answers are only
 * logged). */
LURVIN_EXPORT void SMPPSetLateSubmitCallback(SMPPLateSubmitCallback callback);

/* Connects the gateway's socket (created, possibly bound to a local
 * address) to host:port; host is a dotted address or a name. Waits at most
 * 30 s. Leaves the socket blocking. Any state of an earlier link on this
 * socket number is ended. 0 or LURVIN_ERR_CONNECT / LURVIN_ERR_ARGUMENT. */
LURVIN_EXPORT unsigned int SMPPConnect(int socket_fd, const char* connection, const char* host,
                                       unsigned int port);

/* Binds the connected socket: bind_kind LURVIN_BIND_*, version 0x33 or
 * 0x34 (interface_version, and whether optional parameters are used on
 * this link). system_id at most 15 characters, password 8, system_type 12
 * (longer texts fail with 0x0F, 0x0E, 0x53 without sending). Waits for the
 * response. 0 when bound; else the response's status (0x0D, 0x0E, ...) or
 * LURVIN_ERR_*. The connection name identifies the link's received-message
 * queue and is handed to the receive callback. */
LURVIN_EXPORT unsigned int SMPPBind(int socket_fd, FerloSession* ssl, const char* connection,
                                    unsigned int version, unsigned int bind_kind,
                                    const char* system_id, const char* password,
                                    const char* system_type);

/* The address range the later binds of connection carry (null or empty:
 * none). "+" followed by the range gives TON 1 (international) and NPI 1
 * (ISDN); a range of digits only TON 0 and NPI 1; any other text (a
 * pattern, say) TON 0 and NPI 0. Kept until changed; a range longer than
 * 40 characters makes those binds fail without sending. */
LURVIN_EXPORT void SMPPSetAddressRange(const char* connection, const char* address_range);

/* How long the later binds, submits (SMPPSubmitMessage) and enquire links of
 * connection wait for their responses, in seconds (0: the default,
 * LURVIN_RESPONSE_WAIT_SECONDS). Kept until changed. Windowed submits take
 * theirs from SMPPAsyncSubmit. */
LURVIN_EXPORT void SMPPSetCommandTimeout(const char* connection, unsigned int seconds);

/* Submits one message (submit_sm) and waits for its response. The link
 * keeps the version it was bound with; the version arguments of this and
 * the later calls are not looked at. sender and recipient as described
 * above; queue_file_name (may be null) names the
 * message in debug lines only. On 0 the SMSC's message id is in message_id
 * (capacity message_id_size; cut to fit, always NUL-terminated; empty when
 * the SMSC gave none). Otherwise the status of the response, a status for a
 * message that cannot be encoded, or LURVIN_ERR_* (after LURVIN_ERR_TIMEOUT a
 * late acceptance is told through SMPPSetLateSubmitCallback). */
LURVIN_EXPORT unsigned int SMPPSubmitMessage(int socket_fd, FerloSession* ssl,
                                             const char* connection, unsigned int version,
                                             const char* sender, const char* recipient,
                                             unsigned int pid, unsigned int dcs, const char* udh,
                                             const char* data, unsigned int msg_flags, int binary,
                                             char* message_id, size_t message_id_size,
                                             const char* queue_file_name,
                                             const char* extra_parameters);

/* The same without waiting: sends the submit_sm and returns 0; the outcome
 * is written into *pending later (see SMPPAsyncSubmit). message_id and
 * message_id_size are not used (may be null and 0). Non-zero: nothing was
 * sent and pending was not kept. The library does not limit the number of
 * pending submits: the gateway's window does. */
LURVIN_EXPORT unsigned int SMPPSubmitMessageAsync(
    int socket_fd, FerloSession* ssl, const char* connection, unsigned int version,
    const char* sender, const char* recipient, unsigned int pid, unsigned int dcs,
    const char* udh, const char* data, unsigned int msg_flags, int binary, char* message_id,
    size_t message_id_size, const char* queue_file_name, const char* extra_parameters,
    SMPPAsyncSubmit* pending);

/* Sends unbind and waits at most 5 s for unbind_resp; then ends the link's
 * state (pending submits complete with LURVIN_ERR_LINK, received messages
 * not yet acknowledged are dropped for the SMSC to deliver again). 0 when
 * unbind_resp came. */
LURVIN_EXPORT unsigned int SMPPUnbind(int socket_fd, FerloSession* ssl, const char* connection,
                                      unsigned int version);

/* Text of a result code for logs and LastErrorInfo: "ESME_RTHROTTLED:
 * Throttling error (...)", the library's own texts, or "Unknown SMPP error
 * 0x%08X". Never null, no CR/LF; stays valid until the next call from the
 * same thread. */
LURVIN_EXPORT const char* SMPPErrorText(unsigned int code);

/* Sends enquire_link and waits for the response: 0 when answered. */
LURVIN_EXPORT unsigned int SMPPEnquireLink(int socket_fd, FerloSession* ssl,
                                           const char* connection, unsigned int version);

/* Registers the receive callback (null: received messages are answered
 * with LURVIN_RECEIVE_RETRY_STATUS). */
LURVIN_EXPORT void SMPPSetReceiveMessageCallback(SMPPReceiveMessageCallback callback);

/* Reads and handles what arrives on the link for up to wait_seconds (0:
 * only what is already there), calling the receive callback for messages
 * read here unless a thread drains the connection's queue
 * (SMPPReceiveFromAsyncQ was called for it within the last 15 s), in which
 * case they are queued for it. Also completes pending submits that timed
 * out or were abandoned. Sets *link_lost (may be null) to 1 when the link
 * is gone, and never clears it. 0 while the link is usable, else
 * LURVIN_ERR_LINK / LURVIN_ERR_NOT_BOUND. */
LURVIN_EXPORT unsigned int SMPPYield(int socket_fd, FerloSession* ssl, const char* connection,
                                     unsigned int version, unsigned int wait_seconds,
                                     int* link_lost);

/* SMPPYield, except that the wait also ends as soon as wake_fd (a
 * descriptor the caller owns, an eventfd say; -1: none) is readable. The
 * engine never reads or closes it. Lets a sending thread that has nothing
 * to send wait on its link and still start at once when new work comes. */
LURVIN_EXPORT unsigned int SMPPYieldWake(int socket_fd, FerloSession* ssl,
                                         const char* connection, unsigned int version,
                                         unsigned int wait_seconds, int wake_fd,
                                         int* link_lost);

/* Non-zero while the link on the socket is bound and not lost. Does not
 * wait. connection may be null. */
LURVIN_EXPORT int SMPPCheckLinkStatus(int socket_fd, FerloSession* ssl, const char* connection);

/* Hands the messages queued for the connection (received while no thread
 * was yielding on its link, or for this queue) to the receive callback and
 * answers each deliver_sm on its link as the callback's result says. A
 * message whose link is gone meanwhile is dropped unanswered (the SMSC
 * delivers it again). Returns the number handed over. */
LURVIN_EXPORT int SMPPReceiveFromAsyncQ(const char* connection);

/* ---- server side ---- */

/* Waits up to wait_seconds for the client's bind on an accepted socket,
 * answering enquire_link meanwhile and any other request with
 * ESME_RINVBNDSTS (generic_nack for what cannot be decoded). Non-zero when
 * a bind arrived: account (system_id) and password copied into the buffers
 * (cut to fit), *sequence, *bind_kind (LURVIN_BIND_*) and *version (0x33
 * for interface versions up to 0x33, else 0x34) filled. 0 on time-out,
 * close or unbind. */
LURVIN_EXPORT int SMPPServerWaitForLogin(int socket_fd, FerloSession* ssl,
                                         unsigned int wait_seconds, char* account,
                                         size_t account_size, char* password,
                                         size_t password_size, unsigned int* sequence,
                                         unsigned int* bind_kind, unsigned int* version);

/* Answers the bind positively (system_id "SMSC"; on 3.4 with
 * sc_interface_version 0x34); the session is bound with that kind and
 * version from now on. 0 when sent. */
LURVIN_EXPORT unsigned int SMPPServerAcceptLogin(int socket_fd, FerloSession* ssl,
                                                 unsigned int sequence, unsigned int bind_kind,
                                                 unsigned int version);

/* Answers the bind with ESME_RBINDFAIL (0x0D). 0 when sent. */
LURVIN_EXPORT unsigned int SMPPServerRejectLogin(int socket_fd, FerloSession* ssl,
                                                 unsigned int sequence,
                                                 unsigned int bind_kind);

/* Answers the bind negatively with the given command status (not 0), so a
 * refusal that is no fault of the client's credentials can say so
 * (ESME_RSYSERR, 0x08: try again later). 0 when sent; LURVIN_ERR_ARGUMENT
 * for a status of 0. */
LURVIN_EXPORT unsigned int SMPPServerRejectLoginStatus(int socket_fd, FerloSession* ssl,
                                                       unsigned int sequence,
                                                       unsigned int bind_kind,
                                                       unsigned int status);

/* Handles the client's PDUs for up to wait_seconds: submit_sm and data_sm
 * go to the server receive callback (with account as the account name) and
 * are answered with its status and message id; a submit on a receiver bind
 * gets ESME_RINVBNDSTS; enquire_link and unbind are answered; responses to
 * SMPPServerSubmitMessage are matched. Sets *closed (may be null) to 1 when
 * the session is over (unbind, close, error, repeated faults). 0 while the
 * session is usable, else LURVIN_ERR_LINK / LURVIN_ERR_NOT_BOUND. */
LURVIN_EXPORT unsigned int SMPPServerYield(int socket_fd, FerloSession* ssl,
                                           unsigned int wait_seconds, const char* account,
                                           int* closed);

LURVIN_EXPORT void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallback callback);
LURVIN_EXPORT void SMPPServerSetActivityCallback(SMPPServerActivityCallback callback);

/* Sends enquire_link to the client and waits for the response: 0 when
 * answered. */
LURVIN_EXPORT unsigned int SMPPServerEnquireLink(int socket_fd, FerloSession* ssl);

/* Delivers one message or receipt to a receiver or transceiver client as
 * deliver_sm and waits for deliver_sm_resp (handling the client's other
 * PDUs meanwhile). With msg_flags bit 0x04 it is a receipt: esm_class 0x04
 * and, on 3.4, receipted_message_id (receipt_message_id) and message_state
 * from the state bits. reserved is 0. Returns the client's status, 0x04
 * (ESME_RINVBNDSTS) for a transmitter session, a status for a message that
 * cannot be encoded, or LURVIN_ERR_* (LURVIN_ERR_TIMEOUT when no response
 * came within LURVIN_RESPONSE_WAIT_SECONDS). */
LURVIN_EXPORT unsigned int SMPPServerSubmitMessage(
    int socket_fd, FerloSession* ssl, const char* account, const char* sender,
    const char* recipient, unsigned int pid, unsigned int dcs, const char* udh, const char* data,
    unsigned int msg_flags, int binary, const char* receipt_message_id, unsigned int reserved,
    const char* extra_parameters);

/* ---- pointer types for the binder ---- */
typedef void (*SMPPSetDebugModeFn)(int);
typedef void (*SMPPSetLogCallbackFn)(SMPPLogCallback);
typedef void (*SMPPSetSslIoFn)(LurvinSslSendFn, LurvinSslRecvFn, LurvinSslPendingFn);
typedef void (*SMPPSetNotifyCallbackFn)(SMPPNotifyCallback);
typedef void (*SMPPSetLateSubmitCallbackFn)(SMPPLateSubmitCallback);
typedef unsigned int (*SMPPConnectFn)(int, const char*, const char*, unsigned int);
typedef unsigned int (*SMPPBindFn)(int, FerloSession*, const char*, unsigned int, unsigned int,
                                   const char*, const char*, const char*);
typedef unsigned int (*SMPPSubmitMessageFn)(int, FerloSession*, const char*, unsigned int,
                                            const char*, const char*, unsigned int, unsigned int,
                                            const char*, const char*, unsigned int, int, char*,
                                            size_t, const char*, const char*);
typedef unsigned int (*SMPPSubmitMessageAsyncFn)(int, FerloSession*, const char*, unsigned int,
                                                 const char*, const char*, unsigned int,
                                                 unsigned int, const char*, const char*,
                                                 unsigned int, int, char*, size_t, const char*,
                                                 const char*, SMPPAsyncSubmit*);
typedef unsigned int (*SMPPUnbindFn)(int, FerloSession*, const char*, unsigned int);
typedef const char* (*SMPPErrorTextFn)(unsigned int);
typedef unsigned int (*SMPPEnquireLinkFn)(int, FerloSession*, const char*, unsigned int);
typedef void (*SMPPSetReceiveMessageCallbackFn)(SMPPReceiveMessageCallback);
typedef unsigned int (*SMPPYieldFn)(int, FerloSession*, const char*, unsigned int, unsigned int,
                                    int*);
typedef void (*SMPPSetAddressRangeFn)(const char*, const char*);
typedef void (*SMPPSetCommandTimeoutFn)(const char*, unsigned int);
typedef unsigned int (*SMPPYieldWakeFn)(int, FerloSession*, const char*, unsigned int,
                                        unsigned int, int, int*);
typedef int (*SMPPCheckLinkStatusFn)(int, FerloSession*, const char*);
typedef int (*SMPPReceiveFromAsyncQFn)(const char*);
typedef int (*SMPPServerWaitForLoginFn)(int, FerloSession*, unsigned int, char*, size_t, char*,
                                        size_t, unsigned int*, unsigned int*, unsigned int*);
typedef unsigned int (*SMPPServerAcceptLoginFn)(int, FerloSession*, unsigned int, unsigned int,
                                                unsigned int);
typedef unsigned int (*SMPPServerRejectLoginFn)(int, FerloSession*, unsigned int, unsigned int);
typedef unsigned int (*SMPPServerRejectLoginStatusFn)(int, FerloSession*, unsigned int,
                                                      unsigned int, unsigned int);
typedef unsigned int (*SMPPServerYieldFn)(int, FerloSession*, unsigned int, const char*, int*);
typedef void (*SMPPServerSetReceiveMessageCallbackFn)(SMPPServerReceiveMessageCallback);
typedef void (*SMPPServerSetActivityCallbackFn)(SMPPServerActivityCallback);
typedef unsigned int (*SMPPServerEnquireLinkFn)(int, FerloSession*);
typedef unsigned int (*SMPPServerSubmitMessageFn)(int, FerloSession*, const char*, const char*,
                                                  const char*, unsigned int, unsigned int,
                                                  const char*, const char*, unsigned int, int,
                                                  const char*, unsigned int, const char*);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* LURVIN_LURVIN_API_H_ */
