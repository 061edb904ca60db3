// Settings of [QUIB] that many relay parts read, kept after their first
// non-empty read (an empty setting is read again at each call, so setting
// it later takes effect), the application-provider configuration
// directory, a pattern-to-value lookup, and two file routines.
#pragma once

#include <string>
#include <string_view>

#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace relay {

std::string GetSystemTitle();
std::string GetCancelRedirectURL();
std::string GetDomainName();
// HostName as read at the first call that found it set.
std::string GetHostName();
std::string GetMMSWAPGatewayIP();
std::string GetTestMMSURL();
// Tests only: forget the cached values.
void ResetSettingsCacheForTest();

// The words of the pages shown to handsets without MMS, from [TranslateText]
// of QUIB.INI: the key is the English phrase, the value what to show instead
// (the phrase itself when absent). Each is read once a process, by the first
// caller, and kept: a change of the file takes effect at the next start. The
// first caller's max_length bounds it: at most max_length - 1 bytes, cut on a
// UTF-8 character boundary. Safe from any thread.
std::string TranslateTextMultimediaMessage(size_t max_length = 50);
std::string TranslateTextSubject(size_t max_length = 40);
std::string TranslateTextFrom(size_t max_length = 40);
std::string TranslateTextDownloadImage(size_t max_length = 40);
std::string TranslateTextDownloadAudio(size_t max_length = 40);
std::string TranslateTextDownloadVideo(size_t max_length = 40);
std::string TranslateTextDownloadFile(size_t max_length = 40);
// Tests only: forget the texts read, as a new process would. Not while other
// threads call the getters.
void ResetTranslateTextForTest();

// [QUIB] VASPConfigDir with "/" appended, else the program data directory.
// VASPIN/ and VASPOUT/ lie below it.
using pradlo::GetVaspConfigDir;

// Whether name may name a route, the folder of its settings below VASPOUT/:
// not empty, not beginning with ".", and holding none of "/", "\\", ":"
// (which parts the routes of a recipient's list, "+1/TYPE=VASP:R1:R2") and
// "," (which parts a route from the slot of one of its workers).
bool IsRouteName(std::string_view name);

// Whether a recipient's route list (the names after "/TYPE=VASP:",
// ":"-separated) names a route that exists: a folder VASPOUT/<name>/ (the
// name without regard to case) whose name can be a route's.
bool RouteListNamesARoute(std::string_view list);

// list holds entries "pattern=value" separated by NUL bytes and ended by an
// empty entry (or the end). The value of the first entry whose pattern
// matches address (cut at its first "/", at most 149 characters) by the
// relay's wildcard rule; entries without "=" are skipped. GetDomainName()
// when none matches.
std::string LookupPatternValue(std::string_view address, std::string_view list);

// Copies from source's position to target's position in blocks of 32 KB;
// at source's end target is cut at its position. False on a failed or short
// write.
bool CopyFileContents(plat::File& source, plat::File& target);


}  // namespace relay
