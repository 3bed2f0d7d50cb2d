// The saved choice: one key in a key file that the person may also have edited.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/files/device_choice.h"
#include "tests/support/files.h"
#include "tests/support/scoped_environment.h"

namespace fs = std::filesystem;
using tarvik::test::ReadFile;
using tarvik::test::WriteFile;

namespace {

// Runs saving, reading and forgetting of the device folder against a real key file below a
// temporary folder. SetUp points XDG_CONFIG_HOME and HOME at different subfolders, so a path shows
// which variable it came from. The tests compare what the calls return with the raw text of the
// file, or write that text first to stand in for a hand edit.
class DeviceChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.Set("XDG_CONFIG_HOME", (folder_.Path() / "config").string());
    environment_.Set("HOME", (folder_.Path() / "home").string());
  }
  // Holds only while XDG_CONFIG_HOME has the value from SetUp; once a test changes it, the
  // expected path has to be spelled out.
  fs::path File() const { return folder_.Path() / "config/tarvik/tarvik.conf"; }

  // Declared before environment_, so it is destroyed after it and the folder outlives the
  // variables that point into it.
  tarvik::test::TemporaryFolder folder_;
  tarvik::test::ScopedEnvironment environment_;
};

TEST_F(DeviceChoice, TheFileFollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(tarvik::files::ChoiceFilePath(), File().string());
  // A relative XDG_CONFIG_HOME is no base directory at all.
  environment_.Set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(tarvik::files::ChoiceFilePath(), (folder_.Path() / "home/.config/tarvik/tarvik.conf").string());
  environment_.Unset("XDG_CONFIG_HOME");
  EXPECT_EQ(tarvik::files::ChoiceFilePath(), (folder_.Path() / "home/.config/tarvik/tarvik.conf").string());
  environment_.Unset("HOME");
  EXPECT_EQ(tarvik::files::ChoiceFilePath(), "");
  // With no path to use, reading gives the same empty string as nothing saved, while saving has to
  // fail with a message.
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "");
  std::string error;
  EXPECT_FALSE(tarvik::files::SaveDeviceRoot("/media/u/HANDHELD", &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(DeviceChoice, SavingMakesTheFileAndChoosingAgainReplacesTheFolder) {
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "");
  std::string error;
  ASSERT_TRUE(tarvik::files::SaveDeviceRoot("/media/u/HANDHELD", &error)) << error;
  // Comparing the whole text pins the group, the key and the final newline.
  EXPECT_EQ(ReadFile(File()), "[Device]\nRoot=/media/u/HANDHELD\n");
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "/media/u/HANDHELD");
  // A name with the key file's own escapes in it comes back as it went in.
  ASSERT_TRUE(tarvik::files::SaveDeviceRoot("/media/u/ Card\\One #2", &error)) << error;
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "/media/u/ Card\\One #2");
  // A stale Root line beside the new one could escape the read above, so the raw text is searched
  // too.
  EXPECT_EQ(ReadFile(File()).find("HANDHELD"), std::string::npos) << ReadFile(File());
}

TEST_F(DeviceChoice, TheFilesOtherContentStaysAndForgettingDropsOnlyTheKey) {
  WriteFile(File(), "# my settings\n[Window]\nTheme=dark\n\n[Device]\n# the card\nRoot=/old\nLabel=mine\n");
  std::string error;
  ASSERT_TRUE(tarvik::files::SaveDeviceRoot("/new", &error)) << error;
  const std::string saved = ReadFile(File());
  // Looking for pieces leaves the order and spacing of the rewritten file open.
  for (const char* kept : {"# my settings", "Theme=dark", "Label=mine", "Root=/new"}) {
    EXPECT_NE(saved.find(kept), std::string::npos) << kept << " in " << saved;
  }
  EXPECT_EQ(saved.find("/old"), std::string::npos) << saved;

  ASSERT_TRUE(tarvik::files::ForgetDeviceRoot(&error)) << error;
  EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "");
  const std::string forgotten = ReadFile(File());
  EXPECT_EQ(forgotten.find("Root="), std::string::npos) << forgotten;
  EXPECT_NE(forgotten.find("Label=mine"), std::string::npos) << forgotten;
  EXPECT_NE(forgotten.find("Theme=dark"), std::string::npos) << forgotten;
}

TEST_F(DeviceChoice, ForgettingTheOnlyKeyLeavesNoEmptyGroupAndNothingSavedIsNoError) {
  std::string error;
  EXPECT_TRUE(tarvik::files::ForgetDeviceRoot(&error)) << error;
  // Forgetting must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(File()));
  ASSERT_TRUE(tarvik::files::SaveDeviceRoot("/media/u/HANDHELD", &error)) << error;
  ASSERT_TRUE(tarvik::files::ForgetDeviceRoot(&error)) << error;
  EXPECT_EQ(ReadFile(File()).find("[Device]"), std::string::npos) << ReadFile(File());
}

TEST_F(DeviceChoice, WhatCannotBeARootIsRefusedOrIgnored) {
  std::string error;
  // Empty, relative, and absolute but with bytes that are not valid UTF-8.
  const struct {
    const char* folder;
  } refused[] = {{""}, {"relative/folder"}, {"/media/\xff\xfe"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.folder);
    // Otherwise the message of the previous case would satisfy the check below.
    error.clear();
    EXPECT_FALSE(tarvik::files::SaveDeviceRoot(c.folder, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(File()));
  }
  // A hand-edited value that is not an absolute path, or a file that is no key file, saves nothing.
  for (const char* content : {"[Device]\nRoot=media/u\n", "[Device]\nRoot=\n", "Root=/media/u\n", "\x01\x02"}) {
    SCOPED_TRACE(content);
    // In turn: a relative value, an empty one, a key before any group, and bytes that form no key
    // file.
    WriteFile(File(), content);
    EXPECT_EQ(tarvik::files::SavedDeviceRoot(), "");
  }
}

}  // namespace
