// VASP.INI of a route.
#include "relay/routes/route_config.h"

#include "common/strings/strings.h"
#include "libs/pradlo/pradlo.h"

namespace relay {
namespace {

// Reads at most 20 characters; a missing, zero or negative value gives def, so no key can set 0.
uint32_t Number(const IniSection& keys, std::string_view name, uint32_t def) {
  int32_t value = common::DecimalValue(SectionValue(keys, name, 20));
  return value <= 0 ? def : static_cast<uint32_t>(value);
}

}  // namespace

// The first key that matches name in any case wins, its value cut to max characters; a missing key
// gives def, but a present empty key gives empty text.
std::string SectionValue(const IniSection& keys, std::string_view name, size_t max, std::string_view def) {
  for (const auto& [key, value] : keys) {
    if (common::EqualsNoCase(key, name)) return value.substr(0, max);
  }
  return std::string(def);
}

// A key that is present is judged by IniValueIsTrue, even when empty; only a missing key gives
// def.
bool SectionFlag(const IniSection& keys, std::string_view name, bool def) {
  for (const auto& [key, value] : keys) {
    if (common::EqualsNoCase(key, name)) return pradlo::IniValueIsTrue(value);
  }
  return def;
}

// Reads ThreadCount straight from the file, with the same floor of 1 as LoadVaspRouteConfig.
uint32_t ReadRouteThreadCount(const std::string& vasp_ini) {
  int32_t count = common::DecimalValue(pradlo::IniGetString(vasp_ini, "VASP", "ThreadCount"));
  return count <= 0 ? 1 : static_cast<uint32_t>(count);
}

// Only "MM7" (in any case) looks at the flags; the other four names map directly, and anything
// else is None. Order: annyway, then logica, then php_post. first_hop_out becomes true only past
// the first two, so "MM7" with logica and first_hop gives first_hop false.
RouteProtocol SelectRouteProtocol(std::string_view protocol, bool annyway, bool logica,
                                  bool first_hop, bool php_post, bool* first_hop_out) {
  if (first_hop_out != nullptr) *first_hop_out = false;
  if (common::EqualsNoCase(protocol, "MM4")) return RouteProtocol::MM4;
  if (common::EqualsNoCase(protocol, "MM1")) return RouteProtocol::MM1;
  if (common::EqualsNoCase(protocol, "EAIF")) return RouteProtocol::EAIF;
  if (common::EqualsNoCase(protocol, "EricssonMM7")) return RouteProtocol::EricssonMM7;
  if (!common::EqualsNoCase(protocol, "MM7")) return RouteProtocol::None;
  if (annyway) return RouteProtocol::AnnyWay;
  if (logica) return RouteProtocol::LogicaCMG;
  if (first_hop && first_hop_out != nullptr) *first_hop_out = true;
  if (php_post) return RouteProtocol::PHPMultipartPost;
  return RouteProtocol::MM7;
}

std::string StripServerScheme(std::string_view server, bool& tls) {
  tls = false;
  if (common::StartsWithNoCase(server, "http://")) return std::string(server.substr(7));
  if (common::StartsWithNoCase(server, "https://")) {
    tls = true;
    return std::string(server.substr(8));
  }
  return std::string(server);
}

void LoadVaspRouteConfig(const std::string& vasp_ini, VaspRouteConfig& config) {
  // Resetting to defaults first keeps values from an earlier load out of keys this file lacks.
  config = VaspRouteConfig();
  config.ini_path = vasp_ini;
  // The [VASP] section is read once, and every lookup below scans this copy.
  const auto keys = pradlo::IniGetSection(vasp_ini, "VASP");
  config.thread_count = Number(keys, "ThreadCount", 1);
  config.protocol_text = SectionValue(keys, "Protocol", 99);
  config.protocol = SelectRouteProtocol(config.protocol_text, SectionFlag(keys, "AnnyWay"), SectionFlag(keys, "LogicaCMG"),
                                        SectionFlag(keys, "FirstHop"), SectionFlag(keys, "PHPMultipartPost"),
                                        &config.first_hop);
  // Server is cut at 249 characters before its scheme is stripped, so the stored host text can be
  // shorter.
  config.server = StripServerScheme(SectionValue(keys, "Server", 249), config.tls);
  config.domain = SectionValue(keys, "Domain", 249);
  config.user_name = SectionValue(keys, "UserName", 99);
  config.password = SectionValue(keys, "Password", 99);
  config.sender_address = SectionValue(keys, "SenderAddress", 149);
  config.wap_gateway_ip = SectionValue(keys, "WAPGatewayIP", 99);
  config.dial_up_profile = SectionValue(keys, "DialUpProfile", 99);
  config.use_modem = SectionValue(keys, "UseModem", 99);
  config.apn_login = SectionValue(keys, "APNLogin", 99);
  config.apn_pass = SectionValue(keys, "APNPass", 99);
  config.apn = SectionValue(keys, "APN", 149);
  // The MaxRecips default depends on the protocol: 5 for MM1, 10 for EAIF, 1 for MM4 and logica
  // routes, and 100 for the rest, so a PAP batch holds one recipient unless the key is set.
  uint32_t max_default = 100;
  switch (config.protocol) {
    case RouteProtocol::MM1: max_default = 5; break;
    case RouteProtocol::EAIF: max_default = 10; break;
    case RouteProtocol::MM4:
    case RouteProtocol::LogicaCMG: max_default = 1; break;
    default: break;
  }
  config.max_recips = Number(keys, "MaxRecips", max_default);
  config.disable_delivery_report = SectionFlag(keys, "DisableDeliveryReport");
  config.strip_white_space = SectionFlag(keys, "StripWhiteSpace");
  config.force_sender_address = SectionFlag(keys, "ForceSenderAddress");
  config.embed_sender_address = SectionFlag(keys, "EmbedSenderAddress");
  config.single_level_multipart = SectionFlag(keys, "SingleLevelMultipart");
  config.force_bcc = SectionFlag(keys, "ForceBCC");
  // SupportCC and UseKeepAlive default on when the key is missing; every other flag here defaults
  // off.
  config.support_cc = SectionFlag(keys, "SupportCC", true);
  config.use_keep_alive = SectionFlag(keys, "UseKeepAlive", true);
  config.keep_alive_timeout = Number(keys, "KeepAliveTimeout", 90);
  config.http_timeout = Number(keys, "HttpTimeout", 600);
  // The status code lists are kept as text; the defaults apply only when the key is missing.
  config.retry_status_codes = SectionValue(keys, "RetryStatusCodes", 149, "2001,4000,4006,4007");
  config.success_status_codes = SectionValue(keys, "SuccessStatusCodes", 149, "1000");
  // The whole DomainMapping section is kept as read, in file order.
  config.domain_mapping = pradlo::IniGetSection(vasp_ini, "DomainMapping");
}

}  // namespace relay
