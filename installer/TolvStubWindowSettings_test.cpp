// Reading the installer settings from bundles written by the test bundle builder.
#include "TolvStubWindow.h"

#include "BundleBuilder.h"
#include "ExecutableFile.h"
#include "TempFolder.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>

namespace {

// Every setting given a value no settings file produces, to see what a read assigns.
void FillWithSentinels(TolvStubWindow& w) {
  // Each string, number and flag gets a value that a read must overwrite to change, so a later
  // comparison shows exactly which settings the read assigned and which it left alone.
  for (std::string* s : {&w.fExecuteAfterName, &w.fAgreement, &w.fLogoPixelStr, &w.fMessage, &w.fPicturePixelStr,
                         &w.fURLActual, &w.fURLDisplayed, &w.fTimeStamp, &w.fInfo, &w.fTargetFolder,
                         &w.fExecuteBeforeName, &w.fBackgroundPixelStr, &w.fCopyright, &w.fWindowTitle,
                         &w.fInstallChoices, &w.fInstallOptions, &w.fMinOS, &w.fMinRAM, &w.fCompletionURL,
                         &w.fPreInstallNotes, &w.fPostInstallNotes, &w.fPostCopy})
    *s = "sentinel";
  for (int64_t* n : {&w.fLogoWidth, &w.fLogoHeight, &w.fPictureWidth, &w.fPictureHeight, &w.fBackgroundHeight,
                     &w.fBackgroundWidth, &w.fEncryptionLen})
    *n = 77;
  for (bool* b : {&w.fApplicationFolder, &w.fPromptToReplace, &w.fCenterMessage, &w.fInstallationPatch}) *b = true;
  // A single non-empty label, so both an emptied list and a replaced list differ from it.
  w.fLabels = {"sentinel"};
}

// Checks that a read assigned nothing at all; the expected strings come from FillWithSentinels
// itself, so a change to the sentinel text needs no change here.
void ExpectAllSentinels(const TolvStubWindow& w) {
  TolvStubWindow expected;
  FillWithSentinels(expected);
  EXPECT_EQ(w.fExecuteAfterName, expected.fExecuteAfterName);
  EXPECT_EQ(w.fAgreement, expected.fAgreement);
  EXPECT_EQ(w.fLogoPixelStr, expected.fLogoPixelStr);
  EXPECT_EQ(w.fMessage, expected.fMessage);
  EXPECT_EQ(w.fPicturePixelStr, expected.fPicturePixelStr);
  EXPECT_EQ(w.fURLActual, expected.fURLActual);
  EXPECT_EQ(w.fURLDisplayed, expected.fURLDisplayed);
  EXPECT_EQ(w.fTimeStamp, expected.fTimeStamp);
  EXPECT_EQ(w.fInfo, expected.fInfo);
  EXPECT_EQ(w.fTargetFolder, expected.fTargetFolder);
  EXPECT_EQ(w.fExecuteBeforeName, expected.fExecuteBeforeName);
  EXPECT_EQ(w.fBackgroundPixelStr, expected.fBackgroundPixelStr);
  EXPECT_EQ(w.fCopyright, expected.fCopyright);
  EXPECT_EQ(w.fWindowTitle, expected.fWindowTitle);
  EXPECT_EQ(w.fInstallChoices, expected.fInstallChoices);
  EXPECT_EQ(w.fInstallOptions, expected.fInstallOptions);
  EXPECT_EQ(w.fMinOS, expected.fMinOS);
  EXPECT_EQ(w.fMinRAM, expected.fMinRAM);
  EXPECT_EQ(w.fCompletionURL, expected.fCompletionURL);
  EXPECT_EQ(w.fPreInstallNotes, expected.fPreInstallNotes);
  EXPECT_EQ(w.fPostInstallNotes, expected.fPostInstallNotes);
  EXPECT_EQ(w.fPostCopy, expected.fPostCopy);
  // The numbers are compared with the literal that FillWithSentinels stores; the two must change
  // together.
  EXPECT_EQ(w.fLogoWidth, 77);
  EXPECT_EQ(w.fLogoHeight, 77);
  EXPECT_EQ(w.fPictureWidth, 77);
  EXPECT_EQ(w.fPictureHeight, 77);
  EXPECT_EQ(w.fBackgroundWidth, 77);
  EXPECT_EQ(w.fBackgroundHeight, 77);
  EXPECT_EQ(w.fEncryptionLen, 77);
  EXPECT_TRUE(w.fApplicationFolder && w.fPromptToReplace && w.fCenterMessage && w.fInstallationPatch);
  EXPECT_EQ(w.fLabels, std::vector<std::string>{"sentinel"});
}

// The settings that come from TextData and must be emptied when TextData is missing or empty.
// fLabels must end up with no entries, not with one empty entry.
void ExpectTextDataSettingsEmpty(const TolvStubWindow& w) {
  for (const std::string* s : {&w.fAgreement, &w.fMessage, &w.fURLActual, &w.fURLDisplayed, &w.fInfo,
                               &w.fTargetFolder, &w.fCopyright, &w.fWindowTitle, &w.fInstallChoices,
                               &w.fInstallOptions, &w.fMinOS, &w.fMinRAM, &w.fCompletionURL,
                               &w.fPreInstallNotes, &w.fPostInstallNotes, &w.fPostCopy})
    EXPECT_EQ(*s, "");
  EXPECT_FALSE(w.fInstallationPatch);
  EXPECT_TRUE(w.fLabels.empty());
}

// Each test fills the bundle through the builder's setters, then calls Read; every read writes the
// bundle again, so one fixture can be changed and read several times.
class SettingsFiles : public ::testing::Test {
protected:
  // Writes the bundle, runs as its executable and reads the settings into w.
  bool Read(TolvStubWindow& w) {
    // The bundle is written before the running executable is pointed at it, so ReadData finds
    // finished files.
    bundle.Write();
    // The returned object stays alive until ReadData has returned.
    auto running = bundle.MakeRunning();
    return w.ReadData();
  }
  bool Read() { return Read(window); }

  TempFolder tmp;
  // Members are built in declaration order, so tmp exists before bundle asks for its path.
  BundleBuilder bundle{tmp.Path()};
  TolvStubWindow window;
};

// ---------------------------------------------------------------------------------------------
// "Data"

TEST_F(SettingsFiles, WorkedDataExampleAssignsEachFieldByItsRule) {
  // Traced field by field: 1 "Build7" is the time stamp, 2 "1" the application-folder flag, 3 the
  // after-install name, 4 "FFFFFF,1,1" the logo as pixels, width and height, 5 and 6 and 9 are
  // empty, 7 "0" clears the replace prompt, 8 empty, 10 "0" the encryption length, 11 "1" sets the
  // centred message.
  bundle.SetRawData(ScrambleBytes("Build7$|~1$|~ReadMe.txt$|~FFFFFF,1,1$|~$|~$|~0$|~$|~$|~0$|~1"));
  window.fPicturePixelStr = "kept";
  window.fPictureWidth = 5;
  window.fBackgroundPixelStr = "kept too";
  window.fBackgroundHeight = 6;
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fTimeStamp, "Build7");
  EXPECT_TRUE(window.fApplicationFolder);
  EXPECT_EQ(window.fExecuteAfterName, "ReadMe.txt");
  EXPECT_EQ(window.fLogoPixelStr, "FFFFFF");
  EXPECT_EQ(window.fLogoWidth, 1);
  EXPECT_EQ(window.fLogoHeight, 1);
  EXPECT_EQ(window.fPicturePixelStr, "kept");  // empty picture fields assign nothing
  EXPECT_EQ(window.fPictureWidth, 5);
  EXPECT_EQ(window.fBackgroundPixelStr, "kept too");
  EXPECT_EQ(window.fBackgroundHeight, 6);
  EXPECT_FALSE(window.fPromptToReplace);
  // An empty plain string field is assigned as empty, unlike an empty picture field, which keeps
  // the old value.
  EXPECT_EQ(window.fExecuteBeforeName, "");
  EXPECT_EQ(window.fEncryptionLen, 0);
  EXPECT_TRUE(window.fCenterMessage);
}

TEST_F(SettingsFiles, EveryNamedSettingRoundTripsThroughTheBuilder) {
  // The Data settings in one chain and the TextData settings in the next; every setter returns the
  // builder, so the calls chain.
  bundle.SetTimeStamp("2024-05-01 Build 12")
      .SetApplicationFolder(true)
      .SetExecuteAfterName("Read Me – Café.txt")  // non-ASCII survives the MacRoman form of "Data"
      .SetLogo("FF0000[3]", 3, 1)
      .SetPicture("00FF00", 1, 1)
      .SetPromptToReplace(true)
      .SetExecuteBeforeName("UserAccount/Tools/pre")
      .SetBackground("0000FF[4]", 2, 2)
      .SetEncryptionLen(123456789012)
      .SetCenterMessage(true);
  bundle.SetAgreement("Licence\nsecond line")
      .SetMessage("Welcome to Ñandú")
      .SetURLActual("http://127.0.0.1/x")
      .SetURLDisplayed("example")
      .SetInfo("<HTML><b>Info</b> 日本</HTML>", BundleBuilder::TextForm::Html)
      .SetLabels({"Weiter", "", "Abbrechen"})
      .SetTargetFolder("MyApp")
      .SetCopyright("(c) 2024")
      .SetWindowTitle("Setup of MyApp")
      .SetInstallationPatch(true)
      .SetInstallChoices("Full,full.zip,MyApp,Everything|Small,small.zip,MyApp,Less")
      .SetInstallOptions("Docs,docs.zip,MyApp,Manuals")
      .SetMinOS("1012")
      .SetMinRAM("4096")
      .SetCompletionURL("http://127.0.0.1/done")
      .SetPreInstallNotes("Before|you start")  // a "|" written by hand is a line break too
      .SetPostInstallNotes("Ĳ done", BundleBuilder::TextForm::Html)
      .SetPostCopy("createfolder=UserAccount/x");
  ASSERT_TRUE(Read());

  EXPECT_EQ(window.fTimeStamp, "2024-05-01 Build 12");
  EXPECT_TRUE(window.fApplicationFolder);
  EXPECT_EQ(window.fExecuteAfterName, "Read Me – Café.txt");
  // The pixel text is passed on unchanged, bracketed counts included; only the two numbers after
  // it are parsed.
  EXPECT_EQ(window.fLogoPixelStr, "FF0000[3]");
  EXPECT_EQ(window.fLogoWidth, 3);
  EXPECT_EQ(window.fLogoHeight, 1);
  EXPECT_EQ(window.fPicturePixelStr, "00FF00");
  EXPECT_EQ(window.fPictureWidth, 1);
  EXPECT_EQ(window.fPictureHeight, 1);
  EXPECT_TRUE(window.fPromptToReplace);
  EXPECT_EQ(window.fExecuteBeforeName, "UserAccount/Tools/pre");
  EXPECT_EQ(window.fBackgroundPixelStr, "0000FF[4]");
  EXPECT_EQ(window.fBackgroundWidth, 2);
  EXPECT_EQ(window.fBackgroundHeight, 2);
  // A value above the 32-bit range comes back whole, so the length is read as a 64-bit number.
  EXPECT_EQ(window.fEncryptionLen, 123456789012);
  EXPECT_TRUE(window.fCenterMessage);

  EXPECT_EQ(window.fAgreement, "Licence\nsecond line");
  EXPECT_EQ(window.fMessage, "Welcome to Ñandú");
  EXPECT_EQ(window.fURLActual, "http://127.0.0.1/x");
  EXPECT_EQ(window.fURLDisplayed, "example");
  EXPECT_EQ(window.fInfo, "<HTML><b>Info</b> 日本</HTML>");
  // An empty caption between two others is kept as an empty entry, so caption positions do not
  // shift.
  EXPECT_EQ(window.fLabels, (std::vector<std::string>{"Weiter", "", "Abbrechen"}));
  EXPECT_EQ(window.fTargetFolder, "MyApp");
  EXPECT_EQ(window.fCopyright, "(c) 2024");
  EXPECT_EQ(window.fWindowTitle, "Setup of MyApp");
  EXPECT_TRUE(window.fInstallationPatch);
  EXPECT_EQ(window.fInstallChoices, "Full,full.zip,MyApp,Everything|Small,small.zip,MyApp,Less");
  EXPECT_EQ(window.fInstallOptions, "Docs,docs.zip,MyApp,Manuals");
  EXPECT_EQ(window.fMinOS, "1012");
  EXPECT_EQ(window.fMinRAM, "4096");
  EXPECT_EQ(window.fCompletionURL, "http://127.0.0.1/done");
  // The hand-written bar in the plain text form comes back as a newline.
  EXPECT_EQ(window.fPreInstallNotes, "Before\nyou start");
  EXPECT_EQ(window.fPostInstallNotes, "Ĳ done");
  EXPECT_EQ(window.fPostCopy, "createfolder=UserAccount/x");
}

// A single byte is enough for a read to succeed, while an empty Data file makes ReadData fail.
TEST_F(SettingsFiles, OneByteDataIsNotEmpty) {
  bundle.SetRawData("Q");
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fTimeStamp, "Q");
  // A file with only field 1 leaves field 2 missing, and a missing flag reads as false.
  EXPECT_FALSE(window.fApplicationFolder);
}

// Without any "$|~" the whole text is field 1; the commas inside it are not split here.
TEST_F(SettingsFiles, DataWithoutSeparatorIsAllFieldOne) {
  bundle.SetRawData(ScrambleBytes("no separator at all, 1,2,3"));
  FillWithSentinels(window);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fTimeStamp, "no separator at all, 1,2,3");
  EXPECT_FALSE(window.fApplicationFolder);
  EXPECT_EQ(window.fExecuteAfterName, "");
  EXPECT_EQ(window.fLogoPixelStr, "sentinel");  // empty picture fields keep what was there
  // A missing number field reads as 0 and a missing flag as false, so these settings are assigned
  // even when absent.
  EXPECT_EQ(window.fEncryptionLen, 0);
  EXPECT_FALSE(window.fCenterMessage);
}

TEST_F(SettingsFiles, FieldsAfterTheLastAreIgnored) {
  // Fourteen Data fields: field 11 is the last one read, and "twelve", "13" and "14" must not
  // disturb anything.
  bundle.SetRawData(ScrambleBytes("a$|~1$|~b$|~$|~$|~$|~$|~$|~$|~$|~1$|~twelve$|~13$|~14"));
  bundle.SetRawTextData("x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|x|#|"
                        "x|#|x|#|x|#|x|#|x|#|x|#|last|#|thirty");
  ASSERT_TRUE(Read());
  EXPECT_TRUE(window.fCenterMessage);
  // The field read into fPostCopy is the last TextData field; the one after it is dropped.
  EXPECT_EQ(window.fPostCopy, "last");
}

struct PictureCase {
  std::string field;
  std::string pixels;
  int64_t width;
  int64_t height;
};
// Gives the parameter a short name in test output: only the raw field text, in quotes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class PictureFields : public SettingsFiles, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(PictureFields, LogoPictureAndBackgroundFollowOneRule) {
  const PictureCase& c = GetParam();
  // The same text goes into the logo, picture and background fields, so one case shows the three
  // follow one parsing rule.
  bundle.SetDataField(4, c.field).SetDataField(6, c.field).SetDataField(9, c.field);
  FillWithSentinels(window);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fLogoPixelStr, c.pixels);
  EXPECT_EQ(window.fLogoWidth, c.width);
  EXPECT_EQ(window.fLogoHeight, c.height);
  EXPECT_EQ(window.fPicturePixelStr, c.pixels);
  EXPECT_EQ(window.fPictureWidth, c.width);
  EXPECT_EQ(window.fPictureHeight, c.height);
  EXPECT_EQ(window.fBackgroundPixelStr, c.pixels);
  EXPECT_EQ(window.fBackgroundWidth, c.width);
  EXPECT_EQ(window.fBackgroundHeight, c.height);
}

// In the ",5" case the field is not empty, so the empty pixel text is assigned and the missing
// height becomes 0; only a field that is empty as a whole assigns nothing.
INSTANTIATE_TEST_SUITE_P(
    Rules, PictureFields,
    ::testing::Values(PictureCase{"FFFFFF,2,3", "FFFFFF", 2, 3},
                      PictureCase{"FFFFFF", "FFFFFF", 0, 0},           // no comma
                      PictureCase{"AB,12.9,-3.7", "AB", 12, -3},       // truncated toward zero
                      PictureCase{"", "sentinel", 77, 77},             // empty: nothing assigned
                      PictureCase{",5", "", 5, 0},
                      PictureCase{"P,12px,abc,99", "P", 12, 0},        // leading number; extra sub-field ignored
                      PictureCase{"P,1e400,-1e400", "P", INT64_MAX, INT64_MIN}));  // out of range saturates

struct FlagCase {
  std::string field;
  bool on;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class FlagFields : public SettingsFiles, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagFields, OnlyExactlyOneIsTrue) {
  const FlagCase& c = GetParam();
  // The same text goes into the three Data flags (fields 2, 7, 11) and the TextData flag (field
  // 13).
  bundle.SetDataField(2, c.field).SetDataField(7, c.field).SetDataField(11, c.field).SetTextField(13, c.field);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fApplicationFolder, c.on);
  EXPECT_EQ(window.fPromptToReplace, c.on);
  EXPECT_EQ(window.fCenterMessage, c.on);
  EXPECT_EQ(window.fInstallationPatch, c.on);
}

// Only the exact text "1" sets a flag: spaces, a leading zero, "true" and other digits all read as
// false.
INSTANTIATE_TEST_SUITE_P(Variants, FlagFields,
                         ::testing::Values(FlagCase{"1", true}, FlagCase{"true", false}, FlagCase{"01", false},
                                           FlagCase{"1 ", false}, FlagCase{" 1", false}, FlagCase{"", false},
                                           FlagCase{"0", false}, FlagCase{"2", false}));

struct NumberCase {
  std::string field;
  int64_t value;
};
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class NumberField : public SettingsFiles, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberField, TakesTheLeadingNumberTruncated) {
  // Field 10 is the encryption length.
  bundle.SetDataField(10, GetParam().field);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fEncryptionLen, GetParam().value);
}

// The leading number is taken and cut toward zero; text with no leading number gives 0, and a
// value past the range stops at INT64_MAX.
INSTANTIATE_TEST_SUITE_P(ValRule, NumberField,
                         ::testing::Values(NumberCase{"64", 64}, NumberCase{"12.9", 12}, NumberCase{"-3.7", -3},
                                           NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"42abc", 42},
                                           NumberCase{"nan", 0}, NumberCase{"-", 0},
                                           NumberCase{"99999999999999999999999", INT64_MAX}));

// ---------------------------------------------------------------------------------------------
// "TextData"

TEST_F(SettingsFiles, NineFieldTextDataLeavesTheRestEmpty) {
  // Nine TextData fields: captions "Go" become one label, and every later setting must be emptied,
  // not kept.
  bundle.SetRawTextData("Lic|#|Msg|#|http://a|#|a|#|Info|#|Go|#|MyApp|#|(c)|#|Title");
  FillWithSentinels(window);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fAgreement, "Lic");
  EXPECT_EQ(window.fMessage, "Msg");
  EXPECT_EQ(window.fURLActual, "http://a");
  EXPECT_EQ(window.fURLDisplayed, "a");
  EXPECT_EQ(window.fInfo, "Info");
  EXPECT_EQ(window.fLabels, std::vector<std::string>{"Go"});
  EXPECT_EQ(window.fTargetFolder, "MyApp");
  EXPECT_EQ(window.fCopyright, "(c)");
  EXPECT_EQ(window.fWindowTitle, "Title");
  // An absent installation-patch field reads as false.
  EXPECT_FALSE(window.fInstallationPatch);
  for (const std::string* s : {&window.fInstallChoices, &window.fInstallOptions, &window.fMinOS, &window.fMinRAM,
                               &window.fCompletionURL, &window.fPreInstallNotes, &window.fPostInstallNotes,
                               &window.fPostCopy})
    EXPECT_EQ(*s, "");
}

struct LabelsCase {
  std::string field;
  std::vector<std::string> labels;
};
void PrintTo(const LabelsCase& c, std::ostream* os) { *os << '"' << c.field << '"'; }

class LabelsField : public SettingsFiles, public ::testing::WithParamInterface<LabelsCase> {};

// An empty field gives no labels, and any other text is split on each bar with empty pieces kept,
// so n bars give n + 1 labels.
TEST_P(LabelsField, SplitsOnEveryBar) {
  bundle.SetTextField(6, GetParam().field);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fLabels, GetParam().labels);
}

INSTANTIATE_TEST_SUITE_P(
    Captions, LabelsField,
    ::testing::Values(LabelsCase{"|Next", {"", "Next"}}, LabelsCase{"", {}}, LabelsCase{"||Weiter", {"", "", "Weiter"}},
                      LabelsCase{"Only", {"Only"}}, LabelsCase{"a|", {"a", ""}}, LabelsCase{" ", {" "}}));

TEST_F(SettingsFiles, MissingOrEmptyTextDataIsNoFailure) {
  // Both a missing TextData file and an empty one must let the read succeed.
  for (std::optional<std::string> textData : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    SCOPED_TRACE(textData ? "empty TextData" : "no TextData");
    // The same bundle is rewritten each round; SetRawTextData with no value leaves the file out.
    bundle.SetRawTextData(textData).SetTimeStamp("T");
    TolvStubWindow w;
    FillWithSentinels(w);
    // Data still holds "T", so the read succeeds and only the TextData settings are emptied.
    ASSERT_TRUE(Read(w));
    EXPECT_EQ(w.fTimeStamp, "T");
    ExpectTextDataSettingsEmpty(w);
  }
}

TEST_F(SettingsFiles, TextDataThatIsNotUtf8IsTakenAsMacRoman) {
  // "Café" and "Über" as a MacRoman builder writes them: é = 0x8E, Ü = 0x86.
  bundle.SetRawTextData("Lic|#|Caf\x8E|#||#||#||#||#|\x86" "ber");
  // Field 2 is the message; fields 3 to 6 are empty and field 7, after five separators, is the
  // target folder.
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fMessage, "Café");
  EXPECT_EQ(window.fTargetFolder, "Über");
}

// Text that already is valid UTF-8 is not run through MacRoman, so characters MacRoman lacks
// survive here.
TEST_F(SettingsFiles, Utf8TextDataIsTakenAsItIs) {
  bundle.SetRawTextData("|#|Café 日本|#||#||#||#||#|Über");
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fMessage, "Café 日本");
  EXPECT_EQ(window.fTargetFolder, "Über");
}

// ---------------------------------------------------------------------------------------------
// Long texts

struct LongTextCase {
  std::string stored;
  std::string decoded;
};
void PrintTo(const LongTextCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.stored); }

class LongTexts : public ::testing::TestWithParam<LongTextCase> {};

// The decoder needs no bundle, so it is called directly on stored text.
TEST_P(LongTexts, DecodeToUtf8) {
  TolvStubWindow w;
  EXPECT_EQ(w.ReadPlainOrHtmlText(GetParam().stored), GetParam().decoded);
}

// In plain form each bar becomes a newline and text stops at the first NUL; after "$HTML$" (in
// either case) every four hex digits are one UTF-16 code unit, low byte first, so "4100" is 'A'.
INSTANTIATE_TEST_SUITE_P(
    Forms, LongTexts,
    ::testing::Values(LongTextCase{"", ""}, LongTextCase{"Line 1|Line 2", "Line 1\nLine 2"},
                      LongTextCase{"||", "\n\n"},
                      LongTextCase{"Café, naïve", "Café, naïve"},             // MacRoman round trip keeps these
                      LongTextCase{"日本", "??"},                               // MacRoman lacks them
                      LongTextCase{std::string("ab\0cd", 5), "ab"},             // cut at the first NUL
                      LongTextCase{"$HTML$3C00480054004D004C003E00", "<HTML>"},
                      LongTextCase{"$html$4100", "A"},
                      LongTextCase{"$HTML$E900E5652C67", "é日本"},
                      LongTextCase{"$HTML$3DD800DE", "\xF0\x9F\x98\x80"},      // a surrogate pair: U+1F600
                      LongTextCase{"$HTML$41004", "A"},                         // an odd last digit is ignored
                      LongTextCase{"$HTML$4", ""},
                      LongTextCase{"$HTML$", ""}));

// The marker anywhere makes the text HTML, and the first six characters are dropped whatever they
// are, so "Intro:" goes and "4100" gives 'A'.
TEST(LongTexts, MarkerLaterInTheTextStillMeansHtmlAndDropsTheFirstSixCharacters) {
  TolvStubWindow w;
  // The trailing "$HTML$" is then read as hex input, so only the first character and the UTF-8
  // validity are checked.
  std::string decoded = w.ReadPlainOrHtmlText("Intro:4100$HTML$");
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded[0], 'A');
  EXPECT_EQ(decoded.find("Intro"), std::string::npos);
  EXPECT_TRUE(Text::IsValidUtf8(decoded));
}

TEST(LongTexts, MalformedHexGivesValidUtf8) {
  TolvStubWindow w;
  // A lone surrogate, half a code unit, lower-case digits and characters that are no digits at all.
  for (std::string stored : {"$HTML$00D8", "$HTML$410042", "$HTML$ff00af00", "$HTML$zz!!\xC3\xA9\xC3\xA9", "$HTML$||||"}) {
    SCOPED_TRACE(stored);
    // For malformed input only UTF-8 validity is required, not a particular decoded text.
    EXPECT_TRUE(Text::IsValidUtf8(w.ReadPlainOrHtmlText(stored)));
  }
}

TEST_F(SettingsFiles, LongTextsInBothFormsDecodeInAllFourFields) {
  // The same four fields are written in plain form and then in HTML form, and each read must give
  // the same text.
  for (auto form : {BundleBuilder::TextForm::Plain, BundleBuilder::TextForm::Html}) {
    bundle.SetAgreement("Agree\nor not", form)
        .SetInfo("Some info", form)
        .SetPreInstallNotes("Pre\n\nnotes", form)
        .SetPostInstallNotes("Post notes", form);
    TolvStubWindow w;
    ASSERT_TRUE(Read(w));
    EXPECT_EQ(w.fAgreement, "Agree\nor not");
    EXPECT_EQ(w.fInfo, "Some info");
    EXPECT_EQ(w.fPreInstallNotes, "Pre\n\nnotes");
    EXPECT_EQ(w.fPostInstallNotes, "Post notes");
  }
}

// ---------------------------------------------------------------------------------------------
// Finding the bundle

TEST_F(SettingsFiles, BundleIsFoundWhateverItsAndItsExecutablesNames) {
  // Bundle and executable names vary, including a name without the ".app" extension and a
  // non-ASCII one.
  for (auto [name, exe] : {std::pair<std::string, std::string>{"Setup.app", "Setup"}, {"My Setup.app", "Installer"},
                           {"Ünïcode Setup.APP", "x"}, {"NoExtension", "run"}}) {
    SCOPED_TRACE(name);
    // Each layout is a separate bundle under its own folder, apart from the fixture's bundle.
    BundleBuilder b(tmp / "layouts", name, exe);
    b.SetTimeStamp(name).Write();
    auto running = b.MakeRunning();
    TolvStubWindow w;
    // Each bundle's time stamp is its own name, so a read that found another bundle would fail the
    // next check.
    ASSERT_TRUE(w.ReadData());
    EXPECT_EQ(w.fTimeStamp, name);
  }
}

// Without a bundle around the executable ReadData returns false before assigning any setting.
TEST_F(SettingsFiles, ExecutableOutsideAnyBundleFindsNoSettings) {
  // The test program itself lives in the build folder, where no path holds "/Contents".
  ScopedExecutable real("");
  FillWithSentinels(window);
  EXPECT_FALSE(window.ReadData());
  ExpectAllSentinels(window);

  // Settings beside an unbundled executable are not looked at either.
  TempFolder::WriteFile(tmp / "bin/prog", "#!/bin/sh\n");
  // Settings files sit beside the executable in both folder shapes, yet the lookup goes by the
  // executable's path, not by what lies next to it.
  TempFolder::WriteFile(tmp / "bin/Resources/Data", ScrambleBytes("x$|~1"));
  TempFolder::WriteFile(tmp / "bin/Contents/Resources/Data", ScrambleBytes("x$|~1"));
  ScopedExecutable running(tmp / "bin/prog");
  EXPECT_FALSE(window.ReadData());
  ExpectAllSentinels(window);
}

// Each damage makes ReadData return false and leaves every setting as it was, even though Data and
// TextData held values.
TEST_F(SettingsFiles, MissingPartsOfTheBundleGiveFalseAndAssignNothing) {
  struct Case {
    const char* what;
    std::function<void(const BundleBuilder&)> damage;
  };
  namespace fs = std::filesystem;
  const std::vector<Case> cases = {
      {"no Data", [](const BundleBuilder& b) { fs::remove(b.ResourcesPath() + "/Data"); }},
      {"empty Data", [](const BundleBuilder& b) { TempFolder::WriteFile(b.ResourcesPath() + "/Data", ""); }},
      {"Data is a folder",
       [](const BundleBuilder& b) {
         // The file is removed first because a folder cannot be created where a file still is.
         fs::remove(b.ResourcesPath() + "/Data");
         fs::create_directory(b.ResourcesPath() + "/Data");
       }},
      {"no Resources", [](const BundleBuilder& b) { fs::remove_all(b.ResourcesPath()); }},
      {"Contents moved away: the executable's bundle is gone",
       [](const BundleBuilder& b) { fs::rename(b.BundlePath(), b.BundlePath() + ".old"); }},
  };
  bundle.SetTimeStamp("T").SetMessage("M");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bundle is written again each round, undoing the damage of the round before.
    bundle.Write();
    c.damage(bundle);
    auto running = bundle.MakeRunning();
    TolvStubWindow w;
    FillWithSentinels(w);
    EXPECT_FALSE(w.ReadData());
    ExpectAllSentinels(w);
    // Clears the renamed copy left by the last case so it cannot linger into the next round; for
    // the other cases nothing is there to remove.
    fs::remove_all(bundle.BundlePath() + ".old");
  }
}

TEST_F(SettingsFiles, UnreadableFilesCountAsMissing) {
  // A root process reads files whatever their mode, so the unreadable cases cannot arise.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  bundle.SetTimeStamp("T").SetMessage("M").Write();
  auto running = bundle.MakeRunning();

  ::chmod((bundle.ResourcesPath() + "/TextData").c_str(), 0);
  TolvStubWindow w;
  // An unreadable TextData counts as missing: the read succeeds with Data's values and the text
  // settings empty.
  ASSERT_TRUE(w.ReadData());
  EXPECT_EQ(w.fTimeStamp, "T");
  EXPECT_EQ(w.fMessage, "");

  ::chmod((bundle.ResourcesPath() + "/Data").c_str(), 0);
  TolvStubWindow w2;
  FillWithSentinels(w2);
  // An unreadable Data counts as missing too, which fails the read and assigns nothing.
  EXPECT_FALSE(w2.ReadData());
  ExpectAllSentinels(w2);
}

// ---------------------------------------------------------------------------------------------
// Hostile input: never a crash, results as the format gives them

TEST_F(SettingsFiles, RandomBytesAreReadWithoutHarm) {
  // A fixed seed makes every round repeat exactly, so a failing round can be run again.
  std::mt19937 rng(20240501);
  for (int round = 0; round < 40; ++round) {
    // Data is at least one byte long, since an empty Data file fails the read; TextData may be
    // empty.
    std::string data(1 + rng() % 4096, '\0'), text(rng() % 4096, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    for (char& c : text) c = static_cast<char>(rng());
    // Sprinkle separators and markers so the field and decoding paths are reached.
    for (const char* piece : {"$|~", "|#|", "$HTML$", "|", ","})
      for (int i = 0; i < 5; ++i) {
        // Positions run up to the size, so a piece may also land at the very end.
        text.insert(rng() % (text.size() + 1), piece);
        // Data separators are inserted in the same scrambled form the builder writes, so they
        // split fields once read back.
        data.insert(rng() % (data.size() + 1), ScrambleBytes(piece));
      }
    // Any content that reaches the read must still give a successful read and valid UTF-8 strings.
    bundle.SetRawData(data).SetRawTextData(text);
    TolvStubWindow w;
    ASSERT_TRUE(Read(w)) << "round " << round;
    for (const std::string* s : {&w.fTimeStamp, &w.fAgreement, &w.fMessage, &w.fInfo, &w.fPreInstallNotes,
                                 &w.fPostInstallNotes, &w.fLogoPixelStr})
      EXPECT_TRUE(Text::IsValidUtf8(*s)) << "round " << round;
  }
}

TEST_F(SettingsFiles, TruncatedFilesGiveTheFieldsBeforeTheCut) {
  // A well-formed pair cut in the middle of a separator and in the middle of an HTML text.
  const std::string data = "Stamp$|~1$|~After$|~FF,4,4";
  const std::string text = "|#|Message|#|url|#||#|" + HtmlLongText("Hello") + "|#|more";
  // The cut falls right after "FF,4", so the logo has width 4 and no height, which reads as 0.
  bundle.SetRawData(ScrambleBytes(data.substr(0, data.find("FF,4") + 4)))
      .SetRawTextData(text.substr(0, text.find("$HTML$") + 6 + 4 * 2 + 1));  // "He" and one digit
  FillWithSentinels(window);
  ASSERT_TRUE(Read());
  EXPECT_EQ(window.fTimeStamp, "Stamp");
  EXPECT_TRUE(window.fApplicationFolder);
  EXPECT_EQ(window.fExecuteAfterName, "After");
  EXPECT_EQ(window.fLogoPixelStr, "FF");
  EXPECT_EQ(window.fLogoWidth, 4);
  EXPECT_EQ(window.fLogoHeight, 0);
  EXPECT_EQ(window.fMessage, "Message");
  EXPECT_EQ(window.fInfo, "He");
  // The cut removed field 7, so the target folder is emptied.
  EXPECT_EQ(window.fTargetFolder, "");

  // An incomplete separator at the end is no separator, so it stays part of field 1.
  bundle.SetRawData(ScrambleBytes("Stamp$|"));
  TolvStubWindow w;
  ASSERT_TRUE(Read(w));
  EXPECT_EQ(w.fTimeStamp, "Stamp$|");
}

TEST_F(SettingsFiles, FieldsOfSeveralMegabytesAreReadWhole) {
  const std::string big(3 * 1024 * 1024, 'A');
  // 1536 × 1024 = 1,572,864 characters; at four hex digits each the HTML form holds 6,291,456
  // digits.
  const std::string hugeHtml(1536 * 1024, 'x');  // 6 MB of hex digits
  // 100,000 bars split into 100,001 labels.
  const std::string manyBars(100000, '|');
  bundle.SetTimeStamp(big).SetLogo(big, 4096, 512).SetExecuteBeforeName(big + "B");
  bundle.SetAgreement(hugeHtml, BundleBuilder::TextForm::Html)
      .SetMessage(big)
      .SetInfo(hugeHtml)
      .SetTextField(6, manyBars)
      .SetPostCopy(big);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Read());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only sizes are compared for the 3 MB strings, which keeps failure messages short.
  EXPECT_EQ(window.fTimeStamp.size(), big.size());
  EXPECT_EQ(window.fLogoPixelStr.size(), big.size());
  EXPECT_EQ(window.fLogoWidth, 4096);
  EXPECT_EQ(window.fExecuteBeforeName.size(), big.size() + 1);
  EXPECT_EQ(window.fAgreement, hugeHtml);
  EXPECT_EQ(window.fMessage.size(), big.size());
  EXPECT_EQ(window.fInfo, hugeHtml);
  EXPECT_EQ(window.fLabels.size(), manyBars.size() + 1);
  EXPECT_EQ(window.fPostCopy.size(), big.size());
  EXPECT_LT(seconds, 60.0);  // linear work (also under sanitizers); quadratic work would take hours
}

}  // namespace
