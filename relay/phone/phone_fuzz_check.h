// The properties the phone side keeps on any input, for the libFuzzer
// harnesses (fuzz_mm1.cpp, fuzz_file_request.cpp) and the replays of their
// corpora: the MM1 request (path, headers, MSISDN, the PDU walked up to the
// delivery, through a delivery that only records, and the answer), and the
// file request (the path, its Range header, and a stored file fitted to
// each MMS version).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace relay {

// Writes what the MM1 check logs in with (the MMS user +447700900001 with
// password "pw", the provider "acme" with "s3cret") and the settings it
// runs under, into the current data root. False when it cannot.
bool SetUpMM1Fuzz();

// The input up to its first empty line ("\n\n") is the request's path and
// header lines (without "POST " and the content headers), the rest the
// PDU. Returns "" or the broken property.
std::string CheckMM1OnInput(const uint8_t* data, size_t size);

// The input's first line is a request path, its second a Range value, the
// rest a stored message. Returns "" or the broken property.
std::string CheckFileRequestOnInput(const uint8_t* data, size_t size);

}  // namespace relay
