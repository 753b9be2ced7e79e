// merlin: its three argument forms and message files, and the program
// itself from build/bin/ against a scripted SNPP server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apps/merlin/merlin.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// Compared byte for byte with merlin's output, so every blank and the missing final line feed
// matter.
const char kUsage[] =
    "Vireo.   Version 1.6 Rev. 1\n"
    "Command line SNPP client. Version 1.0 Rev. 1\n"
    "merlin [@msgfile.txt] id Message\n"
    "      merlin \"Bill\" \"My message\"\n"
    "      merlin @filename.txt\n"
    "      merlin id @filename.txt";

// Runs the argument parser in-process. One argument must be an @file whose first line is the
// recipient. With two arguments, a leading @ makes only the second a file name; "@Bill" as the
// first stays a literal recipient.
TEST(MerlinArgumentsTest, ThreeFormsAndEverythingElseIsUsage) {
  ScratchDir dir;
  // Messages are capped at 300 characters. The two-argument file form keeps the first 300 of the
  // whole file, and the @file form keeps 300 after the first line, so "cut off" is lost either
  // way.
  const std::string line300(300, 'm');
  // page.txt's CR LF line ends come back as plain line feeds in the expected message.
  dir.Write("page.txt", "Bill Smith\r\nline one\r\nline two\n");
  dir.Write("long.txt", "5551234\n" + line300 + "cut off");
  dir.Write("oneline.txt", "5551234\n");
  dir.Write("emptyfirst.txt", "\nHello\n");
  // 120 i's on the first line: the recipient keeps 99, and the remaining 21 begin the message
  // ahead of "\nHello".
  dir.Write("longid.txt", std::string(120, 'i') + "\nHello");
  dir.Write("message.txt", "Hello\nthere\n");
  const std::string at = "@" + dir.Path() + "/";
  // kRecipientCapacity - 1 characters is the most that fits with the NUL. The last case adds one
  // more r and expects usage instead of a cut recipient.
  const std::string longest(kRecipientCapacity - 1, 'r');

  struct Case {
    std::vector<std::string> args;
    MerlinOutcome outcome;
    std::string recipient;
    std::string message;
  };
  const Case cases[] = {
      {{"Bill", "My message"}, MerlinOutcome::kSend, "Bill", "My message"},
      {{"@Bill", "My message"}, MerlinOutcome::kSend, "@Bill", "My message"},  // not a file
      {{"Bill", at + "message.txt"}, MerlinOutcome::kSend, "Bill", "Hello\nthere\n"},
      {{"Bill", at + "long.txt"},
       MerlinOutcome::kSend,
       "Bill",
       ("5551234\n" + line300).substr(0, 300)},
      {{at + "page.txt"}, MerlinOutcome::kSend, "Bill Smith", "line one\nline two\n"},
      {{at + "long.txt"}, MerlinOutcome::kSend, "5551234", line300},
      {{at + "oneline.txt"}, MerlinOutcome::kSend, "5551234", ""},
      // A first line beyond 99 characters: its rest begins the message.
      {{at + "longid.txt"},
       MerlinOutcome::kSend,
       std::string(99, 'i'),
       "iiiiiiiiiiiiiiiiiiiii\nHello"},
      {{longest, "Hi"}, MerlinOutcome::kSend, longest, "Hi"},
      {{}, MerlinOutcome::kUsage, "", ""},
      {{"Bill"}, MerlinOutcome::kUsage, "", ""},
      {{"Bill", "My", "message"}, MerlinOutcome::kUsage, "", ""},
      {{at + "missing.txt"}, MerlinOutcome::kUsage, "", ""},
      {{"Bill", at + "missing.txt"}, MerlinOutcome::kUsage, "", ""},
      {{"@" + dir.Path()}, MerlinOutcome::kUsage, "", ""},       // a folder
      {{at + "emptyfirst.txt"}, MerlinOutcome::kUsage, "", ""},  // no recipient
      {{longest + "r", "Hi"}, MerlinOutcome::kUsage, "", ""},    // would be cut
  };
  for (const Case &c : cases) {
    // argv[0] is the program name, so argc counts it as well as the arguments.
    std::vector<const char *> argv{"merlin"};
    for (const std::string &a : c.args) argv.push_back(a.c_str());
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    MerlinPage page;
    ASSERT_EQ(ParseMerlinArguments(static_cast<int>(argv.size()), argv.data(), &page), c.outcome);
    // Recipient and message are checked only for kSend outcomes.
    if (c.outcome != MerlinOutcome::kSend) continue;
    EXPECT_EQ(page.recipient, c.recipient);
    EXPECT_EQ(page.message, c.message);
  }
}

class MerlinProgramTest : public ::testing::Test {
 protected:
  // page.ini naming the server at 127.0.0.1:port.
  void WriteIni(int port, const char *host = "127.0.0.1") {
    dir.Write("page.ini", std::string("GlobalSection\nHostName = \"") + host +
                              "\" TcpPort = " + std::to_string(port) + "\n");
  }

  // Runs merlin in dir; returns its standard output and checks status 0.
  std::string Run(const std::vector<std::string> &args) {
    std::string out;
    EXPECT_EQ(RunProgram(BinPath("merlin"), args, dir.Path(), {}, &out), 0);
    return out;
  }

  ScratchDir dir;
};

// The fake server records each line merlin sends. A recipient with a blank is quoted, and a file's
// final line feed adds an empty line before ".". A line beginning with a dot goes out with the dot
// doubled.
TEST_F(MerlinProgramTest, EachFormPagesThroughTheServerAndSaysNothing) {
  dir.Write("page.txt", "Bill Smith\r\n.hidden\r\nline two\r\n");
  dir.Write("message.txt", "Hello\n");
  struct Case {
    std::vector<std::string> args;
    std::string dialogue;
  };
  const Case cases[] = {
      {{"5551234", "My message"}, "PAGE 5551234\r\nDATA\r\nMy message\r\n.\r\nSEND\r\nQUIT\r\n"},
      {{"Bill Smith", "@message.txt"},
       "PAGE \"Bill Smith\"\r\nDATA\r\nHello\r\n\r\n.\r\nSEND\r\nQUIT\r\n"},
      {{"@page.txt"},
       "PAGE \"Bill Smith\"\r\nDATA\r\n..hidden\r\nline two\r\n\r\n.\r\nSEND\r\nQUIT\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    // A new server per case, so Received holds only this run's lines.
    FakeSnppServer server;
    server.Start();
    WriteIni(server.Port());
    EXPECT_EQ(Run(c.args), "");
    // Waiting until every connection is closed ensures the whole dialogue, QUIT included, has been
    // received.
    ASSERT_TRUE(server.WaitAllClosed());
    EXPECT_EQ(server.Received(), c.dialogue);
  }
}

// Run itself checks that merlin exits with status 0, so every failure here is told apart only by
// its printed output.
TEST_F(MerlinProgramTest, FailuresArePrintedAndTheStatusStaysZero) {
  const std::string sendError = "Error sending page to SNPP server.\n";
  FakeSnppServer refusing;
  // The reply to PAGE is replaced with a 550, so the expected dialogue ends after PAGE.
  refusing.replies["PAGE"] = "550 Error, Invalid Pager ID";
  refusing.Start();

  // Usage: the exact text, its last line without a line feed.
  EXPECT_EQ(Run({}), kUsage);
  EXPECT_EQ(Run({"a", "b", "c"}), kUsage);
  EXPECT_EQ(Run({"@missing.txt"}), kUsage);

  // No page.ini: its error (shown and logged by the reader), then the
  // start-up message; nothing is sent.
  const std::string startup = "There were startup errors.  Check LOG.TXT file.\n";
  // No page.ini has been written to dir yet at this point, so merlin's start-up fails here.
  std::string out = Run({"nobody", "Hi"});
  ASSERT_GE(out.size(), startup.size());
  EXPECT_EQ(out.substr(out.size() - startup.size()), startup);
  EXPECT_NE(dir.Read("log.txt").find("Error opening PAGE.INI file"), std::string::npos);

  // No server listening.
  WriteIni(FreeTcpPort());
  EXPECT_EQ(Run({"5551234", "Hi"}), sendError);

  // The server refuses the recipient.
  WriteIni(refusing.Port());
  EXPECT_EQ(Run({"nobody", "Hi"}), sendError);
  ASSERT_TRUE(refusing.WaitAllClosed());
  EXPECT_EQ(refusing.Received(), "PAGE nobody\r\n");  // only this run reached it

  // The server's name cannot be resolved: also logged.
  WriteIni(444, "no-such-host.invalid");
  out = Run({"5551234", "Hi"});
  EXPECT_NE(out.find("Gethostbyname failed\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - sendError.size()), sendError);
  EXPECT_NE(dir.Read("log.txt").find("Gethostbyname failed\n"), std::string::npos);
}

TEST_F(MerlinProgramTest, PagesThroughAStandardSnppServer) {
  // Debian's Net::SNPP::Server: a 354 before the message, dot-stuffing
  // undone by the server, a 250 for the message and for SEND.
  if (RunProgram("/usr/bin/perl", {"-MNet::SNPP::Server", "-e", "1"}, dir.Path(), {}, nullptr) !=
      0) {
    GTEST_SKIP() << "perl with Net::SNPP::Server (libnet-snpp-perl) is not installed";
  }
  const int port = FreeTcpPort();
  Process server;
  ASSERT_TRUE(server.Start("/usr/bin/perl",
                           {std::string(VIREO_SOURCE_DIR) + "/tests/programs/snpp_server.pl",
                            std::to_string(port), "ready", "pages.txt"},
                           dir.Path()));
  // The script is passed "ready" as an argument, and the test waits for that file to exist before
  // writing page.ini.
  ASSERT_TRUE(WaitUntil([&] { return dir.Exists("ready"); }));
  WriteIni(port);
  EXPECT_EQ(Run({"5551234", "Hello\n.hidden\nlast line"}), "");
  // The script is expected to exit with status 0 after this one page.
  EXPECT_EQ(server.Wait(), 0);
  // The server writes recipient|message, with ".hidden" back to one dot after the server undoes
  // the stuffing.
  EXPECT_EQ(dir.Read("pages.txt"), "5551234|Hello\n.hidden\nlast line\n\n");
}

}  // namespace
