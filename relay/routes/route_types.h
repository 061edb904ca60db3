// What a route worker keeps: the route's settings (VASP.INI), the message it
// is working on, and its state across messages and scans. Every protocol
// branch works on these (route_branches.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/http/keep_alive_pool.h"
#include "common/modem/wap_dial_up.h"
#include "common/queue/skip_queue.h"

namespace relay {

// The protocol a route speaks, from [VASP] Protocol and its switches.
enum class RouteProtocol : size_t {
  None,
  MM7,
  MM4,
  MM1,
  EAIF,
  EricssonMM7,
  LogicaCMG,
  PHPMultipartPost,
  AnnyWay,
  kCount
};
// "MM7", "MM4", ... ("" for None).
const char* RouteProtocolName(RouteProtocol protocol);

// <VASP config dir>/VASPOUT/<route>/VASP.INI, [VASP] unless noted. Defaults
// are those of an empty file.
struct VaspRouteConfig {
  std::string ini_path;  // VASP.INI's path
  uint32_t thread_count = 1;
  std::string protocol_text;  // Protocol as written
  RouteProtocol protocol = RouteProtocol::None;
  bool first_hop = false;     // MM7 in the first-hop style
  std::string server;         // host[:port][/path], the scheme removed
  bool tls = false;           // Server began with "https://"
  std::string domain;
  std::string user_name;
  std::string password;
  std::string sender_address;  // SenderAddress: the sender when forced or missing
  std::string wap_gateway_ip, dial_up_profile, use_modem, apn_login, apn_pass, apn;
  uint32_t max_recips = 100;
  bool disable_delivery_report = false;
  bool strip_white_space = false;
  bool force_sender_address = false;
  bool embed_sender_address = false;
  bool single_level_multipart = false;
  bool force_bcc = false;
  bool support_cc = true;
  bool use_keep_alive = true;
  uint32_t keep_alive_timeout = 90;  // seconds
  uint32_t http_timeout = 600;       // seconds
  std::string retry_status_codes = "2001,4000,4006,4007";
  std::string success_status_codes = "1000";
  std::vector<std::pair<std::string, std::string>> domain_mapping;  // [DomainMapping]
};

// One claimed queue entry (<name>.MMS and its <name>.INI).
struct RouteMessage {
  std::string path;       // the .MMS
  std::string ini_path;   // the .INI
  std::string file_name;  // the bare file name, for log lines
  std::vector<uint8_t> pdu;
  std::string message_id;       // [Routing] MessageID (made once when empty)
  std::string sender;           // [Routing] SenderAddress, "/TYPE=PLMN" added to a bare number
  std::string route_by_sender;  // [Routing] RouteBySender
  uint8_t type = 0x80;          // X-Mms-Message-Type
  std::vector<std::string> header_recipients;  // "TO:", "CC:", "BCC:" lines
  std::vector<std::string> recipients;         // this route's addresses, suffix cut
  std::vector<std::string> keys;               // their keys in [Recipients]
  std::vector<bool> finished;                  // key deleted in this pass
  std::string subject;  // set by a request that read the message's subject
  std::string applic_id, reply_applic_id;
};

// Recipients [first, end) of a message.
struct RouteBatch {
  size_t first = 0;
  size_t end = 0;
};

struct VaspThrottle;

// A worker's state, private to its thread.
struct RouteWorkerState {
  std::string route;
  unsigned slot = 0;
  VaspRouteConfig config;
  int64_t config_mtime_ns = -1;  // VASP.INI's modification time the settings came from
  VaspThrottle* throttle = nullptr;
  common::KeepAliveConnection connection;  // the kept connection, if any
  int64_t idle_since = 0;
  uint32_t connect_errors = 0;
  uint32_t retry_errors = 0;
  uint32_t progress_count = 0;
  std::string last_error;
  bool close_after_request = false;
  bool reused_connection = false;
  bool route_error_reported = false;
  bool request_made = false;  // a request was tried for the current message
  // A connection failure came while sending the current message
  // (connect_errors also counts those of earlier messages).
  bool connect_failed = false;
  // The modem taken from the shared pool and the dial-up profile
  // connected over it; kept from batch to batch.
  common::DialUpHold dial;
  uint32_t retry_limit = 20;
  common::SkipQ skip{{100, 200, 80}};
};

}  // namespace relay
