// A thread's pooled modem and dial-up connection; see wap_dial_up.h.
#include "common/modem/wap_dial_up.h"

#include <cstdio>

#include "common/runtime/library_binding.h"
#include "common/runtime/process_state.h"
#include "common/strings/strings.h"

namespace common {
namespace {

// WSPRasDial's result that DialProfile treats as a link that came up but could not reach the
// gateway; 0 is a full connection and any other number a plain failure.
constexpr unsigned kGatewayUnreachable = 1;
// Size of the buffer handed to WSPRasGetErrorString, and also the bound on DialUpErrorText's whole
// result with room for a terminator, so at most 499 characters come back.
constexpr size_t kMaxErrorText = 500;

}  // namespace

// connected_profile is cleared whatever WSPRasHangUp does, so a second call finds it empty and
// does nothing.
void HangUpProfile(DialUpHold& hold, std::string_view label, const DialUpLog& log) {
  const WapApi* wap = Wap();
  if (wap == nullptr || hold.connected_profile.empty()) return;
  const std::string l(label);
  log("Before WSPRasHangUp " + l + "- " + hold.connected_profile);
  wap->WSPRasHangUp(hold.connected_profile.c_str());
  log("After WSPRasHangUp " + l + "- " + hold.connected_profile);
  hold.connected_profile.clear();
}

// This only gives the modem back; a connected profile is left as it is, which is why TakeModem
// calls HangUpProfile before it.
void ReleaseModem(DialUpHold& hold, const DialUpLog& log) {
  const WapApi* wap = Wap();
  if (wap == nullptr || hold.modem_handle == 0) return;
  log("Before ModemRelease - " + hold.held_modem);
  wap->ModemRelease(hold.modem_handle);
  log("After ModemRelease - " + hold.held_modem);
  hold.modem_handle = 0;
  hold.held_modem.clear();
}

bool HeldModemWanted(const DialUpHold& hold) {
  const WapApi* wap = Wap();
  return wap != nullptr && hold.modem_handle != 0 && wap->ModemRequested(hold.modem_handle) != 0;
}

bool TakeModem(DialUpHold& hold, const std::string& use_modem, const std::string& profile,
               unsigned wait_seconds, const DialUpLog& log) {
  const WapApi* wap = Wap();
  if (wap == nullptr) return false;
  // Example: holding "COM3" for profile A, a call for "com3" and A keeps the modem, while "COM3"
  // for profile B hangs up A and releases it so it is taken again.
  if (hold.modem_handle != 0 && (profile != hold.connected_profile || !EqualsNoCase(use_modem, hold.held_modem))) {
    HangUpProfile(hold, "(#1) ", log);
    ReleaseModem(hold, log);
  }
  // A handle still held here means the held modem already matches, so nothing is allocated.
  if (hold.modem_handle != 0) return true;
  log("Before ModemAllocate - " + use_modem);
  hold.modem_handle = wap->ModemAllocate(use_modem.c_str(), wait_seconds, StopFlagAddress());
  log("After ModemAllocate - " + use_modem + " - " + (hold.modem_handle != 0 ? "OK" : "Failed"));
  if (hold.modem_handle == 0) return false;
  // held_modem is set only together with a nonzero handle, so the log lines of ReleaseModem name
  // the modem behind it.
  hold.held_modem = use_modem;
  return true;
}

DialResult DialProfile(DialUpHold& hold, const std::string& profile, const std::string& apn,
                       const std::string& login, const std::string& password, const std::string& gateway,
                       bool error_in_log, unsigned* error, const DialUpLog& log) {
  const WapApi* wap = Wap();
  // Zeroed first so that an unbound library leaves 0 in *error rather than a stale number.
  if (error != nullptr) *error = 0;
  if (wap == nullptr) return DialResult::Failed;
  // Dialling the profile already connected goes ahead without a hang-up first.
  if (!hold.connected_profile.empty() && hold.connected_profile != profile) HangUpProfile(hold, "(#2) ", log);
  log("Before WSPRasDial - " + profile);
  const unsigned result =
      wap->WSPRasDial(profile.c_str(), apn.c_str(), login.c_str(), password.c_str(), gateway.c_str());
  if (error != nullptr) *error = result;
  if (result == 0) {
    log("After WSPRasDial - OK");
    hold.connected_profile = profile;
    return DialResult::Connected;
  }
  if (result == kGatewayUnreachable) {
    // The link is up: it is hung up with the modem, or pppd would keep the
    // modem's port from its sending thread.
    hold.connected_profile = profile;
    log("After WSPRasDial - failed to connect to WAP gateway");
    return DialResult::GatewayUnreachable;
  }
  // DialUpErrorText gives "" outside 600 to 799, so a number such as 5 adds nothing even when
  // error_in_log is set.
  log("After WSPRasDial - failed" + (error_in_log ? DialUpErrorText(result) : std::string()));
  return DialResult::Failed;
}

std::string DialUpErrorText(unsigned error) {
  // Example: 650 gives " -- RAS Error 650 -- " followed by the library's message; 599 and 800 give
  // "".
  if (error < 600 || error > 799) return "";
  char line[48];
  std::snprintf(line, sizeof line, " -- RAS Error %u -- ", error);
  std::string text = line;
  const WapApi* wap = Wap();
  // Without the error-string entry, only the number line is returned; the message is appended only
  // when the call returns nonzero.
  if (wap != nullptr && wap->WSPRasGetErrorString != nullptr) {
    char message[kMaxErrorText] = {};
    if (wap->WSPRasGetErrorString(error, message, sizeof message) != 0) text += message;
  }
  // The cut counts bytes, keeping the result within kMaxErrorText including a terminator.
  if (text.size() >= kMaxErrorText) text.resize(kMaxErrorText - 1);
  return text;
}

}  // namespace common
