// Test support (tests only): a WAP push, given as hex, read by tshark as a
// datagram from UDP port 9200 to 2948 (text2pcap builds the capture in dir).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/text_test_tools.h"
#include "platform/file.h"
#include "platform/process.h"

namespace relay::test {

// The fields tshark gives for the push, "|"-separated, with its line end;
// empty when the capture could not be made.
inline std::string TsharkPushFields(const std::string& dir, const std::string& hex,
                                    const std::vector<std::string>& fields) {
  const std::string dump = common::test::Text2PcapPacket(common::test::FromHex(hex));
  if (!plat::WriteWholeFileAtomic(dir + "push.txt", dump)) return "";
  if (plat::RunProcess({"/usr/bin/text2pcap", "-q", "-4", "127.0.0.1,127.0.0.1", "-u", "9200,2948",
                        dir + "push.txt", dir + "push.pcap"},
                       60000, false)
          .exit_code != 0) {
    return "";
  }
  std::vector<std::string> argv = {"/usr/bin/tshark", "-r", dir + "push.pcap", "-T", "fields", "-E",
                                   "separator=|"};
  for (const std::string& field : fields) {
    argv.push_back("-e");
    argv.push_back(field);
  }
  return plat::RunProcess(argv, 60000, true).output;
}

}  // namespace relay::test
