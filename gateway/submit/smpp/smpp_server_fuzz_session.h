// One client connection of the SMPP server driven by arbitrary bytes, for
// the libFuzzer harness (fuzz_smpp_server.cpp) and the replay of its corpus
// (smpp_server_fuzz_corpus/) as an ordinary test. The SMPP engine is linked
// in (lurvin_engine) instead of bound at run time, so the fuzzer sees the
// engine's PDU handling and the gateway's session, login and submission
// code in one process.
//
// Files: everything the server writes (queue files, logs, flag files)
// lands in the data directory given to SetUpSmppServerHarness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gw {

// The account the seeds bind with (system_id and password both "fuzz").
inline constexpr char kFuzzAccount[] = "fuzz";

// Points the gateway at data_dir (ending with '/'; it must exist): INI
// files, the account store with kFuzzAccount, default settings, the linked
// engine as the SMPP library with the server callbacks registered, and no
// pause before refused logins.
void SetUpSmppServerHarness(const std::string& data_dir);

// One fuzz input: a first byte of 0xFF (never the start of a usable PDU)
// feeds the rest straight to the server receive callback (message fields
// and settings from the bytes, see the .cpp), which reaches the split and
// the queue files much faster than a session can; any other input is a
// client's bytes for RunSmppServerSession.
void RunSmppServerFuzzInput(const uint8_t* data, size_t size);

// Writes data to a session as a client would: the first PDU, then, after
// the server's answer (or a second), the rest, then the end of sending. Reads
// whatever the server answers and returns it once the session is over.
std::vector<uint8_t> RunSmppServerSession(const uint8_t* data, size_t size);

}  // namespace gw
