// The WBXML compilers of the gateway: one per XML document kind that goes
// out in a WAP push (Service Indication and Loading, cache operations, OTA
// and OMA settings, SyncML, DRM rights, ROAP triggers, e-mail notification,
// PoC settings).
//
// Every compiler has the same contract: it reads xml (up to its first NUL;
// the input-is-UTF-8 flag says how its non-ASCII text is read when the XML
// declaration does not say otherwise: without it, in the code page of the
// declaration's encoding, else Windows-1252), appends the WBXML document
// to out, and returns the number of bytes appended: 0, with nothing
// appended, when the document's root start text (exact case) is absent.
// Any text compiles: badly nested or unclosed elements are closed (and
// logged to the debug log under the compiler's name), unknown elements and
// attributes are dropped with their text kept. Thread-safe; no files, except
// that OTAOMACompile reads its [ORVIK] settings from ORVIK.INI at each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace gw {

// WAP push content: <si>, <sl>, <co>.
std::size_t PushSICompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t PushSLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t PushCOCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);

// Older over-the-air settings: <CHARACTERISTIC-LIST>, <SyncSettings>,
// <WVSettings>.
std::size_t OTACompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t OTASyncMLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t OTAWVCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);

// <o-ex:rights>, <roap:roapTrigger>, <emn>, and PoC settings (top-level
// <characteristic> elements, all of them compiled).
std::size_t OMADRMCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t OMAROAPCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t OMAEMNCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);
std::size_t NokiaPoCCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);

// SyncML 1.1 messages: <SyncML>; all text goes as opaque data.
std::size_t SyncMLCompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);

// OMA client provisioning: <wap-provisioningdoc> or <wap-provisioning>.
// Reads UseOMAProvCont12, DisableOMACodePageSwitch, OTAUseWBXMLStringTable
// and OMAProvisioningContentDisableLiterals from [ORVIK].
std::size_t OTAOMACompile(std::string_view xml, std::vector<std::uint8_t>& out, bool utf8);

}  // namespace gw
