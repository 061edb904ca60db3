// Request line and header values of a received web request.
#include "gateway/submit/web/web_request.h"

#include <vector>

#include "common/strings/request_text.h"
#include "common/strings/strings.h"

namespace gw {
namespace {

// Cap on the user agent and host values.
constexpr size_t kMaxHeaderText = 100;

bool IsOneOf(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

}  // namespace

// The method token ends at the first byte at or below a blank, then blanks are skipped; "GET
// /a?b=1 HTTP/1.0" gives "/a?b=1".
std::string GetRequestPath(std::string_view request) {
  size_t at = 0;
  while (at < request.size() && static_cast<unsigned char>(request[at]) > ' ') ++at;
  while (at < request.size() && request[at] == ' ') ++at;
  std::string path;
  // A longer path is cut at kMaxRequestPath bytes and the rest is dropped.
  while (at < request.size() && static_cast<unsigned char>(request[at]) > ' ' &&
         path.size() < kMaxRequestPath) {
    path.push_back(request[at++]);
  }
  return path;
}

bool IsPostRequest(std::string_view request) {
  // The blank is part of the prefix, so a longer method word such as "POSTX" does not match.
  return common::StartsWithNoCase(request, "POST ");
}

bool IsServedMethod(std::string_view request) {
  return IsPostRequest(request) || common::StartsWithNoCase(request, "GET ");
}

std::string GetUserAgent(std::string_view request) {
  return common::GetHeaderText(request, "User-agent:", 31, kMaxHeaderText);
}

std::string GetHostHeader(std::string_view request) {
  return common::GetHeaderText(request, "Host:", 32, kMaxHeaderText);
}

RequestParameters::RequestParameters(std::string_view request) : request_(request) {
  // Where common's parameter search lets a name begin: the request line (to
  // its first byte below 32) after "/", a backslash, "?" or "&"; the body (after
  // the header block; none while that has not ended) after "?" or "&".
  while (line_end_ < request.size() && static_cast<unsigned char>(request[line_end_]) >= 32) {
    ++line_end_;
  }
  size_t body = common::FindMessageBody(request);
  // With no end of the header block the body starts at the request's end, so it adds no places.
  if (body == common::kNone) body = request.size();
  body_ = body;
  starts_.reserve(64);
  // A request with more places than any form has is searched as it is.
  auto collect = [&](size_t begin, size_t end, std::string_view separators, bool in_line) {
    // The loop stops once known_ is false, and the second collect call then adds nothing.
    for (size_t at = begin; at < end && known_; ++at) {
      // The region's first byte is always a place; any other byte is one only after a separator.
      if (at != begin && !IsOneOf(request[at - 1], separators)) continue;
      if (starts_.size() == kMaxNameStarts) {
        known_ = false;
        // With the places dropped, Get and GetName go to common's full search and RawValue scans
        // the request itself.
        starts_.clear();
      } else {
        // The upper-case first byte lets Find pass over most places with one compare.
        starts_.push_back({at, common::ToUpperChar(request[at]), in_line});
      }
    }
  };
  collect(0, line_end_, "/\\?&", true);
  collect(body, request.size(), "?&", false);
}

bool RequestParameters::Searched(std::string_view name) const {
  // Empty and "@@" names, and every name once known_ is false, take common's search.
  return !known_ || name.empty() || common::StartsWithNoCase(name, "@@");
}

const RequestParameters::NameStart* RequestParameters::Find(std::string_view text,
                                                            bool with_equals,
                                                            unsigned nth) const {
  const size_t need = text.size() + (with_equals ? 1 : 0);
  const char first = common::ToUpperChar(text.front());
  for (const NameStart& start : starts_) {
    // The length check keeps the compare and the '=' inside the request line or the body, so a
    // match cannot run on from the line into the headers.
    if (start.first != first || RegionEnd(start) - start.at < need) continue;
    if (!common::EqualsNoCase(request_.substr(start.at, text.size()), text)) continue;
    if (with_equals && request_[start.at + text.size()] != '=') continue;
    // Places are held in request order, line before body, so a name given in both yields the
    // line's value.
    if (nth == 0) return &start;
    --nth;
  }
  return nullptr;
}

bool RequestParameters::Get(std::string_view name, std::string& value, size_t max_length) const {
  if (Searched(name)) return common::GetRequestParameter(request_, name, value, max_length);
  const NameStart* start = Find(name, true, 0);
  if (start == nullptr) {
    // On absence value is cleared and false returned.
    value.clear();
    return false;
  }
  const size_t from = start->at + name.size() + 1;
  // Values in the request line also stop at a blank (the one before the protocol version); body
  // values do not.
  common::DecodeParameterValue(request_.substr(from, RegionEnd(*start) - from),
                               start->in_line ? "?& " : "?&", max_length, value);
  // True even for "name=" with an empty value.
  return true;
}

bool RequestParameters::HasValue(std::string_view name) const {
  std::string value;
  return Get(name, value) && !value.empty();
}

std::string_view RequestParameters::RawValue(std::string_view name) const {
  // An empty name gives an empty view.
  if (name.empty()) return {};
  size_t at = common::kNone;
  bool in_line = false;
  // Unlike Get, RawValue uses the places for "@@" names too whenever they are known.
  if (known_) {
    if (const NameStart* start = Find(name, true, 0)) {
      at = start->at;
      in_line = start->in_line;
    }
  } else {
    // Too many places were seen to keep them: the same places, searched.
    auto scan = [&](size_t begin, size_t end, std::string_view separators) {
      for (size_t p = begin; p < end && at == common::kNone; ++p) {
        if (p != begin && !IsOneOf(request_[p - 1], separators)) continue;
        // end - p > name.size() keeps the '=' index inside the region.
        if (end - p > name.size() && request_[p + name.size()] == '=' &&
            common::EqualsNoCase(request_.substr(p, name.size()), name)) {
          at = p;
        }
      }
    };
    scan(0, line_end_, "/\\?&");
    in_line = at != common::kNone;
    // The body is scanned only when the request line has no match, the same order Find keeps.
    if (!in_line) scan(body_, request_.size(), "?&");
  }
  if (at == common::kNone) return {};
  const size_t from = at + name.size() + 1;
  const size_t end = in_line ? line_end_ : request_.size();
  const std::string_view stops = in_line ? "?& " : "?&";
  size_t stop = from;
  while (stop < end && stops.find(request_[stop]) == std::string_view::npos) ++stop;
  return request_.substr(from, stop - from);
}

std::string RequestParameters::Bytes(std::string_view name) const {
  std::string value;
  // Decodes the raw view; an absent name gives an empty result.
  common::DecodeParameterBytes(RawValue(name), value);
  return value;
}

bool RequestParameters::GetName(std::string_view prefix, unsigned k, std::string& name,
                                size_t max_length) const {
  if (Searched(prefix)) {
    return common::GetRequestParameterName(request_, prefix, k, name, max_length);
  }
  name.clear();
  // k of 0 and 1 both give the first match; k of 3 gives the third (nth 2). A place only has to
  // begin with the prefix.
  const NameStart* start = Find(prefix, false, k > 0 ? k - 1 : 0);
  if (start == nullptr) return false;
  // The name runs to its '=' or to a separator.
  const std::string_view stops = start->in_line ? "=?& " : "=?&";
  const size_t end = RegionEnd(*start);
  size_t stop = start->at;
  while (stop < end && stops.find(request_[stop]) == std::string_view::npos) ++stop;
  name.assign(request_.substr(start->at, stop - start->at));
  // Cut on a character boundary; false when nothing is left.
  common::CutAtUtf8Boundary(name, max_length);
  return !name.empty();
}

}  // namespace gw
