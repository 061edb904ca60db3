// Tests of brindo's HMAC: published HMAC-SHA1 vectors, `openssl dgst` as an
// independent judge for binary and empty keys, and many threads at once.
#include "libs/brindo/brindo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/file.h"

namespace brindo {
namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0x0F]);
  }
  return hex;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Brindo, PublishedVectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00"},
      {"Jefe", "what do ya want for nothing?", "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
      // A key longer than SHA-1's 64-octet block is hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
      // The empty key (openssl dgst cannot take one).
      {"", "", "FBDB1D1B18AA6C08324B7D64B71FB76370690E1D"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GenerateHMAC(Bytes(c.key), Bytes(c.data)), c.mac) << c.data;
  }
}

// Keys as a provisioning push makes them: a packed IMSI with octets above
// 0x7F and a PIN appended, a key holding NUL octets, and an empty body. openssl dgst reads the data from a file.
TEST(Brindo, AgreesWithOpensslDgst) {
  const std::string imsi_key = std::string("\x29\x26\x10\x21\x43\x65\x87\x09", 8);
  struct Case {
    std::string key;
    std::string data;
  };
  const Case cases[] = {
      {imsi_key, std::string("\x03\x0b\x6a\x00\x45\xc6\x55\x01\x87", 9)},
      {imsi_key + "1234", "body"},
      {std::string("a\0b\0", 4), std::string(1000, '\x80')},
      {"1234", ""},
  };
  char dir_template[] = "/tmp/brindo_testXXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/data";
  for (const Case& c : cases) {
    ASSERT_TRUE(plat::WriteWholeFileAtomic(path, c.data));
    plat::SpawnResult r = plat::RunProcess({"openssl", "dgst", "-sha1", "-mac", "HMAC", "-macopt",
                                            "hexkey:" + Hex(c.key), "-r", path},
                                           60000, true);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(GenerateHMAC(Bytes(c.key), Bytes(c.data)), Upper(r.output.substr(0, 40)))
        << Hex(c.key);
  }
  plat::RemoveFile(path);
  rmdir(dir_template);
}

TEST(Brindo, ManyThreadsAtOnce) {
  const std::string key = "1234";
  std::vector<std::string> bodies;
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    bodies.push_back(std::string(100 + i * 37, static_cast<char>('a' + i)));
    expected.push_back(GenerateHMAC(Bytes(key), Bytes(bodies.back())));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 500; ++round) {
        const size_t i = static_cast<size_t>(t + round) % bodies.size();
        if (GenerateHMAC(Bytes(key), Bytes(bodies[i])) != expected[i]) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace brindo
