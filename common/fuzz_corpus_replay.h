// Test support (tests only, header-only): replays a fuzzer's corpus of
// found inputs through the harness's checks, so a fixed fault stays fixed.
// Reads every regular file of the corpus directory; writes nothing.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace common::test {

// Hands the bytes and the file name of every regular file of dir to
// check(data, name), under a trace naming the file. Fails the test when dir
// is not a directory or holds no such file.
template <typename Check>
void ReplayFuzzCorpus(const std::filesystem::path& dir, Check check) {
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    check(data, name);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace common::test
