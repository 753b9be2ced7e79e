// The command line of page and dunlin, read by ParsePageArguments: options
// and their arguments, the ID and message positions, message files, and
// the values that are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "apps/page/page_client.h"
#include "tests/support/scratch.h"

namespace {

struct Parsed {
  ParseOutcome outcome;
  std::unique_ptr<ClientRequest> request;
};

Parsed Parse(const std::vector<std::string> &args) {
  std::vector<const char *> argv = {"page"};
  for (const std::string &a : args) argv.push_back(a.c_str());
  Parsed p{ParseOutcome::kUsage, std::make_unique<ClientRequest>()};
  p.outcome = ParsePageArguments(static_cast<int>(argv.size()), argv.data(), p.request.get());
  return p;
}

std::string Describe(const std::vector<std::string> &args) {
  std::string all;
  for (const std::string &a : args) all += "[" + a + "] ";
  return all;
}

// What a command line that is sent must produce.
struct SendRow {
  std::vector<std::string> args;
  int command;
  int timing;
  int option;
  int minute, hour, day, month, year;
  std::string name;
  std::string message;
  std::string path = "\\PIPE\\PAGED";
};

TEST(ClientArguments, CommandLinesBuildTheirRequests) {
  const std::string longId31(31, 'p');
  // clang-format off
  const SendRow rows[] = {
      // Two plain arguments: ID and message, paged now.
      {{"Bill", "My message"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "My message"},
      {{"-n", "Bill", "My message"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "My message"},
      // Further plain arguments are ignored; unknown options too.
      {{"-x", "Bill", "Hi", "extra", "-q"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "Hi"},
      {{"-", "Bill", "Hi"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "Hi"},
      // Date and time: hyphens when the third character is one, else slashes.
      {{"-a", "08-12-95", "15:55", "Bill", "Hi"}, kCommandPage, kTimingAtTime, 0, 55, 15, 12, 8, 95, "Bill", "Hi"},
      {{"-a", "8/12/95", "15:55", "Bill", "Hi"}, kCommandPage, kTimingAtTime, 0, 55, 15, 12, 8, 95, "Bill", "Hi"},
      {{"-A", "12/31/1996", "0:05", "Bill", "Hi"}, kCommandPage, kTimingAtTime, 0, 5, 0, 31, 12, 1996, "Bill", "Hi"},
      // Options may come after the ID and message.
      {{"Bill", "Hi", "-I", "10"}, kCommandPage, kTimingInMinutes, 0, 10, 0, 0, 0, 0, "Bill", "Hi"},
      // Delete: the ID may be empty (delete all); a message is dropped; the
      // timing stays as it was.
      {{"-d", "00-00-00", "00:00", ""}, kCommandDeleteAt, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {{"-d", "08-12-95", "15:55", "Bill", "text"}, kCommandDeleteAt, kTimingNow, 0, 55, 15, 12, 8, 95, "Bill", ""},
      {{"-i", "5", "-d", "08-12-95", "15:55", "Bill"}, kCommandDeleteAt, kTimingInMinutes, 0, 55, 15, 12, 8, 95, "Bill", ""},
      // -l and -s: optional number, no ID or message, nothing after them read.
      {{"-l"}, kCommandShowLog, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {{"-L", "1", "-c", "elsewhere"}, kCommandShowLog, kTimingNow, 1, 0, 0, 0, 0, 0, "", ""},
      {{"-s", "1"}, kCommandShowQueues, kTimingNow, 1, 0, 0, 0, 0, 0, "", ""},
      {{"Bill", "Hi", "-s"}, kCommandShowQueues, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {{"-s", "-1", "Bill"}, kCommandShowQueues, kTimingNow, -1, 0, 0, 0, 0, 0, "", ""},
      // A word without digits after -l or -s is no number: the default 0,
      // and the walk still ends there (-c after it is not read).
      {{"-s", "-c", "elsewhere"}, kCommandShowQueues, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {{"-l", "last"}, kCommandShowLog, kTimingNow, 0, 0, 0, 0, 0, 0, "", ""},
      {{"-s", "70000"}, kCommandShowQueues, kTimingNow, 32767, 0, 0, 0, 0, 0, "", ""},
      // -c names the LAN server; its argument is taken whatever it looks like.
      {{"-c", "PageServer", "Bill", "Hi"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "Hi",
       "\\\\PageServer\\PIPE\\PAGED"},
      {{"-C", "127.0.0.1:7170", "-l", "2"}, kCommandShowLog, kTimingNow, 2, 0, 0, 0, 0, 0, "", "",
       "\\\\127.0.0.1:7170\\PIPE\\PAGED"},
      {{"-c", "-n", "Bill", "Hi"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, "Bill", "Hi",
       "\\\\-n\\PIPE\\PAGED"},
      // An option's arguments are never the ID or message.
      {{"-i", "-3", "Bill", "Hi"}, kCommandPage, kTimingInMinutes, 0, -3, 0, 0, 0, 0, "Bill", "Hi"},
      // The longest ID a name field holds.
      {{longId31, "Hi"}, kCommandPage, kTimingNow, 0, 0, 0, 0, 0, 0, longId31, "Hi"},
  };
  // clang-format on
  for (const SendRow &row : rows) {
    SCOPED_TRACE(Describe(row.args));
    Parsed p = Parse(row.args);
    ASSERT_EQ(p.outcome, ParseOutcome::kSend) << p.request->problem;
    const PageRequest &r = p.request->request;
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.command, row.command);
    EXPECT_EQ(r.timing, row.timing);
    EXPECT_EQ(r.option, row.option);
    EXPECT_EQ(r.minute, row.minute);
    EXPECT_EQ(r.hour, row.hour);
    EXPECT_EQ(r.day, row.day);
    EXPECT_EQ(r.month, row.month);
    EXPECT_EQ(r.year, row.year);
    EXPECT_STREQ(r.name, row.name.c_str());
    EXPECT_STREQ(r.message, row.message.c_str());
    EXPECT_EQ(r.messageLength, static_cast<int>(row.message.size()));
    EXPECT_STREQ(p.request->pipePath, row.path.c_str());
  }
}

TEST(ClientArguments, UnusableCommandLinesShowUsage) {
  // clang-format off
  const std::vector<std::string> rows[] = {
      {},                                  // nothing at all
      {"Bill"},                            // ID without message
      {"-n", "Bill"},
      {"-a", "08-12-95"},                  // too near the end
      {"-a", "08-12-95", "15:55"},         // then no ID
      {"-d", "08-12-95"},
      {"-d", "08-12-95", "15:55"},         // delete without an ID
      {"Bill", "Hi", "-i"},
      {"Bill", "Hi", "-c"},
      {"Bill", "@/nonexistent/vireo/message.txt"},
      {"Bill", "@/"},                      // a folder is no message file
      {"@/", "Bill", "Hi"},
  };
  // clang-format on
  for (const auto &args : rows) {
    SCOPED_TRACE(Describe(args));
    EXPECT_EQ(Parse(args).outcome, ParseOutcome::kUsage);
  }
}

TEST(ClientArguments, UnreadableValuesAreRefusedWithAReason) {
  struct Row {
    std::vector<std::string> args;
    std::string problem;
  };
  const std::string id32(32, 'q');
  // clang-format off
  const Row rows[] = {
      // A one-digit month with hyphens is read with slashes and fails.
      {{"-a", "8-12-95", "15:55", "Bill", "Hi"}, "Invalid date or time: 8-12-95 15:55\n"},
      {{"-d", "08-12-95", "1555", "Bill"}, "Invalid date or time: 08-12-95 1555\n"},
      {{"-a", "08-12-95x", "15:55", "Bill", "Hi"}, "Invalid date or time: 08-12-95x 15:55\n"},
      {{"-a", "13/300/95", "15:55", "Bill", "Hi"}, "Invalid date or time: 13/300/95 15:55\n"},
      {{"-a", "", "", "Bill", "Hi"}, "Invalid date or time:  \n"},
      {{"-i", "ten", "Bill", "Hi"}, "Invalid number of minutes: ten\n"},
      {{"-i", "10m", "Bill", "Hi"}, "Invalid number of minutes: 10m\n"},
      {{"-i", "99999999999", "Bill", "Hi"}, "Invalid number of minutes: 99999999999\n"},
      {{id32, "Hi"}, "ID longer than 31 characters: " + id32 + "\n"},
      {{"-c", std::string(250, 's'), "Bill", "Hi"}, "Server name too long: " + std::string(200, 's') + "\n"},
  };
  // clang-format on
  for (const Row &row : rows) {
    SCOPED_TRACE(Describe(row.args));
    Parsed p = Parse(row.args);
    EXPECT_EQ(p.outcome, ParseOutcome::kRefused);
    EXPECT_EQ(std::string(p.request->problem), row.problem);
  }
}

TEST(ClientArguments, LongMessagesAreCutAt16000Characters) {
  const struct {
    size_t given;
    size_t sent;
  } rows[] = {{15998, 15998}, {15999, 15999}, {16000, 15998}, {20000, 15998}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.given);
    std::string text(row.given, 'm');
    text[0] = 'A';
    Parsed p = Parse({"Bill", text});
    ASSERT_EQ(p.outcome, ParseOutcome::kSend);
    EXPECT_EQ(std::string(p.request->request.message), text.substr(0, row.sent));
    EXPECT_EQ(p.request->request.messageLength, static_cast<int>(row.sent));
  }
}

TEST(ClientArguments, MessageFilesGiveTheIdAndTheMessage) {
  ScratchDir dir;
  dir.Write("id.txt", "Bill\nline one\nline two\n");
  dir.Write("dos.txt", "Ann\r\nfirst\r\nsecond\r\n");
  dir.Write("noid.txt", "\nHello there\n");
  dir.Write("crid.txt", "Carl\rnot id\nbody\n");
  dir.Write("two.txt", "Second file\n");
  dir.Write("wide.txt", std::string(120, 'w') + "\nbody\n");
  dir.Write("empty.txt", "");
  const std::string id = "@" + dir.File("id.txt");
  const std::string dos = "@" + dir.File("dos.txt");
  const std::string noid = "@" + dir.File("noid.txt");
  const std::string two = "@" + dir.File("two.txt");

  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::string name;
    std::string message;
  } rows[] = {
      // First line is the ID, the rest (line feeds kept) the message.
      {{id}, "Bill", "line one\nline two\n"},
      // ID given first: the whole file is the message.
      {{"Joe", id}, "Joe", "Bill\nline one\nline two\n"},
      // A DOS file reads like a local one.
      {{dos}, "Ann", "first\nsecond\n"},
      // The ID ends at a carriage return too.
      {{"@" + dir.File("crid.txt")}, "Carl", "body\n"},
      // An empty first line gives no ID; a later plain argument does.
      {{noid, "Bill"}, "Bill", "Hello there\n"},
      // The file replaces an earlier message; later plain arguments do not.
      {{"Bill", "Old text", id}, "Bill", "Bill\nline one\nline two\n"},
      {{id, "Other", "More"}, "Bill", "line one\nline two\n"},
      // A second file replaces the message, read whole as the ID is known.
      {{id, two}, "Bill", "Second file\n"},
      {{noid, two}, "Second file", ""},
      // An empty file still counts as the message.
      {{"Bill", "@" + dir.File("empty.txt")}, "Bill", ""},
  };
  // clang-format on
  for (const auto &row : rows) {
    SCOPED_TRACE(Describe(row.args));
    Parsed p = Parse(row.args);
    ASSERT_EQ(p.outcome, ParseOutcome::kSend) << p.request->problem;
    EXPECT_STREQ(p.request->request.name, row.name.c_str());
    EXPECT_EQ(std::string(p.request->request.message), row.message);
  }

  // No ID anywhere: usage.
  EXPECT_EQ(Parse({noid}).outcome, ParseOutcome::kUsage);
  // A first line of 120 characters gives a 99-character ID: too long.
  Parsed wide = Parse({"@" + dir.File("wide.txt")});
  EXPECT_EQ(wide.outcome, ParseOutcome::kRefused);
  EXPECT_EQ(std::string(wide.request->problem),
            "ID longer than 31 characters: " + std::string(99, 'w') + "\n");
}

TEST(ClientArguments, LongMessageFilesAreCutLikeArguments) {
  ScratchDir dir;
  const struct {
    size_t size;
    size_t sent;
  } rows[] = {{15999, 15999}, {16000, 15998}, {20000, 15998}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.size);
    std::string text;
    for (size_t i = 0; i < row.size; ++i) text += static_cast<char>('a' + i % 26);
    dir.Write("big.txt", text);
    Parsed p = Parse({"Bill", "@" + dir.File("big.txt")});
    ASSERT_EQ(p.outcome, ParseOutcome::kSend);
    EXPECT_EQ(std::string(p.request->request.message), text.substr(0, row.sent));
  }
}

TEST(ClientArguments, PipePathsFitOrAreRefused) {
  char path[kPipePathCapacity];
  EXPECT_EQ(MakePagePipePath(nullptr, path, sizeof path), 0);
  EXPECT_STREQ(path, "\\PIPE\\PAGED");
  EXPECT_EQ(MakePagePipePath("", path, sizeof path), 0);
  EXPECT_STREQ(path, "\\PIPE\\PAGED");
  EXPECT_EQ(MakePagePipePath("host:9", path, sizeof path), 0);
  EXPECT_STREQ(path, "\\\\host:9\\PIPE\\PAGED");
  // 199 characters fit the path buffer; 200 do not.
  const size_t room = kPipePathCapacity - 1 - std::string("\\\\\\PIPE\\PAGED").size();
  EXPECT_EQ(MakePagePipePath(std::string(room, 'h').c_str(), path, sizeof path), 0);
  EXPECT_EQ(std::string(path).size(), kPipePathCapacity - 1);
  EXPECT_EQ(MakePagePipePath(std::string(room + 1, 'h').c_str(), path, sizeof path), 1);
  EXPECT_STREQ(path, "");
}

}  // namespace
