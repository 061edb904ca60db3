/*
 * Checks the counter files both programs share: the per-year page of 4-byte little-endian day
 * slots behind message quotas, the credit counters kept in whole units or thousandths, the
 * once-a-day report marker, and the charge scopes that hold back flushing and can undo their
 * charges. Each test works in its own scratch directory and reads the raw bytes back to see what
 * was written. Concurrency is driven both from threads of one process and from a forked child, so
 * every read-modify-write must go through the one-writer file lock for the final totals to come
 * out exact.
 */
#include "common/queue/quota_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/queue/day_counter.h"
#include "common/quota/account_quota.h"
#include "platform/file.h"
#include "platform/test_support.h"

namespace common {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Reads a slot's 32-bit little-endian count from a raw page image. A slot past the end of a short
// image reads as 0; for example, slot 2 needs at least 12 bytes.
uint32_t SlotValue(const std::string& image, int slot) {
  if (image.size() < static_cast<size_t>(slot + 1) * 4) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(image.data()) + slot * 4;
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WritePage(const std::string& path, const DayCounterPage& page) {
  auto image = EncodeDayCounterPage(page);
  WriteBytes(path, std::string(image.begin(), image.end()));
}

// Builds a 4-byte little-endian image by hand. It serves as the older whole-unit credit form or as
// one day slot.
std::string Le32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
  return s;
}

// The 8-byte image in thousandths comes from the encoder itself, so expectations follow the code's
// own layout.
std::string Le64(int64_t v) {
  auto image = EncodeCreditCounter(v);
  return std::string(image.begin(), image.end());
}

// Each case gives a month's first slot in the year page and its number of days. 2024 is a leap
// year, so its March starts at slot 60 (31 + 29), while a non-leap December starts at 334 and a
// leap one at 335.
TEST(QuotaFilesTest, MonthSlotsFollowTheCountersLeapRule) {
  struct Case {
    int year, month, first, count;
  } cases[] = {{2024, 1, 0, 31}, {2024, 2, 31, 29}, {2023, 2, 31, 28}, {2024, 3, 60, 31},
               {2023, 12, 334, 31}, {2024, 12, 335, 31}};
  for (const Case& c : cases) {
    int first = -1, count = -1;
    ASSERT_TRUE(QuotaMonthSlots(c.year, c.month, first, count));
    EXPECT_EQ(first, c.first) << c.year << "-" << c.month;
    EXPECT_EQ(count, c.count) << c.year << "-" << c.month;
  }
  int first, count;
  EXPECT_FALSE(QuotaMonthSlots(2024, 13, first, count));
  EXPECT_EQ(QuotaFileName(2024), "2024.QTA");
}

TEST(QuotaFilesTest, DayLimitCountsUpToTheLimitThenRefusesWithoutCounting) {
  plat::test::ScratchDir dir;
  // A missing directory and file are created by the first count.
  std::string path = dir / "USERS/alice/2023.QTA";
  QuotaDate date{2023, 6, 15};
  // The slot of 15 June, where every count in this test lands.
  int slot = CounterSlot(2023, 6, 15);

  // Nine single counts bring the day to 9 against a limit of 10.
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(CheckQuotaFile(path, date, 10, kNoQuotaLimit, 1, false, 0), QuotaResult::Allowed);
  }
  EXPECT_EQ(SlotValue(ReadBytes(path), slot), 9u);
  // Checking only does not count.
  EXPECT_EQ(CheckQuotaFile(path, date, 10, kNoQuotaLimit, 1, true, 0), QuotaResult::Allowed);
  EXPECT_EQ(SlotValue(ReadBytes(path), slot), 9u);
  // Two more do not fit; one does, and then nothing more.
  EXPECT_EQ(CheckQuotaFile(path, date, 10, kNoQuotaLimit, 2, false, 0), QuotaResult::DayExceeded);
  EXPECT_EQ(CheckQuotaFile(path, date, 10, kNoQuotaLimit, 1, false, 0), QuotaResult::Allowed);
  EXPECT_EQ(CheckQuotaFile(path, date, 10, kNoQuotaLimit, 1, false, 0), QuotaResult::DayExceeded);

  std::string image = ReadBytes(path);
  // The file is written at its full fixed size even though one slot is used, and the slot before
  // it stays 0.
  EXPECT_EQ(image.size(), kDayCounterFileSize);
  EXPECT_EQ(SlotValue(image, slot), 10u);
  EXPECT_EQ(SlotValue(image, slot - 1), 0u);
}

// Without limits nothing is refused, however high the counts (a month's
// slots can sum past 32 bits); a check of such an account still creates a
// missing file, and a limit still refuses when only checking.
TEST(QuotaFilesTest, NoLimitNeverRefusesAndItsCheckStillCreatesTheFile) {
  plat::test::ScratchDir dir;
  const QuotaWording wording{"VASP Account ", "generate"};
  std::vector<std::string> reports;
  const QuotaReport report = [&](const std::string& text) { reports.push_back(text); };
  const std::string missing = dir / "VASPIN/acme/2023.QTA";
  // A check with no limits on a missing file leaves an empty file behind: the file is created but
  // nothing is counted.
  EXPECT_TRUE(CheckAccountQuota(missing, wording, "acme", kNoQuotaLimit, kNoQuotaLimit, 1, true,
                                nullptr, report));
  EXPECT_EQ(ReadBytes(missing), "");
  EXPECT_TRUE(plat::FileExists(missing));

  // Today's date: CheckAccountQuota counts in today's slot.
  const QuotaDate date = LocalQuotaDate();
  const std::string path = dir / QuotaFileName(date.year);
  DayCounterPage page{};
  const int slot = CounterSlot(date.year, date.month, date.day);
  int first = 0, days = 0;
  ASSERT_TRUE(QuotaMonthSlots(date.year, date.month, first, days));
  // Today's slot sits at the 32-bit maximum and another slot of the same month holds a large
  // count, so the month's sum passes 32 bits. When today is the month's first day, first + 1 is
  // used instead, so the two slots never coincide.
  page[slot] = 0xFFFFFFFFu;
  page[slot == first ? first + 1 : first] = 0xF0000000u;
  const auto image = EncodeDayCounterPage(page);
  WriteBytes(path, std::string(image.begin(), image.end()));
  // Neither a check nor a count is refused when no limit is set.
  for (bool check_only : {true, false}) {
    EXPECT_EQ(CheckQuotaFile(path, date, kNoQuotaLimit, kNoQuotaLimit, 1, check_only, 0),
              QuotaResult::Allowed);
  }
  EXPECT_EQ(SlotValue(ReadBytes(path), slot), 0u);  // the count wraps as it always did
  // A month limit of 100 refuses even a check only, since the month already sums far past it.
  EXPECT_EQ(CheckQuotaFile(path, date, kNoQuotaLimit, 100, 1, true, 0),
            QuotaResult::MonthExceeded);
  std::string text;
  // With a limit set, CheckAccountQuota skips its shortcut and reads the file. The refusal text
  // goes both into text and to report, exactly once.
  EXPECT_FALSE(CheckAccountQuota(path, wording, "acme", kNoQuotaLimit, 100, 1, true, &text,
                                 report));
  EXPECT_EQ(text,
            "VASP Account acme:  message quota exceeded.  Account can generate no more than 100 "
            "messages per month.");
  EXPECT_EQ(reports, std::vector<std::string>{text});
}

// One account's submissions from many threads at once: each waits its turn
// for the quota file and every one is counted, none refused for the wait.
TEST(QuotaFilesTest, ConcurrentCountsEachWaitForTheFileAndAllCount) {
  plat::test::ScratchDir dir;
  std::string path = dir / "USERS/alice/2023.QTA";
  QuotaDate date{2023, 6, 15};
  // 8 threads of 40 counts each must leave exactly 320 in the slot; a lost update would show as a
  // lower number.
  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        // A call that gives up on the lock returns NotOpened, which this test counts as refused.
        // kQuotaOpenWaitMs gives each thread time to wait its turn.
        if (CheckQuotaFile(path, date, kNoQuotaLimit, kNoQuotaLimit, 1, false,
                           kQuotaOpenWaitMs) != QuotaResult::Allowed) {
          ++refused;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(SlotValue(ReadBytes(path), CounterSlot(2023, 6, 15)),
            static_cast<uint32_t>(kThreads * kEach));
}

TEST(QuotaFilesTest, MonthCountIncludesTheTwentyNinthOfFebruaryInALeapYear) {
  plat::test::ScratchDir dir;
  std::string path = dir / "2024.QTA";
  DayCounterPage page{};
  page[30] = 50;  // 31 January: another month
  page[31] = 2;   // 1 February
  page[59] = 3;   // 29 February
  page[60] = 7;   // 1 March
  WritePage(path, page);

  uint32_t today = 0, month = 0;
  EXPECT_EQ(CheckQuotaFile(path, {2024, 2, 10}, kNoQuotaLimit, 6, 1, true, 0, &today, &month),
            QuotaResult::Allowed);
  // Only February's slots are summed, 2 + 3. 31 January and 1 March lie outside slots 31 to 59.
  EXPECT_EQ(month, 5u);
  // 5 + 2 passes the month limit of 6 while 5 + 1 fitted, so a count that reaches the limit
  // exactly is still allowed.
  EXPECT_EQ(CheckQuotaFile(path, {2024, 2, 10}, kNoQuotaLimit, 6, 2, true, 0),
            QuotaResult::MonthExceeded);
  // 1 March counts in slot 60.
  EXPECT_EQ(CheckQuotaFile(path, {2024, 3, 1}, kNoQuotaLimit, kNoQuotaLimit, 1, false, 0, &today,
                           &month),
            QuotaResult::Allowed);
  // The counts given back are the ones read before this call's own count; the file then holds 8.
  EXPECT_EQ(today, 7u);
  EXPECT_EQ(month, 7u);
  EXPECT_EQ(SlotValue(ReadBytes(path), 60), 8u);
  // The day limit is looked at before the month limit.
  EXPECT_EQ(CheckQuotaFile(path, {2024, 3, 1}, 8, 8, 1, true, 0), QuotaResult::DayExceeded);
}

TEST(QuotaFilesTest, ShortFileReadsAsZeroFilledAndIsWrittenWhole) {
  plat::test::ScratchDir dir;
  std::string path = dir / "2023.QTA";
  WriteBytes(path, Le32(4) + Le32(6) + "\x01");  // slots 0 and 1 and a stray byte
  uint32_t today = 0;
  // 2 January is slot 1, which holds 6. The stray ninth byte is not part of any slot.
  EXPECT_EQ(CheckQuotaFile(path, {2023, 1, 2}, kNoQuotaLimit, kNoQuotaLimit, 1, false, 0, &today),
            QuotaResult::Allowed);
  EXPECT_EQ(today, 6u);
  std::string image = ReadBytes(path);
  // The count rewrites the whole page, padding it to full size and keeping slot 0 at 4.
  EXPECT_EQ(image.size(), kDayCounterFileSize);
  EXPECT_EQ(SlotValue(image, 0), 4u);
  EXPECT_EQ(SlotValue(image, 1), 7u);
  EXPECT_EQ(SlotValue(image, 2), 0u);
}

TEST(QuotaFilesTest, FileHeldByAnotherCounterIsNotOpenedAfterTheWait) {
  plat::test::ScratchDir dir;
  std::string path = dir / "2023.QTA";
  plat::File holder;
  // Opening with read sharing only takes the one-writer lock as a counter does, so the calls below
  // find the file busy.
  ASSERT_EQ(plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                           plat::Disposition::OpenAlways, holder),
            plat::FileError::Ok);
  // Both a 200 ms wait and no wait give NotOpened while the lock is held, even though the limits
  // of 0 would refuse.
  EXPECT_EQ(CheckQuotaFile(path, {2023, 1, 1}, 0, 0, 1, false, 200), QuotaResult::NotOpened);
  EXPECT_EQ(CheckQuotaFile(path, {2023, 1, 1}, 0, 0, 1, true, 0), QuotaResult::NotOpened);
  holder.Close();
  // Once the file is released, the same check opens it, and a day limit of 0 refuses even one
  // message.
  EXPECT_EQ(CheckQuotaFile(path, {2023, 1, 1}, 0, 0, 1, true, 0), QuotaResult::DayExceeded);
}

// Counting threads in two processes lose no count: the one-writer lock
// serialises every read-modify-write.
TEST(QuotaFilesTest, ConcurrentCountsInTwoProcessesAreAllKept) {
  plat::test::ScratchDir dir;
  std::string quota = dir / "2023.QTA";
  std::string credit = dir / "SMS.CTR";
  // One million thousandths is far more than the 240 debits of 1000 take, so the credit never
  // reaches its floor of zero.
  WriteBytes(credit, Le64(1000000));
  constexpr int kThreads = 3, kRounds = 40;

  auto work = [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          int64_t left;
          // Results go unchecked here; the totals at the end show whether every call was applied.
          CheckQuotaFile(quota, {2023, 5, 5}, kNoQuotaLimit, kNoQuotaLimit, 1, false, 30000);
          AdjustCreditFile(credit, 1000, false, 30000, left);
        }
      });
    }
    for (auto& t : threads) t.join();
  };

  // The child runs the same work and leaves with _exit, which skips atexit handlers and stdio
  // flushing in the copied process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    work();
    _exit(0);
  }
  work();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The two processes each make 3 × 40 charges: 240 counts in the slot and 240 000 thousandths
  // taken from the credit.
  EXPECT_EQ(SlotValue(ReadBytes(quota), CounterSlot(2023, 5, 5)), 2u * kThreads * kRounds);
  std::string image = ReadBytes(credit);
  EXPECT_EQ(DecodeCreditCounter(reinterpret_cast<const uint8_t*>(image.data()), image.size()),
            1000000 - 2 * kThreads * kRounds * 1000);
}

TEST(QuotaFilesTest, CreditCounterImagesDecodeByLength) {
  struct Case {
    std::string image;
    int64_t credit;
  } cases[] = {
      {Le32(7), 7000},                // the older whole-unit form
      {Le32(-3), 0},                  // negative reads as 0
      {Le64(1500), 1500},             // thousandths
      {Le64(-1), 0},
      {"", 0},
      {Le32(7) + "\x01", 0},          // any other length
      {Le64(1500) + "\x01", 0},
  };
  // Decoding goes by length alone. 4 bytes are whole units scaled to thousandths, 8 bytes are
  // thousandths, negatives read as 0, and any other length reads as 0.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCreditCounter(reinterpret_cast<const uint8_t*>(c.image.data()),
                                  c.image.size()),
              c.credit)
        << c.image.size() << " bytes";
  }
}

TEST(QuotaFilesTest, DebitRewritesTheOlderFormAsEightBytes) {
  plat::test::ScratchDir dir;
  std::string path = dir / "SMS.CTR";
  WriteBytes(path, Le32(7));
  int64_t left = 0;
  // A check only gives the credit after the debit, 7000 − 1000, without touching the file.
  EXPECT_EQ(AdjustCreditFile(path, 1000, true, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, 6000);
  EXPECT_EQ(ReadBytes(path), Le32(7));  // checking writes nothing
  // The real debit writes the 4-byte whole-unit image back as the 8-byte thousandths form.
  EXPECT_EQ(AdjustCreditFile(path, 1000, false, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, 6000);
  EXPECT_EQ(ReadBytes(path), Le64(6000));
}

TEST(QuotaFilesTest, DebitBeyondTheCreditGivesANegativeResultAndLeavesZero) {
  plat::test::ScratchDir dir;
  std::string path = dir / "SMS.CTR";
  WriteBytes(path, Le64(500));
  int64_t left = 0;
  // The debit is larger than the 500 held. The result is the signed shortfall, while the file
  // floors at 0.
  EXPECT_EQ(AdjustCreditFile(path, 1000, false, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, -500);
  EXPECT_EQ(ReadBytes(path), Le64(0));
  // Adding credit is a debit of a negative amount.
  EXPECT_EQ(AdjustCreditFile(path, -2500, false, 0, left), CreditResult::Adjusted);
  // The credit is added to the floor of 0, not to −500, so adding 2500 leaves 2500.
  EXPECT_EQ(left, 2500);
  EXPECT_EQ(ReadBytes(path), Le64(2500));
}

TEST(QuotaFilesTest, OddLengthCounterIsRewrittenToTheEightByteForm) {
  plat::test::ScratchDir dir;
  std::string path = dir / "SMS.CTR";
  // Eight valid bytes plus four of junk make a length that decodes as 0, so the added 3000 starts
  // from 0.
  WriteBytes(path, Le64(1500) + "junk");
  int64_t left = 0;
  EXPECT_EQ(AdjustCreditFile(path, -3000, false, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, 3000);
  // Without cutting the file, the new credit would read as 0 again.
  EXPECT_EQ(AdjustCreditFile(path, 0, true, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, 3000);
  EXPECT_EQ(ReadBytes(path).size(), 8u);
}

TEST(QuotaFilesTest, ChargesOfAScopeWaitForOneFlushAtItsEnd) {
  plat::test::ScratchDir dir;
  const std::string credit = dir / "SMS.CTR";
  const std::string quota = dir / QuotaFileName(2024);
  WriteBytes(credit, Le64(5000));
  // Nothing is flushed on a file system held in memory, so nothing waits.
  const bool on_disk = !plat::OnMemoryFileSystem(dir.path());
  int64_t left = 0;
  {
    // Inside a ChargeFlushes scope the counters are written at once, but their flush waits for the
    // scope's Flush.
    ChargeFlushes flushes;
    EXPECT_EQ(AdjustCreditFile(credit, 1000, false, 0, left), CreditResult::Adjusted);
    EXPECT_EQ(CheckQuotaFile(quota, {2024, 3, 1}, 10, 100, 1, false, 0), QuotaResult::Allowed);
    {
      ChargeFlushes inner;  // adds to the outer scope
      EXPECT_EQ(AdjustCreditFile(credit, 1000, false, 0, left), CreditResult::Adjusted);
      // The inner scope holds nothing itself; its charge is pending in the outer one.
      EXPECT_EQ(inner.pending(), 0u);
    }
    EXPECT_EQ(flushes.pending(), on_disk ? 2u : 0u);  // each counter once
    // Flush leaves nothing pending.
    EXPECT_TRUE(flushes.Flush());
    EXPECT_EQ(flushes.pending(), 0u);
  }
  // The credit is 5000 less two debits of 1000, and the quota slot holds its single count.
  EXPECT_EQ(ReadBytes(credit), Le64(3000));
  EXPECT_EQ(SlotValue(ReadBytes(quota), CounterSlot(2024, 3, 1)), 1u);
}

// A request refused after its charge is not charged: Undo takes back what
// each charge of the scope did, whatever other charges came meanwhile.
TEST(QuotaFilesTest, UndoTakesBackTheScopesChargesAndKeepsOthers) {
  plat::test::ScratchDir dir;
  const QuotaDate day{2024, 3, 1};
  const int slot = CounterSlot(2024, 3, 1);
  struct Case {
    const char* what;
    std::string name;
    std::string start;
    std::function<void()> charge;  // in the scope
    std::function<void()> other;   // another thread's charge meanwhile
    std::string after;             // the image after Undo
  };
  int64_t left = 0;
  // Each factory returns a charge bound to one file. Name, amount and format are copied into the
  // lambda, while dir and left are shared by reference.
  auto credit = [&](const std::string& name, int64_t amount, CreditFormat format) {
    return [&, name, amount, format] {
      EXPECT_EQ(AdjustCreditFile(dir / name, amount, false, 0, left, format),
                CreditResult::Adjusted);
    };
  };
  auto count = [&](const std::string& name, uint32_t n) {
    return [&, name, n] {
      EXPECT_EQ(CheckQuotaFile(dir / name, day, kNoQuotaLimit, kNoQuotaLimit, n, false, 0),
                QuotaResult::Allowed);
    };
  };
  // Page images holding 3, 5 or nothing in the 1 March slot.
  DayCounterPage three{};
  three[slot] = 3;
  DayCounterPage five{};
  five[slot] = 5;
  DayCounterPage zero{};
  auto page = [](const DayCounterPage& p) {
    auto image = EncodeDayCounterPage(p);
    return std::string(image.begin(), image.end());
  };
  // In each case the scope's charge is undone after another charge has landed. 5000 − 1500 − 1000
  // + 1500 leaves 4000, 7 − 2 − 1 + 2 leaves 6, and the count 3 + 2 + 2 − 2 leaves 5.
  const Case cases[] = {
      {"debit", "a/SMS.CTR", Le64(5000), credit("a/SMS.CTR", 1500, CreditFormat::kThousandths),
       credit("a/SMS.CTR", 1000, CreditFormat::kThousandths), Le64(4000)},
      // The debit took only the 500 that were there: only those come back.
      {"debit beyond the credit", "b/SMS.CTR", Le64(500),
       credit("b/SMS.CTR", 2000, CreditFormat::kThousandths), [] {}, Le64(500)},
      {"whole messages", "c/MMS.CTR", Le32(7), credit("c/MMS.CTR", 2, CreditFormat::kWholeMessages),
       credit("c/MMS.CTR", 1, CreditFormat::kWholeMessages), Le32(6)},
      {"quota count", "d/2024.QTA", page(three), count("d/2024.QTA", 2), count("d/2024.QTA", 2),
       page(five)},
      // An operator reset the count meanwhile: it stays at 0.
      {"count reset meanwhile", "e/2024.QTA", page(three), count("e/2024.QTA", 4),
       [&] { WriteBytes(dir / "e/2024.QTA", page(zero)); }, page(zero)},
  };
  for (const Case& test : cases) {
    plat::CreateDirectoryPath(dir / test.name);
    WriteBytes(dir / test.name, test.start);
    {
      ChargeFlushes scope;
      test.charge();
      // Each charge function makes exactly one charge in the scope, and Undo brings that back to
      // zero.
      EXPECT_EQ(scope.charges(), 1u) << test.what;
      // The other charge runs on a thread of its own, and its effect must survive the Undo.
      std::thread(test.other).join();
      scope.Undo();
      EXPECT_EQ(scope.charges(), 0u) << test.what;
      EXPECT_TRUE(scope.Flush()) << test.what;  // the undo is durable too
    }
    EXPECT_EQ(ReadBytes(dir / test.name), test.after) << test.what;
  }
}

TEST(QuotaFilesTest, CounterLifecycle) {
  plat::test::ScratchDir dir;
  std::string path = dir / "USERS/bob/SMS.CTR";
  int64_t left = 0;
  // Charging a counter that does not exist gives NoCounter and does not create the file.
  EXPECT_EQ(AdjustCreditFile(path, 1000, false, 0, left), CreditResult::NoCounter);
  EXPECT_FALSE(plat::FileExists(path));

  // A counter created with 0 is an empty file, which decodes as 0, so a check of 1000 shows −1000.
  ASSERT_TRUE(CreateCreditCounterFile(path, 0));
  EXPECT_EQ(ReadBytes(path).size(), 0u);
  EXPECT_EQ(AdjustCreditFile(path, 1000, true, 0, left), CreditResult::Adjusted);
  EXPECT_EQ(left, -1000);
  WriteBytes(path, Le64(4000));
  EXPECT_TRUE(CreateCreditCounterFile(path, 0));  // an existing counter is kept
  EXPECT_EQ(ReadBytes(path), Le64(4000));

  plat::File holder;
  ASSERT_EQ(plat::OpenFile(path, plat::Access::ReadWrite, plat::Share::ShareRead,
                           plat::Disposition::OpenExisting, holder),
            plat::FileError::Ok);
  // While the counter is held, a debit gives NotOpened after its 100 ms wait.
  EXPECT_EQ(AdjustCreditFile(path, 1000, false, 100, left), CreditResult::NotOpened);
  EXPECT_FALSE(DeleteCreditCounterFile(path, 100));  // never from under a debit
  holder.Close();
  EXPECT_TRUE(DeleteCreditCounterFile(path, 0));
  EXPECT_FALSE(plat::FileExists(path));
  // Deleting a counter that is already gone still reports success.
  EXPECT_TRUE(DeleteCreditCounterFile(path, 0));
}

TEST(QuotaFilesTest, MarkerReportsOncePerDay) {
  plat::test::ScratchDir dir;
  std::string path = dir / "USERS/carol/QUOTA.ERR";
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  QuotaDate today{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};

  // The first take of the day succeeds; a second take on the same day does not.
  EXPECT_TRUE(TakeDailyQuotaMarker(path, today));
  EXPECT_FALSE(TakeDailyQuotaMarker(path, today));

  // A marker of an earlier day is replaced and reported again.
  struct timeval times[2] = {{now - 2 * 86400, 0}, {now - 2 * 86400, 0}};
  // Both file times are set two days back, which makes this a marker of an earlier day.
  ASSERT_EQ(utimes(path.c_str(), times), 0);
  EXPECT_TRUE(TakeDailyQuotaMarker(path, today));
  EXPECT_FALSE(TakeDailyQuotaMarker(path, today));
  // The marker has no content; only its file time tells which day it was taken.
  EXPECT_EQ(ReadBytes(path).size(), 0u);
}

TEST(QuotaFilesTest, CreditValuesFormatAndParse) {
  struct Format {
    int64_t value;
    const char* text;
  } formats[] = {{1500, "1.5"},  {1050, "1.05"}, {1005, "1.005"}, {3000, "3"},
                 {0, "0"},       {-500, "-0.5"}, {-2250, "-2.25"}, {7, "0.007"},
                 {INT64_MIN, "-9223372036854775.808"}};
  // Thousandths print with trailing zeros dropped and without a point for whole values; even
  // INT64_MIN prints exactly.
  for (const Format& f : formats) EXPECT_EQ(FormatCreditValue(f.value), f.text) << f.value;

  struct Parse {
    const char* text;
    int64_t value;
  } parses[] = {{"0.25", 250},   {"2.5", 2500},   {"-1", -1000},   {"", 1000},
                {"   ", 1000},   {"  3", 3000},   {"1.2345", 1234}, {".5", 500},
                {"1.x5", 1000},  {"abc", 0},      {"-0.5", -500},   {"7,5", 7000},
                {"99999999999999999999", 1000000000000000LL * 1000}};
  // Parsing keeps at most three decimals, so 1.2345 gives 1234. Empty or blank text gives 1000,
  // one whole unit, and text without digits gives 0. Reading stops at the first other character,
  // so 1.x5 and 7,5 keep only their whole part. A value past the range is held at 10^15 whole
  // units.
  for (const Parse& p : parses) EXPECT_EQ(ParseCreditValue(p.text), p.value) << p.text;
}

}  // namespace
}  // namespace common
