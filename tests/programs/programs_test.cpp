// page and dunlin as programs from build/bin/, against a recording pipe
// server in the test: the request bytes at their offsets, locally and over
// the LAN form of the pipe, the usage text, refused values, and how
// replies and missing servers are shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "platform/pipe.h"
#include "server/request.h"
#include "tests/support/process.h"
#include "tests/support/recording_pipe.h"
#include "tests/support/scratch.h"

namespace {

// Reads the little-endian 16-bit field at offset from the raw request bytes. The string's size
// goes along so that GetLe16At knows where the bytes end.
int Get16(const std::string &raw, size_t offset) {
  return GetLe16At(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), offset);
}

// Reads a 32-bit field the same way, but taken as signed, so a stored minute with its top bit set
// compares as a negative int32_t.
int32_t Get32(const std::string &raw, size_t offset) {
  return static_cast<int32_t>(
      GetLe32At(reinterpret_cast<const uint8_t *>(raw.data()), raw.size(), offset));
}

// Every test has its own folder (the programs' current directory and the
// message files) and its own pipe directory; the recording server also
// shares its pipe on a free loopback port.
class ClientProgramTest : public ::testing::Test {
 protected:
  // Runs build/bin/<program> with the test's work folder as its current directory and
  // VIREO_PIPE_DIR set to this test's pipe folder, so the child finds the recording server.
  // Returns the exit status and leaves the program's output in out.
  int Run(const std::string &program, const std::vector<std::string> &args, std::string *out) {
    return RunProgram(BinPath(program), args, work_.Path(), {"VIREO_PIPE_DIR=" + pipes_.Path()},
                      out);
  }

  std::string RemoteServer() const { return "127.0.0.1:" + std::to_string(server_.Port()); }

  // Members are built in declaration order. Both scratch folders exist before the ScopedEnv
  // members read pipes_.Path(), and both ScopedEnv members come before server_, so the in-process
  // recording server is made with the same pipe folder and share setting as the child programs.
  ScratchDir work_;
  ScratchDir pipes_;
  ScopedEnv pipeDir_{"VIREO_PIPE_DIR", pipes_.Path()};
  // Port 0 leaves the choice of port to the server; RemoteServer asks it for the port it got.
  ScopedEnv share_{"VIREO_PIPE_SHARE", "127.0.0.1:0"};
  RecordingPipeServer server_;
};

// One expected request: the arguments given to the program and the value expected in each request
// field. Time fields hold zero where the command uses no time, and minute carries the count given
// to -i.
struct RequestRow {
  const char *what;
  std::vector<std::string> args;
  int command, timing, option;
  int32_t minute;
  int hour, day, month, year;
  std::string name;
  std::string message;
};

// Each program, locally and through -c host:port, sends the same bytes.
class ClientRequestTest : public ClientProgramTest,
                          public ::testing::WithParamInterface<std::tuple<const char *, bool>> {};

TEST_P(ClientRequestTest, RequestBytesArriveAtTheirOffsets) {
  const std::string program = std::get<0>(GetParam());
  const bool remote = std::get<1>(GetParam());
  // The server answers every request with "OK". Both programs print the reply followed by a space,
  // hence the "OK " expected below.
  ASSERT_EQ(server_.Start("OK"), 0);
  ASSERT_NE(server_.Port(), 0);

  // Given alone as @msg.txt, the file's first line "Bill" becomes the ID and the rest becomes the
  // message. After an ID, the whole file is the message; both file rows below rely on this.
  work_.Write("msg.txt", "Bill\nline one\nline two\n");
  std::string big;
  // 20000 characters cycling from a to z; the row expects only the first 15998 of them to be sent.
  for (int i = 0; i < 20000; ++i) big += static_cast<char>('a' + i % 26);
  work_.Write("big.txt", big);

  // clang-format off
  const RequestRow rows[] = {
      {"plain", {"Bill", "My message"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "My message"},
      {"at, slashes", {"-a", "8/12/95", "15:55", "Bill", "Hi"}, kCommandPage, kTimingAtTime, 0, 55, 15, 12, 8, 95, "Bill", "Hi"},
      {"at, upper case", {"-A", "08-12-95", "15:55", "Bill", "Hi"}, kCommandPage, kTimingAtTime, 0, 55, 15, 12, 8, 95, "Bill", "Hi"},
      {"in minutes", {"-i", "90", "Bill", "Hi"}, kCommandPage, kTimingInMinutes, 0, 90, 0, 0, 0, 0, "Bill", "Hi"},
      {"delete all", {"-d", "00-00-00", "00:00", ""}, kCommandDeleteAt, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {"log block 1", {"-l", "1"}, kCommandShowLog, kTimingNow, 1, 0, 0, 0, 0, 0, "", ""},
      {"full queue list", {"-s", "1"}, kCommandShowQueues, kTimingNow, 1, 0, 0, 0, 0, 0, "", ""},
      {"file with ID", {"@msg.txt"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "line one\nline two\n"},
      {"ID then file", {"Ann", "@msg.txt"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Ann", "Bill\nline one\nline two\n"},
      {"20000-character file", {"Bill", "@big.txt"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", big.substr(0, 15998)},
  };
  // clang-format on
  size_t seen = 0;
  // All rows talk to the one server, so requests pile up. seen counts those already checked, and
  // each run must add exactly one. For example, "at, slashes" turns 8/12/95 15:55 into month 8,
  // day 12, year 95, hour 15 and minute 55, while "in minutes" carries 90 in the minute field.
  for (const RequestRow &row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = row.args;
    // -c host:port goes in front of the other arguments, so the same rows also test the LAN form
    // of the pipe.
    if (remote) args.insert(args.begin(), {"-c", RemoteServer()});
    std::string out;
    EXPECT_EQ(Run(program, args, &out), 0);
    EXPECT_EQ(out, "OK ");

    std::vector<std::string> requests = server_.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const std::string raw = requests[seen++];
    // The head, the message and its zero byte: message length + 89 bytes.
    ASSERT_EQ(raw.size(), kRequestHeadSize + row.message.size() + 1);
    // The version field holds 1 in every request.
    EXPECT_EQ(Get16(raw, kOffVersion), 1);
    EXPECT_EQ(Get16(raw, kOffCommand), row.command);
    EXPECT_EQ(Get16(raw, kOffTiming), row.timing);
    // Option is read back as signed 16 bits.
    EXPECT_EQ(static_cast<int16_t>(Get16(raw, kOffOption)), row.option);
    EXPECT_EQ(Get16(raw, kOffMessageLength), static_cast<int>(row.message.size()));
    EXPECT_EQ(Get32(raw, kOffMinute), row.minute);
    // Hour, day and month are single bytes, unlike the 16-bit year.
    EXPECT_EQ(static_cast<uint8_t>(raw[kOffHour]), row.hour);
    EXPECT_EQ(static_cast<uint8_t>(raw[kOffDay]), row.day);
    EXPECT_EQ(static_cast<uint8_t>(raw[kOffMonth]), row.month);
    EXPECT_EQ(Get16(raw, kOffYear), row.year);
    // The name is read as a C string from its offset, so it stops at the first zero byte of the
    // name field; an empty name reads as "".
    EXPECT_EQ(std::string(raw.c_str() + kOffName), row.name);
    // Exactly the message's bytes; the length check above has already fixed where they end.
    EXPECT_EQ(raw.substr(kOffMessage, row.message.size()), row.message);
    EXPECT_EQ(raw.back(), '\0');
  }
}

// Four instances, named pageLocal, pageRemote, dunlinLocal and dunlinRemote, all running the same
// rows.
INSTANTIATE_TEST_SUITE_P(PageAndDunlin, ClientRequestTest,
                         ::testing::Combine(::testing::Values("page", "dunlin"), ::testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "Remote" : "Local");
                         });

// The expected usage text. Only the second and third lines differ between the programs; dunlin's
// examples still say "page". The text ends without a newline after the last example.
std::string UsageText(const std::string &program) {
  const bool dunlin = program == "dunlin";
  return std::string("Vireo.   Version 1.6 Rev. 1\n") +
         (dunlin ? "Command line client. Version 1.2 Rev. 1 - Used with paged.exe\n"
                 : "Command line client. Version 1.3 Rev. 1 - Used with paged.exe\n") +
         (dunlin ? "dunlin [-nadils args] [@filename.txt] id Message\n"
                 : "page [-nadils args] [@filename.txt] id Message\n") +
         "      n  Page now - Default\n"
         "         page -n \"Bill\" \"My message\"\n"
         "         page \"Bill\" \"My message\"\n"
         "      a  Page at a date(MM-DD-YY) and time(HH:MM)\n"
         "         page -a 08-12-95 15:55 \"Bill\" \"My message\"\n"
         "      d  Delete a page at date(MM-DD-YY), time(HH:MM) and ID\n"
         "         page -d 08-12-95 15:55 \"Bill\"\n"
         "         page -d 00-00-00 00:00 \"\"    - Deletes all pages\n"
         "      i  Page in xxx minutes \n"
         "         page -i 10 \"Bill\" \"My message\"\n"
         "      l  List page log file:     page -l index\n"
         "            index:  0:  Show last 1K of log file - Default\n"
         "                    1:  Show 1K of log file, starting at EOF-2K\n"
         "      s  List # of pages in Now queue and # of pages in At queue\n"
         "         page -s type\n"
         "            type:   0:  Short list - Default\n"
         "                    1:  Full list\n"
         "      c  Lan Server name\n"
         "         page -c PageServer \"Bill\" \"My message\"\n"
         "      page @filename.txt\n"
         "      page id @filename.txt";
}

// Every row is refused before anything is sent. Too few arguments or a missing message file show
// the usage with status 0. A dashed date with a one-digit month (while 08-12-95 and 8/12/95 pass
// in the request rows), a non-numeric minute count or a 32-character ID exit 1 with a one-line
// reason.
TEST_F(ClientProgramTest, UnusableArgumentsShowUsageAndRefusalsSendNothing) {
  ASSERT_EQ(server_.Start("OK"), 0);
  // clang-format off
  const struct {
    std::vector<std::string> args;
    int status;
    std::string usageOr;  // "" for the usage text
  } rows[] = {
      {{}, 0, ""},
      {{"Bill"}, 0, ""},
      {{"@missing.txt", "Bill"}, 0, ""},
      {{"-a", "8-12-95", "15:55", "Bill", "Hi"}, 1, "Invalid date or time: 8-12-95 15:55\n"},
      {{"-i", "soon", "Bill", "Hi"}, 1, "Invalid number of minutes: soon\n"},
      {{std::string(32, 'x'), "Hi"}, 1, "ID longer than 31 characters: " + std::string(32, 'x') + "\n"},
  };
  // clang-format on
  for (const char *program : {"page", "dunlin"}) {
    for (const auto &row : rows) {
      SCOPED_TRACE(std::string(program) + " " + std::to_string(row.args.size()) + " args " +
                   row.usageOr);
      std::string out;
      EXPECT_EQ(Run(program, row.args, &out), row.status);
      EXPECT_EQ(out, row.usageOr.empty() ? UsageText(program) : row.usageOr);
    }
  }
  // The server was started, so any request a refused run had sent would be recorded here.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(ClientProgramTest, RepliesAreShownAsReceived) {
  // 5000 digits, longer than the reply buffers of both programs.
  std::string longReply;
  for (int i = 0; i < 5000; ++i) longReply += static_cast<char>('0' + i % 10);
  // clang-format off
  const struct {
    const char *what;
    std::string reply;
    std::string pageOut;
    int pageStatus;
    std::string dunlinOut;
    int dunlinStatus;
  } rows[] = {
      // A refusal of the server is a reply like any other.
      {"refusal", "ERR: At queue is full", "ERR: At queue is full ", 0, "ERR: At queue is full ", 0},
      {"listing", "NOW Queue is Empty\n\n", "NOW Queue is Empty\n\n ", 0, "NOW Queue is Empty\n\n ", 0},
      // Longer than the reply buffers: page reports the overflow and shows
      // its 3000 bytes; dunlin shows 3100.
      {"long", longReply, "NPipe Error: 234 \n" + longReply.substr(0, 3000) + " ", 0,
       longReply.substr(0, 3100) + " ", 0},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Each row gets a server of its own, started with that row's reply and stopped at the end of
    // the row. The fixture's server_ is never started in this test.
    RecordingPipeServer server;
    ASSERT_EQ(server.Start(row.reply), 0);
    std::string out;
    // Both programs send the same page to the same server, and each output is compared with that
    // program's own expected text.
    EXPECT_EQ(Run("page", {"Bill", "Hi"}, &out), row.pageStatus);
    EXPECT_EQ(out, row.pageOut);
    EXPECT_EQ(Run("dunlin", {"Bill", "Hi"}, &out), row.dunlinStatus);
    EXPECT_EQ(out, row.dunlinOut);
    server.Stop();
  }
}

// dunlin prints nothing for an empty reply and exits 0, while page exits 1 with a pipe error and
// its failure line.
TEST_F(ClientProgramTest, EmptyReplyIsAnErrorForPageOnly) {
  ASSERT_EQ(server_.Start(""), 0);
  std::string out;
  EXPECT_EQ(Run("dunlin", {"Bill", "Hi"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run("page", {"Bill", "Hi"}, &out), 1);
  // An empty message reads like a close on the pipe: 109.
  EXPECT_EQ(out, "NPipe Error: 109 \nError sending page\n");
  // Both runs reached the server; the two programs differ only in how they take the empty reply.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// No server is started, so the local run finds no pipe in pipes_ and the remote run targets a port
// that FreeTcpPort just reported free. Both programs exit 1 in both forms, each with its own
// message.
TEST_F(ClientProgramTest, MissingServerIsReported) {
  // No server started: nothing listens locally nor on this port.
  const std::string nowhere = "127.0.0.1:" + std::to_string(FreeTcpPort());
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "remote" : "local");
    std::vector<std::string> args = {"Bill", "Hi"};
    if (remote) args.insert(args.begin(), {"-c", nowhere});
    std::string out;
    EXPECT_EQ(Run("page", args, &out), 1);
    EXPECT_EQ(out, "NPipe Error: 2 \nError sending page\n");
    EXPECT_EQ(Run("dunlin", args, &out), 1);
    EXPECT_EQ(out, "Error Opening PIPE");
  }
}

}  // namespace
