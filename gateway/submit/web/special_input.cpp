// The data of a ring-tone or picture submission.
#include "gateway/submit/web/special_input.h"

#include <atomic>
#include <cstdio>

#include "common/strings/safe_text.h"
#include "common/strings/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/core/connection_tables.h"
#include "gateway/net/http_client.h"
#include "gateway/submit/web/mms_compose.h"
#include "gateway/submit/web/mms_submission.h"
#include "gateway/submit/web/multipart.h"
#include "gateway/submit/web/submission_params.h"
#include "gateway/submit/web/web_context.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/regular_file.h"

namespace gw {
namespace {

// Tag under which every debug line of this file is logged.
constexpr char kTag[] = "ThreadProcessConnection";

// Gives the last segment of a URL path with any query removed. It is called with the text after
// "://", so for "host/t/beep.mid?x=1" the query goes first and "beep.mid" follows the last slash,
// while a bare "host" comes back whole.
std::string LastPathSegment(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

// The value must pass IsTempPartName before it is joined, so an empty result tells the caller the
// value was refused. temp_root must end in a slash, as the caller's "TEMP/" does.
std::string TempFilePath(const std::string& temp_root, std::string_view value) {
  if (!IsTempPartName(value)) return {};
  return temp_root + std::string(value);
}

std::string MmsPartFileName(std::string_view name, const char* fallback,
                            std::string_view extension, std::string_view keep_extension) {
  // Shared by every call in the process, so fallback names stay distinct across requests. The
  // pre-increment makes the first one end in 001.
  static std::atomic<unsigned> counter{0};
  const size_t slash = name.find_last_of("/\\");
  std::string file(slash == std::string_view::npos ? name : name.substr(slash + 1));
  // Sanitising runs only when the name fails the check, and the check is repeated because the
  // sanitised name may still fail it.
  if (!common::IsPlainFileName(file)) common::SanitiseFileName(file);
  if (!common::IsPlainFileName(file)) {
    char text[64];
    std::snprintf(text, sizeof text, "%s-%03u", fallback, ++counter);
    file = text;
  }
  const size_t dot = file.rfind('.');
  // The dot > 0 test treats a name such as ".mid" as having no extension, so it becomes ".mid"
  // plus extension instead of an empty stem plus extension.
  if (dot != std::string::npos && dot > 0) {
    // The kept extension is matched without regard to case, as a prefix. With keep ".mid",
    // "tune.MIDI" is returned unchanged; with extension ".amr" and no keep, "tune.wav" becomes
    // "tune.amr".
    if (!keep_extension.empty() &&
        common::StartsWithNoCase(std::string_view(file).substr(dot), keep_extension)) {
      return file;
    }
    file.erase(dot);
  }
  return file + std::string(extension);
}

bool HandOverAsMms(WebContext& context, const RequestParameters& request,
                   const WebSubmission& submission, const SubmissionFiles& base,
                   std::string_view data, const std::string& file_name, std::string_view subject,
                   std::string_view text) {
  const std::string temp = pradlo::GetPrivateDataDirectory() + "TEMP/";
  const std::string dir = RequestDirectoryName(temp, context.upload_dir);
  // The request directory is resolved before the write, and the short-circuit means no file is
  // written when it cannot be resolved. Either failure returns false with nothing replied.
  if (dir.empty() || !plat::WriteWholeFileAtomic(context.upload_dir + file_name, data)) {
    DebugLogF(kTag, "Error writing MMS part %s", file_name.c_str());
    return false;
  }
  // Each field starts with '&' so the string can be appended by RewrittenSubmission. Text is added
  // only when present; subject and the WAP-push flag always are.
  std::string fields;
  if (!text.empty()) fields += "&MMSTEXT=" + EscapeFormValue(text);
  fields += "&MMSSUBJECT=" + EscapeFormValue(subject) + "&MMSWAPPUSH=Yes";
  fields += "&MMSFILE=" + EscapeFormValue(dir + "/" + file_name);
  const std::string rewritten = RewrittenSubmission(submission, request, fields);
  // The MMS branch serves the rewritten request. Its outcome does not change the result, which is
  // true once the file is written.
  ProcessMmsSubmission(context, RequestParameters(rewritten), submission, base);
  return true;
}

std::string DecodeHexText(std::string_view text) {
  std::string out;
  // A value of -1 means no high digit is pending. For "4 1:42" the pairs 4,1 and 4,2 give "AB",
  // and a final unpaired digit is dropped.
  int high = -1;
  for (char c : text) {
    // Any non-hex character is skipped, even one between the two digits of a pair.
    if (!common::IsHexDigit(c)) {
      continue;
    }
    if (high < 0) {
      high = common::HexDigitValue(c);
    } else {
      out += static_cast<char>(high << 4 | common::HexDigitValue(c));
      high = -1;
    }
  }
  return out;
}

InputStatus ReadSpecialInput(const RequestParameters& request, const char* text_param,
                             const char* file_param, const char* url_param, SpecialInput& out) {
  // Reset first so that no data or name from an earlier call survives a None result.
  out = SpecialInput();
  // A non-empty text parameter wins outright and leaves name empty.
  if (request.Get(text_param, out.data) && !out.data.empty()) return InputStatus::Ok;
  std::string file;
  if (request.Get(file_param, file) && !file.empty()) {
    const std::string path = TempFilePath(pradlo::GetPrivateDataDirectory() + "TEMP/", file);
    // An empty path means the value failed the name check. That is reported as BadFile and does
    // not fall through to the URL.
    if (path.empty()) {
      DebugLogF(kTag, "%s does not name a file of TEMP", file_param);
      return InputStatus::BadFile;
    }
    // Only a plain file of TEMP/ itself: a link is not followed, a FIFO
    // not waited on, and nothing past the bound is read.
    if (plat::ReadRegularFile(path, kMaxSpecialData, out.data) == plat::ReadFileStatus::Ok) {
      // The file is deleted once read, even when it turns out to be empty.
      plat::RemoveFile(path);
      // rfind returns npos for a value without a slash, and npos + 1 wraps to 0, so the whole
      // value is kept.
      out.name = file.substr(file.rfind('/') + 1);
      if (!out.data.empty()) return InputStatus::Ok;
    }
    // A failed read or an empty file clears any partial data so that the URL parameter is tried
    // next.
    out.data.clear();
  }
  std::string url;
  if (request.Get(url_param, url) && !url.empty()) {
    // A URL without a scheme is fetched over plain http. This also makes sure that the find("://")
    // below succeeds.
    if (!common::StartsWithNoCase(url, "http://") && !common::StartsWithNoCase(url, "https://")) {
      url = "http://" + url;
    }
    HttpFetch fetch;
    if (RetrieveURL(url, "", fetch, 0, false, nullptr, kSpecialUrlSeconds, 0, common::kAnswerBodyUnlogged) &&
        fetch.body_length > 0 && fetch.body_length <= kMaxSpecialData) {
      out.data = fetch.response.substr(fetch.header_length);
      out.name = LastPathSegment(url.substr(url.find("://") + 3));
      return InputStatus::Ok;
    }
  }
  return InputStatus::None;
}

}  // namespace gw
