// The MM1 request's path and sender authentication. See the header.
#include "relay/phone/mm1_request.h"

#include <optional>

#include "common/runtime/bind_address.h"
#include "common/runtime/ip_lists.h"
#include "common/web/login_door.h"
#include "common/strings/strings.h"
#include "libs/quibdll/quibdll.h"
#include "relay/core/debug_log.h"
#include "relay/core/transaction_log.h"
#include "relay/core/settings.h"
#include "relay/net/allow_lists.h"
#include "relay/net/http_server.h"
#include "relay/phone/msisdn.h"
#include "common/strings/request_text.h"
#include "libs/pradlo/pradlo.h"

namespace relay {
namespace {

using quibdll::MmsUserRecord;
using quibdll::VaspAccountRecord;
using quibdll::Lookup;
using quibdll::QuibAddUser;
using quibdll::QuibFindUserRecord;
using quibdll::QuibLookUpAlias;
using quibdll::QuibLookUpUser;
using quibdll::VASPLookUpUser;
using quibdll::IsValidMmsUserKey;

constexpr char kTag[] = "AuthenticateMM1Sender";
constexpr char kPhoneAccounts[] = "**PhoneAccounts**";

// The MM1 logins' brake on guessing (common/web/login_door.h).
common::LoginFailures& Mm1LoginFailures() {
  static common::LoginFailures failures(common::AddressBrake::RefuseWhileHeld);
  return failures;
}

bool StopsPath(unsigned char c) { return c <= ' '; }

// The user record's version byte and its marker, written back when changed.
void NoteVersion(MmsUserRecord& record, uint8_t version) {
  if (record.bytes[MmsUserRecord::kVersionMarker] == 0xCE &&
      record.bytes[MmsUserRecord::kVersion] == version) {
    return;
  }
  record.bytes[MmsUserRecord::kVersionMarker] = 0xCE;
  record.bytes[MmsUserRecord::kVersion] = version;
  QuibAddUser(record);
}

std::string DigitsOnly(const std::string& text) {
  if (text.empty()) return {};
  for (char c : text) {
    if (c < '0' || c > '9') return {};
  }
  return text.substr(0, 20);
}

// An authenticated MMS user: the record's display name, IMSI and version.
void BecomeMmsUser(MmsUserRecord& record, const std::string& name, uint8_t version,
                   RequestIdentity& identity) {
  identity.authenticated = true;
  identity.account = name;
  identity.sender_name = record.FullName();
  identity.imsi = DigitsOnly(record.Text(MmsUserRecord::kImsi, MmsUserRecord::kVersionMarker));
  identity.description = "MMS user " + name + " (" + record.Alias() + ")";
  NoteVersion(record, version);
}

void BecomeVasp(const VaspAccountRecord& record, std::string_view key, RequestIdentity& identity) {
  identity.vasp = true;
  identity.authenticated = true;
  identity.account = "VASP:" + std::string(key);
  identity.vasp_sender = record.DefaultSender().substr(0, 50);
  identity.vasp_always_replace = record.ForceSender();
  identity.description = "VASP user " + std::string(key);
}

}  // namespace

MM1RequestPath ParseMM1RequestPath(std::string_view request, bool log_parameters) {
  MM1RequestPath path;
  std::string_view line = request.substr(0, request.find('\n'));
  size_t pos = line.find(' ');
  pos = pos == std::string_view::npos ? line.size() : pos;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  std::string_view rest = line.substr(pos);
  if (common::StartsWithNoCase(rest, "http://")) {
    size_t slash = rest.find('/', 7);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (common::StartsWithNoCase(rest, "mm1/") || common::StartsWithNoCase(rest, "mm1 ")) {
    path.style = ReplyStyle::Mm1;
    rest.remove_prefix(rest[3] == '/' ? 4 : 3);
  } else if (common::StartsWithNoCase(rest, "eaif/") || common::StartsWithNoCase(rest, "eaif ")) {
    path.style = ReplyStyle::Eaif;
    rest.remove_prefix(rest[4] == '/' ? 5 : 4);
  }
  GetBasicAuthorization(request, path.user, path.password);
  if (path.user.empty()) {
    path.password.clear();
    size_t i = 0;
    while (i < rest.size() && rest[i] != '=' && rest[i] != '?' &&
           !StopsPath(static_cast<unsigned char>(rest[i]))) {
      if (path.user.size() < kMaxPathUser) path.user += rest[i];
      ++i;
    }
    if (i < rest.size() && rest[i] == '=') {
      ++i;
      while (i < rest.size() && rest[i] != '/' && rest[i] != '=' && rest[i] != '?' &&
             !StopsPath(static_cast<unsigned char>(rest[i]))) {
        if (path.password.size() < kMaxPathPassword) path.password += rest[i];
        ++i;
      }
    }
  }
  // The query: up to the first blank or control character.
  size_t q = 0;
  while (q < rest.size() && rest[q] != '?' && !StopsPath(static_cast<unsigned char>(rest[q]))) ++q;
  if (q >= rest.size() || rest[q] != '?') return path;
  std::string current;
  size_t total = 0;
  for (size_t i = q + 1; i < rest.size() && total < kMaxRequestParameters; ++i) {
    char c = rest[i];
    if (StopsPath(static_cast<unsigned char>(c))) break;
    if (c == '?' || c == '&') {
      if (!current.empty()) path.parameters.push_back(std::move(current));
      current.clear();
      ++total;
      continue;
    }
    if (c == '%' && i + 2 < rest.size() && common::IsHexDigit(rest[i + 1]) && common::IsHexDigit(rest[i + 2])) {
      c = static_cast<char>(common::HexDigitValue(rest[i + 1]) * 16 + common::HexDigitValue(rest[i + 2]));
      i += 2;
    }
    current += c;
    ++total;
  }
  if (!current.empty()) path.parameters.push_back(std::move(current));
  if (!log_parameters) return path;
  for (const std::string& p : path.parameters) DebugLogF(kTag, "Parameter %s", p.c_str());
  return path;
}

namespace {

bool IsLocalSystemLogin(const MM1RequestPath& path, const std::string& client) {
  return common::EqualsNoCase(path.user, "localsystem") && common::EqualsNoCase(path.password, "yoln") &&
         common::IsLocalHostAddress(client);
}

// A login the user store could not decide: its transaction record.
void LogStoreFailure(const std::string& client, const std::string& account) {
  DebugLogF(kTag, "MMS user store failure looking up %s; refused for now", account.c_str());
  LogQuibTransaction("MMSIN", client, account, "", "User Store Failure", "FAILED", 0);
}

// The credentials a request names (path.user not empty): an application
// provider by name (with a reply style, or vasp_only) or an MMS user. True
// when they match: a provider's identity is filled, an MMS user's record
// and name given back (identity.account then names it); nothing is
// written. identity.store_failed is set when the user store (or the
// provider accounts, for a provider) could not be read.
bool MatchNamedLogin(const MM1RequestPath& path, const std::string& client, bool vasp_only,
                     RequestIdentity& identity, MmsUserRecord& user, std::string& name) {
  if (path.style != ReplyStyle::None || vasp_only) {
    VaspAccountRecord record;
    const Lookup found = VASPLookUpUser(path.user, record);
    identity.store_failed = found == Lookup::kFailed;
    if (found != Lookup::kFound) return false;
    DebugLogF(kTag, "Found VASP user definition %s", path.user.c_str());
    if (!common::EqualsNoCase(record.Password(), path.password) || !record.Mm1Submit()) return false;
    DebugLogF(kTag, "VASP password ok for %s", path.user.c_str());
    std::string list = record.AllowedAddresses();
    if (!list.empty() && !common::IsAddressAllowed(client, list)) {
      DebugLogF(kTag, "VASP %s not allowed from this IP address", path.user.c_str());
      return false;
    }
    BecomeVasp(record, path.user, identity);
    return true;
  }
  name = path.user;
  Lookup found = QuibLookUpUser(name, user);
  if (found == Lookup::kNotFound) {
    std::string number;
    found = QuibLookUpAlias(name, number);
    if (found == Lookup::kFound) {
      DebugLogF(kTag, "got alias %s for %s", number.c_str(), name.c_str());
      name = number;
      identity.account = number;
      found = QuibLookUpUser(name, user);
      if (found == Lookup::kNotFound) DebugLogF(kTag, "no find user for user %s", name.c_str());
    } else if (found == Lookup::kNotFound) {
      DebugLogF(kTag, "no find alias for %s", name.c_str());
    }
  }
  identity.store_failed = found == Lookup::kFailed;
  if (found != Lookup::kFound) return false;
  if (!common::EqualsNoCase(user.Password(), path.password) ||
      common::EqualsNoCase(path.password, kPhoneAccounts)) {
    DebugLogF(kTag, "no auth for user %s", name.c_str());
    return false;
  }
  DebugLogF(kTag, "got auth for user %s", name.c_str());
  return true;
}

// MatchNamedLogin through the brake on guessing: checked in the turn of the
// name from client, or refused unchecked while a wrong answer to it from
// client is held back; a wrong answer comes back once it has been held
// (while the client on watch stays). Undecided when the user store failed;
// Busy when another check of the name from client was too slow.
common::LoginCheck CheckNamedLogin(const MM1RequestPath& path, const std::string& client, plat::Socket watch,
                                   bool vasp_only, RequestIdentity& identity, MmsUserRecord& user,
                                   std::string& name) {
  common::LoginDoor door{Mm1LoginFailures(), kTag, "", false, client, watch};
  return common::CheckDoorLogin(door, path.user, false, [&]() -> std::optional<bool> {
    if (MatchNamedLogin(path, client, vasp_only, identity, user, name)) return true;
    if (identity.store_failed) return std::nullopt;
    return false;
  });
}

// A login that failed: the transaction record of account.
void RefuseLogin(const std::string& client, const std::string& account) {
  LogQuibTransaction("MMSIN", client, account, "", "User Not Defined", "FAILED", 0);
}

}  // namespace

void AuthenticateMM1Sender(std::string_view request, std::string_view client_address, plat::Socket watch,
                           const MM1RequestPath& path, uint8_t version, RequestIdentity& identity,
                           bool vasp_only) {
  identity = RequestIdentity();
  identity.version = version;
  identity.style = path.style;
  identity.account = path.user;
  identity.password = path.password;
  identity.parameters = path.parameters;
  const std::string client(client_address);

  if (!vasp_only && IsLocalSystemLogin(path, client)) {
    identity.local_system = true;
    identity.authenticated = true;
    identity.account.clear();
    identity.description = "LocalSystem";
    return;
  }

  const RelaySettings& settings = Settings();
  if (!vasp_only) {
    std::string number = RequestMsisdn(request, client);
    if (!number.empty()) {
      MmsUserRecord record;
      const Lookup answer = QuibLookUpUser(number, record);
      bool found = answer == Lookup::kFound;
      if (answer == Lookup::kFailed) {
        // Never provisioned on a store that cannot tell whether the user exists.
        identity.store_failed = true;
        LogStoreFailure(client, number);
        return;
      }
      if (found) {
        DebugLogF(kTag, "msisdnHeader auth for user %s", number.c_str());
      } else if (settings.MSISDNHeaderAutoProvision && IsValidMmsUserKey(number)) {
        MmsUserRecord fresh;
        fresh.SetPhoneNumber(number);
        fresh.SetPassword(kPhoneAccounts);
        fresh.bytes[MmsUserRecord::kVersionMarker] = 0xCE;
        fresh.bytes[MmsUserRecord::kVersion] = version;
        found = QuibAddUser(fresh) && QuibFindUserRecord(number, record);
        DebugLogF(kTag, found ? "msisdnHeader auth (auto provision) for user %s"
                              : "msisdnHeader unable to provision user %s",
                  number.c_str());
      } else {
        DebugLogF(kTag, "msisdnHeader user %s not provisioned", number.c_str());
      }
      if (found) {
        BecomeMmsUser(record, number, version, identity);
      } else {
        LogQuibTransaction("MMSIN", client, number, "", "User Not Defined", "FAILED", 0);
      }
      return;
    }
  }
  // Passwords go through the brake on guessing: a wrong one is answered
  // late, a right one and a request without one at once.
  if (!path.user.empty()) {
    MmsUserRecord record;
    std::string name;
    const common::LoginCheck check = CheckNamedLogin(path, client, watch, vasp_only, identity, record, name);
    if (check == common::LoginCheck::Granted && !identity.vasp) BecomeMmsUser(record, name, version, identity);
    // Not decided now, as when the store cannot be read: a temporary failure.
    if (check == common::LoginCheck::Busy) identity.store_failed = true;
  } else if (path.style != ReplyStyle::None) {
    VaspAccountRecord record;
    const Lookup found = VASPLookUpUser(client, record);
    identity.store_failed = found == Lookup::kFailed;
    if (found == Lookup::kFound && record.Password().empty() && record.Mm1Submit()) {
      BecomeVasp(record, client, identity);
    }
  }
  if (identity.authenticated) return;
  if (identity.store_failed) return LogStoreFailure(client, identity.account);
  RefuseLogin(client, identity.account);
}

HeadLogin JudgeMM1Login(std::string_view head, std::string_view client_address, plat::Socket watch,
                        const MM1RequestPath& path, bool vasp_only) {
  const std::string client(client_address);
  if (path.user.empty()) return HeadLogin::Undecided;
  if (!vasp_only && (IsLocalSystemLogin(path, client) || !RequestMsisdn(head, client).empty())) {
    return HeadLogin::Undecided;
  }
  RequestIdentity identity;
  identity.account = path.user;
  MmsUserRecord record;
  std::string name;
  const common::LoginCheck check = CheckNamedLogin(path, client, watch, vasp_only, identity, record, name);
  if (check == common::LoginCheck::Granted) return HeadLogin::Granted;
  if (check == common::LoginCheck::Undecided || check == common::LoginCheck::Busy) {
    LogStoreFailure(client, identity.account);
    return HeadLogin::StoreFailed;
  }
  RefuseLogin(client, identity.account);
  return HeadLogin::Refused;
}

}  // namespace relay
