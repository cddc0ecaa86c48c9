#include "OtherRun.h"
#include "BundleBuilder.h"
#include "HelperBundle.h"
#include "ModalDriver.h"
#include "TempFolder.h"
#include "TestHttpServer.h"
#include "TolvStubWindow.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A zip of more than 10000 bytes: one stored-size file of incompressible bytes.
std::string BigZip(const std::string& name) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    noise.push_back(char(x >> 24));
  }
  return MakeZip({{name, noise}, {"docs/readme.txt", "read me"}});
}

TestHttpServer::Answer Serve(int status, std::string body) {
  TestHttpServer::Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

struct DownloadFixture : ::testing::Test {
  HelperBundle helpers;  // the expansion runs the bundle's ditto
  TempFolder tmp;
  TestHttpServer server;
  TolvStubWindow window;
  ModalDriver driver;
  DownloadFixture() { driver.Ignore("THttpProgress"); }
};

}  // namespace

// The archive goes next to the bundle, not into it; it is expanded into the expansion folder and
// removed; an earlier file of its name is replaced.
TEST_F(DownloadFixture, SavesBesideTheBundleExpandsAndDeletes) {
  std::string zip = BigZip("extra/tool.bin");
  ASSERT_GE(zip.size(), 10000u);
  server.SetAnswer("/files/Extras.zip", Serve(200, zip));
  std::string bundle = tmp / "MyApp.app";
  fs::create_directories(bundle + "/Contents");
  TempFolder::WriteFile(tmp / "Extras.zip", "an earlier download");
  TempFolder::WriteFile(bundle + "/Extras.zip", "inside the bundle: must stay");
  std::string dest = bundle + "/Contents_Option";

  EXPECT_TRUE(window.DownloadURL(server.Url("/files/Extras.zip"), "Extras.zip", dest, true));
  EXPECT_TRUE(TempFolder::Exists(dest + "/extra/tool.bin"));
  EXPECT_EQ(TempFolder::ReadFile(dest + "/docs/readme.txt"), "read me");
  EXPECT_FALSE(TempFolder::Exists(tmp / "Extras.zip"));
  EXPECT_EQ(TempFolder::ReadFile(bundle + "/Extras.zip"), "inside the bundle: must stay");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("User-Agent"), "Nerethix");
}

TEST_F(DownloadFixture, ShortAnswersFailBeforeAnythingIsWritten) {
  server.SetAnswer("/9999.zip", Serve(200, std::string(9999, 'z')));
  server.SetAnswer("/empty.zip", Serve(200, ""));
  for (std::string url : {server.Url("/9999.zip"), server.Url("/empty.zip"), RefusedUrl()}) {
    SCOPED_TRACE(url);
    driver.Expect("MsgBox").Text("", "Setup file download failed.").Press("OK");
    EXPECT_FALSE(window.DownloadURL(url, "A.zip", tmp / "Target/Sub", false));
    EXPECT_FALSE(TempFolder::Exists(tmp / "Target"));
  }
}

// An error page (or any answer that is no zip) of 10000 bytes or more is saved, fails to expand and
// is removed, without a message of its own.
TEST_F(DownloadFixture, AnswerThatIsNoArchiveFailsQuietly) {
  fs::create_directories(tmp / "Target");
  server.SetAnswer("/10000.zip", Serve(200, std::string(10000, 'z')));
  server.SetAnswer("/gone.zip", Serve(404, "<html>" + std::string(12000, ' ') + "Not Found</html>"));
  for (std::string path : {"/10000.zip", "/gone.zip"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(window.DownloadURL(server.Url(path), "B.zip", tmp / "Target/B", false));
    EXPECT_FALSE(TempFolder::Exists(tmp / "Target/B.zip"));
  }
  EXPECT_EQ(driver.SeenWindows().size(), 0u);
}

TEST_F(DownloadFixture, UnwritablePlaceGivesThePermissionMessage) {
  server.SetAnswer("/c.zip", Serve(200, BigZip("c.bin")));
  struct Case {
    std::string fileName, dest;
  } cases[] = {
      {"c.zip", tmp / "NoSuchFolder/C"},  // the download folder does not exist
      {"", tmp / "Target/C"},              // a URL ending in "/": no file name
      {"..", tmp / "Target/C"},
  };
  fs::create_directories(tmp / "Target");
  for (auto& c : cases) {
    SCOPED_TRACE(c.fileName + " " + c.dest);
    driver.Expect("MsgBox").Text("", "Install of download failed.  Check account permissions.").Press("OK");
    EXPECT_FALSE(window.DownloadURL(server.Url("/c.zip"), c.fileName, c.dest, false));
  }
  EXPECT_TRUE(fs::is_directory(tmp / "Target"));
  EXPECT_TRUE(fs::is_directory(tmp.Path()));
}

// Downloads that a killed run left are cleared by the next download into that folder; those of a
// run that still lives, and items of other names, stay. A download whose expansion fails part way
// leaves nothing in the folder either.
TEST_F(DownloadFixture, StaleDownloadsGoAndAFailedExpansionLeavesNothing) {
  const OtherRun running = OtherRun::Live();
  const std::string dead = ".nxdownload-" + OtherRun::Ended() + "-";
  const std::string live = ".nxdownload-" + running.id + "-7";
  fs::create_directories(tmp / "Target/Kept");
  TempFolder::WriteFile(tmp / ("Target/" + dead + "1"), std::string(50000, 'a'));
  TempFolder::WriteFile(tmp / ("Target/" + dead + "2"), "b");
  TempFolder::WriteFile(tmp / ("Target/" + live), "downloading now");
  fs::create_directories(tmp / ("Target/" + dead + "3"));
  TempFolder::WriteFile(tmp / "Target/Kept/file", "k");

  std::string zip = BigZip("first.bin");
  const size_t readme = zip.find("docs/readme.txt");
  // Damages the second entry's data: the first one is written before the expansion fails.
  for (size_t i = readme + 15; i < readme + 40; ++i) zip[i] = char(zip[i] ^ 0x5a);
  server.SetAnswer("/bad.zip", Serve(200, zip));
  EXPECT_FALSE(window.DownloadURL(server.Url("/bad.zip"), "bad.zip", tmp / "Target/Sub_Option", true));

  EXPECT_EQ(TempFolder::Names(tmp / "Target"), (std::vector<std::string>{live, "Kept"}));
  EXPECT_EQ(TempFolder::ReadFile(tmp / "Target/Kept/file"), "k");
  EXPECT_EQ(driver.SeenWindows().size(), 0u);
}
