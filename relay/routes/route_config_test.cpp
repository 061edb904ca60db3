// VASP.INI of a route: protocol selection, defaults and the Server scheme.
#include "relay/routes/route_config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "relay/core/relay_test_dir.h"
#include "relay/routes/retry_schedule.h"

namespace relay {
namespace {

// Each case is one call with the MM7 switches in the order the function takes them. "mm7" and
// "MM7" both give MM7, so Protocol is matched without regard to case. AnnyWay wins over LogicaCMG.
// FirstHop only reports through first_hop_out, unless PHPMultipartPost is also on. The switches do
// not change an "mm4" protocol. An unknown name ("SMS") or an empty one gives None.
TEST(SelectRouteProtocol, FlagsInOrder) {
  struct Case {
    const char* protocol;
    bool annyway, logica, first_hop, php;
    RouteProtocol result;
    bool first_hop_out;
  } cases[] = {
      {"mm7", false, false, false, false, RouteProtocol::MM7, false},
      {"MM7", true, true, false, false, RouteProtocol::AnnyWay, false},  // AnnyWay wins
      {"MM7", false, true, false, false, RouteProtocol::LogicaCMG, false},
      {"MM7", false, false, true, false, RouteProtocol::MM7, true},
      {"MM7", false, false, true, true, RouteProtocol::PHPMultipartPost, true},
      {"mm4", true, false, false, false, RouteProtocol::MM4, false},
      {"EricssonMM7", false, false, false, false, RouteProtocol::EricssonMM7, false},
      {"SMS", false, false, false, false, RouteProtocol::None, false},
      {"", false, false, false, false, RouteProtocol::None, false},
  };
  for (const Case& c : cases) {
    // Reset before every call, so the expectation checks what this call wrote and not a value left
    // by the previous case.
    bool first_hop = false;
    EXPECT_EQ(SelectRouteProtocol(c.protocol, c.annyway, c.logica, c.first_hop, c.php, &first_hop), c.result)
        << c.protocol;
    EXPECT_EQ(first_hop, c.first_hop_out) << c.protocol;
  }
  bool tls = true;
  EXPECT_EQ(StripServerScheme("HTTPS://h:1/mm7", tls), "h:1/mm7");
  EXPECT_TRUE(tls);
  EXPECT_EQ(StripServerScheme("http://h/mm7", tls), "h/mm7");
  EXPECT_FALSE(tls);
  // A scheme other than http or https comes back as given.
  EXPECT_EQ(StripServerScheme("ftp://h", tls), "ftp://h");
}

// Write puts the text into the test's data directory in binary mode, so the CRLF line ends reach
// pradlo exactly as written.
class RouteConfigTest : public test::DataDirTest {
 protected:
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name, std::ios::binary) << text;
  }
};

TEST_F(RouteConfigTest, DefaultsAndLimits) {
  // EAIF with MaxRecips=0 takes the protocol's 10. ThreadCount "x" falls back to 1.
  // KeepAliveTimeout=0 is treated as missing and gives 90.
  Write("VASP.INI", "[VASP]\r\nProtocol=EAIF\r\nMaxRecips=0\r\nThreadCount=x\r\nKeepAliveTimeout=0\r\n");
  VaspRouteConfig config;
  LoadVaspRouteConfig(dir_ + "VASP.INI", config);
  EXPECT_EQ(config.max_recips, 10u);
  EXPECT_EQ(config.thread_count, 1u);
  EXPECT_EQ(config.keep_alive_timeout, 90u);
  // SupportCC and the retry status list are absent from the file, so these are the defaults.
  EXPECT_TRUE(config.support_cc);
  EXPECT_EQ(config.retry_status_codes, "2001,4000,4006,4007");
  Write("VASP.INI", "[VASP]\r\nProtocol=MM7\r\nMaxRecips=0\r\nServer=https://p:8/mm7\r\n"
                    "[DomainMapping]\r\na=b\r\n");
  LoadVaspRouteConfig(dir_ + "VASP.INI", config);
  EXPECT_EQ(config.max_recips, 100u);
  EXPECT_EQ(config.server, "p:8/mm7");
  EXPECT_TRUE(config.tls);
  ASSERT_EQ(config.domain_mapping.size(), 1u);

  // The retry limit chain.
  EXPECT_EQ(GetRouteRetryLimit(), 20u);
  // Zero in both [QUIB] keys counts as unset, so [ORVIK] RetryMaxAttempts=7 decides.
  Write("QUIB.INI", "[QUIB]\r\nRetryMaxAttempts=0\r\nVASPQRetryMaxAttempts=0\r\n");
  Write("ORVIK.INI", "[ORVIK]\r\nRetryMaxAttempts=7\r\n");
  EXPECT_EQ(GetRouteRetryLimit(), 7u);
  // A non-zero [QUIB] VASPQRetryMaxAttempts (3) wins over the [ORVIK] value of 7.
  Write("QUIB.INI", "[QUIB]\r\nVASPQRetryMaxAttempts=3\r\n");
  EXPECT_EQ(GetRouteRetryLimit(), 3u);
  // [QUIB] before [ORVIK] for the schedule's keys.
  Write("QUIB.INI", "[QUIB]\r\nRetryDelay=\r\n");
  Write("ORVIK.INI", "[ORVIK]\r\nRetryDelay=9\r\n");
  EXPECT_EQ(GetRouteRetrySetting("RetryDelay"), "9");
  Write("QUIB.INI", "[QUIB]\r\nRetryDelay=4\r\n");
  EXPECT_EQ(GetRouteRetrySetting("RetryDelay"), "4");
}

}  // namespace
}  // namespace relay
