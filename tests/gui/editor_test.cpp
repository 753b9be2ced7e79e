// "Edit setup file": the editor command runs detached on the file, with
// the file name as a plain argument; a missing file or command is "not
// found".
#include "gui/editor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stand-in editor that writes its arguments, one a line.
    dir_.Write("editor.sh",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >args.tmp\n"
               "mv args.tmp args.txt\n");
    chmod(dir_.File("editor.sh").c_str(), 0755);
    dir_.Write("page.ini", "NameSection\n");
  }

  std::string WaitForArgs() {
    EXPECT_TRUE(WaitUntil([&] { return dir_.Exists("args.txt"); }));
    return dir_.Read("args.txt");
  }

  ScratchDir dir_;
};

TEST_F(EditorTest, StartsTheCommandWithTheFileAsItsLastArgument) {
  ScopedCwd cwd(dir_.Path());
  struct Row {
    const char *command;
    const char *expected;
  };
  const Row rows[] = {
      {"./editor.sh", "page.ini\n"},
      {"./editor.sh --wait \"two words\"", "--wait\ntwo words\npage.ini\n"},
      // A shell would run the second command; the launcher passes it as words.
      {"./editor.sh ;touch hacked", ";touch\nhacked\npage.ini\n"},
  };
  for (const Row &r : rows) {
    std::remove(dir_.File("args.txt").c_str());
    ScopedEnv editor("VIREO_EDITOR", r.command);
    ASSERT_EQ(StartEditor("page.ini"), 0) << r.command;
    EXPECT_EQ(WaitForArgs(), r.expected) << r.command;
  }
  EXPECT_FALSE(dir_.Exists("hacked"));
}

TEST_F(EditorTest, MissingFileOrCommandIsNotFound) {
  ScopedCwd cwd(dir_.Path());
  {
    ScopedEnv editor("VIREO_EDITOR", "./editor.sh");
    EXPECT_EQ(StartEditor("missing.ini"), kEditorNotFound);
  }
  {
    ScopedEnv editor("VIREO_EDITOR", "./no-such-editor");
    EXPECT_EQ(StartEditor("page.ini"), kEditorNotFound);
  }
  EXPECT_FALSE(dir_.Exists("args.txt"));
}

}  // namespace
