// The relay's small services: ids, directories, unique and segment names,
// line reading, page text, base-62 digits, buffer search, the cached
// getters, pattern lookup and the two file routines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/queue/queue_file_writer.h"
#include "common/strings/string_list.h"
#include "libs/pradlo/pradlo.h"
#include "relay/core/relay_test_dir.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "relay/core/directories.h"
#include "relay/core/getters.h"
#include "relay/core/text_utils.h"
#include "relay/core/unique_names.h"

namespace relay {
namespace {

namespace fs = std::filesystem;

class RelayServicesTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    ResetSettingsCacheForTest();
  }

  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  void SetQuib(const char* key, const char* value) {
    ASSERT_TRUE(pradlo::IniWriteString(pradlo::QuibIniFilename(), "QUIB", key, value));
  }
};

// A stored message opens with its id and its recipient's number alone: an
// id or code someone was shown must tell nothing of the next ones. A linear
// step (x * 1345 + 9876543) or a counter (+3, digits shuffled) let anyone
// who saw one value name the next; drawn values land in their reach only
// by chance.
TEST_F(RelayServicesTest, IdsAndViewCodesTellNothingOfTheNext) {
  constexpr int kDraws = 200;
  constexpr int kSteps = 1000;  // ids other work drew in between
  int predicted_ids = 0;
  std::set<uint32_t> ids;
  uint32_t previous = NextRandomId();
  for (int i = 0; i < kDraws; ++i) {
    const uint32_t id = NextRandomId();
    uint32_t step = previous;
    for (int n = 0; n < kSteps; ++n) {
      step = step * 1345u + 9876543u;
      if (step == id) ++predicted_ids;
    }
    ids.insert(id);
    previous = id;
  }
  EXPECT_EQ(predicted_ids, 0);
  EXPECT_EQ(ids.size(), static_cast<size_t>(kDraws));

  // A view code gives back its counter (d0 d3 d1 d2 -> d3 d2 d1 d0).
  auto counter_of = [](uint32_t code) {
    const unsigned d0 = code / 1000, d3 = code / 100 % 10, d1 = code / 10 % 10, d2 = code % 10;
    return d3 * 1000 + d2 * 100 + d1 * 10 + d0;
  };
  auto code_of = [](unsigned counter) {
    const unsigned d0 = counter % 10, d1 = counter / 10 % 10, d2 = counter / 100 % 10, d3 = counter / 1000;
    return d0 * 1000 + d3 * 100 + d1 * 10 + d2;
  };
  int predicted_codes = 0;
  std::set<uint32_t> codes;
  uint32_t code = NextViewCode();
  for (int i = 0; i < kDraws; ++i) {
    const uint32_t next = NextViewCode();
    ASSERT_LT(next, 10000u);
    if (next == code_of((counter_of(code) + 3) % 10000)) ++predicted_codes;
    codes.insert(next);
    code = next;
  }
  EXPECT_LE(predicted_codes, 2);  // by chance: 200 in 10,000 each time
  EXPECT_GE(codes.size(), 180u);
}

// Relays that start in the same second share no store ids: no process
// starts from a value another can reach.
TEST_F(RelayServicesTest, RandomIdsStartedInTheSameSecondDiffer) {
  const uint32_t first = NextRandomId();
  EXPECT_NE(NextRandomId(), first);
}

TEST_F(RelayServicesTest, UserDirectoryLevelsStayInsideTheTree) {
  struct Case {
    const char* number;
    const char* levels;
  } cases[] = {
      {"447700900123", "447700/900/447700900123/"},
      {"1234", "1234XX/XXX/1234/"},
      {"", "XXXXXX/XXX/X/"},
      {"1234567", "123456/7XX/1234567/"},
      {"../../x", "..-..-/xXX/..-..-x/"},
      {"..", "--XXXX/XXX/--/"},
      {"a:b\\c", "a-b-cX/XXX/a-b-c/"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuibUserDirectoryLevels(c.number), c.levels);
  std::string made = GetQuibUserDirectory("../../x");
  EXPECT_EQ(made, dir_ + "QUIBUSERS/..-..-/xXX/..-..-x/");
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(fs::weakly_canonical(made).string().rfind(dir_ + "QUIBUSERS/", 0), 0u);
}

TEST_F(RelayServicesTest, AccountAndQueueDirectories) {
  EXPECT_EQ(GetUsersDirectory(".."), dir_ + "USERS/--/");
  EXPECT_EQ(GetUsersDirectory("a/b"), dir_ + "USERS/a-b/");
  EXPECT_EQ(GetUserMmsQueueDirectory("acct"), dir_ + "USERS/acct/MMSQ/");
  EXPECT_EQ(GetGatewayQueueDirectory(""), dir_ + "Q/MMSQ__/");
  EXPECT_EQ(GetGatewayQueueDirectory("v:1/x"), dir_ + "Q/MMSQ__v-1-x/");
  EXPECT_TRUE(fs::is_directory(dir_ + "Q/MMSQ__v-1-x"));
  EXPECT_EQ(GetGatewayQueueDirectory("VASP:a/b\\c"), dir_ + "Q/MMSQ__VASP-a-b-c/");
  // Batches: an index equal to MaxQDirEntries (10000 here) is batch 1; a
  // plain file where a directory would go makes the name fall back.
  EXPECT_EQ(GetGatewayQueueDirectory("b", 9999), dir_ + "Q/MMSQ__b/");
  EXPECT_EQ(GetGatewayQueueDirectory("b", 10000), dir_ + "Q/MMSQ__b###1/");
  WriteFile("Q/MMSQ__b###2", "x");
  EXPECT_EQ(GetGatewayQueueDirectory("b", 20000), dir_ + "Q/MMSQ__b/");
  WriteFile("Q/MMSQ__c", "x");
  WriteFile("Q/MMSQ__c###2", "x");
  EXPECT_EQ(GetGatewayQueueDirectory("c", 20000), dir_ + "Q/");
  EXPECT_EQ(GetMmsSmsDataDirectory(), dir_ + "MMSSMS/");
  ASSERT_TRUE(pradlo::IniWriteString(pradlo::SMSIniFilename(), "ORVIK", "UsersDir",
                                     dir_ + "U"));
  EXPECT_EQ(GetUserMmsQueueDirectory("acct"), dir_ + "U/acct/MMSQ/");
}

// Within a request a default directory is made (or found) once; the next
// request, and a call outside any request, look again.
TEST_F(RelayServicesTest, ADefaultDirectoryRemovedIsMadeAgainByTheNextRequest) {
  const std::string data = dir_ + "QUIBDATA";
  for (int request = 0; request < 2; ++request) {
    pradlo::ConfigReadScope scope;
    EXPECT_EQ(GetQuibDataDirectory(), data + "/");
    EXPECT_TRUE(fs::is_directory(data)) << request;
    fs::remove_all(data);
  }
  EXPECT_EQ(GetQuibDataDirectory(), data + "/");
  EXPECT_TRUE(fs::is_directory(data));
  fs::remove_all(data);
  EXPECT_EQ(GetQuibDataDirectory(), data + "/");
  EXPECT_TRUE(fs::is_directory(data));
}

TEST_F(RelayServicesTest, UniqueAndSegmentNames) {
  QueueRandomIdsForTest({0x0096B980});
  plat::File file;
  std::string path;
  ASSERT_TRUE(CreateUniqueFile(dir_ + "new/", "", file, path));
  EXPECT_EQ(path, dir_ + "new/" + "0096B980");  // 8 digits, no dot
  file.Close();
  ASSERT_TRUE(PublishUniqueFile(dir_ + "new/", "RFC", "x", path));
  EXPECT_EQ(fs::path(path).filename().string().size(), 12u);
  EXPECT_EQ(fs::path(path).extension(), ".RFC");
  // A taken name costs a new id, never the existing file.
  QueueRandomIdsForTest({0x0096B980, 0x0000ABCD});
  ASSERT_TRUE(CreateUniqueFile(dir_ + "new/", "", file, path));
  EXPECT_EQ(path, dir_ + "new/0000ABCD");
  file.Close();

  EXPECT_EQ(SarRequestFileName("+44:7/x\\y", 0x2c, 2, 1), "SAR-+44-7-x-y-2c-2-1.req");
  std::vector<std::string> paths;
  auto text = [](uint8_t ref, unsigned n) { return std::to_string(ref) + "/" + std::to_string(n); };
  ASSERT_TRUE(PublishSarRequestFiles(dir_ + "q/", "44", 0x2c, 2, text, paths));
  ASSERT_EQ(paths.size(), 2u);
  // The same reference again: the queued set stays, the new one takes 0x2d.
  ASSERT_TRUE(PublishSarRequestFiles(dir_ + "q/", "44", 0x2c, 2, text, paths));
  EXPECT_EQ(paths[1], dir_ + "q/SAR-44-2d-2-2.req");
  std::string content;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "q/SAR-44-2c-2-2.req", content));
  EXPECT_EQ(content, "44/2");
  ASSERT_TRUE(plat::ReadWholeFile(paths[1], content));
  EXPECT_EQ(content, "45/2");

  // A lone segment of an older set, its first or its second name, at the
  // reference asked for: the new set takes the next one, and nothing joins
  // the lone segment, placed in a batch or published at once.
  for (unsigned lone : {1u, 2u}) {
    for (bool batched : {false, true}) {
      SCOPED_TRACE(std::to_string(lone) + (batched ? " batched" : " at once"));
      const std::string sub = "lone" + std::to_string(lone) + (batched ? "b/" : "/");
      fs::create_directories(dir_ + sub);
      WriteFile(sub + SarRequestFileName("7", 0x10, 2, lone), "old");
      common::QueueFileBatch batch;
      ASSERT_TRUE(PublishSarRequestFiles(dir_ + sub, "7", 0x10, 2, text, paths,
                                         batched ? &batch : nullptr));
      EXPECT_EQ(paths, (std::vector<std::string>{dir_ + sub + "SAR-7-11-2-1.req",
                                                 dir_ + sub + "SAR-7-11-2-2.req"}));
      EXPECT_FALSE(fs::exists(dir_ + sub + SarRequestFileName("7", 0x10, 2, 3 - lone)));
      ASSERT_TRUE(plat::ReadWholeFile(dir_ + sub + SarRequestFileName("7", 0x10, 2, lone), content));
      EXPECT_EQ(content, "old");
      EXPECT_TRUE(batch.Commit());
    }
  }
}

TEST_F(RelayServicesTest, ReadFileLineTellsHowEachLineEnded) {
  WriteFile("lines", "abc\r\r\ndef\r\nghi\n\x1A\x1Ajkl\rmno");
  plat::File file;
  ASSERT_EQ(plat::OpenFile(dir_ + "lines", plat::Access::Read, plat::Share::ShareAll,
                           plat::Disposition::OpenExisting, file),
            plat::FileError::Ok);
  struct Expect {
    const char* line;
    bool ended;
  } expected[] = {{"abc ", true}, {"def", true}, {"ghi", true}, {"jkl", true}, {"mno", false}};
  std::string line;
  bool ended = false;
  for (const Expect& e : expected) {
    ASSERT_TRUE(ReadFileLine(file, line, 4096, &ended));
    EXPECT_EQ(line, e.line);
    EXPECT_EQ(ended, e.ended) << e.line;
  }
  EXPECT_FALSE(ReadFileLine(file, line, 4096, &ended));
  EXPECT_EQ(line, "");

  // A line longer than the field comes in pieces broken after blanks.
  WriteFile("long", "one two three\r\n");
  plat::File longf;
  ASSERT_EQ(plat::OpenFile(dir_ + "long", plat::Access::Read, plat::Share::ShareAll,
                           plat::Disposition::OpenExisting, longf),
            plat::FileError::Ok);
  ASSERT_TRUE(ReadFileLine(longf, line, 9, &ended));
  EXPECT_EQ(line, "one two ");
  EXPECT_FALSE(ended);
  ASSERT_TRUE(ReadFileLine(longf, line, 9, &ended));
  EXPECT_EQ(line, "three");
  EXPECT_TRUE(ended);
}

TEST_F(RelayServicesTest, MarkupTextByWhoWroteIt) {
  EXPECT_EQ(MarkupText("a<b [[[b class=\"x&y\"]]]bold[[[/b]]] & 'q' $5\t\xC3\xA9",
                       MarkupSource::kOperatorTemplate),
            "a&lt;b <b class=\"x&y\">bold</b> &amp; &apos;q&apos; $$5 &#233;");
  EXPECT_EQ(MarkupText("[[[script]]]alert(1)[[[/script]]]", MarkupSource::kSender),
            "[[[script]]]alert(1)[[[/script]]]");
  EXPECT_EQ(MarkupText("<script>", MarkupSource::kSender), "&lt;script&gt;");

  // A page holding both kinds is well-formed HTML to xmllint.
  std::string page = "<html><head><title>t</title></head><body><p>" +
                     MarkupText("Hi [[[i]]]there[[[/i]]] & <you>", MarkupSource::kOperatorTemplate) +
                     "</p><p>" +
                     MarkupText("[[[script]]]x[[[/script]]] <b> \"q\" \xE2\x82\xAC", MarkupSource::kSender) +
                     "</p></body></html>\n";
  WriteFile("page.html", page);
  plat::SpawnResult lint =
      plat::RunProcess({"/usr/bin/xmllint", "--html", "--noout", dir_ + "page.html"}, 60000, true);
  ASSERT_TRUE(lint.started) << "xmllint (libxml2-utils) is needed";
  EXPECT_EQ(lint.exit_code, 0) << lint.output;
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(RelayServicesTest, Base62AndBufferSearch) {
  struct Digit {
    char c;
    int value;
  } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'Z', 35}, {'a', 36}, {'z', 61}, {'-', 0}};
  for (const Digit& d : digits) {
    EXPECT_EQ(AlnumDigitValue(d.c), d.value) << d.c;
    if (d.c != '-') {
      EXPECT_EQ(Base62DigitChar(d.value), d.c);
    }
  }
  EXPECT_EQ(Base62DigitChar(62), '0');
  EXPECT_EQ(Base62DigitChar(-1), '0');

  std::string buffer("abc\0Boundary--x", 15);
  EXPECT_EQ(FindInBuffer(buffer, "Boundary"), 4u);
  EXPECT_EQ(FindInBuffer(buffer, "boundary"), std::string_view::npos);
  EXPECT_EQ(FindInBuffer(buffer, "--x"), 12u);
  EXPECT_EQ(FindInBuffer(buffer, "--xy"), std::string_view::npos);  // runs past the end
  EXPECT_EQ(FindInBuffer(buffer, ""), std::string_view::npos);

  std::string text = "keep \t\r\n";
  TrimRight(text);
  EXPECT_EQ(text, "keep");
}

TEST_F(RelayServicesTest, PageTextsAreReadOnceAndCutOnACharacterBoundary) {
  ResetTranslateTextForTest();
  EXPECT_EQ(TranslateTextMultimediaMessage(), "Multimedia Message");
  EXPECT_EQ(TranslateTextDownloadImage(), "Download image");
  const std::string ini = pradlo::QuibIniFilename();
  ASSERT_TRUE(pradlo::IniWriteString(ini, "TranslateText", "Subject", "Betreff"));
  ASSERT_TRUE(pradlo::IniWriteString(ini, "TranslateText", "From", std::string(45, 'v')));
  // 38 letters, then a two-byte character that would end past byte 39.
  ASSERT_TRUE(pradlo::IniWriteString(ini, "TranslateText", "Download file",
                                     std::string(38, 'd') + "\xC3\xA9x"));
  ASSERT_TRUE(pradlo::IniWriteString(ini, "TranslateText", "Multimedia Message", "MMS"));
  EXPECT_EQ(TranslateTextSubject(), "Betreff");
  EXPECT_EQ(TranslateTextFrom(), std::string(39, 'v'));
  EXPECT_EQ(TranslateTextDownloadFile(), std::string(38, 'd'));
  EXPECT_EQ(TranslateTextDownloadAudio(), "Download audio");
  // Read before the change: kept for the life of the process.
  EXPECT_EQ(TranslateTextMultimediaMessage(), "Multimedia Message");
  ASSERT_TRUE(pradlo::IniWriteString(ini, "TranslateText", "Subject", "Sujet"));
  EXPECT_EQ(TranslateTextSubject(), "Betreff");
  ResetTranslateTextForTest();
}

TEST_F(RelayServicesTest, GettersReadAnEmptySettingAgain) {
  EXPECT_EQ(GetHostName(), "");
  SetQuib("HostName", "mms.example");
  EXPECT_EQ(GetHostName(), "mms.example");
  SetQuib("HostName", "other");  // a set value is kept as first read
  EXPECT_EQ(GetHostName(), "mms.example");

  EXPECT_EQ(GetVaspConfigDir(), dir_);
  SetQuib("VASPConfigDir", "/srv/vasp");
  EXPECT_EQ(GetVaspConfigDir(), "/srv/vasp/");

  SetQuib("DomainName", "default.example");
  std::string list("4477*=uk.example\0no-equals\0" "44*=gb.example\0\0" "1*=late\0", 61);
  struct Case {
    const char* address;
    const char* value;
  } cases[] = {{"447700900123/TYPE=PLMN", "uk.example"},
               {"4420/TYPE=PLMN", "gb.example"},
               {"1555", "default.example"},  // after the empty entry: not read
               {"/TYPE=PLMN", "default.example"}};
  for (const Case& c : cases) EXPECT_EQ(LookupPatternValue(c.address, list), c.value) << c.address;
}

TEST_F(RelayServicesTest, StringListReadsForwardBackAndPerCaller) {
  common::StringList list;
  for (const char* text : {"a", "bb", "ccc", "dddd", "eeeee", "ffffff"}) {
    ASSERT_TRUE(common::StringListAdd(list, text));
  }
  EXPECT_EQ(common::StringListGet(list, 5), "ffffff");
  EXPECT_EQ(common::StringListGet(list, 0), "a");  // walks back from the start
  EXPECT_EQ(common::StringListGet(list, 6), "");   // the index equal to the count
  EXPECT_EQ(common::StringListGet(list, 7), std::nullopt);
  // Two readers of one shared list keep their own positions.
  const common::StringList& shared = list;
  common::StringListCursor first, second;
  EXPECT_EQ(common::StringListGet(shared, 4, first), "eeeee");
  EXPECT_EQ(common::StringListGet(shared, 1, second), "bb");
  EXPECT_EQ(common::StringListGet(shared, 5, first), "ffffff");
  EXPECT_EQ(common::StringListGet(shared, 2, second), "ccc");
}

TEST_F(RelayServicesTest, CopyFileContents) {
  WriteFile("src", std::string(70000, 'x'));
  WriteFile("empty", "");
  WriteFile("dst", "0123456789");
  plat::File src, empty, dst;
  ASSERT_EQ(plat::OpenFile(dir_ + "empty", plat::Access::Read, plat::Share::ShareAll,
                           plat::Disposition::OpenExisting, empty), plat::FileError::Ok);
  ASSERT_EQ(plat::OpenFile(dir_ + "dst", plat::Access::ReadWrite, plat::Share::ShareAll,
                           plat::Disposition::OpenExisting, dst), plat::FileError::Ok);
  ASSERT_TRUE(dst.Seek(4));
  EXPECT_TRUE(CopyFileContents(empty, dst));
  EXPECT_EQ(fs::file_size(dir_ + "dst"), 4u);
  ASSERT_EQ(plat::OpenFile(dir_ + "src", plat::Access::Read, plat::Share::ShareAll,
                           plat::Disposition::OpenExisting, src), plat::FileError::Ok);
  EXPECT_TRUE(CopyFileContents(src, dst));
  EXPECT_EQ(fs::file_size(dir_ + "dst"), 70004u);
}

}  // namespace
}  // namespace relay
