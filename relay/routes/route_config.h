// Reading a route's VASP.INI into VaspRouteConfig, with the protocol
// selection and the Server scheme handling. Reads the file through pradlo;
// no state.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/routes/route_types.h"

namespace relay {

// A section as pradlo lists it.
using IniSection = std::vector<std::pair<std::string, std::string>>;
// The value of a key of the section (any case), at most max characters;
// def when the key is missing.
std::string SectionValue(const IniSection& keys, std::string_view name, size_t max, std::string_view def = "");
// A boolean key by the program-wide rule; def when missing.
bool SectionFlag(const IniSection& keys, std::string_view name, bool def = false);

// [VASP] ThreadCount of the file: 1 when missing, 0 or not a number.
uint32_t ReadRouteThreadCount(const std::string& vasp_ini);

// Every key of the file; config is cleared first. Keys missing take their
// defaults; MaxRecips 0 or not a number takes the protocol's (MM1 5, EAIF
// 10, MM4 and LogicaCMG 1, others 100).
void LoadVaspRouteConfig(const std::string& vasp_ini, VaspRouteConfig& config);

// The protocol of Protocol and the MM7 switches (AnnyWay, LogicaCMG,
// PHPMultipartPost; FirstHop sets first_hop).
RouteProtocol SelectRouteProtocol(std::string_view protocol, bool annyway, bool logica,
                                  bool first_hop, bool php_post, bool* first_hop_out);

// Server without "http://" (tls false) or "https://" (tls true); anything
// else unchanged.
std::string StripServerScheme(std::string_view server, bool& tls);

}  // namespace relay
