// A modem connection's settings: defaults, the values derived from others,
// and which changes need the modem opened again.
#include "gateway/links/modem/modem_settings.h"

#include "gateway/core/gw_test_support.h"

namespace gw::modem {
namespace {

class SettingsTest : public gw::test::DataDirectoryTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDataDirectory("modemsettings")); }
  void TearDown() override { RemoveDataDirectory(); }
  void Ini(const std::string& orvik, const std::string& section,
           const std::string& name = "Modem - COM3:") {
    WriteFile(root() + "ORVIK.INI",
              "[ORVIK]\r\nModem1=COM3:\r\n" + orvik + "[" + name + "]\r\n" + section);
  }
};

// ReceivePoll comes out as 3000 for a "direct" ReceiveTo, so the test reads it in milliseconds.
TEST_F(SettingsTest, DefaultsAndDerivedValues) {
  // The list "+4477,+4478" keeps only its first entry. "+44 (77) 00-9" loses its blanks,
  // parentheses and dashes to become "+4477009". "direct" sets ReceiveDirect and leaves ReceiveTo
  // empty.
  Ini("ReceiveSMS=Yes\r\n", "PhoneNumber=+4477,+4478\r\nSMSC=+44 (77) 00-9\r\nReceiveTo=direct\r\n");
  ModemSettings s;
  LoadModemSettings("COM3:", s);
  EXPECT_EQ(s.PhoneNumber, "+4477");
  EXPECT_EQ(s.SMSC, "+4477009");
  EXPECT_TRUE(s.ReceiveDirect);
  EXPECT_EQ(s.ReceiveTo, "");
  EXPECT_EQ(s.ReceivePoll, 3000u);     // direct: 3 s
  EXPECT_TRUE(s.ReceiveSMS);           // from [ORVIK]
  EXPECT_TRUE(s.ModemSendResponseSimple);
  EXPECT_TRUE(s.ModemHardResetAfterError);
  EXPECT_FALSE(s.ModemSendWorkaround);
  EXPECT_EQ(s.MMSModeSwitchTimeout, 15u);

  // A second file reuses s under the section "Modem - Multitech CDMA", loaded by the name without
  // its "Modem - " prefix. Here the [ORVIK] value of ModemHardResetAfterError beats the section's
  // Yes. ReceiveSMS is absent from [ORVIK], so the section's No applies.
  Ini("ModemHardResetAfterError=No\r\n",
      "ReceiveTo=SM\r\nReceivePoll=0\r\nModemHardResetAfterError=Yes\r\nRebootOnModemError=Yes\r\n"
      "ReceiveSMS=No\r\n", "Modem - Multitech CDMA");
  LoadModemSettings("Multitech CDMA", s);
  EXPECT_EQ(s.ReceiveTo, "SM");
  EXPECT_EQ(s.ReceivePoll, 1000u);     // 0 means one second
  EXPECT_FALSE(s.ModemHardResetAfterError);  // [ORVIK] says no
  EXPECT_TRUE(s.ResetUSBDevices);      // follows RebootOnModemError
  EXPECT_TRUE(s.ModemSendWorkaround);  // by its name
  EXPECT_FALSE(s.ReceiveSMS);
}

TEST_F(SettingsTest, OnlySomeChangesNeedTheModemOpenedAgain) {
  Ini("", "DelayAfterSend=100\r\nDelayAfterError=100\r\n");
  ModemSettings s;
  LoadModemSettings("COM3:", s);
  // Checked against the file just loaded, nothing differs, so no reopen is reported.
  EXPECT_FALSE(CheckReloadModemSet(1, "COM3:", s));

  Ini("", "DelayAfterSend=100\r\nDelayAfterError=900\r\nValidity=2d\r\n");
  // DelayAfterError and Validity change without needing a reopen. The check also copies the new
  // values into s, so later checks compare against this file.
  EXPECT_FALSE(CheckReloadModemSet(1, "COM3:", s));
  EXPECT_EQ(s.DelayAfterError, 900u);  // taken over
  EXPECT_EQ(s.Validity, "2d");

  Ini("", "DelayAfterSend=200\r\nDelayAfterError=900\r\nValidity=2d\r\n");
  // DelayAfterSend alone goes from 100 to 200, and that change is enough to need a reopen.
  EXPECT_TRUE(CheckReloadModemSet(1, "COM3:", s));

  // Each key is loaded first from an empty section and then set, so it is the only difference each
  // check sees.
  for (const char* key : {"SMSC=+1234", "ModemTextMode=Yes", "AllowPhase2Plus=Yes",
                          "ModemSendExtraCR=Yes", "ReceiveTo=ME", "ReceiveMMS=Yes",
                          "ReceiveSMS=Yes", "SMSAccess=GPRS"}) {
    SCOPED_TRACE(key);
    Ini("", "");
    LoadModemSettings("COM3:", s);
    Ini("", std::string(key) + "\r\n");
    EXPECT_TRUE(CheckReloadModemSet(1, "COM3:", s));
  }

  // Another connection in the Modem1 entry.
  Ini("", "");
  LoadModemSettings("COM3:", s);
  // Connection 2 is not the one Modem1 names, so the same settings still call for a reopen.
  EXPECT_TRUE(CheckReloadModemSet(2, "COM3:", s));
  // "com3:" matches Modem1's "COM3:", so the name comparison ignores case.
  EXPECT_FALSE(CheckReloadModemSet(1, "com3:", s));
}

}  // namespace
}  // namespace gw::modem
