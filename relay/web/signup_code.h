// The sign-up code and its SMS, for the sign-up portal and its tests.
#pragma once

#include <string>
#include <string_view>

namespace relay {

// "+", a first digit other than 0, then digits only (at most 50 in all).
bool IsSignupNumber(std::string_view number);

// The four-letter code of a number ("A"-"P", "K"-"Z", "A"-"P", "K"-"Z"),
// keyed by the relay's random secret (SIGNUPCODE.KEY in the private data
// directory, mode 0600, made at the first call). Empty when no secret can
// be had.
std::string SignUpAuthCode(std::string_view number);

// Queues the code SMS for the gateway ([ORVIK] QDir, else Q/ in the program
// data directory) as "<8 hex>.req": nothing when text holds no
// "@@AUTHCODE@@" or the public SMS limit refuses (page_request.h). True
// when queued.
bool SendSignUpAuthCode(const std::string& client, const std::string& number, const std::string& text);

}  // namespace relay
