// The data of a ring-tone or picture submission.
#include "gateway/submit/web/special_input.h"

#include "common/mime_names.h"
#include "common/strings.h"
#include "gateway/core/debug_log.h"
#include "gateway/net/http_client.h"
#include "gateway/submit/web/web_request.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"

namespace gw {
namespace {

constexpr char kTag[] = "ThreadProcessConnection";

std::string LastPathSegment(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

std::string TempFilePath(const std::string& temp_root, std::string_view value) {
  const size_t slash = value.find('/');
  std::string_view dir, name = value;
  if (slash != std::string_view::npos) {
    dir = value.substr(0, slash);
    name = value.substr(slash + 1);
    if (!common::IsPlainFileName(dir)) return {};
  }
  if (!common::IsPlainFileName(name)) return {};
  return temp_root + std::string(value);
}

std::string DecodeHexText(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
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
  out = SpecialInput();
  if (request.Get(text_param, out.data) && !out.data.empty()) return InputStatus::Ok;
  std::string file;
  if (request.Get(file_param, file) && !file.empty()) {
    const std::string path = TempFilePath(pradlo::GetPrivateDataDirectory() + "TEMP/", file);
    if (path.empty()) {
      DebugLogF(kTag, "%s does not name a file of TEMP", file_param);
      return InputStatus::BadFile;
    }
    if (plat::ReadWholeFile(path, out.data) && out.data.size() <= kMaxSpecialData) {
      plat::RemoveFile(path);
      out.name = file.substr(file.rfind('/') + 1);
      if (!out.data.empty()) return InputStatus::Ok;
    }
    out.data.clear();
  }
  std::string url;
  if (request.Get(url_param, url) && !url.empty()) {
    if (!common::StartsWithNoCase(url, "http://") && !common::StartsWithNoCase(url, "https://")) {
      url = "http://" + url;
    }
    HttpFetch fetch;
    if (RetrieveURL(url, "", fetch, 0, false, nullptr, kSpecialUrlSeconds) &&
        fetch.body_length > 0 && fetch.body_length <= kMaxSpecialData) {
      out.data = fetch.response.substr(fetch.header_length);
      out.name = LastPathSegment(url.substr(url.find("://") + 3));
      return InputStatus::Ok;
    }
  }
  return InputStatus::None;
}

}  // namespace gw
