// Tests of pradlo: INI reading and writing, the change-checked cache, writer
// locks across processes, the account store, the message-id store (and the
// ids kept while the SQL store cannot take them) and named events. Each test
// runs with ZINT_DATA_DIR set to a fresh directory.
#include "libs/pradlo/pradlo.h"
#include "libs/pradlo/unsaved_message_ids.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/strings/log.h"
#include "libs/pradlo/locked_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace pradlo {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own empty data root: SetUp makes a unique temporary directory and
// points ZINT_DATA_DIR at it before the test body runs. Children made by fork inherit that
// setting, so they share the root with the parent.
class PradloTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing six X characters in place, so it gets the string's own
    // writable buffer; a null result means no directory was made, and the assert ends SetUp before
    // the environment is touched.
    std::string tmpl = (fs::temp_directory_path() / "pradlo-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    // The trailing slash lets Path append names directly. It also matches the form the directory
    // getters return, which DirectoriesAreTheDataRoot compares with root_.
    root_ = tmpl + "/";
    // The overwrite flag of 1 replaces whatever an earlier test left, including tests that repoint
    // ZINT_DATA_DIR at subdirectories of their own root.
    setenv("ZINT_DATA_DIR", root_.c_str(), 1);
  }
  void TearDown() override {
    // The error_code overload of remove_all reports failure through ec instead of throwing, so
    // teardown never aborts on leftovers such as a FIFO or a nested case directory.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Plain concatenation works because root_ ends with a slash; a name such as "sub/NEW.INI" yields
  // a path below a directory that may not exist yet.
  std::string Path(const std::string& name) const { return root_ + name; }

  // Writes in place, as an editor or a test script does.
  static void WriteRaw(const std::string& path, const std::string& text) {
    // Binary mode writes "\r\n" byte for byte, and trunc rewrites the same file in place instead
    // of replacing it. The change-detection tests depend on that in-place rewrite.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadRaw(const std::string& path) {
    // Reads the file's bytes unchanged, so tests can compare exact line ends.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Data root for this test, with a trailing slash; TearDown removes it.
  std::string root_;
};

// Runs body in a child process, which exits with body's result.
pid_t StartChild(const std::function<int()>& body) {
  // fork returns 0 in the child, the child's pid in the parent, and -1 on failure. ChildSucceeded
  // rejects -1 through its pid > 0 check.
  pid_t pid = fork();
  // _exit ends the child without atexit handlers or static destructors, so the parent's buffers
  // and gtest's end-of-run work are not repeated in the child.
  if (pid == 0) _exit(body());
  return pid;
}

bool ChildSucceeded(pid_t pid) {
  int status = 0;
  // waitpid blocks until that child ends. Only a normal exit with status 0 counts; death by a
  // signal or a non-zero body result is a failure.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// ---- INI reading ------------------------------------------------------------

constexpr const char* kReadFixture =
    "\xEF\xBB\xBF[Main]\n"
    "Plain=value\n"
    "  Spaced   =   padded value   \n"
    "Quoted=\" keep inner blanks \"\n"
    "OneQuote=\"unbalanced\n"
    "Equals=a=b\n"
    "Semicolon=x ; not a comment\n"
    ";Commented=no\n"
    "   ; IndentedComment=no\n"
    "NoEqualsLine\n"
    "Dup=first\n"
    "DUP=second\n"
    "Empty=\n"
    "[ main ]\n"
    "Plain=from a later section of the same name\n"
    "OnlyInLaterSection=hidden\n"
    "[Other]\n"
    "Plain=other\n";

TEST_F(PradloTest, IniReadFollowsProfileRules) {
  // One lookup against kReadFixture: the section and key asked for and the value it must yield.
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // null: the default
  };
  // Traced against the fixture: key lookup ignores case, so "Dup" and "DUP" both match and the
  // first one wins. Surrounding blanks are trimmed, but blanks inside a pair of quotes survive. A
  // lone quote is kept verbatim. A ';' counts as a comment only at the start of a line, leading
  // blanks allowed. A line without '=' is not a key. "[ main ]" repeats Main, yet lookups stop at
  // the first block, so OnlyInLaterSection falls back to the default.
  const Case cases[] = {
      {"Main", "Plain", "value"},
      {"MAIN", "pLAIN", "value"},
      {"main", "Spaced", "padded value"},
      {"Main", "Quoted", " keep inner blanks "},
      {"Main", "OneQuote", "\"unbalanced"},
      {"Main", "Equals", "a=b"},
      {"Main", "Semicolon", "x ; not a comment"},
      {"Main", "Commented", nullptr},
      {"Main", "IndentedComment", nullptr},
      {"Main", "NoEqualsLine", nullptr},
      {"Main", "Dup", "first"},
      {"Main", "Empty", ""},
      {"Main", "OnlyInLaterSection", nullptr},
      {"Other", "Plain", "other"},
      {"Missing", "Plain", nullptr},
  };
  // The CRLF copy replaces every '\n' with "\r\n"; the fixture has no '\r' of its own, so no line
  // ends up with two.
  std::string lf = kReadFixture;
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // Every case must give the same answer for both line-end styles, so a stray '\r' must never
  // reach a value.
  for (const std::string& text : {lf, crlf}) {
    // Each style gets its own file name, so the failure output says which copy went wrong.
    std::string path = Path(text == lf ? "LF.INI" : "CRLF.INI");
    WriteRaw(path, text);
    for (const Case& c : cases) {
      EXPECT_EQ(IniGetString(path, c.section, c.key, "<default>"),
                c.expected != nullptr ? c.expected : "<default>")
          << path << " [" << c.section << "] " << c.key;
    }
    // Section lookup ignores case. Exactly nine pairs come back from the first [Main] block, in
    // file order: Plain, Spaced, Quoted, OneQuote, Equals, Semicolon, Dup, DUP and Empty. Comment
    // lines and NoEqualsLine are left out. Duplicates are kept, which is why index 7 is
    // "DUP"/"second".
    auto items = IniGetSection(path, "mAiN");
    ASSERT_EQ(items.size(), 9u) << path;
    EXPECT_EQ(items[1], (std::pair<std::string, std::string>("Spaced", "padded value")));
    EXPECT_EQ(items[7], (std::pair<std::string, std::string>("DUP", "second")));
    // A repeated section is named once, where it first stands.
    EXPECT_EQ(IniGetSectionNames(path), (std::vector<std::string>{"Main", "Other"})) << path;
  }
  // A file that does not exist is not an error: IniGetString returns the caller's default and
  // IniGetSection returns no pairs.
  EXPECT_EQ(IniGetString(Path("NONE.INI"), "Main", "Plain", "def"), "def");
  EXPECT_TRUE(IniGetSection(Path("NONE.INI"), "Main").empty());
}

TEST_F(PradloTest, AddMissingValuesKeepsValuesAlreadyThere) {
  const std::string path = Path("STATUS.INI");
  WriteRaw(path, "[Message]\r\nSender=+1\r\n[Recipient Status]\r\n+2=Delivered\r\n+3=\r\n");
  // Only absent or empty keys are filled. +2 already reads Delivered and stays; +3 is present but
  // empty, so it takes Pending; +4 is new. The NotifyID section does not exist yet and is created
  // for +4.
  ASSERT_TRUE(IniAddMissingValues(path, {{"Recipient Status", "+2", "Pending"},
                                         {"Recipient Status", "+3", "Pending"},
                                         {"Recipient Status", "+4", "Pending"},
                                         {"NotifyID", "+4", "17"}}));
  EXPECT_EQ(IniGetString(path, "Recipient Status", "+2"), "Delivered");
  EXPECT_EQ(IniGetString(path, "Recipient Status", "+3"), "Pending");
  EXPECT_EQ(IniGetString(path, "Recipient Status", "+4"), "Pending");
  EXPECT_EQ(IniGetString(path, "NotifyID", "+4"), "17");
  EXPECT_EQ(IniGetString(path, "Message", "Sender"), "+1");
  // A value containing a line break is refused with false, and nothing is written. The later read
  // of +5 gives the empty default.
  EXPECT_FALSE(IniAddMissingValues(path, {{"NotifyID", "+5", "a\r\nb"}}));
  EXPECT_EQ(IniGetString(path, "NotifyID", "+5"), "");
}

// The one-pass edit gives what setting the missing keys one at a time gave.
TEST(IniText, AddMissingEqualsOneKeyAtATime) {
  // Reference model: parse the whole text again before each entry, and set the value only when the
  // key is missing or empty. An entry that an earlier one in the same list already filled is
  // therefore skipped. For example, "recipient status"/"+2"/"Again" finds +2=Pending and leaves
  // it.
  auto one_at_a_time = [](std::string text, const std::vector<IniEntry>& entries) {
    for (const IniEntry& e : entries) {
      const std::string* current = IniDocument::Parse(text).Find(e.section, e.key);
      if (current == nullptr || current->empty()) text = IniSetValue(text, e.section, e.key, e.value);
    }
    return text;
  };
  // The list mixes the case of section names and sets +2 in Recipient Status twice. This tests
  // that one pass matches sections without regard to case and keeps the first value.
  const std::vector<IniEntry> recipients = {
      {"Recipient Status", "+2", "Pending"},      {"Recipient MMS Version", "+2", "1.2"},
      {"NotifyID", "+2", "17"},                   {"Recipient Status", "+3", "Pending"},
      {"recipient status", "+2", "Again"},        {"Recipient MMS Version", "+3", "1.0"},
      {"NOTIFYID", "+3", "18"},                   {"Message", "Subject", "Hi"}};
  // The texts cover an empty document, CR LF and LF lines, a last line with no line end, blank
  // lines and a comment between sections, two Recipient Status sections written in different case
  // with an empty +3 in the first, and an empty section followed by a quoted empty value.
  const char* const texts[] = {
      "",
      "[Message]\r\nSender=+1\r\n",
      "[Message]\nSender=+1",  // LF lines, no end on the last
      "[Message]\r\nSender=+1\r\n\r\n[Recipient Status]\r\n+2=Delivered\r\n\r\n; note\r\n"
      "[Other]\r\nx=1\r\n",
      "[recipient STATUS]\r\n+3=\r\n[Recipient Status]\r\n+2=Later section\r\n",
      "[NotifyID]\r\n\r\n[Message]\r\nSubject=\"\"\r\nSender=+1\r\n",
  };
  for (const char* text : texts) {
    // The one-pass edit must match the reference byte for byte, line ends and section placement
    // included; with no entries it must return the input unchanged.
    EXPECT_EQ(IniAddMissing(text, recipients), one_at_a_time(text, recipients)) << text;
    EXPECT_EQ(IniAddMissing(text, {}), text);
  }
  // Nothing to set: the text comes back as it was, not re-joined.
  EXPECT_EQ(IniAddMissing("[A]\nk=v", {{"a", "K", "other"}}), "[A]\nk=v");
}

TEST_F(PradloTest, ProgramIniFiles) {
  // Each program file keeps its own section; the accessors below must read only the file they were
  // pointed at.
  WriteRaw(Path("ORVIK.INI"), "[ORVIK]\nWebPort=8800\n");
  WriteRaw(Path("QUIB.INI"), "[QUIB]\nWebPort=8080\n");
  WriteRaw(Path("SHARED.INI"), "[SharedVolume]\nMessageIDPrefix=X1\n");
  // The setters point the ORVIK and QUIB accessors at chosen paths; SHARED.INI is found in the
  // data root without any setter.
  SMSIniSetFilename(Path("ORVIK.INI"));
  QuibIniSetFilename(Path("QUIB.INI"));
  EXPECT_EQ(SMSIniFilename(), Path("ORVIK.INI"));
  // Section and key names match without regard to case: "orvik"/"webport" read ORVIK/WebPort.
  EXPECT_EQ(SMSIniGetProfileString("orvik", "webport", "1"), "8800");
  EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort", "1"), "8080");
  // The QUIB section lives only in QUIB.INI, so the ORVIK-file accessor does not find it and
  // returns its default.
  EXPECT_EQ(SMSIniGetProfileString("QUIB", "WebPort", "none"), "none");
  EXPECT_EQ(SharedVolumeIniGetProfileString("SharedVolume", "MessageIDPrefix"), "X1");
}

// Within a scope the program's files are read once; its own writes are seen
// at once, others' after the scope.
TEST_F(PradloTest, ConfigReadScopeKeepsTheFirstRead) {
  WriteRaw(Path("QUIB.INI"), "[QUIB]\nWebPort=8080\n");
  WriteRaw(Path("OTHER.INI"), "[A]\nk=1\n");
  QuibIniSetFilename(Path("QUIB.INI"));
  {
    // While a ConfigReadScope lives, a program file is read once and that copy is served;
    // IniFileVersion hands out the copy's shared handle.
    ConfigReadScope scope;
    EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort"), "8080");
    // Comparing this handle with later ones shows whether the file was read again. An equal
    // pointer means the same cached copy.
    const std::shared_ptr<const void> version = IniFileVersion(Path("QUIB.INI"));
    WriteRaw(Path("QUIB.INI"), "[QUIB]\nWebPort=9090\nHostName=h\n");
    // An outside rewrite during the scope neither replaces the copy nor gets noticed.
    EXPECT_EQ(IniFileVersion(Path("QUIB.INI")), version);
    WriteRaw(Path("OTHER.INI"), "[A]\nk=2\n");
    EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort"), "8080");
    EXPECT_EQ(QuibIniGetProfileString("QUIB", "HostName"), "");
    // OTHER.INI is not a program file, so it is read from disk on every call even inside the
    // scope.
    EXPECT_EQ(IniGetString(Path("OTHER.INI"), "A", "k"), "2");  // not a program file
    WriteRaw(Path("VASP.INI"), "[VASP]\nMMSRouting=R1\n");
    // VASP.INI, first read inside the scope, is then held like a program file: the R2 rewrite
    // stays unseen until the scope ends.
    EXPECT_EQ(IniGetString(Path("VASP.INI"), "VASP", "MMSRouting"), "R1");
    WriteRaw(Path("VASP.INI"), "[VASP]\nMMSRouting=R2\n");
    EXPECT_EQ(IniGetString(Path("VASP.INI"), "VASP", "MMSRouting"), "R1");  // a provider's file is kept
    {
      ConfigReadScope inner;
      // A write by this process replaces the held copy with the file as the write left it. That
      // copy includes the outside WebPort=9090 written earlier.
      EXPECT_TRUE(IniWriteString(QuibIniFilename(), "QUIB", "DomainName", "d"));
      EXPECT_EQ(QuibIniGetProfileString("QUIB", "DomainName"), "d");
      EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort"), "9090");  // read again with the write
    }
    WriteRaw(Path("QUIB.INI"), "[QUIB]\nWebPort=7070\n");
    // Ending the inner scope does not end the outer one; it keeps serving the copy made by the
    // write, so the outside 7070 stays unseen.
    EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort"), "9090");  // the outer scope still lives
    // The handle differs from the first one because the write replaced the cached copy.
    EXPECT_NE(IniFileVersion(Path("QUIB.INI")), version);
  }
  // With no scope alive, reads go back to the disk and see the latest outside writes to both
  // files.
  EXPECT_EQ(QuibIniGetProfileString("QUIB", "WebPort"), "7070");
  EXPECT_EQ(IniGetString(Path("VASP.INI"), "VASP", "MMSRouting"), "R2");
}

TEST_F(PradloTest, IniValueIsTrue) {
  // The accepted spellings are matched without regard to case. "10" counts as true just as "1"
  // does.
  for (const char* yes : {"Y", "yes", "1", "10", "TRUE", "true", "On", "ON"}) {
    EXPECT_TRUE(IniValueIsTrue(yes)) << yes;
  }
  // Nothing is trimmed: " Y", with a leading blank, is false. Prefixes are not enough either:
  // "TRUEX" and "o" are false.
  for (const char* no : {"", "N", "0", "false", "Off", "TRUEX", "o", " Y"}) {
    EXPECT_FALSE(IniValueIsTrue(no)) << no;
  }
}

// Every change is seen at the next read, whoever makes it and however: an
// in-place rewrite of the same size, a replace by rename, an append, removal.
TEST_F(PradloTest, IniChangesAreSeenAtTheNextRead) {
  std::string path = Path("ORVIK.INI");
  SMSIniSetFilename(path);
  // Each step below changes the file in one particular way, and the next SMS read must see the
  // change.
  WriteRaw(path, "[ORVIK]\nConfigurationUpdateTriggerRestart=10\n");
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart"), "10");
  WriteRaw(path, "[ORVIK]\nConfigurationUpdateTriggerRestart=11\n");
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart"), "11");

  // A rename puts a new file at the same path, which the cache must notice even though the path is
  // unchanged.
  WriteRaw(path + ".new", "[ORVIK]\nConfigurationUpdateTriggerRestart=12\n");
  fs::rename(path + ".new", path);
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart"), "12");

  // An append makes the file larger; the new key must be found at the next read.
  std::ofstream(path, std::ios::app) << "Debug=Yes\n";
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "Debug"), "Yes");

  // A same-size rewrite in place within one tick of the file clock leaves
  // inode, size and time alike; a file changed that recently is re-read.
  const auto tick = fs::file_time_type::clock::now() + std::chrono::seconds(5);
  // The same future time is set after each write. Together with the in-place truncate and equal
  // sizes ("A" versus "B"), the two states share inode, size and time, so only a re-read of a
  // recently changed file can find "B".
  WriteRaw(path, "[ORVIK]\nDebug=A\n");
  fs::last_write_time(path, tick);
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "Debug"), "A");
  WriteRaw(path, "[ORVIK]\nDebug=B\n");
  fs::last_write_time(path, tick);
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "Debug"), "B");

  // A write by another process goes through its own cache and lock.
  ASSERT_TRUE(ChildSucceeded(StartChild([&] {
    // The child writes through its own cache and lock. The parent holds a cached copy of the file
    // from the steps above and must still pick up 13.
    return IniWriteString(path, "ORVIK", "ConfigurationUpdateTriggerRestart", "13") ? 0 : 1;
  })));
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "ConfigurationUpdateTriggerRestart"), "13");

  // Once the file is removed, the old cached copy must not be served: the default comes back.
  fs::remove(path);
  EXPECT_EQ(SMSIniGetProfileString("ORVIK", "Debug", "No"), "No");
}

// ---- INI writing ------------------------------------------------------------

TEST_F(PradloTest, IniWritesKeepTheRestOfTheFile) {
  std::string path = Path("EDIT.INI");
  WriteRaw(path,
           "; settings\n"
           "[First]\n"
           "A=1\n"
           "; note about B\n"
           "B=2\n"
           "\n"
           "[Second]\n"
           "  c = 3\n"
           "c=shadowed\n"
           "[First]\n"
           "Z=later section\n");
  // Section and key are matched without regard to case, and the first matching line, "  c = 3", is
  // rewritten in the form "c=30". The later "c=shadowed" is left as it stands.
  ASSERT_TRUE(IniWriteString(path, "second", "C", "30"));
  // A new key goes into the first [First] block, after its last key line B=2 and before the blank
  // line. It does not go into the later [First] block.
  ASSERT_TRUE(IniWriteString(path, "FIRST", "New", "n"));
  // A missing section is added at the end of the file, after a blank separating line.
  ASSERT_TRUE(IniWriteString(path, "Third", "K", "v"));
  EXPECT_EQ(ReadRaw(path),
            "; settings\n"
            "[First]\n"
            "A=1\n"
            "; note about B\n"
            "B=2\n"
            "New=n\n"
            "\n"
            "[Second]\n"
            "c=30\n"
            "c=shadowed\n"
            "[First]\n"
            "Z=later section\n"
            "\n"
            "[Third]\n"
            "K=v\n");
  EXPECT_EQ(IniGetString(path, "Second", "c"), "30");

  // The delete removes both c lines of [Second], leaving an empty section header. Deleting a key
  // that is not there still reports success.
  ASSERT_TRUE(IniDeleteKey(path, "SECOND", "c"));
  ASSERT_TRUE(IniDeleteKey(path, "Second", "NotThere"));
  // IniWriteSection replaces the body of the first [First] block only, comment lines included, and
  // keeps the blank line that ends it. The "; settings" line before any section and the later
  // [First] block survive.
  ASSERT_TRUE(IniWriteSection(path, "first", {{"X", "1"}, {"Y", ""}}));
  EXPECT_EQ(ReadRaw(path),
            "; settings\n"
            "[First]\n"
            "X=1\n"
            "Y=\n"
            "\n"
            "[Second]\n"
            "[First]\n"
            "Z=later section\n"
            "\n"
            "[Third]\n"
            "K=v\n");
  EXPECT_EQ(IniGetString(path, "Second", "c", "gone"), "gone");
  EXPECT_EQ(IniGetString(path, "First", "A", "gone"), "gone");

  // Line ends follow the file; a new file is written with CR LF.
  WriteRaw(path, "[S]\r\nA=1\r\n");
  ASSERT_TRUE(IniWriteString(path, "S", "B", "2"));
  EXPECT_EQ(ReadRaw(path), "[S]\r\nA=1\r\nB=2\r\n");
  // The missing "sub" directory is created for the new file, whose lines end with CR LF.
  ASSERT_TRUE(IniWriteString(Path("sub/NEW.INI"), "S", "K", "v"));
  EXPECT_EQ(ReadRaw(Path("sub/NEW.INI")), "[S]\r\nK=v\r\n");
}

TEST_F(PradloTest, IniWritesRefuseWhatWouldBreakALine) {
  std::string path = Path("SAFE.INI");
  WriteRaw(path, "[S]\nA=1\n");
  // Each refusal covers something that could split or misread a line: a CR LF or NUL in a value,
  // '=', a leading ';' or brackets in a key, an empty key, or a line break in a section name.
  EXPECT_FALSE(IniWriteString(path, "S", "A", "x\r\nInjected=1"));
  EXPECT_FALSE(IniWriteString(path, "S", "A", std::string("x\0y", 3)));
  EXPECT_FALSE(IniWriteString(path, "S", "K=J", "1"));
  EXPECT_FALSE(IniWriteString(path, "S", ";K", "1"));
  EXPECT_FALSE(IniWriteString(path, "S", "[K]", "1"));
  EXPECT_FALSE(IniWriteString(path, "S", "", "1"));
  EXPECT_FALSE(IniWriteString(path, "S\n[T]", "K", "1"));
  // One bad value refuses the whole section write. The good entry B is not written either, and the
  // final check shows the file byte for byte unchanged.
  EXPECT_FALSE(IniWriteSection(path, "S", {{"B", "ok"}, {"C", "bad\nD=1"}}));
  EXPECT_EQ(ReadRaw(path), "[S]\nA=1\n");
}

// The compare-and-set: many threads make the same change, one sees it made.
TEST_F(PradloTest, IniSetExistingValueChangesOnce) {
  std::string path = Path("SWAP.INI");
  WriteRaw(path, "[Recipient Status]\r\n+4477=Pending\r\n");
  // A key that is not there is reported as Missing and is never created.
  EXPECT_EQ(IniSetExistingValue(path, "Recipient Status", "+4478", "Delivered"),
            IniSwapOutcome::Missing);
  // A missing file is also Missing, and the call does not create the file.
  EXPECT_EQ(IniSetExistingValue(Path("NONE.INI"), "S", "K", "v"), IniSwapOutcome::Missing);
  EXPECT_FALSE(std::filesystem::exists(Path("NONE.INI")));
  std::atomic<int> changed{0};
  std::vector<std::thread> threads;
  // Eight threads race to make the same change. Exactly one may report Changed, which needs the
  // read, compare and write to happen under one lock.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (IniSetExistingValue(path, "recipient status", "+4477", "Delivered") ==
          IniSwapOutcome::Changed) {
        ++changed;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(changed.load(), 1);
  // The value comparison ignores case. "DELIVERED" against the stored "Delivered" is AlreadySet,
  // and the file keeps the old spelling.
  EXPECT_EQ(IniSetExistingValue(path, "Recipient Status", "+4477", "DELIVERED"),
            IniSwapOutcome::AlreadySet);
  // The changed line keeps the file's CR LF endings.
  EXPECT_EQ(ReadRaw(path), "[Recipient Status]\r\n+4477=Delivered\r\n");
  // A value with a line break is reported as Failed, not Missing, even though the key exists.
  EXPECT_EQ(IniSetExistingValue(path, "Recipient Status", "+4477", "x\ny"),
            IniSwapOutcome::Failed);
}

// A reader never sees a half-written file while another thread rewrites it,
// and neither a temporary nor the writer's lock file is left behind.
TEST_F(PradloTest, IniWritesAreAtomic) {
  std::string path = Path("ATOMIC.INI");
  // Stable is written before the loop starts and never changes, so every reader must see it unless
  // a rewrite of the Big section shows a partial file.
  ASSERT_TRUE(IniWriteString(path, "S", "Stable", "yes"));
  std::atomic<bool> done{false};
  std::atomic<bool> writes_ok{true};
  std::thread writer([&] {
    for (int i = 0; i < 200; ++i) {
      // Values alternate between 5000 characters and 1 character, so the file grows and shrinks on
      // every write; a reader caught mid-rewrite would miss Stable.
      std::string value(i % 2 == 0 ? 5000 : 1, 'a' + i % 26);
      if (!IniWriteString(path, "Big", "Value", value)) writes_ok = false;
    }
    done = true;
  });
  int reads = 0, wrong = 0;
  // The reader polls until the writer ends; reads is printed only to give the failure count some
  // scale.
  while (!done) {
    ++reads;
    if (IniGetString(path, "S", "Stable") != "yes") ++wrong;
  }
  writer.join();
  EXPECT_TRUE(writes_ok);
  EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
  // Exactly one name must remain in the data root, so temporary and lock files are cleaned up
  // after every write.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ATOMIC.INI"}));
}

// Two processes writing different keys of one file lose none of them.
TEST_F(PradloTest, ConcurrentWritersInTwoProcessesLoseNoUpdate) {
  std::string path = Path("SHARED-WRITE.INI");
  constexpr int kWrites = 40;
  // Each process writes 40 distinct keys, P1K0 to P1K39 and P2K0 to P2K39. Without a lock shared
  // across processes, one writer's rewrite could drop the other's keys.
  auto writer = [&](int process) {
    return [=] {
      for (int i = 0; i < kWrites; ++i) {
        std::string key = "P" + std::to_string(process) + "K" + std::to_string(i);
        if (!IniWriteString(path, "Keys", key, std::to_string(i))) return 1;
      }
      return 0;
    };
  };
  pid_t a = StartChild(writer(1));
  pid_t b = StartChild(writer(2));
  ASSERT_TRUE(ChildSucceeded(a));
  ASSERT_TRUE(ChildSucceeded(b));
  auto items = IniGetSection(path, "Keys");
  // 2 * 40 = 80 entries, one per key from both children. P2K39 is process 2's last write.
  EXPECT_EQ(items.size(), 2u * kWrites);
  EXPECT_EQ(IniGetString(path, "Keys", "P2K39"), "39");
}

// ---- Directories -------------------------------------------------------------

TEST_F(PradloTest, DirectoriesAreTheDataRoot) {
  // Every data and log directory getter returns the data root, trailing slash included.
  for (const std::string& dir : {GetProgramDataDirectory(), GetPrivateDataDirectory(),
                                 GetLogDirectory(), GetDebugLogDirectory(),
                                 GetQuibLogDirectory(), GetQuibDebugLogDirectory()}) {
    EXPECT_EQ(dir, root_);
  }
  // The program directory comes from the platform's executable directory, with a trailing slash.
  std::string program = GetRealProgramDirectory();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.back(), '/');
  EXPECT_EQ(program, plat::ExecutableDirectory());

  // A data root that does not exist yet is made on first use.
  std::string nested = root_ + "a/b/";
  // The getter must create the nested a/b/ directories the first time it is asked for them.
  setenv("ZINT_DATA_DIR", nested.c_str(), 1);
  EXPECT_EQ(GetProgramDataDirectory(), nested);
  EXPECT_TRUE(fs::is_directory(nested));
}

// ---- Accounts ------------------------------------------------------------------

SmsAccountRecord Account(const std::string& name, const std::string& password) {
  // SetText takes a field's offset and the next field's offset, which bounds the text. The user
  // name runs up to kPassword and the password up to kFullName.
  SmsAccountRecord r;
  r.SetText(SmsAccountRecord::kUserName, SmsAccountRecord::kPassword, name);
  r.SetText(SmsAccountRecord::kPassword, SmsAccountRecord::kFullName, password);
  return r;
}

TEST_F(PradloTest, AccountRecordFields) {
  SmsAccountRecord r;
  // A 200-character name into the span from kFullName to kWebLoginDisabled comes back as 100
  // characters, with the span's last byte kept as the NUL.
  r.SetText(SmsAccountRecord::kFullName, SmsAccountRecord::kWebLoginDisabled,
            std::string(200, 'x'));
  EXPECT_EQ(r.FullName(), std::string(100, 'x'));  // cut to fit, NUL kept
  EXPECT_EQ(r.bytes[SmsAccountRecord::kWebLoginDisabled - 1], 0);
  // The byte at kWebLoginDisabled stays zero: an overlong text never spills into the next field.
  EXPECT_EQ(r.bytes[SmsAccountRecord::kWebLoginDisabled], 0);
  r.SetText(SmsAccountRecord::kFullName, SmsAccountRecord::kWebLoginDisabled, "Ann");
  EXPECT_EQ(r.FullName(), "Ann");
  // Writing "Ann" over the x's clears the rest of the field. Offset +3 holds Ann's NUL, and +4
  // must be zero rather than an old 'x'.
  EXPECT_EQ(r.bytes[SmsAccountRecord::kFullName + 4], 0);  // the old tail is cleared

  // Numbers are stored low byte first: 0x01020304 puts 0x04 at kDailyLimit and 0x01 three bytes
  // later.
  r.SetU32(SmsAccountRecord::kDailyLimit, 0x01020304);
  EXPECT_EQ(r.bytes[SmsAccountRecord::kDailyLimit], 0x04);
  EXPECT_EQ(r.bytes[SmsAccountRecord::kDailyLimit + 3], 0x01);
  EXPECT_EQ(r.DailyLimit(), 0x01020304u);
  // A freshly made record is all zero, so a limit never set reads 0.
  EXPECT_EQ(r.MonthlyLimit(), 0u);
}

TEST_F(PradloTest, AccountNamesThatCouldLeaveADirectoryAreInvalid) {
  // Dots are fine as long as no two stand together, and blanks are allowed; up to 50 characters
  // are accepted.
  for (const char* good : {"alice", "a.b", "Bob Smith", "x"}) {
    EXPECT_TRUE(IsValidAccountName(good)) << good;
  }
  EXPECT_TRUE(IsValidAccountName(std::string(50, 'n')));
  // Refused: empty names, "." and "..", any "..", either slash, and control characters such as tab
  // and DEL. A 51-character name is refused too.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../etc", "a..b", "tab\there", "del\x7F"}) {
    EXPECT_FALSE(IsValidAccountName(bad)) << bad;
  }
  EXPECT_FALSE(IsValidAccountName(std::string(51, 'n')));

  // The writable store checks the name on add, so no invalid record reaches the file and the count
  // stays 0.
  SmsUserFile* store = SMSOpenUserFile(true);
  ASSERT_NE(store, nullptr);
  EXPECT_FALSE(SMSAddUser(store, Account("../evil", "p")));
  EXPECT_FALSE(SMSAddUser(store, Account("", "p")));
  EXPECT_EQ(SMSGetRecordCount(store), 0u);
  SMSCloseUserFile(store);
}

TEST_F(PradloTest, AccountStoreAddFindReplaceDelete) {
  SmsUserFile* store = SMSOpenUserFile(true);
  ASSERT_NE(store, nullptr);
  for (const char* name : {"carol", "Alice", "bob"}) {
    // The names are added as carol, Alice, bob; reading by index gives them back sorted, not in
    // the order they were added.
    ASSERT_TRUE(SMSAddUser(store, Account(name, std::string("pw-") + name)));
  }
  ASSERT_EQ(SMSGetRecordCount(store), 3u);
  SmsAccountRecord r;
  std::vector<std::string> order;
  // Indexes run from 0 until SMSGetUserRecord returns false.
  for (uint32_t i = 0; SMSGetUserRecord(store, i, r); ++i) order.push_back(r.UserName());
  EXPECT_EQ(order, (std::vector<std::string>{"Alice", "bob", "carol"}));

  // Lookup ignores case, and the stored name keeps its own spelling, as the password "pw-Alice"
  // shows.
  ASSERT_TRUE(SMSFindUserRecord(store, "ALICE", r));
  EXPECT_EQ(r.Password(), "pw-Alice");
  EXPECT_FALSE(SMSFindUserRecord(store, "dave", r));

  // Modification is find, change, add: the record is replaced, not doubled.
  r.SetText(SmsAccountRecord::kPassword, SmsAccountRecord::kFullName, "new");
  r.bytes[SmsAccountRecord::kSmtpLogin] = 1;
  r.bytes[500] = 0xAB;  // bytes we do not know are kept
  // Adding a name that already exists replaces its record, so the count stays 3. Byte 500 checks
  // that the whole record is stored as given.
  ASSERT_TRUE(SMSAddUser(store, r));
  EXPECT_EQ(SMSGetRecordCount(store), 3u);

  // A handle opened elsewhere (here: another process) sees the change.
  ASSERT_TRUE(ChildSucceeded(StartChild([] {
    // Opened with false, the handle is read-only: it must see the replaced record with all its
    // bytes, and it must refuse an add.
    SmsUserFile* other = SMSOpenUserFile(false);
    SmsAccountRecord found;
    bool ok = other != nullptr && SMSFindUserRecord(other, "alice", found) &&
              found.Password() == "new" && found.SmtpLogin() && found.bytes[500] == 0xAB &&
              !SMSAddUser(other, found);  // read-only handle
    SMSCloseUserFile(other);
    return ok ? 0 : 1;
  })));

  // Delete ignores case. A second delete of the same name reports false because the name is gone.
  EXPECT_TRUE(SMSDeleteUser(store, "BOB"));
  EXPECT_FALSE(SMSDeleteUser(store, "bob"));
  EXPECT_EQ(SMSGetRecordCount(store), 2u);
  SMSCloseUserFile(store);

  // The file holds only whole records with nothing in between: two records are exactly 2 * kSize
  // bytes.
  EXPECT_EQ(fs::file_size(Path("USERS.DAT")), 2 * SmsAccountRecord::kSize);
  // A handle opened after the close sees the deletion.
  SmsUserFile* reader = SMSOpenUserFile(false);
  ASSERT_NE(reader, nullptr);
  EXPECT_FALSE(SMSFindUserRecord(reader, "bob", r));
  EXPECT_TRUE(SMSFindUserRecord(reader, "carol", r));
  SMSCloseUserFile(reader);
}

TEST_F(PradloTest, AccountStoreIgnoresDamagedRecords) {
  std::string data;
  SmsAccountRecord good = Account("good", "p");
  SmsAccountRecord bad = Account("x", "p");
  // The first five bytes of the bad record become "../x" and its NUL, a name the store must not
  // accept.
  std::memcpy(bad.bytes, "../x", 5);
  data.append(reinterpret_cast<const char*>(bad.bytes), SmsAccountRecord::kSize);
  data.append(reinterpret_cast<const char*>(good.bytes), SmsAccountRecord::kSize);
  // 100 trailing bytes are less than a record and cannot form one.
  data.append(100, 'z');  // a partial record
  WriteRaw(Path("USERS.DAT"), data);
  SmsUserFile* store = SMSOpenUserFile(false);
  ASSERT_NE(store, nullptr);
  // Only "good" counts: the record with the invalid name and the partial tail are both left out.
  EXPECT_EQ(SMSGetRecordCount(store), 1u);
  SmsAccountRecord r;
  EXPECT_TRUE(SMSFindUserRecord(store, "good", r));
  EXPECT_FALSE(SMSFindUserRecord(store, "../x", r));
  // What the damage lost may have held any other account: not "unknown".
  EXPECT_EQ(SMSLookUpUser(store, "good", r), Lookup::kFound);
  EXPECT_EQ(SMSLookUpUser(store, "carol", r), Lookup::kFailed);
  SMSCloseUserFile(store);
}

// A store cut short or replaced by junk answers a store failure for every
// account it does not hold whole, logs its name once, and takes no change
// (the rewrite would drop what is left of it); whole again, it answers as
// ever.
TEST_F(PradloTest, ADamagedAccountStoreIsAFailureNotAMissingAccount) {
  std::vector<std::string> lines;
  static std::vector<std::string>* sink = nullptr;
  sink = &lines;
  // The lambda captures nothing, so it reaches lines through the static pointer set just above.
  common::SetLogSink([](const char*, const char* text) { sink->push_back(text); });
  std::string whole;
  // The whole store is two records, alice then carol, written back to back.
  for (const char* name : {"alice", "carol"}) {
    SmsAccountRecord record = Account(name, "pw");
    whole.append(reinterpret_cast<const char*>(record.bytes), SmsAccountRecord::kSize);
  }
  std::string junk;
  // Junk is computed, so every run feeds the store the same 2048 bytes.
  for (int i = 0; i < 2048; ++i) junk += static_cast<char>((i * 7919 + 13) % 251);
  const struct {
    const char* what;
    std::string data;
  } cases[] = {{"cut", whole.substr(0, 300)}, {"junk", junk}, {"cut after alice", whole.substr(0, 700)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines.clear();
    WriteRaw(Path("USERS.DAT"), c.data);
    SmsAccountRecord r;
    // The Once variants open the store for a single call. carol is a failure in every case, and
    // the bool form reads false.
    EXPECT_EQ(SMSLookUpUserOnce("carol", r), Lookup::kFailed);
    EXPECT_FALSE(SMSFindUserRecordOnce("carol", r));
    EXPECT_EQ(SMSLookUpUserOnce("alice", r), c.data.size() == 700 ? Lookup::kFound : Lookup::kFailed);
    // A writable handle still opens, but the add and the delete are refused. Either would rewrite
    // the file and drop whatever part of it is still readable.
    SmsUserFile* store = SMSOpenUserFile(true);
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(SMSAddUser(store, Account("dave", "pw")));
    EXPECT_FALSE(SMSDeleteUser(store, "alice"));
    SMSCloseUserFile(store);
    std::string now;
    ASSERT_TRUE(plat::ReadWholeFile(Path("USERS.DAT"), now));
    // The file must be byte for byte what was written, so no write slipped through.
    EXPECT_EQ(now, c.data);
    // Across all the lookups and the refused writes above, exactly one log line names the damaged
    // file.
    const auto named = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(Path("USERS.DAT") + " is damaged (") != std::string::npos;
    });
    EXPECT_EQ(named, 1);
  }
  // Whole again, the same file answers as usual: carol Found, dave NotFound.
  WriteRaw(Path("USERS.DAT"), whole);
  SmsAccountRecord r;
  EXPECT_EQ(SMSLookUpUserOnce("carol", r), Lookup::kFound);
  EXPECT_EQ(SMSLookUpUserOnce("dave", r), Lookup::kNotFound);
  std::remove(Path("USERS.DAT").c_str());
  // With no file at all, the store counts as empty: NotFound, not Failed.
  EXPECT_EQ(SMSLookUpUserOnce("dave", r), Lookup::kNotFound);  // no store: no accounts
  // Unhooks the sink before lines, a local, goes out of scope with the pointer still aimed at it.
  common::SetLogSink(nullptr);
}

// A name that is no regular file of accounts within the bound cannot say
// who is there: a store failure, not the last copy read (here the empty
// store of a moment the file was missing), and nothing is built on it.
TEST_F(PradloTest, AnAccountStoreThatIsNotARegularFileIsAFailure) {
  std::string whole;
  for (const char* name : {"alice", "carol"}) {
    SmsAccountRecord record = Account(name, "pw");
    whole.append(reinterpret_cast<const char*>(record.bytes), SmsAccountRecord::kSize);
  }
  const std::string store = Path("USERS.DAT");
  const std::string elsewhere = Path("elsewhere.DAT");
  WriteRaw(elsewhere, whole);
  // Cases: a directory, a symlink to /dev/zero, a symlink to a regular file holding a whole store,
  // a FIFO, and a regular file grown past kMaxRecordFileBytes. The third case shows that a link is
  // refused even when its target would be a good store.
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"directory", [&] { fs::create_directory(store); }},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", store); }},
      {"link to a whole store", [&] { fs::create_symlink(elsewhere, store); }},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); }},
      {"past the bound", [&] { WriteRaw(store, whole); fs::resize_file(store, kMaxRecordFileBytes + 512); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(store);
    SmsAccountRecord r;
    // Each case starts with no file at all, which reads as an empty store. That read leaves an
    // empty copy the store must not fall back on once the path is occupied.
    EXPECT_EQ(SMSLookUpUserOnce("carol", r), Lookup::kNotFound);  // missing: the empty store
    c.make();
    // Neither a read-only nor a writable handle opens on such a path.
    EXPECT_EQ(SMSOpenUserFile(false), nullptr);
    EXPECT_EQ(SMSLookUpUserOnce("carol", r), Lookup::kFailed);
    EXPECT_FALSE(SMSFindUserRecordOnce("carol", r));
    SmsUserFile* writer = SMSOpenUserFile(true);
    EXPECT_EQ(writer, nullptr);
    // The null handle is passed on as it is: SMSAddUser must answer false, and SMSCloseUserFile is
    // given the null too.
    EXPECT_FALSE(SMSAddUser(writer, Account("dave", "pw")));
    SMSCloseUserFile(writer);
    fs::remove_all(store);
    // A regular file of whole records at the same path works again at once.
    WriteRaw(store, whole);
    EXPECT_EQ(SMSLookUpUserOnce("carol", r), Lookup::kFound);
  }
}

// ---- Message ids ---------------------------------------------------------------

int DayNumber(int days_back) {
  // Local date days_back days ago as an eight-digit number, year times 10000 plus month times 100
  // plus day, the form the day files are named by.
  plat::LocalTime t = plat::ToLocalTime(plat::NowEpochSeconds() - 86400LL * days_back);
  return t.year * 10000 + t.month * 100 + t.day;
}

std::string DayPath(const std::string& root, int day) {
  char name[32];
  // %08d pads the day number to eight digits, giving MSGID/<day>.DB below the data root.
  std::snprintf(name, sizeof name, "MSGID/%08d.DB", day);
  return root + name;
}

TEST_F(PradloTest, MessageIdsRoundTripAcrossProcesses) {
  // The texts hold CR LF, tab, '|', ';' and an embedded NUL; the length 9 keeps the NUL and the
  // 'e' after it. They must come back byte for byte.
  const MessageIdTexts texts{"1A2B3C4D", "user\r\nInjected=1", std::string("a\tb|c;d\0e", 9), ""};
  // Added by one process, found by another that had nothing open.
  ASSERT_TRUE(ChildSucceeded(StartChild([&] {
    // The add runs in a child, so the parent's read below starts with nothing open.
    return files::SMSCMessageIdAdd("SMPP - Host:2775", "abc-123", texts) ? 0 : 1;
  })));
  MessageIdTexts out;
  int64_t added = 0;
  // The connection matches without regard to case, while the key must match exactly; Get2 also
  // returns the time the row was added.
  ASSERT_TRUE(files::SMSCMessageIdGet2("smpp - host:2775", "abc-123", out, added));
  EXPECT_EQ(out.text1, texts.text1);
  EXPECT_EQ(out.text2, texts.text2);
  EXPECT_EQ(out.text3, texts.text3);
  EXPECT_EQ(out.text4, "");
  // The added time must lie in the last ten minutes and not in the future.
  EXPECT_LE(added, plat::NowEpochSeconds());
  EXPECT_GT(added, plat::NowEpochSeconds() - 600);

  EXPECT_FALSE(files::SMSCMessageIdGet("SMPP - Host:2775", "ABC-123", out));  // keys are exact
  EXPECT_FALSE(files::SMSCMessageIdGet("SMPP - Other:2775", "abc-123", out));

  // An add for the same connection (differing only in case) and key replaces the row instead of
  // adding a second one.
  ASSERT_TRUE(files::SMSCMessageIdAdd("SMPP - HOST:2775", "abc-123", {"new", "", "", ""}));
  ASSERT_TRUE(files::SMSCMessageIdGet("SMPP - Host:2775", "abc-123", out));
  EXPECT_EQ(out.text1, "new");

  // Notifications match the connection without regard to case; a URL that was never added is not
  // found.
  EXPECT_FALSE(MMSNotificationExist("Modem - GSM1", "http://mmsc/x1"));
  ASSERT_TRUE(MMSNotificationAdd("Modem - GSM1", "http://mmsc/x1"));
  EXPECT_TRUE(MMSNotificationExist("MODEM - gsm1", "http://mmsc/x1"));
  EXPECT_FALSE(MMSNotificationExist("Modem - GSM1", "http://mmsc/x2"));
}

// Ids of earlier days are still found; days past the week are deleted.
TEST_F(PradloTest, MessageIdDaysFallBackAndExpire) {
  ASSERT_TRUE(ChildSucceeded(StartChild([] {
    return files::SMSCMessageIdAdd("UCP - h:1", "old-id", {"Q1", "u", "s", "r"}) ? 0 : 1;
  })));
  // Make the child's day file yesterday's (with its write-ahead log).
  const std::string today = DayPath(root_, DayNumber(0));
  const std::string yesterday = DayPath(root_, DayNumber(1));
  // Whichever of the database, its write-ahead log and its shared-memory file exist are moved
  // together. Any data still only in the log then stays with its database.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (fs::exists(today + suffix)) fs::rename(today + suffix, yesterday + suffix);
  }
  // A file nine days old that is not even a database, with an empty log beside it, must be deleted
  // as expired anyway.
  const std::string expired = DayPath(root_, DayNumber(9));
  WriteRaw(expired, "not even a database");
  WriteRaw(expired + "-wal", "");

  MessageIdTexts out;
  // Today's file has no such row, so the lookup must go back to yesterday's file to find old-id.
  ASSERT_TRUE(files::SMSCMessageIdGet("UCP - h:1", "old-id", out));
  EXPECT_EQ(out.text1, "Q1");
  // The add to today's file is what clears expired day files, log included. Yesterday's file is
  // within the week and stays.
  ASSERT_TRUE(files::SMSCMessageIdAdd("UCP - h:1", "new-id", {"Q2", "", "", ""}));
  EXPECT_FALSE(fs::exists(expired));
  EXPECT_FALSE(fs::exists(expired + "-wal"));
  EXPECT_TRUE(fs::exists(yesterday));
  ASSERT_TRUE(files::SMSCMessageIdGet("ucp - H:1", "old-id", out));
  ASSERT_TRUE(files::SMSCMessageIdGet("UCP - h:1", "new-id", out));
  EXPECT_EQ(out.text1, "Q2");
}

// Threads of two processes adding at once lose nothing.
TEST_F(PradloTest, MessageIdAddsFromManyThreadsAndTwoProcesses) {
  // 4 threads times 250 ids in each of two processes make 2000 adds. The "c" and "p" prefixes keep
  // the two processes' keys apart.
  constexpr int kThreads = 4, kPerThread = 250;
  auto add_all = [](const std::string& prefix) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          std::string key = prefix + std::to_string(t) + "-" + std::to_string(i);
          if (!files::SMSCMessageIdAdd("SMPP - h:1", key, {key, "", "", ""})) ++failures;
        }
      });
    }
    for (auto& th : threads) th.join();
    return failures.load();
  };
  // The child starts before the parent's own adds, so the two processes add at the same time.
  pid_t child = StartChild([&] { return add_all("c") == 0 ? 0 : 1; });
  EXPECT_EQ(add_all("p"), 0);
  ASSERT_TRUE(ChildSucceeded(child));
  MessageIdTexts out;
  int missing = 0;
  for (const char* prefix : {"c", "p"}) {
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kPerThread; ++i) {
        std::string key = prefix + std::to_string(t) + "-" + std::to_string(i);
        // Each row's text1 is its own key, so a row stored under the wrong key also counts as
        // missing.
        if (!files::SMSCMessageIdGet("SMPP - h:1", key, out) || out.text1 != key) ++missing;
      }
    }
  }
  EXPECT_EQ(missing, 0);
}

// A batch stores the same rows as single adds; a store that refuses one item
// still keeps the others and says which one failed.
TEST_F(PradloTest, MessageIdBatchStoresEveryItem) {
  // Today's file is not a database: nothing can be stored, every item says so.
  const std::string today = DayPath(root_, DayNumber(0));
  // The fresh root has no MSGID directory yet, and the fake day file needs one.
  fs::create_directories(root_ + "MSGID");
  WriteRaw(today, "not even a database");
  std::vector<bool> stored;
  // The count of stored items is 0, and each item's flag is false.
  EXPECT_EQ(files::SMSCMessageIdAddMany({{"SMPP - h:1", "x1", {"Q0", "", "", ""}},
                                  {"SMPP - h:1", "x2", {"Q0", "", "", ""}}},
                                 stored),
            0u);
  EXPECT_EQ(stored, std::vector<bool>({false, false}));
  // With the fake file gone, the next add creates a real database for today.
  fs::remove(today);

  ASSERT_TRUE(files::SMSCMessageIdAdd("SMPP - h:1", "old", {"Q-single", "", "", ""}));
  const std::vector<MessageIdItem> items = {
      {"SMPP - h:1", "id-1", {"Q1", "user", "sender", "4477"}},
      {"SMPP - H:1", "id-2", {"Q2", std::string("a\r\nb\0c", 6), "", ""}},
      {"SMPP - h:1", "old", {"Q3", "", "", ""}},   // replaces the single add
      {"SMPP - h:1", "id-1", {"Q4", "", "", ""}},  // the later item of a key wins
      {"SMPP - h:2", "id-2", {"Q5", "", "", ""}},  // another connection, same key
  };
  // The second item's connection differs only in case and counts as the same connection. All five
  // items report stored.
  EXPECT_EQ(files::SMSCMessageIdAddMany(items, stored), items.size());
  EXPECT_EQ(stored, std::vector<bool>(items.size(), true));
  const struct {
    const char* connection;
    const char* key;
    std::string text1, text2;
  } expected[] = {
      {"smpp - h:1", "id-1", "Q4", ""},
      {"SMPP - h:1", "id-2", "Q2", std::string("a\r\nb\0c", 6)},
      {"SMPP - h:1", "old", "Q3", ""},
      {"SMPP - h:2", "id-2", "Q5", ""},
  };
  // Lookups use connection spellings in other case. id-1 reads Q4, the later batch item, and text2
  // must keep its CR LF and NUL.
  for (const auto& e : expected) {
    MessageIdTexts out;
    ASSERT_TRUE(files::SMSCMessageIdGet(e.connection, e.key, out)) << e.connection << " " << e.key;
    EXPECT_EQ(out.text1, e.text1) << e.key;
    EXPECT_EQ(out.text2, e.text2) << e.key;
  }

  // The database refuses one key: its item alone fails.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(today.c_str(), &db), SQLITE_OK);
  // The trigger aborts inserts of the one key 'bad'. Keys are compared as BLOBs, hence the CAST.
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON MessageIds"
                         " WHEN NEW.key = CAST('bad' AS BLOB)"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
  // Refusing the middle item must not roll back the others: 2 stored, flags true, false, true.
  EXPECT_EQ(files::SMSCMessageIdAddMany({{"SMPP - h:1", "b1", {"Q6", "", "", ""}},
                                  {"SMPP - h:1", "bad", {"Q7", "", "", ""}},
                                  {"SMPP - h:1", "b3", {"Q8", "", "", ""}}},
                                 stored),
            2u);
  EXPECT_EQ(stored, std::vector<bool>({true, false, true}));
  MessageIdTexts out;
  EXPECT_TRUE(files::SMSCMessageIdGet("SMPP - h:1", "b1", out));
  EXPECT_FALSE(files::SMSCMessageIdGet("SMPP - h:1", "bad", out));
  EXPECT_TRUE(files::SMSCMessageIdGet("SMPP - h:1", "b3", out));
  EXPECT_EQ(out.text1, "Q8");
}

// ---- SMSC message ids kept while the SQL store cannot take them ------------------

std::string UnsavedFile(const std::string& root) { return root + "MSGID/UNSAVED.IDS"; }

// What a new process finds: the kept ids are read again from the file.
void RestartUnsaved(const std::string& root) {
  // Pointing the module at another root and back makes it load the kept ids from the file again,
  // as a new process would.
  setenv("ZINT_DATA_DIR", (root + "other/").c_str(), 1);
  unsaved::Any();
  setenv("ZINT_DATA_DIR", root.c_str(), 1);
  unsaved::Any();
}

MessageIdItem Item(std::string_view connection, std::string_view key, const std::string& file) {
  // The given file text goes in text1; user and numbers are fixed, and text2 "alice" is checked
  // after reload.
  return {connection, key, {file, "alice", "+4478", "+4477"}};
}

// A store that records what it takes ("key=file"), or fails.
struct FakeStore {
  // Each item taken, as "key=text1", in the order handed over.
  std::vector<std::string> taken;
  // When set, the batch fails as a whole and refused is left untouched.
  bool fail = false;
  std::string refuse;  // a key it answers but will not take

  // The callback gives every item a refused flag, marks the refuse key, and records all the other
  // items in order.
  unsaved::StoreBatch Batch() {
    return [this](const std::vector<MessageIdItem>& items, std::vector<bool>& refused) {
      if (fail) return false;
      refused.assign(items.size(), false);
      for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].key == refuse) {
          refused[i] = true;
          continue;
        }
        taken.push_back(std::string(items[i].key) + "=" + items[i].texts.text1);
      }
      return true;
    };
  }
};

TEST_F(PradloTest, UnsavedKeptIdsAreFoundAndHandedOverInOrderAcrossARestart) {
  // A fresh root holds no kept ids.
  EXPECT_FALSE(unsaved::Any());
  ASSERT_TRUE(unsaved::Keep({Item("SMPP - Host:1", "ID1", "Q1"), Item("SMPP - Host:1", "ID2", "Q2")}));
  // The later Keep of ID1 replaces it for Find, but both records stay in the file and are handed
  // over in the order kept.
  ASSERT_TRUE(unsaved::Keep({Item("SMPP - HOST:1", "ID1", "Q3")}));  // a later add replaces
  EXPECT_TRUE(fs::exists(UnsavedFile(root_)));

  RestartUnsaved(root_);
  ASSERT_TRUE(unsaved::Any());
  MessageIdTexts texts;
  int64_t added = 0;
  // After the reload, ID1 is found with the later text, Q3. Connections match without regard to
  // case.
  ASSERT_TRUE(unsaved::Find("smpp - host:1", "ID1", texts, added));  // connections without regard to case
  EXPECT_EQ(texts.text1, "Q3");
  EXPECT_EQ(texts.text2, "alice");
  EXPECT_GT(added, 0);
  EXPECT_FALSE(unsaved::Find("SMPP - Host:1", "id1", texts, added));  // keys exactly

  FakeStore store;
  // A failing store leaves everything kept.
  store.fail = true;
  EXPECT_FALSE(unsaved::Save(store.Batch()));
  EXPECT_TRUE(unsaved::Any());
  store.fail = false;
  // A store that takes them gets all three in order; the file is removed and nothing remains to be
  // found.
  EXPECT_TRUE(unsaved::Save(store.Batch()));
  EXPECT_EQ(store.taken, (std::vector<std::string>{"ID1=Q1", "ID2=Q2", "ID1=Q3"}));
  EXPECT_FALSE(unsaved::Any());
  EXPECT_FALSE(fs::exists(UnsavedFile(root_)));
  EXPECT_FALSE(unsaved::Find("SMPP - Host:1", "ID2", texts, added));
}

TEST_F(PradloTest, UnsavedARecordCutShortByACrashIsCutOffAndARefusedIdIsDropped) {
  ASSERT_TRUE(unsaved::Keep({Item("UCP - h:1", "A", "Q1"), Item("UCP - h:1", "B", "Q2")}));
  // whole is the file's size after the records for A and B, before C is appended.
  const auto whole = fs::file_size(UnsavedFile(root_));
  ASSERT_TRUE(unsaved::Keep({Item("UCP - h:1", "C", "Q3")}));
  // The crash: the last record's tail never reached the disk.
  fs::resize_file(UnsavedFile(root_), fs::file_size(UnsavedFile(root_)) - 5);
  // The reload cuts the file back to the end of the last whole record, dropping C.
  RestartUnsaved(root_);
  EXPECT_EQ(fs::file_size(UnsavedFile(root_)), whole);
  // D is appended right where A and B end, so nothing of C remains between them.
  ASSERT_TRUE(unsaved::Keep({Item("UCP - h:1", "D", "Q4")}));
  RestartUnsaved(root_);
  FakeStore store;
  // A refused id is dropped, not kept for later: the file is gone even though B was never taken.
  store.refuse = "B";
  EXPECT_TRUE(unsaved::Save(store.Batch()));
  EXPECT_EQ(store.taken, (std::vector<std::string>{"A=Q1", "D=Q4"}));
  EXPECT_FALSE(fs::exists(UnsavedFile(root_)));
}

TEST_F(PradloTest, UnsavedIdsKeptWhileTheyAreHandedOverAreHandedOverToo) {
  ASSERT_TRUE(unsaved::Keep({Item("HTTP", "1", "Q1")}));
  std::vector<std::string> taken;
  bool added_meanwhile = false;
  // The callback keeps a new id while a handover is running. Save must hand that id over as well
  // before returning true, leaving nothing kept.
  EXPECT_TRUE(unsaved::Save([&](const std::vector<MessageIdItem>& items, std::vector<bool>& refused) {
    refused.assign(items.size(), false);
    for (const MessageIdItem& item : items) taken.emplace_back(item.key);
    // The flag limits the callback to one extra Keep; each later round only records keys.
    if (!added_meanwhile) added_meanwhile = unsaved::Keep({Item("HTTP", "2", "Q2")});
    return true;
  }));
  EXPECT_EQ(taken, (std::vector<std::string>{"1", "2"}));
  EXPECT_FALSE(unsaved::Any());
}

TEST_F(PradloTest, UnsavedADamagedRecordCostsOnlyItself) {
  // Three records A, B, C; a damaged byte at an offset of one of them. The
  // load keeps every whole record, writes them anew and keeps the file as it
  // was beside it.
  struct Case {
    const char* what;
    int record;   // 0, 1, 2: A, B, C
    size_t at;    // offset in that record: 0-3 length, 4-7 CRC, 8 on payload
    std::vector<std::string> taken;
  };
  // In every case the damaged record is lost and the other two are handed over in order.
  const Case cases[] = {
      {"payload of the first", 0, 12, {"B=Q2", "C=Q3"}},
      {"length of the first", 0, 1, {"B=Q2", "C=Q3"}},
      {"CRC of the middle one", 1, 5, {"A=Q1", "C=Q3"}},
      {"payload of the last", 2, 20, {"A=Q1", "B=Q2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own data root, named after the case, so its file starts empty.
    const std::string root = root_ + c.what + "/";
    fs::create_directories(root);
    setenv("ZINT_DATA_DIR", root.c_str(), 1);
    std::vector<size_t> starts;
    for (const auto& [key, file] : {std::pair{"A", "Q1"}, {"B", "Q2"}, {"C", "Q3"}}) {
      // starts[i] is the file size before record i is kept, so the record begins there; it is 0
      // for A, when no file exists yet.
      starts.push_back(fs::exists(UnsavedFile(root)) ? fs::file_size(UnsavedFile(root)) : 0);
      ASSERT_TRUE(unsaved::Keep({Item("UCP - h:1", key, file)}));
    }
    std::string damaged = ReadRaw(UnsavedFile(root));
    // Flipping bit 0x20 of one byte damages the length, the CRC or the payload of one record, as
    // chosen by at.
    damaged[starts[c.record] + c.at] ^= 0x20;
    WriteRaw(UnsavedFile(root), damaged);
    RestartUnsaved(root);
    MessageIdTexts texts;
    int64_t added = 0;
    // c.taken[1] names the second surviving record (C, or B in the last case), so Find must
    // succeed after the reload.
    EXPECT_EQ(unsaved::Find("UCP - h:1", c.taken[1].substr(0, 1), texts, added), true);
    std::vector<std::string> aside;
    // Exactly one .BAD file must exist beside the rewritten file, holding the damaged file's
    // bytes.
    for (const auto& e : fs::directory_iterator(root + "MSGID")) {
      if (e.path().extension() == ".BAD") aside.push_back(ReadRaw(e.path().string()));
    }
    EXPECT_EQ(aside, std::vector<std::string>{damaged});
    FakeStore store;
    EXPECT_TRUE(unsaved::Save(store.Batch()));
    EXPECT_EQ(store.taken, c.taken);
  }
}

TEST_F(PradloTest, UnsavedIdsTheFileCannotTakeAreHeldUntilTheFileOrTheStoreCan) {
  for (const bool file_first : {true, false}) {
    SCOPED_TRACE(file_first ? "the file back first" : "the store back first");
    const std::string root = root_ + (file_first ? "file/" : "store/");
    setenv("ZINT_DATA_DIR", root.c_str(), 1);
    // A directory sits where the file should be, so no record can be written; Any makes the module
    // take the new root.
    fs::create_directories(UnsavedFile(root));  // a folder in its place: no file there
    unsaved::Any();
    // Keep still succeeds; the ids are held in memory, and Find sees them.
    ASSERT_TRUE(unsaved::Keep({Item("HTTP", "1", "Q1"), Item("HTTP", "2", "Q2")}));
    EXPECT_TRUE(unsaved::Any());
    MessageIdTexts texts;
    int64_t added = 0;
    ASSERT_TRUE(unsaved::Find("http", "2", texts, added));
    EXPECT_EQ(texts.text1, "Q2");
    FakeStore store;
    store.fail = true;
    // With the store failing too, the held ids stay held.
    EXPECT_FALSE(unsaved::Save(store.Batch()));
    store.fail = false;
    if (file_first) {
      fs::remove(UnsavedFile(root));
      // With the directory gone, this Keep writes the held ids ahead of the new one, keeping their
      // order.
      ASSERT_TRUE(unsaved::Keep({Item("HTTP", "1", "Q3")}));  // behind the held ones
      EXPECT_TRUE(fs::is_regular_file(UnsavedFile(root)));
      // After the reload, the file alone must give back all three; Find gives Q3, the latest for
      // key 1.
      RestartUnsaved(root);  // all of them on disk now
      ASSERT_TRUE(unsaved::Find("HTTP", "1", texts, added));
      EXPECT_EQ(texts.text1, "Q3");
      EXPECT_TRUE(unsaved::Save(store.Batch()));
      EXPECT_EQ(store.taken, (std::vector<std::string>{"1=Q1", "2=Q2", "1=Q3"}));
    } else {
      // The store takes the held ids directly from memory; none of them was ever in a file.
      EXPECT_TRUE(unsaved::Save(store.Batch()));
      EXPECT_EQ(store.taken, (std::vector<std::string>{"1=Q1", "2=Q2"}));
      EXPECT_FALSE(unsaved::Find("HTTP", "2", texts, added));  // the store has it
    }
    EXPECT_FALSE(unsaved::Any());
  }
}

// ---- Named events ----------------------------------------------------------------

TEST_F(PradloTest, NamedEvents) {
  // Before any create, open returns null and set reports false.
  EXPECT_EQ(OpenEventForInterface("SmppReceiveAsync", "SMPP - never:1"), nullptr);
  EXPECT_FALSE(SetEventForInterface("SmppReceiveAsync", "SMPP - never:1"));

  // Create returns the same object for the same event and connection names in any case; open finds
  // it. Another event name gets another object.
  NamedEvent* created = CreateEventForInterface("SmppReceiveAsync", "SMPP - Host:2775");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(CreateEventForInterface("smppreceiveasync", "smpp - host:2775"), created);
  EXPECT_EQ(OpenEventForInterface("SMPPRECEIVEASYNC", "SMPP - HOST:2775"), created);
  EXPECT_NE(CreateEventForInterface("SmppSubmitAsync", "SMPP - Host:2775"), created);

  std::atomic<bool> woke{false};
  // The waiter waits with a limit of 10000 and records whether the event was set. Set may run
  // before the waiter reaches Wait, so the test relies on the event staying set until a wait takes
  // it.
  std::thread waiter([&] { woke = created->Wait(10000); });
  // The set uses a third spelling of the connection and must still reach the created event.
  EXPECT_TRUE(SetEventForInterface("SmppReceiveAsync", "smpp - HOST:2775"));
  waiter.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace pradlo
