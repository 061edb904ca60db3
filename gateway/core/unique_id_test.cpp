/*
 * Tests the unique-id counter, its UID.DAT persistence and the exclusive creation of queue and
 * segment files, using ServicesTest's scratch data directory. Tests that depend on the counter's
 * start call ResetUniqueIdsForTest so that NextUniqueId behaves as in a new process and reads
 * UID.DAT afresh. Tests that build names from MessageIDPrefix install their own settings first.
 */
#include "gateway/core/unique_id.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "gateway/core/services_test_env.h"
#include "platform/thread.h"

namespace gw {
namespace {

using test::ServicesTest;

// Builds the 4-byte little-endian form that UID.DAT holds.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                     static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// The 8-digit upper-case hex form that unique file names use for an id.
std::string Hex8(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", id);
  return text;
}

class UniqueIdTest : public ServicesTest {};

TEST_F(UniqueIdTest, RestartSkipsAThousandAndSavesSoACrashNeverRepeatsAnId) {
  WriteFile(Path("UID.DAT"), Le32(0x1000));
  ResetUniqueIdsForTest();  // a new process
  // 0x1000 stored + 1000 skipped = 0x13E8.
  EXPECT_EQ(NextUniqueId(), 0x13E8u);
  EXPECT_EQ(ReadFile(Path("UID.DAT")), Le32(0x13E8));  // saved at once
  // 499 more ids bring the counter to 0x13E8 + 499, one short of the 500 that triggers a save.
  for (int i = 0; i < 499; ++i) NextUniqueId();
  EXPECT_EQ(ReadFile(Path("UID.DAT")), Le32(0x13E8));
  EXPECT_EQ(NextUniqueId(), 0x13E8u + 500);
  EXPECT_EQ(ReadFile(Path("UID.DAT")), Le32(0x13E8 + 500));  // 500 past the last save
  NextUniqueId();
  // A crash now restarts at 0x13E8 + 1500: above every id given out.
  SaveUniqueId();
  // 0x13E8 + 501 is only 1 past the last save, so just SaveUniqueId writes it.
  EXPECT_EQ(ReadFile(Path("UID.DAT")), Le32(0x13E8 + 501));
}

TEST_F(UniqueIdTest, FirstStartWithoutCounterFileUsesTheTime) {
  int64_t before = plat::NowEpochSeconds();
  ResetUniqueIdsForTest();
  int64_t id = NextUniqueId();
  // Without UID.DAT the first id is the current time in seconds, so it lies between the two clock
  // readings.
  EXPECT_GE(id, before);
  EXPECT_LE(id, plat::NowEpochSeconds());
  EXPECT_EQ(ReadFile(Path("UID.DAT")), Le32(static_cast<uint32_t>(id)));
}

TEST_F(UniqueIdTest, NewFilesGetPrefixedHexNamesAndNeverOverwrite) {
  GlobalSettings settings;
  settings.MessageIDPrefix = "GW1";
  SetSettings(settings);
  std::string dir = Path("Q/RT_-_a_-_/");  // missing: created on the first failure

  uint32_t id = NextUniqueId();
  // Occupies the next two ids. The first attempt fails on the missing directory and retries id + 1
  // after creating it; that id and id + 2 collide, so id + 3 is taken.
  WriteFile(dir + "GW1" + Hex8(id + 1) + ".req", "old1");
  WriteFile(dir + "GW1" + Hex8(id + 2) + ".req", "old2");
  plat::File file;
  std::string path;
  ASSERT_TRUE(CreatePrefixedUniqueFile(dir, "req", file, path));
  EXPECT_EQ(path, dir + "GW1" + Hex8(id + 3) + ".req");
  EXPECT_EQ(ReadFile(dir + "GW1" + Hex8(id + 1) + ".req"), "old1");
  EXPECT_EQ(ReadFile(dir + "GW1" + Hex8(id + 2) + ".req"), "old2");

  // A claimer opening the new file while it is being written sees it taken.
  plat::File claim;
  // The new file is still open with an exclusive lock, so any other open is refused.
  EXPECT_EQ(plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                           plat::Disposition::OpenExisting, claim),
            plat::FileError::SharingViolation);

  plat::File bare;
  // No prefix and an empty extension give just 8 hex digits, with no dot.
  ASSERT_TRUE(CreateUniqueFile(Path("TEMP/"), "", bare, path));
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/TEMP/[0-9A-F]{8}"))) << path;
}

TEST_F(UniqueIdTest, PublishedFileAppearsWholeUnderAUniqueName) {
  std::string path;
  ASSERT_TRUE(PublishUniqueFile(Path("QUIBOUT/"), "RFC", "To: x\r\n", false, path));
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/QUIBOUT/[0-9A-F]{8}\\.RFC"))) << path;
  EXPECT_EQ(ReadFile(path), "To: x\r\n");
  // Only the final file is in the directory, so no temporary name was left behind.
  EXPECT_EQ(List(Path("QUIBOUT")).size(), 1u);  // no temporary left behind
}

TEST_F(UniqueIdTest, SegmentFilesAreCreatedExclusively) {
  GlobalSettings settings;
  settings.MessageIDPrefix = "P";
  SetSettings(settings);
  std::string dir = Path("Q/");
  plat::File first;
  std::string path;
  ASSERT_EQ(CreateSarFile(dir, "4475/551", 0x1a2b, 3, 1, "req", first, path),
            SarFileResult::Created);
  // The '/' in the ident became '-', and the reference 0x1a2b appears as lower-case hex.
  EXPECT_EQ(path, dir + "SAR-P4475-551-1a2b-3-1.req");
  first.Write("segment one");
  first.Close();

  plat::File second;
  EXPECT_EQ(CreateSarFile(dir, "4475/551", 0x1a2b, 3, 1, "req", second, path),
            SarFileResult::Exists);
  // The second call returned Exists and did not touch the first segment's content.
  EXPECT_EQ(ReadFile(dir + "SAR-P4475-551-1a2b-3-1.req"), "segment one");
  // 0x103 parts keeps only the low byte, 3; the empty extension adds no dot.
  EXPECT_EQ(SarFileName("d/", "x", 0xff, 0x103, 2, ""), "d/SAR-Px-ff-3-2");
}

TEST_F(UniqueIdTest, TimeIdWrapsAfter255) {
  uint8_t previous = NextTimeId();
  for (int i = 0; i < 300; ++i) {
    uint8_t next = NextTimeId();
    // The cast to uint8_t makes 255 + 1 compare equal to 0, so the check holds across the wrap.
    EXPECT_EQ(next, static_cast<uint8_t>(previous + 1));
    previous = next;
  }
}

}  // namespace
}  // namespace gw
