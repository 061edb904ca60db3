// Requests of the accounting and routing callbacks both programs make: a GET
// of an operator's URL with the message's values as query parameters,
// through a keep-alive pool, and the reading of "Key=value" answers. No
// files. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/http/http_client.h"
#include "common/http/keep_alive_pool.h"
#include "common/strings/placeholders.h"

namespace common {

// url and "&" when it already holds a "?", else "?".
std::string StartCallbackUrl(std::string_view url);

// "&name=" and the URL-escaped value (UrlEscapeValue in the program's
// form), when the value is not empty.
void AddUrlParameter(std::string& url, std::string_view name, std::string_view value,
                     UrlEscapeForm form = UrlEscapeForm::kGateway);

// AddUrlParameter, only when the URL then holds at most limit characters: a
// parameter that would pass it is left out whole, never cut inside a value
// or an escape. False when it was left out.
bool AddUrlParameterWithin(std::string& url, size_t limit, std::string_view name,
                           std::string_view value, UrlEscapeForm form = UrlEscapeForm::kGateway);

// The value after key (searched without regard to case) in an answer: at
// most max_length characters, up to a character below 32, "<" or ">".
// found says whether the key was there.
std::string GetAnswerValue(std::string_view answer, std::string_view key, bool* found = nullptr,
                           size_t max_length = 100);

// One GET of url without a proxy, each answer awaited up to timeout_seconds
// (and, when whole_seconds is not 0, the whole answer within whole_seconds
// of the call, as RetrieveURL bounds it). With a pool, a kept-alive
// connection for the URL's host is taken from it first and given back
// afterwards while still usable (else closed). True with the whole answer
// (headers and body) on a 2xx status. log_view as RetrieveURL takes it.
bool FetchCallbackUrl(const std::string& url, KeepAlivePool* pool, uint32_t timeout_seconds,
                      std::string& answer, uint32_t whole_seconds = 0,
                      const LogView& log_view = {});

}  // namespace common
