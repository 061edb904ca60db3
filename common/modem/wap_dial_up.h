// A thread's modem taken from libvadrin.so's shared pool and the dial-up
// profile connected over it, kept from request to request: the steps the
// gateway's MMS retrieval and the relay's MM1 routes share (take the modem,
// dial, hang up, give the modem back), each logging its "Before ..." and
// "After ..." lines through the caller's log. Nothing happens when vadrin
// is not bound. The hold belongs to one thread at a time (callers lock);
// the dial and the allocation block while the dialler and the pool work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace common {

struct DialUpHold {
  uintptr_t modem_handle = 0;     // from ModemAllocate; 0: none held
  std::string held_modem;         // its name
  std::string connected_profile;  // the profile dialled; empty: none
};

// One debug-log line of the caller's.
using DialUpLog = std::function<void(const std::string& line)>;

// Hangs up the connected profile ("Before WSPRasHangUp <label>- %s", label
// "" or "(#n) ") and forgets it; nothing when none is connected.
void HangUpProfile(DialUpHold& hold, std::string_view label, const DialUpLog& log);
// Gives the held modem back ("Before ModemRelease - %s") and forgets it.
void ReleaseModem(DialUpHold& hold, const DialUpLog& log);
// True when a modem is held and another user waits for it (ModemRequested).
bool HeldModemWanted(const DialUpHold& hold);

// The modem step before a dial: a held modem that is not use_modem (names
// compared without case), or held for another profile, is hung up ("(#1)")
// and released; then, when none is held, use_modem is taken from the pool,
// waiting up to wait_seconds ("Before ModemAllocate - %s", "After
// ModemAllocate - %s - OK|Failed"). False when the modem stayed busy.
bool TakeModem(DialUpHold& hold, const std::string& use_modem, const std::string& profile,
               unsigned wait_seconds, const DialUpLog& log);

// What a dial gave.
enum class DialResult { Connected, GatewayUnreachable, Failed };
// Dials profile (another connected profile is hung up first, "(#2)"),
// logging "Before WSPRasDial - %s" and "After WSPRasDial - OK", "... -
// failed to connect to WAP gateway" or "... - failed" (followed by the
// error text of DialUpErrorText when error_in_log). Connected and
// GatewayUnreachable (the link is up) make the profile the connected one.
// *error (may be null): WSPRasDial's number.
DialResult DialProfile(DialUpHold& hold, const std::string& profile, const std::string& apn,
                       const std::string& login, const std::string& password, const std::string& gateway,
                       bool error_in_log, unsigned* error, const DialUpLog& log);
// " -- RAS Error %u -- " and the library's text for a dial-up error number
// of 600 to 799 (at most 500 characters in all); "" for other numbers.
std::string DialUpErrorText(unsigned error);

}  // namespace common
