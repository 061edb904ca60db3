// Dial-up data connections of libvadrin.so through the system's dialler:
// a profile is a pppd peers file, brought up with "pppd call <profile>"
// (updetach: pppd answers once the link is up, or fails) and taken down by
// ending the pppd that runs it (its pid file "ppp-zint-<profile>.pid" in
// /run or /var/run, which pppd writes). A pid in that file counts only
// while it is a pppd carrying the profile's linkname: after a crash the
// pid may be any process's. A pid file that names something else is stale
// and removed. The password goes to pppd on a pipe (its passwordfd
// plugin), never on its command line, which every local user can read.
// Also the profile listing and the look-ups of a profile's login and
// modem. Reads the peers files.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtime/vadrin_api.h"
#include "common/strings/strings.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace vadrin {
namespace {

constexpr uint32_t kDialMs = 90000;
constexpr size_t kMaxPeersFile = 64 * 1024;
// The descriptor on which pppd reads the password (plat::RunProcess's fd3_input).
constexpr char kPasswordFd[] = "3";

// The dialler ($ZINT_PPPD for tests).
std::string Dialler() {
  const char* path = std::getenv("ZINT_PPPD");
  return path != nullptr && path[0] != '\0' ? path : "/usr/sbin/pppd";
}

// The folder of the peers files ($ZINT_PPP_PEERS for tests), ending in '/'.
std::string PeersFolder() {
  const char* folder = std::getenv("ZINT_PPP_PEERS");
  std::string path = folder != nullptr && folder[0] != '\0' ? folder : "/etc/ppp/peers";
  if (path.back() != '/') path += '/';
  return path;
}

bool DefaultFolder() { return PeersFolder() == "/etc/ppp/peers/"; }

// A profile names a file of the folder: no separator, no leading dot, no
// control characters.
bool UsableProfile(const char* profile) {
  if (profile == nullptr || profile[0] == '\0' || profile[0] == '.') return false;
  for (const char* p = profile; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  }
  return std::strlen(profile) <= 100;
}

// The words of a peers file, comments dropped, quotes honoured.
bool ReadPeersWords(const char* profile, std::vector<std::string>& words) {
  if (!UsableProfile(profile)) return false;
  std::ifstream in(PeersFolder() + profile, std::ios::binary);
  if (!in) return false;
  std::string text(kMaxPeersFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const size_t close = text.find(c, i + 1);
      const size_t end = close == std::string::npos ? text.size() : close;
      words.push_back(text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      size_t end = i;
      while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

// The word after option in the file, "" when it has none.
std::string OptionValue(const std::vector<std::string>& words, const char* option) {
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == option) return words[i + 1];
  }
  return "";
}

int CopyOut(const std::string& value, char* out, unsigned size) {
  if (out == nullptr || size == 0 || value.size() >= size) return 0;
  std::memcpy(out, value.c_str(), value.size() + 1);
  return 1;
}

std::string LinkName(const char* profile) { return std::string("zint-") + profile; }

// The pid at the head of a pid file, 0 when there is none.
long PidInFile(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  return in >> pid && pid > 1 ? pid : 0;
}

// True when pid runs a pppd started with "linkname <link>".
bool RunsLink(long pid, const std::string& link) {
  const std::vector<std::string> args = plat::ProcessArguments(static_cast<int>(pid));
  if (args.empty() || common::GetFileNameFromPath(args[0]) != "pppd") return false;
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "linkname" && args[i + 1] == link) return true;
  }
  return false;
}

// The pid of the pppd that runs the profile's link (its pid file), 0 when
// none runs. A pid file whose pid is not that pppd (it ended without
// removing the file, and the pid may since be another process's) is
// removed; one that pppd is rewriting meanwhile (a new pid) is left alone.
pid_t RunningLink(const char* profile) {
  const std::string link = LinkName(profile);
  for (const char* folder : {"/run/", "/var/run/"}) {
    const std::string path = std::string(folder) + "ppp-" + link + ".pid";
    const long pid = PidInFile(path);
    if (pid == 0) continue;
    if (RunsLink(pid, link)) return static_cast<pid_t>(pid);
    if (PidInFile(path) == pid) plat::RemoveFile(path);
  }
  return 0;
}

// A gateway whose name does not resolve over the link cannot be reached.
unsigned GatewayCheck(const char* gateway) {
  if (gateway != nullptr && gateway[0] != '\0' && !common::StartsWithNoCase(gateway, "http:")) {
    std::string host = gateway;
    host = host.substr(0, host.find(':'));
    if (plat::ResolveIPv4(host).empty()) return 1;
  }
  return 0;
}

// The pppd exit codes (its manual) as our error numbers.
unsigned DialError(int exit_code) {
  switch (exit_code) {
    case 6: case 7: return VADRIN_ERROR_DIALLER;  // the serial port is locked or cannot be opened
    case 19: case 11: return VADRIN_ERROR_AUTHENTICATION;
    case 8: case 10: case 15: case 16: return VADRIN_ERROR_NO_ANSWER;
    default: return VADRIN_ERROR_DIALLER;
  }
}

}  // namespace
}  // namespace vadrin

extern "C" VADRIN_EXPORT unsigned WSPRasDial(const char* profile, const char* apn, const char* login,
                                             const char* password, const char* gateway) {
  std::vector<std::string> words;
  if (!vadrin::ReadPeersWords(profile, words)) return VADRIN_ERROR_NO_PROFILE;
  // Callers dial before every request: a link that is up stays up (a
  // second pppd would find the modem locked and fail).
  if (vadrin::RunningLink(profile) != 0) return vadrin::GatewayCheck(gateway);
  std::vector<std::string> argv = {vadrin::Dialler()};
  if (vadrin::DefaultFolder()) {
    argv.insert(argv.end(), {"call", profile});
  } else {
    argv.insert(argv.end(), {"file", vadrin::PeersFolder() + profile});
  }
  argv.insert(argv.end(), {"updetach", "linkname", vadrin::LinkName(profile)});
  if (apn != nullptr && apn[0] != '\0') argv.insert(argv.end(), {"ipparam", apn});
  std::string secret;
  const std::string* input = nullptr;
  if (login != nullptr && login[0] != '\0') {
    argv.insert(argv.end(), {"user", login});
    if (password != nullptr) {
      argv.insert(argv.end(), {"plugin", "passwordfd.so", "passwordfd", vadrin::kPasswordFd});
      secret = password;
      input = &secret;
    }
  }
  const plat::SpawnResult run = plat::RunProcess(argv, vadrin::kDialMs, false, 1 << 20, {}, false, false, input);
  if (!run.started) return VADRIN_ERROR_DIALLER;
  if (run.timed_out) return VADRIN_ERROR_TIMEOUT;
  if (run.exit_code != 0) return vadrin::DialError(run.exit_code);
  return vadrin::GatewayCheck(gateway);
}

extern "C" VADRIN_EXPORT int WSPRasHangUp(const char* profile) {
  if (!vadrin::UsableProfile(profile)) return 0;
  const pid_t pid = vadrin::RunningLink(profile);
  if (pid != 0) return ::kill(pid, SIGTERM) == 0 ? 1 : 0;
  return 1;
}

extern "C" VADRIN_EXPORT int WSPRasGetErrorString(unsigned error, char* text, unsigned size) {
  const char* message = "Unknown dial-up error";
  switch (error) {
    case VADRIN_ERROR_NO_PROFILE: message = "The dial-up profile (pppd peers file) does not exist"; break;
    case VADRIN_ERROR_DIALLER: message = "The dialler (pppd) could not start or could not open the modem"; break;
    case VADRIN_ERROR_NO_ANSWER: message = "The remote computer did not respond"; break;
    case VADRIN_ERROR_AUTHENTICATION: message = "The user name or password was refused"; break;
    case VADRIN_ERROR_TIMEOUT: message = "The connection did not come up in time"; break;
    default: break;
  }
  if (text == nullptr || size == 0) return 0;
  std::strncpy(text, message, size - 1);
  text[size - 1] = '\0';
  return 1;
}

extern "C" VADRIN_EXPORT int RasLoadListOrComboBox(char* names, unsigned size) {
  std::vector<plat::DirEntry> entries;
  plat::ScanDirectory(vadrin::PeersFolder(), "*", entries);
  std::vector<std::string> profiles;
  for (const plat::DirEntry& entry : entries) {
    if (!entry.is_dir && vadrin::UsableProfile(entry.name.c_str())) profiles.push_back(entry.name);
  }
  std::sort(profiles.begin(), profiles.end());
  std::string list;
  for (const std::string& name : profiles) list += name + '\0';
  if (names == nullptr || list.size() + 1 > size) return 0;
  std::memcpy(names, list.data(), list.size());
  names[list.size()] = '\0';
  return static_cast<int>(profiles.size());
}

extern "C" VADRIN_EXPORT int RasGetUserAndPassword(const char* profile, char* user, unsigned user_size,
                                                   char* password, unsigned password_size) {
  std::vector<std::string> words;
  if (!vadrin::ReadPeersWords(profile, words)) return 0;
  return vadrin::CopyOut(vadrin::OptionValue(words, "user"), user, user_size) &&
         vadrin::CopyOut(vadrin::OptionValue(words, "password"), password, password_size);
}

extern "C" VADRIN_EXPORT int RasGetModemName(const char* profile, char* modem, unsigned size) {
  std::vector<std::string> words;
  if (!vadrin::ReadPeersWords(profile, words)) return 0;
  for (const std::string& word : words) {
    if (word.rfind("/dev/", 0) == 0) return vadrin::CopyOut(word, modem, size);
  }
  return 0;
}

extern "C" VADRIN_EXPORT int ModemGetCIDForAPN(const char* /*modem*/, const char* /*apn*/) { return 1; }

extern "C" VADRIN_EXPORT int ModemDriverUpdateInitStrings(const char* /*modem*/, const char* /*apn*/) { return 1; }
