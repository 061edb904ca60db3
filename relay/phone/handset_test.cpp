// Handset profiles and content adaptation: the profile readers against
// rdflib's reading of the same document, the profile store against a
// recording HTTP server, the adaptation rules as tables, and whole messages
// built by tamblo, adapted with ImageMagick, SoX and the AMR converter, and
// decoded again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/fuzz_corpus_replay.h"
#include "common/http/test_http_server.h"
#include "libs/pradlo/pradlo.h"
#include "platform/file.h"
#include "platform/process.h"
#include "relay/core/debug_log.h"
#include "relay/core/relay_test_dir.h"
#include "relay/core/settings.h"
#include "relay/mms/mms_pdu.h"
#include "relay/phone/content_adaptation.h"
#include "relay/phone/handset_fuzz_check.h"
#include "relay/phone/uaprof.h"

namespace relay {
namespace {

// Builds a profile document with the given ScreenSize, fixed MMS limits (30000 bytes, 160x120) and
// six MmsCcppAccept types. It can add a BrowserUA component with its own CcppAccept bag, and it
// ends with a DownloadableSoftwareSupport bag.
std::string Profile(const std::string& screen, bool with_ccpp = true) {
  std::string doc =
      "<?xml version=\"1.0\"?>\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
      "  xmlns:prf=\"http://www.openmobilealliance.org/tech/profiles/UAPROF/ccppschema-20021212#\">\n"
      " <rdf:Description rdf:ID=\"Profile\">\n"
      "  <prf:component><rdf:Description rdf:ID=\"HardwarePlatform\">\n"
      "   <prf:ScreenSize>" + screen + "</prf:ScreenSize>\n"
      "   <prf:ColorCapable>Yes</prf:ColorCapable>\n"
      "  </rdf:Description></prf:component>\n"
      "  <prf:component><rdf:Description rdf:ID=\"MmsCharacteristics\">\n"
      "   <prf:MmsMaxMessageSize>30000</prf:MmsMaxMessageSize>\n"
      "   <prf:MmsMaxImageResolution>160x120</prf:MmsMaxImageResolution>\n"
      "   <prf:MmsCcppAccept><rdf:Bag>\n"
      "     <rdf:li>image/jpeg</rdf:li><rdf:li>image/gif</rdf:li><rdf:li>audio/amr</rdf:li>\n"
      "     <rdf:li>text/calendar</rdf:li><rdf:li>text/plain</rdf:li><rdf:li>application/smil</rdf:li>\n"
      "   </rdf:Bag></prf:MmsCcppAccept>\n"
      "  </rdf:Description></prf:component>\n";
  // Without this component, the only tag containing "CcppAccept" is the MmsCcppAccept one, which
  // the last part of ProfileReadersAgreeWithRdflib relies on.
  if (with_ccpp) {
    doc +=
        "  <prf:component><rdf:Description rdf:ID=\"BrowserUA\">\n"
        "   <prf:CcppAccept><rdf:Bag><rdf:li>image/png</rdf:li><rdf:li>text/html</rdf:li></rdf:Bag></prf:CcppAccept>\n"
        "  </rdf:Description></prf:component>\n";
  }
  doc +=
      "  <prf:component><rdf:Description rdf:ID=\"SoftwarePlatform\">\n"
      "   <prf:DownloadableSoftwareSupport><rdf:Bag><rdf:li>application/java-archive</rdf:li>"
      "</rdf:Bag></prf:DownloadableSoftwareSupport>\n"
      "  </rdf:Description></prf:component>\n"
      " </rdf:Description>\n</rdf:RDF>\n";
  return doc;
}

// Each test gets its own data directory from DataDirTest. SetUp installs default relay settings,
// so no settings carry over from an earlier test.
class HandsetTest : public test::DataDirTest {
 protected:
  void SetUp() override {
    test::DataDirTest::SetUp();
    SetRelaySettings(RelaySettings());
  }
  // Creates the parent directories of dir_ + name, writes the bytes atomically and returns the
  // full path, so callers can pass the result straight to the code under test.
  std::string Write(const std::string& name, const std::string& bytes) {
    plat::CreateDirectoryPath(std::filesystem::path(dir_ + name).parent_path().string() + "/");
    EXPECT_TRUE(plat::WriteWholeFileAtomic(dir_ + name, bytes));
    return dir_ + name;
  }
};

TEST_F(HandsetTest, ProfileReadersAgreeWithRdflib) {
  const std::string doc = Profile("176x208");
  const std::string path = Write("p1.rdf", doc);
  // The oracle maps each property's name after "#" to its literal text. For a bag, it joins the
  // member values with commas in the order of their rdf:_N numbers. The "if False else" always
  // takes the triples branch.
  const char* script =
      "import sys, rdflib\n"
      "g = rdflib.Graph(); g.parse(sys.argv[1], format='xml')\n"
      "out = {}\n"
      "for s, p, o in g:\n"
      "    name = str(p).split('#')[-1]\n"
      "    if isinstance(o, rdflib.Literal): out[name] = str(o)\n"
      "    else:\n"
      "        items = [str(x) for x in rdflib.collection.Collection(g, o)] if False else "
      "sorted((str(p2).split('_')[-1], str(v)) for _, p2, v in g.triples((o, None, None)) "
      "if str(p2).split('#')[-1].startswith('_'))\n"
      "        if items: out[name] = ','.join(v for _, v in sorted(items, key=lambda t: int(t[0])))\n"
      "for k in sorted(out): print(k + '=' + out[k])\n";
  // The test needs python3 with rdflib installed, and any failure there fails the test at the exit
  // code. The captured output is parsed line by line below.
  const plat::SpawnResult run = plat::RunProcess({"/usr/bin/python3", "-c", script, path}, 60000, true);
  ASSERT_EQ(run.exit_code, 0);
  std::map<std::string, std::string> oracle;
  std::istringstream lines(run.output);
  // Lines without "=" are skipped, so stray output from the script cannot add keys.
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) oracle[line.substr(0, eq)] = line.substr(eq + 1);
  }
  uint32_t w = 0, h = 0;
  // The reader fills w and h, which are compared in the same "WxH" form the oracle prints.
  ReadUaProfDimension(doc, "ScreenSize", w, h);
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), oracle["ScreenSize"]);
  ReadUaProfDimension(doc, "MmsMaxImageResolution", w, h);
  EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), oracle["MmsMaxImageResolution"]);
  EXPECT_EQ(std::to_string(GetUaProfMaxMessageSize(doc)), oracle["MmsMaxMessageSize"]);
  EXPECT_EQ(GetUaProfColorCapable(doc), oracle["ColorCapable"] == "Yes");
  // Reads one list into a fresh vector and joins it with commas, which is the oracle's form for
  // bags.
  auto joined = [&](const char* name) {
    std::vector<std::string> list;
    ReadUaProfList(doc, name, list, "test");
    std::string out;
    for (const std::string& item : list) out += (out.empty() ? "" : ",") + item;
    return out;
  };
  for (const char* name : {"MmsCcppAccept", "DownloadableSoftwareSupport"}) {
    EXPECT_EQ(joined(name), oracle[name]) << name;
  }
  // "CcppAccept>" is first found at the end of "MmsCcppAccept>": both lists.
  EXPECT_EQ(joined("CcppAccept"), oracle["MmsCcppAccept"] + "," + oracle["CcppAccept"]);

  // Scale to screen: the screen first, then the message limit when the
  // screen lacks a height; the other order without it.
  GetUaProfImageResolution(doc, true, w, h);
  // Packing w * 1000 + h checks both values at once: 176208 is 176x208, the ScreenSize, because
  // the first call prefers the screen.
  EXPECT_EQ(w * 1000 + h, 176208u);
  GetUaProfImageResolution(doc, false, w, h);
  // With false, MmsMaxImageResolution, 160x120, is returned.
  EXPECT_EQ(w * 1000 + h, 160120u);
  GetUaProfImageResolution(Profile("176x"), true, w, h);
  // The screen "176x" has no height, so even the screen-first call falls back to 160x120.
  EXPECT_EQ(w * 1000 + h, 160120u);
  // Only MmsCcppAccept: it also feeds CcppAccept, to the end of the document.
  std::vector<std::string> list;
  ReadUaProfList(Profile("1x1", false), "CcppAccept", list, "test");
  ASSERT_GE(list.size(), 6u);
  EXPECT_EQ(list[0], "image/jpeg");
  // A closing tag matches with a namespace prefix or in lower case. The name lying after some
  // other closing tag does not count.
  EXPECT_TRUE(IsXmlClosingTag("</prf:CcppAccept>", 0, "CcppAccept"));
  EXPECT_TRUE(IsXmlClosingTag("</ccppaccept>", 0, "CcppAccept"));
  EXPECT_FALSE(IsXmlClosingTag("</a>CcppAccept", 0, "CcppAccept"));
}

// The store keeps a fetched profile under the URL's file name when it looks usable, and otherwise
// under a generated name. It records each URL in UAPROF.INI so later requests are not fetched
// again.
TEST_F(HandsetTest, ProfileStoreFetchesOnceAndNamesSafely) {
  common::test::TestServer server;
  server.Start(dir_, false);
  const std::string store = dir_ + "UAPROF/";
  struct Case {
    std::string url;
    std::string name;  // "" for a unique <8 hex>.xml
  } cases[] = {
      {server.Url("/text/p1.rdf"), "p1.rdf"},
      {server.Url("/textX/p1.rdf"), ""},
      {server.Url("/text/"), ""},
      {server.Url("/text/uamap.ini"), ""},
      {server.Url("/text/a%20b;c.rdf"), "a20bc.rdf"},
  };
  for (const Case& c : cases) {
    const std::string path = GetLocalUaProfFile(c.url);
    ASSERT_FALSE(path.empty()) << c.url;
    const std::string name = path.substr(store.size());
    if (c.name.empty()) {
      // 12 characters are eight hex digits plus ".xml".
      EXPECT_EQ(name.size(), 12u) << c.url;
      EXPECT_TRUE(name.ends_with(".xml")) << name;
    } else {
      EXPECT_EQ(name, c.name) << c.url;
    }
    // The index's LocalProfile section maps the full URL to the stored name.
    EXPECT_EQ(pradlo::IniGetString(store + "UAPROF.INI", "LocalProfile", c.url), name);
  }
  // Too large to keep: fetched, not stored, not listed.
  EXPECT_EQ(GetLocalUaProfFile(server.Url("/big/5000000")), "");
  EXPECT_FALSE(plat::FileExists(store + "5000000"));
  // The request count from here on shows which lookups reach the server.
  const size_t fetched = server.Requests().size();
  EXPECT_EQ(GetLocalUaProfFile(cases[0].url), store + "p1.rdf");
  EXPECT_EQ(server.Requests().size(), fetched);  // known: not fetched again

  // "=" in a URL: the key holds "\x3D".
  const std::string query = server.Url("/text/q.rdf?a=b");
  ASSERT_FALSE(GetLocalUaProfFile(query).empty());
  std::string index;
  plat::ReadWholeFile(store + "UAPROF.INI", index);
  EXPECT_NE(index.find("q.rdf?a\\x3Db="), std::string::npos) << index;
  // "[" and "=" are escaped anywhere, but ";" only at the start: "[a=b;" keeps its trailing ";",
  // while ";x" becomes "\x3Bx".
  EXPECT_EQ(EscapeEqualsInFileName("[a=b;"), "\\x5Ba\\x3Db;");
  EXPECT_EQ(EscapeEqualsInFileName(";x"), "\\x3Bx");

  // The request's choice: an https profile is not fetched; the map decides,
  // its "*" key last. HTTP:// counts as http.
  Write("UAPROF/n.rdf", "nokia");
  Write("UAPROF/d.rdf", "default");
  // In the map, "*" is the default, Gone points to a file that does not exist and Nokia points to
  // n.rdf.
  Write("UAPROF/UAMAP.INI", "[UAMap]\r\n*=d.rdf\r\nGone=missing.rdf\r\nNokia=n.rdf\r\n");
  // The https profile header is passed over, and the User-Agent "Nokia6600" picks the Nokia entry.
  EXPECT_EQ(UaProfFileForRequest("GET / HTTP/1.1\r\nx-wap-profile: \"https://h/p.rdf\"\r\n"
                                 "User-Agent: Nokia6600\r\n\r\n"),
            store + "n.rdf");
  // Gone's file is missing, so the "*" entry decides.
  EXPECT_EQ(UaProfFileForRequest("GET / HTTP/1.1\r\nUser-Agent: Gone/1.0\r\n\r\n"), store + "d.rdf");
  EXPECT_EQ(UaProfFileForRequest("GET / HTTP/1.1\r\nProfile: \"" +
                                 std::string("HTTP://") + server.Url("/text/p1.rdf").substr(7) +
                                 "\"\r\n\r\n"),
            store + "p1.rdf");
  // Only the query URL was fetched; keys match without regard to case.
  EXPECT_EQ(server.Requests().size(), fetched + 1);
  server.Stop();
}

TEST(AdaptationRulesTest, AcceptListsNamesAndPartPaths) {
  struct Case {
    const char* type;
    std::vector<std::string> list;
    bool accepted;
  } cases[] = {
      {"image/png", {}, true},
      {"IMAGE/PNG", {"image/png"}, true},
      {"image/png", {"*/*"}, true},
      {"image/png", {"image/*"}, true},
      {"audio/amr", {"image/*"}, false},
      {"text/plain", {"image/gif"}, true},
      {"application/smil", {"image/jpeg", "text/plain"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsContentTypeAccepted(c.type, c.list), c.accepted) << c.type;

  std::vector<std::string> list;
  // The q parameter is cut off, an indented line continues the previous Accept header, and
  // X-Accept is not read. A lower-case "accept:" counts, and nothing after the blank line ends the
  // headers is read.
  ParseAcceptHeaderToArray(
      "GET /x HTTP/1.1\r\nAccept: image/jpeg;q=0.8, image/gif\r\n  ,text/plain\r\nX-Accept: no/no\r\n"
      "accept:application/smil\r\n\r\nAccept: body/text\r\n",
      list, 1000);
  EXPECT_EQ(list, (std::vector<std::string>{"image/jpeg", "image/gif", "text/plain", "application/smil"}));
  list.clear();
  // The third argument caps the list: with 2, only a/a and b/b are kept.
  ParseAcceptHeaderToArray("Accept: a/a, b/b, c/c\r\n\r\n", list, 2);
  EXPECT_EQ(list.size(), 2u);

  // Names of 17 or more characters become "att" plus the given number plus the old extension. A
  // 16-character name returns "", which keeps it.
  EXPECT_EQ(ShortenedPartName("holiday-photo1.jpg", 3), "att3.jpg");  // 18 characters
  EXPECT_EQ(ShortenedPartName("holiday-photo.jpg", 3), "att3.jpg");   // 17
  EXPECT_EQ(ShortenedPartName("holidayphoto.jpg", 3), "");            // 16 stay
  // A name without a dot gets no extension.
  EXPECT_EQ(ShortenedPartName("a-name-without-dot", 2), "att2");

  // Backslashes become slashes. Absolute paths, a leading backslash, any ".." component, control
  // characters and the empty name all give "".
  EXPECT_EQ(SafePartName("1A2B\\p.jpg"), "1A2B/p.jpg");
  for (const char* bad : {"/etc/passwd", "\\x", "a/../b", "..", "a\tb", ""}) {
    EXPECT_EQ(SafePartName(bad), "") << bad;
  }
}

TEST(AdaptationRulesTest, SmilUpdate) {
  struct Case {
    const char* smil;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* result;
  } cases[] = {
      {"<par><img src=\"holiday-photo-1.jpg\" region=\"i\"/><text src=\"t.txt\"/></par>",
       {{"holiday-photo-1.jpg", "att6.jpg"}},
       "<par><img src=\"att6.jpg\" region=\"i\"/><text src=\"t.txt\"/></par>"},
      {"<par><img src=\"cid:a.bmp\"/><text src=\"t.txt\"/></par>", {{"cid:a.bmp", "a.jpg"}},
       "<par><img src=\"a.jpg\"/><text src=\"t.txt\"/></par>"},
      // A dropped part loses its element: "/>", a closing tag, or neither.
      {"<par><img src='a.bmp' /><text src=\"t.txt\"/></par>", {{"a.bmp", ""}},
       "<par><text src=\"t.txt\"/></par>"},
      {"<par><audio src=\"s.wav\"><param name=\"x\"/></audio><text src=\"t.txt\"/></par>", {{"s.wav", ""}},
       "<par><text src=\"t.txt\"/></par>"},
      {"<par><img src=\"a.bmp\"><text src=\"t.txt\"/></par>", {{"a.bmp", ""}},
       "<par><text src=\"t.txt\"/></par>"},
      // A longer name is another file.
      {"<img src=\"a.bmp2\"/>", {{"a.bmp", ""}}, "<img src=\"a.bmp2\"/>"},
  };
  for (const Case& c : cases) {
    std::string smil = c.smil;
    UpdateSmil(smil, c.pairs);
    EXPECT_EQ(smil, c.result) << c.smil;
  }
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

// A whole retrieval: a message built by tamblo from parts made by convert
// and sox, adapted for the profile, decoded again.
class MessageAdaptationTest : public HandsetTest {
 protected:
  // The assertion message names the program and its last argument, which for these tools is the
  // output file.
  void Make(const std::vector<std::string>& argv) {
    ASSERT_EQ(plat::RunProcess(argv, 60000, false).exit_code, 0) << argv[0] << " " << argv.back();
  }
  // The stored message: its bytes.
  std::string Build(const std::string& extra_lines = "") {
    const std::string parts = dir_ + "M/P/";
    plat::CreateDirectoryPath(parts);
    Make({"/usr/bin/convert", "-size", "640x480", "gradient:red-blue", parts + "big.jpg"});
    Make({"/usr/bin/convert", "-size", "40x30", "xc:green", "bmp3:" + parts + "small.bmp"});
    Make({"/usr/bin/convert", "-size", "20x20", "xc:blue", parts + "holiday-photo-1.jpg"});
    Make({"/usr/bin/sox", "-n", "-r", "44100", "-c", "2", parts + "tone.wav", "synth", "0.5", "sine", "440"});
    Write("M/P/cal.vcs", "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nEND:VCALENDAR\r\n");
    Write("M/P/note.txt", "hello");
    Write("M/P/pic.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>");
    Write("M/P/show.smil",
          "<smil><body><par><img src=\"cid:big\"/><img src=\"cid:small\"/>"
          "<img src=\"cid:long\"/><img src=\"holiday-photo-1.jpg\"/><audio src=\"cid:tone\"/>"
          "<ref src=\"cid:cal\"/><text src=\"cid:note\"/><img src=\"cid:svg\" region=\"x\">"
          "</img></par></body></smil>");
    // Each part is a Content-Location "path;type" line followed by its Content-ID. extra_lines
    // land after the message headers and before the parts.
    Write("M/P.hdr",
          "Message-type: m-retrieve-conf\r\nTransaction-id: t1\r\nMMS-version: 1.2\r\n"
          "From: +447700900001/TYPE=PLMN\r\nTo: +447700900002/TYPE=PLMN\r\nSubject: Hols\r\n"
          "Content-type: application/vnd.wap.multipart.related\r\n" + extra_lines +
          "X-ZintMMS-Content-Location: P/show.smil;application/smil\r\nX-ZintMMS-Content-ID: <smil>\r\n"
          "X-ZintMMS-Content-Location: P/big.jpg;image/jpeg\r\nX-ZintMMS-Content-ID: <big>\r\n"
          "X-ZintMMS-Content-Location: P/small.bmp;image/bmp\r\nX-ZintMMS-Content-ID: <small>\r\n"
          "X-ZintMMS-Content-Location: P/holiday-photo-1.jpg;image/jpeg\r\nX-ZintMMS-Content-ID: <long>\r\n"
          "X-ZintMMS-Content-Location: P/tone.wav;audio/wav\r\nX-ZintMMS-Content-ID: <tone>\r\n"
          "X-ZintMMS-Content-Location: P/cal.vcs;text/x-vCalendar\r\nX-ZintMMS-Content-ID: <cal>\r\n"
          "X-ZintMMS-Content-Location: P/note.txt;text/plain\r\nX-ZintMMS-Content-ID: <note>\r\n"
          "X-ZintMMS-Content-Location: P/pic.svg;image/svg+xml\r\nX-ZintMMS-Content-ID: <svg>\r\n");
    // tamblo turns M/P.hdr into M/P.MMS, which is read back as the stored message.
    Make({plat::ExecutableDirectory() + "tamblo", dir_ + "M/P.hdr"});
    std::string message;
    EXPECT_TRUE(plat::ReadWholeFile(dir_ + "M/P.MMS", message));
    return message;
  }
  struct Seen {
    std::string type, name, data;
  };
  // Decodes with default options and keeps each part's type, name and bytes for the checks.
  std::vector<Seen> Decode(const std::string& message) {
    MmsPdu pdu;
    const auto* p = reinterpret_cast<const uint8_t*>(message.data());
    DecodeMmsPdu(p, p + message.size(), {}, pdu);
    std::vector<Seen> out;
    for (const MmsPart& part : pdu.parts) {
      out.push_back({part.content_type, part.name, std::string(part.data.begin(), part.data.end())});
    }
    return out;
  }
  // identify reads only the first frame ("[0]") and prints the format and size, such as "JPEG
  // 160x120".
  std::string Identify(const std::string& bytes) {
    Write("id.bin", bytes);
    return plat::RunProcess({"/usr/bin/identify", "-format", "%m %wx%h", dir_ + "id.bin[0]"}, 60000, true)
        .output;
  }
};

TEST_F(MessageAdaptationTest, PartsFitTheProfileAndTheStoredMessageStays) {
  const std::string stored = Build();
  const std::string profile = Write("UAPROF/p1.rdf", Profile("176x208"));
  std::string message = stored;
  // Logging goes to QUIBDEBUG.LOG in dir_, which is read further down to check why a part was
  // dropped.
  ConfigureDebugLog(true, 0, dir_);
  // The adaptation rewrites the in-memory copy, message, and leaves the file at the given path
  // alone.
  ASSERT_TRUE(ConvertMMSFileForUAProf(dir_ + "M/P.MMS", message, profile));
  CloseDebugLog();
  const std::vector<Seen> parts = Decode(message);
  std::map<std::string, Seen> by_name;
  for (const Seen& s : parts) by_name[s.name] = s;
  // Eight parts minus the SVG leaves seven.
  ASSERT_EQ(parts.size(), 7u);
  // 640x480 is scaled into MmsMaxImageResolution, 160x120, rather than the 176x208 screen, which
  // would allow 176x132.
  EXPECT_EQ(Identify(by_name["big.jpg"].data), "JPEG 160x120");
  EXPECT_EQ(by_name["big.jpg"].type, "image/jpeg");
  EXPECT_EQ(by_name["small.jpg"].type, "image/jpeg");
  // The BMP becomes JPEG at its own 40x30, which already fits.
  EXPECT_EQ(Identify(by_name["small.jpg"].data), "JPEG 40x30");
  EXPECT_EQ(by_name["tone.amr"].type, "audio/amr");
  // The converted audio starts with the AMR file magic "#!AMR\n".
  EXPECT_EQ(by_name["tone.amr"].data.substr(0, 7), std::string("#!AMR\n\x34"));
  // The vCalendar part is only relabelled as text/calendar, which the profile accepts.
  EXPECT_EQ(by_name["cal.vcs"].type, "text/calendar");
  EXPECT_EQ(by_name["att4.jpg"].type, "image/jpeg");
  const std::string smil = by_name["show.smil"].data;
  // Both the cid reference and the file-name reference to the long-named part now point at its
  // shortened name.
  EXPECT_NE(smil.find("<img src=\"att4.jpg\"/><img src=\"att4.jpg\"/>"), std::string::npos) << smil;
  EXPECT_NE(smil.find("src=\"small.jpg\""), std::string::npos) << smil;
  EXPECT_NE(smil.find("src=\"tone.amr\""), std::string::npos) << smil;
  // The SVG image cannot be made acceptable: it goes, with its element.
  EXPECT_EQ(by_name.count("pic.svg"), 0u);
  EXPECT_EQ(smil.find("svg"), std::string::npos) << smil;
  EXPECT_NE(smil.find("<text src=\"note.txt\"/></par>"), std::string::npos) << smil;
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "QUIBDEBUG.LOG", log));
  EXPECT_NE(log.find("(3) Content type image/svg+xml not supported, file "), std::string::npos);
  // The stored file and its copy are untouched; no work file stays.
  std::string again;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "M/P.MMS", again));
  EXPECT_EQ(again, stored);
  // An empty TEMP directory shows that no conversion work files are left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ + "QUIBDATA/TEMP"));
}

TEST_F(MessageAdaptationTest, DroppedPartsLeaveTheSmilAndTooLargeBecomesText) {
  const std::string stored = Build();
  // No SMIL and no images but JPEG: the BMP (not convertible to an accepted
  // type) goes with its element; the SMIL itself goes.
  std::string doc = Profile("176x208");
  const std::string accept = "<rdf:li>application/smil</rdf:li>";
  // Dropping application/smil from the accepted types means the SMIL part itself must go.
  doc.erase(doc.find(accept), accept.size());
  // 26 is the length of "<rdf:li>image/gif</rdf:li>" (8 + 9 + 9), which leaves JPEG as the only
  // accepted image type.
  doc.replace(doc.find("<rdf:li>image/gif</rdf:li>"), 26, "");
  std::string message = stored;
  ConfigureDebugLog(true, 0, dir_);
  ASSERT_TRUE(ConvertMMSFileForUAProf(dir_ + "M/P.MMS", message, Write("UAPROF/nosmil.rdf", doc)));
  CloseDebugLog();
  // No part of the adapted message is SMIL any more.
  for (const Seen& s : Decode(message)) EXPECT_NE(s.type, "application/smil") << s.name;
  std::string log;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "QUIBDEBUG.LOG", log));
  EXPECT_NE(log.find("(16) Content type application/smil not supported, file "), std::string::npos);

  // Over the maximum: the headers and one text part.
  doc = Profile("176x208");
  // Replacing the 5-character "30000" with "3000" sets a 3000-byte limit, well below the adapted
  // message's size.
  doc.replace(doc.find("30000"), 5, "3000");
  message = stored;
  ASSERT_TRUE(ConvertMMSFileForUAProf(dir_ + "M/P.MMS", message, Write("UAPROF/tiny.rdf", doc)));
  const std::vector<Seen> parts = Decode(message);
  // A message over the limit is replaced by one text part that states both sizes.
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "TooBig.txt");
  EXPECT_TRUE(parts[0].data.starts_with(
      "The content received is too large for this device.\r\n\r\nMessage size of "));
  EXPECT_TRUE(parts[0].data.ends_with(" bytes exceeds maximum message size of 3000 bytes for device."));
}

TEST_F(MessageAdaptationTest, SingleFilesFollowTheAcceptHeaders) {
  Make({"/usr/bin/convert", "-size", "640x480", "gradient:red-blue", dir_ + "pic.png"});
  std::string content;
  ASSERT_TRUE(plat::ReadWholeFile(dir_ + "pic.png", content));
  std::string type = "image/png";
  // The empty profile path leaves only the Accept header to decide. PNG is not accepted, so the
  // file becomes JPEG at its full 640x480 and the call returns true.
  ASSERT_TRUE(ConvertWAPContentFileForUAProf("GET /pic.png HTTP/1.1\r\nAccept: image/jpeg\r\n\r\n", type,
                                             dir_ + "pic.png", content, ""));
  EXPECT_EQ(type, "image/jpeg");
  EXPECT_EQ(Identify(content), "JPEG 640x480");
  // Accepted as it is, or no Accept at all: unchanged.
  type = "image/png";
  EXPECT_FALSE(ConvertWAPContentFileForUAProf("GET / HTTP/1.1\r\nAccept: image/*\r\n\r\n", type,
                                              dir_ + "pic.png", content, ""));
  EXPECT_FALSE(ConvertWAPContentFileForUAProf("GET / HTTP/1.1\r\n\r\n", type, dir_ + "pic.png", content, ""));
  // A relabel keeps the bytes.
  std::string calendar = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
  Write("c.vcs", calendar);
  type = "text/x-vCalendar";
  // The type is relabelled and the call still returns true, though the bytes are left as they
  // were.
  ASSERT_TRUE(ConvertWAPContentFileForUAProf("GET / HTTP/1.1\r\nAccept: text/calendar\r\n\r\n", type,
                                             dir_ + "c.vcs", calendar, ""));
  EXPECT_EQ(type, "text/calendar");
  EXPECT_EQ(calendar, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
}

}  // namespace
}  // namespace relay

namespace relay {
namespace {

// Every file in each corpus directory must pass the same check its fuzz harness runs, so the
// corpora stay as regression inputs in normal test runs.
TEST(HandsetFuzzCorpusTest, Replays) {
  struct Corpus {
    const char* dir;
    bool (*check)(const uint8_t*, size_t);
  } corpora[] = {{"uaprof", CheckUaProfInput}, {"accept", CheckAcceptInput}, {"smil", CheckSmilInput}};
  for (const Corpus& c : corpora) {
    common::test::ReplayFuzzCorpus(std::string(ZINT_HANDSET_FUZZ_CORPUS_DIR) + "/" + c.dir,
                                   [&](const std::vector<uint8_t>& bytes, const std::string&) {
                                     EXPECT_TRUE(c.check(bytes.data(), bytes.size()));
                                   });
  }
}

}  // namespace
}  // namespace relay
