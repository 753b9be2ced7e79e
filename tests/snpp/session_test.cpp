// The gateway's SNPP dialogue, played against a session with recorders
// behind it: every reply text, the error rule, DATA and its dots, lines
// split and joined across receives, the request handed to paged for each
// SEND, partial failures, the limits and HOLD.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/snpp/session_recorder.h"

namespace {

// Replies are compared byte for byte, CRLF included, so the case differences between these texts
// ("ERROR" in kMessTwice, "Error" elsewhere) must stay as they are.
constexpr char kGreeting[] = "220 SNPP Gateway Ready (Vireo.Version 1.4 Rev. 1)\r\n";
constexpr char kIdOk[] = "250 Pager ID Accepted\r\n";
constexpr char kBadId[] = "550 Error, Invalid Pager ID\r\n";
constexpr char kMessOk[] = "250 Message OK\r\n";
constexpr char kMessTwice[] = "503 ERROR, Message Already Entered\r\n";
constexpr char kResetOk[] = "250 RESET OK\r\n";
constexpr char kSent[] = "250 Message Sent OK\r\n";
constexpr char kIncomplete[] = "503 Error, Pager ID or Message Incomplete\r\n";
constexpr char kFailed[] = "554 Message Failed\r\n";
constexpr char kGoodbye[] = "221 OK, Goodbye\r\n";
constexpr char kNotImplemented[] = "500 Command Not Implemented, Try Again\r\n";
constexpr char kTooMany[] = "421 Too Many Errors, Goodbye\r\n";
constexpr char kDataBegin[] = "354 Begin Input; End with <CRLF>'.'<CRLF>\r\n";
constexpr char kDataOk[] = "250 DATA Accepted\r\n";
constexpr char kHoldOk[] = "250 Delayed Message OK\r\n";
constexpr char kHoldBad[] = "550 Error, Invalid Delivery Date/Time\r\n";
// HELP gives one block: each "214" line keeps a blank before its CRLF, and the block ends with a
// 250 line.
constexpr char kHelp[] =
    "214 SNPP supported functions. \r\n"
    "214 ------------------------ \r\n"
    "214 HOLD YYMMDDHHMMSS [+/-GMTDiff] \r\n"
    "214 PAGE 5551212 5551234 foobar \r\n"
    "214 SUBJ The subject of the page \r\n"
    "214 MESS This is the message to send \r\n"
    "214 DATA - Enter message, the next lines will have data .<CRLF> ends \r\n"
    "214 SEND - Sends the page \r\n"
    "214 QUIT \r\n"
    "214 RESE - Resets session \r\n"
    "214 HELP \r\n"
    "250 End of Help Information\r\n";

// Step is one receive. An empty expect means the line must draw no reply at all.
struct Step {
  std::string send;
  std::string expect;  // every reply the line gives, exactly
};

// what names the dialogue in failure traces. endsClosed says whether the session must have
// reported Closed after its last step.
struct Dialogue {
  const char *what;
  std::vector<Step> steps;
  bool endsClosed;
};

TEST_F(SessionTest, GreetsWithTheGatewayBanner) {
  EXPECT_EQ(greeting_, kGreeting);
}

// In these dialogues, SEND after a successful SEND is incomplete because the session was emptied.
// "PAGE ,, " holds only empty tokens, so it is a bad ID. Inside DATA, "QUIT" is message text and
// draws no reply. A HOLD date before the fixed clock's 12-10-96 is still accepted.
TEST_F(SessionTest, EveryCommandGetsItsReply) {
  // clang-format off
  const Dialogue dialogues[] = {
      {"a page, then SEND again with nothing new",
       {{"PAGE 5551212\r\n", kIdOk}, {"MESS Hello\r\n", kMessOk}, {"SEND\r\n", kSent},
        {"SEND\r\n", kIncomplete}}, false},
      {"words in any case, cut to four characters",
       {{"page 1\r\n", kIdOk}, {"PAGEr 2\r\n", kIdOk}, {"MESSage hi\r\n", kMessOk},
        {"send\r\n", kSent}, {"QUITting\r\n", kGoodbye}}, true},
      {"PAGE without an ID, or with an empty pair of quotes",
       {{"PAGE\r\n", kBadId}, {"PAGE \"\"\r\n", kBadId}, {"PAGE ,, \r\n", kBadId}}, false},
      {"MESS twice", {{"MESS one\r\n", kMessOk}, {"MESS two\r\n", kMessTwice}}, false},
      {"RESE empties the session",
       {{"PAGE 1\r\n", kIdOk}, {"MESS m\r\n", kMessOk}, {"RESE\r\n", kResetOk},
        {"SEND\r\n", kIncomplete}, {"MESS again\r\n", kMessOk}}, false},
      {"SEND without a message", {{"PAGE 1\r\n", kIdOk}, {"SEND\r\n", kIncomplete}}, false},
      {"SEND without an ID", {{"MESS m\r\n", kMessOk}, {"SEND\r\n", kIncomplete}}, false},
      {"HELP", {{"HELP\r\n", kHelp}}, false},
      {"DATA", {{"DATA\r\n", kDataBegin}, {"line 1\r\n", ""}, {"QUIT\r\n", ""},
                {".\r\n", kDataOk}}, false},
      {"QUIT", {{"QUIT\r\n", kGoodbye}}, true},
      {"the acknowledged words",
       {{"COVE 2\r\n", "250 Alternate Area Selected\r\n"},
        {"SUBJ The subject\r\n", "250 Message Subject OK\r\n"},
        {"HOLD 960901120000\r\n", kHoldOk},
        {"LEVE 0\r\n", "250 Service Level OK\r\n"},
        {"LEVEl 11\r\n", "250 Service Level OK\r\n"},
        {"ALER 0\r\n", "250 Alert Option OK\r\n"},
        {"ALERt 1\r\n", "250 Alert Option OK\r\n"},
        {"LOGI anyone anything\r\n", "250 Login Accepted\r\n"},
        {"LOGIn\r\n", "250 Login Accepted\r\n"}}, false},
      {"LEVE and ALER out of range",
       {{"LEVE 12\r\n", "550 Error, Invalid Service Level\r\n"},
        {"LEVE\r\n", "550 Error, Invalid Service Level\r\n"},
        {"ALER 2\r\n", "550 Error, Invalid Alert Parameter\r\n"},
        {"ALER yes\r\n", "550 Error, Invalid Alert Parameter\r\n"}}, false},
      {"HOLD that cannot be read", {{"HOLD tomorrow\r\n", kHoldBad}}, false},
      {"unsupported and unknown words",
       {{"CALL 555\r\n", kNotImplemented}, {"2WAY\r\n", kNotImplemented},
        {"EXPT 1\r\n", kNotImplemented}, {"NOQUEUE\r\n", kNotImplemented},
        {"ACKR 1\r\n", kNotImplemented}, {"RTYP x\r\n", kNotImplemented},
        {"MCRE 1 x\r\n", kNotImplemented}, {"MSTA 1 2\r\n", kNotImplemented},
        {"KTAG 1 2\r\n", kNotImplemented}, {"XYZZY\r\n", kNotImplemented},
        {"PAG 1\r\n", kNotImplemented}}, false},
      {"blank lines get no reply",
       {{"\r\n", ""}, {"   \t\r\n", ""}, {"\n", ""}, {",\r\n", ""}}, false},
  };
  // clang-format on
  for (const Dialogue &d : dialogues) {
    SCOPED_TRACE(d.what);
    // Each dialogue restarts the same session object, so error counts, IDs and holds from the last
    // dialogue do not carry over.
    Start();
    for (const Step &step : d.steps) {
      SCOPED_TRACE(step.send);
      EXPECT_EQ(Say(step.send), step.expect);
    }
    EXPECT_EQ(closed_, d.endsClosed);
  }
}

// The errors here are an unknown word, a PAGE with no ID, a second MESS, an incomplete SEND and an
// unreadable HOLD. Any mix of five closes the session. The rest of that same receive ("PAGE 1",
// "QUIT") gets no reply and hands paged nothing.
TEST_F(SessionTest, TheFifthErrorEndsTheConnectionAndDropsTheRest) {
  // Four errors of different kinds, then a fifth: its own reply, then 421.
  EXPECT_EQ(Say("BOGUS\r\n"), kNotImplemented);
  EXPECT_EQ(Say("PAGE\r\n"), kBadId);
  EXPECT_EQ(Say("MESS a\r\nMESS b\r\n"), std::string(kMessOk) + kMessTwice);
  EXPECT_EQ(Say("SEND\r\n"), kIncomplete);
  EXPECT_FALSE(closed_);
  EXPECT_EQ(Say("HOLD 99\r\nPAGE 1\r\nQUIT\r\n"), std::string(kHoldBad) + kTooMany);
  EXPECT_TRUE(closed_);
  EXPECT_TRUE(recorder_.pages.empty());
}

// Each pass makes eight errors, but only four since the last clear, so the session stays open. The
// clearing SEND works even with four errors already counted.
TEST_F(SessionTest, RESEAndASuccessfulSENDStartTheErrorCountAgain) {
  for (const std::string &clear :
       {std::string("RESE\r\n"), std::string("PAGE 1\r\nMESS m\r\nSEND\r\n")}) {
    SCOPED_TRACE(clear);
    Start();
    for (int i = 0; i < 4; ++i) Say("BOGUS\r\n");
    Say(clear);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Say("BOGUS\r\n"), kNotImplemented);
    EXPECT_FALSE(closed_);
  }
}

// These 100 lines draw 500 or 550 replies, yet none counts as an error. A bad LEVE gets 550
// without counting, while a bad HOLD's 550 does count.
TEST_F(SessionTest, KnownButUnsupportedWordsNeverCount) {
  for (int i = 0; i < 20; ++i) {
    for (const char *word : {"CALL\r\n", "2WAY\r\n", "KTAG\r\n", "LEVE 99\r\n", "ALER 9\r\n"}) {
      Say(word);
    }
  }
  EXPECT_FALSE(closed_);
  EXPECT_EQ(Say("PAGE 1\r\n"), kIdOk);
}

// The request paged gets for a page, field by field.
void ExpectNowPage(const HandedPage &page, const std::string &id, const std::string &message) {
  SCOPED_TRACE(id);
  EXPECT_EQ(page.pagerId, id);
  // The record paged gets is 89 bytes plus the message. For "m \n" that is 92. A page sent now has
  // version 1 and zero date fields.
  EXPECT_EQ(page.length, message.size() + 89);
  EXPECT_EQ(page.request.version, 1);
  EXPECT_EQ(page.request.command, kCommandPage);
  EXPECT_EQ(page.request.timing, kTimingNow);
  EXPECT_EQ(page.request.minute, 0);
  EXPECT_EQ(page.request.year, 0);
  EXPECT_STREQ(page.request.name, id.c_str());
  EXPECT_EQ(std::string(page.request.message), message);
}

// IDs keep their order across PAGE lines, and the quoted 'Bill Smith' is one ID. Each ID gets its
// own request and one event line, stamped with the fixed clock as MM-DD-YY HH:MM.
TEST_F(SessionTest, SendHandsOnePageRequestPerIdInTheOrderGiven) {
  Say("PAGE 5551212,5551234 'Bill Smith'\r\n");
  Say("page fourth\r\n");
  Say("MESS Hello, world\r\n");
  EXPECT_EQ(Say("SEND\r\n"), kSent);
  ASSERT_EQ(recorder_.pages.size(), 4u);
  // The message keeps the rest of the MESS line with every CR a blank.
  const char *ids[] = {"5551212", "5551234", "Bill Smith", "fourth"};
  // The single blank after MESS is the separator, so the message has no leading blank. "Hello,
  // world\r\n" becomes "Hello, world \n".
  for (size_t i = 0; i < 4; ++i) ExpectNowPage(recorder_.pages[i], ids[i], "Hello, world \n");
  ASSERT_EQ(recorder_.events.size(), 4u);
  EXPECT_EQ(recorder_.events[0], "12-10-96 14:05 PIPIT: Queued page for: 5551212\n");
  EXPECT_EQ(recorder_.events[2], "12-10-96 14:05 PIPIT: Queued page for: Bill Smith\n");
}

// The CR of each DATA line becomes a blank, and the last line loses its line end. A leading dot is
// removed only when another dot follows it: "..x" gives ".x" and "..." gives "..", but ".y" stays.
// Only "." alone on a line ends DATA. ". \r\n" gives ".  " and ".\rx\n" gives ". x".
TEST_F(SessionTest, DataLinesBecomeTheMessageWithTheirDotsUndone) {
  const struct {
    const char *what;
    std::string lines;  // after DATA, up to and with the end line
    std::string message;
  } rows[] = {
      {"CR LF lines", "line 1\r\nline 2\r\n.\r\n", "line 1 \nline 2"},
      {"LF lines, LF end", "line 1\nline 2\n.\n", "line 1\nline 2"},
      {"dot-stuffed lines", "..x\r\n...\r\n.y\r\n.\r\n", ".x \n.. \n.y"},
      {"a command word is text", "QUIT\r\nSEND\r\n.\r\n", "QUIT \nSEND"},
      {"a dot with more is text", ". \r\n.\rx\n.\r\n", ".  \n. x"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Start();
    // Start clears only the replies, so pages left from the previous row are cleared here.
    recorder_.pages.clear();
    Say("PAGE 1\r\n");
    EXPECT_EQ(Say("DATA\r\n"), kDataBegin);
    EXPECT_EQ(Say(row.lines), kDataOk);
    EXPECT_EQ(Say("SEND\r\n"), kSent);
    ASSERT_EQ(recorder_.pages.size(), 1u);
    ExpectNowPage(recorder_.pages[0], "1", row.message);
  }
}

// The first two IDs are read before the HOLD, so both are held. "3" comes after a successful SEND
// has cleared the hold and goes now. "PAGE 4" follows QUIT and is never read. The same bytes are
// then cut at every position into two receives, and once into single bytes. Replies, events and
// page count must match the whole run.
TEST_F(SessionTest, LinesSplitAnywhereOrJoinedGiveTheSameDialogue) {
  const std::string dialogue =
      "PAGE 111\r\nPAGE \"2 22\"\nHELP\r\nDATA\r\nfirst\r\n..second\r\n.\r\nHOLD 961224180000\r\n"
      "BOGUS\r\n\r\nSEND\r\nPAGE 3\r\nMESS again\r\nSEND\r\nQUIT\r\nPAGE 4\r\n";
  Say(dialogue);
  ASSERT_TRUE(closed_);
  const std::string replies = recorder_.replies;
  const std::vector<std::string> events = recorder_.events;
  ASSERT_EQ(recorder_.pages.size(), 3u);
  EXPECT_EQ(recorder_.pages[1].request.timing, kTimingAtTime);
  EXPECT_EQ(recorder_.pages[2].request.timing, kTimingNow);

  auto sameAsWhole = [&](const std::vector<std::string> &receives) {
    Start();
    recorder_.replies.clear();
    recorder_.events.clear();
    recorder_.pages.clear();
    for (const std::string &r : receives) {
      // Once the session is closed, the remaining pieces are not fed, just as the single receive
      // drops what follows QUIT.
      if (!closed_) Say(r);
    }
    EXPECT_TRUE(closed_);
    EXPECT_EQ(recorder_.replies, replies);
    EXPECT_EQ(recorder_.events, events);
    EXPECT_EQ(recorder_.pages.size(), 3u);
  };
  for (size_t cut = 1; cut < dialogue.size(); ++cut) {
    SCOPED_TRACE(cut);
    sameAsWhole({dialogue.substr(0, cut), dialogue.substr(cut)});
  }
  std::vector<std::string> bytes;
  for (char c : dialogue) bytes.emplace_back(1, c);
  sameAsWhole(bytes);
}

// One refused ID makes the SEND reply 554, yet all four IDs are handed over and logged. The
// session keeps only the refused IDs and the message, so the next SEND pages b and d once each,
// and a third has nothing to send.
TEST_F(SessionTest, APartlyFailedSendKeepsOnlyTheIdsThatFailed) {
  recorder_.refusedIds = {"b", "d"};
  Say("PAGE a b\r\nPAGE c d\r\nMESS m\r\n");
  EXPECT_EQ(Say("SEND\r\n"), kFailed);
  ASSERT_EQ(recorder_.pages.size(), 4u);
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"12-10-96 14:05 PIPIT: Queued page for: a\n",
                                      "12-10-96 14:05 PIPIT: Error queuing page for: b\n",
                                      "12-10-96 14:05 PIPIT: Queued page for: c\n",
                                      "12-10-96 14:05 PIPIT: Error queuing page for: d\n"}));

  // paged is back: a second SEND pages b and d only, once each.
  recorder_.refusedIds.clear();
  recorder_.pages.clear();
  EXPECT_EQ(Say("SEND\r\n"), kSent);
  ASSERT_EQ(recorder_.pages.size(), 2u);
  ExpectNowPage(recorder_.pages[0], "b", "m \n");
  ExpectNowPage(recorder_.pages[1], "d", "m \n");
  EXPECT_EQ(Say("SEND\r\n"), kIncomplete);
}

// Every SEND hands the page over again before it fails. The fifth failure adds 421 and closes the
// session, so five pages were handed.
TEST_F(SessionTest, FailedSendsCountAsErrors) {
  recorder_.refusedIds = {"a"};
  Say("PAGE a\r\nMESS m\r\n");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Say("SEND\r\n"), kFailed);
  EXPECT_EQ(Say("SEND\r\n"), std::string(kFailed) + kTooMany);
  EXPECT_TRUE(closed_);
  EXPECT_EQ(recorder_.pages.size(), 5u);
}

// An ID may have up to 31 characters. A 32-character ID or a control character refuses the whole
// line, so "1" and "2" are lost as well. Fifty IDs fit, and a fifty-first is refused while the
// first fifty stay. A PAGE line over 300 bytes is refused even when its IDs are short.
TEST_F(SessionTest, LimitsRefuseWhatWouldBeWrongAndKeepWhatFits) {
  const std::string id31(31, '7');
  const std::string id32(32, '7');
  std::string fifty = "PAGE";
  for (int i = 0; i < 50; ++i) fifty += " " + std::to_string(i);
  fifty += "\r\n";  // 194 bytes: fits one line
  const struct {
    const char *what;
    std::string send;
    std::string expect;
    int ids;  // IDs in the session afterwards
  } rows[] = {
      {"31 characters", "PAGE " + id31 + "\r\n", kIdOk, 1},
      {"32 characters: the whole line is refused", "PAGE 1 " + id32 + " 2\r\n", kBadId, 0},
      {"a control character", "PAGE \"a\x1b[2Jb\"\r\n", kBadId, 0},
      {"fifty IDs", fifty, kIdOk, 50},
      {"the fifty-first", fifty + "PAGE 51\r\n", std::string(kIdOk) + kBadId, 50},
      {"a PAGE line over 300 bytes", "PAGE " + std::string(400, '1') + "\r\n", kBadId, 0},
      {"a PAGE line of many short IDs over 300 bytes",
       "PAGE" + std::string(200, ' ') + "1 2 3" + std::string(200, ' ') + "\r\n", kBadId, 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Start();
    EXPECT_EQ(Say(row.send), row.expect);
    EXPECT_EQ(session_->idCount, row.ids);
  }
  // The refused lines counted as errors: five end the connection.
  Start();
  // A 500-byte SUBJ line gets 500, not SUBJ's acknowledgement, and it counts as an error. Four of
  // them plus the refused PAGE make five.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Say("SUBJ " + std::string(500, 's') + "\r\n"), kNotImplemented);
  EXPECT_EQ(Say("PAGE " + id32 + "\r\n"), std::string(kBadId) + kTooMany);
}

TEST_F(SessionTest, LongMessagesArriveWholeUpToTheMessageSize) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += static_cast<char>('a' + i % 26);
  Say("PAGE 1\r\n");
  // This 1000-character MESS line is longer than the line buffer, yet it arrives whole as text + "
  // \n".
  EXPECT_EQ(Say("MESS " + text + "\r\n"), kMessOk);
  EXPECT_EQ(Say("SEND\r\n"), kSent);
  ASSERT_EQ(recorder_.pages.size(), 1u);
  EXPECT_EQ(std::string(recorder_.pages[0].request.message), text + " \n");

  // DATA lines of any length; the message keeps 2999 characters.
  std::string lines;
  // Eight 500-character DATA lines are far more than the message holds, so it is cut to
  // kSnppMessageCapacity - 1 = 2999 characters. Its first 503 characters are 500 'A', a blank for
  // the CR, the LF and the first 'B'.
  for (int i = 0; i < 8; ++i) lines += std::string(500, static_cast<char>('A' + i)) + "\r\n";
  Say("PAGE 2\r\nDATA\r\n");
  EXPECT_EQ(Say(lines + ".\r\n"), kDataOk);
  EXPECT_EQ(Say("SEND\r\n"), kSent);
  ASSERT_EQ(recorder_.pages.size(), 2u);
  const std::string message = recorder_.pages[1].request.message;
  EXPECT_EQ(message.size(), kSnppMessageCapacity - 1);
  EXPECT_EQ(message.substr(0, 503), std::string(500, 'A') + " \nB");
  EXPECT_EQ(recorder_.pages[1].length, message.size() + 89);

  // A long MESS over a held message is refused whole.
  Say("MESS short\r\n");
  // A message is already held, so the long MESS is refused with 503 and not truncated.
  EXPECT_EQ(Say("MESS " + text + "\r\n"), kMessTwice);
}

TEST_F(SessionTest, HoldQueuesEachIdAtItsOwnTime) {
  // Real clients send HOLD after PAGE; an ID takes the HOLD in force when
  // it was read, or else the first one after it.
  Say("PAGE before\r\n");
  // "before" was read with no HOLD in force, so it takes this first HOLD. The second HOLD replaces
  // it for IDs read later. "after" gets 08:30 at +0100, which is 07:30 UTC.
  EXPECT_EQ(Say("HOLD 961224180000\r\n"), kHoldOk);
  Say("HOLD 970101083000 +0100\r\n");
  Say("PAGE after\r\n");
  Say("MESS m\r\nSEND\r\n");
  ASSERT_EQ(recorder_.pages.size(), 2u);
  const PageRequest &first = recorder_.pages[0].request;
  EXPECT_EQ(first.timing, kTimingAtTime);
  EXPECT_EQ(first.command, kCommandPage);
  EXPECT_EQ(first.month, 12);
  EXPECT_EQ(first.day, 24);
  EXPECT_EQ(first.year, 96);
  EXPECT_EQ(first.hour, 18);
  EXPECT_EQ(first.minute, 0);
  const PageRequest &second = recorder_.pages[1].request;
  EXPECT_EQ(second.timing, kTimingAtTime);
  EXPECT_EQ(second.month, 1);
  EXPECT_EQ(second.day, 1);
  EXPECT_EQ(second.year, 97);
  EXPECT_EQ(second.hour, 7);  // 08:30 at GMT+1 is 07:30 here (UTC)
  EXPECT_EQ(second.minute, 30);

  // A successful SEND and RESE forget the hold.
  recorder_.pages.clear();
  // RESE clears the HOLD given just before it, so "now" goes out at once.
  Say("HOLD 961224180000\r\nRESE\r\nPAGE now\r\nMESS m\r\nSEND\r\n");
  ASSERT_EQ(recorder_.pages.size(), 1u);
  EXPECT_EQ(recorder_.pages[0].request.timing, kTimingNow);
}

// Times are YYMMDDHHMM with optional seconds. An offset may be ±H, ±HHMM or ±HH:MM, written with
// or without a blank. Seconds of 30 or more round the minute up, and the carry can cross a year:
// 251231235930 becomes 26-01-01 00:00. The offset is subtracted: 12:00 at -0530 is 17:30, and
// 00:30 at +0100 is 23:30 the day before.
TEST(SnppHold, ReadsTheTimeAndConvertsItsOffsetToLocalTime) {
  const struct {
    const char *argument;
    int year, month, day, hour, minute;
  } rows[] = {
      {"960901120000", 96, 9, 1, 12, 0},
      {" 250101120000\r\n", 25, 1, 1, 12, 0},
      {"2501011200", 25, 1, 1, 12, 0},    // without seconds
      {"250101120030", 25, 1, 1, 12, 1},  // seconds round up
      {"251231235930", 26, 1, 1, 0, 0},   // ... into the next year
      {"250101120000 +0000", 25, 1, 1, 12, 0},
      {"250101120000 +0100", 25, 1, 1, 11, 0},
      {"250101120000 -0530", 25, 1, 1, 17, 30},
      {"250101120000 -530", 25, 1, 1, 17, 30},
      {"250101120000 +1", 25, 1, 1, 11, 0},
      {"250101120000 -05:30", 25, 1, 1, 17, 30},
      {"250101120000+0100", 25, 1, 1, 11, 0},
      {"250101003000 +0100", 24, 12, 31, 23, 30},  // the day before
      {"240229120000", 24, 2, 29, 12, 0},          // a leap day
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.argument);
    SnppHoldTime t{};
    ASSERT_EQ(SnppParseHold(row.argument, &t), 0);
    EXPECT_EQ(t.year, row.year);
    EXPECT_EQ(t.month, row.month);
    EXPECT_EQ(t.day, row.day);
    EXPECT_EQ(t.hour, row.hour);
    EXPECT_EQ(t.minute, row.minute);
  }
  // These are rejected: 11 or 13 digits, dates that do not exist (25-02-30, 25-02-29, month 13 or
  // 0, day 0), hour 24, minute or second 60, an offset of 24 hours or minute 60, a missing or bare
  // sign, a five-digit offset, trailing text, and the letter 'O' among the digits.
  for (const char *bad :
       {"", "\r\n", "25010112000", "2501011200000", "250230120000", "250229120000", "251301120000",
        "250001120000", "250100120000", "250101240000", "250101126000", "250101120060",
        "250101120000 +2400", "250101120000 +0160", "250101120000 0100", "250101120000 +",
        "250101120000 +01000", "250101120000 +0100 x", "2501O1120000"}) {
    SCOPED_TRACE(bad);
    SnppHoldTime t{};
    EXPECT_EQ(SnppParseHold(bad, &t), 1);
  }
}

TEST(SnppHold, WithoutAnOffsetTheTimeIsTheGatewaysOwn) {
  const char *old = std::getenv("TZ");
  const std::string saved = old != nullptr ? old : "";
  // US Eastern rules are set here. With no offset, 12:00 stays 12:00 local. 12:00 at +0000 is
  // 07:00 in January (UTC-5) but 08:00 in July (UTC-4), so daylight time follows the held date.
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  SnppHoldTime local{};
  SnppHoldTime fromGmt{};
  SnppHoldTime summer{};
  const int a = SnppParseHold("250115120000", &local);
  const int b = SnppParseHold("250115120000 +0000", &fromGmt);
  const int c = SnppParseHold("250715120000 +0000", &summer);
  if (old != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  // TZ is restored before this ASSERT, because a failed ASSERT returns at once and would leave
  // later tests on Eastern time.
  ASSERT_EQ(a + b + c, 0);
  EXPECT_EQ(local.hour, 12);
  EXPECT_EQ(fromGmt.hour, 7);  // EST
  EXPECT_EQ(summer.hour, 8);   // EDT
}

// Debug is handed to the session only while debugOn is set. Every line is echoed as "in: ", the
// raw line with its CRLF, then "\n". DATA text and the closing dot are echoed too.
TEST_F(SessionTest, DebugEchoShowsEachLine) {
  recorder_.debugOn = true;
  Say("PAGE 1\r\nDATA\r\nx\r\n.\r\n");
  EXPECT_EQ(recorder_.debug, (std::vector<std::string>{"in: PAGE 1\r\n\n", "in: DATA\r\n\n",
                                                       "in: x\r\n\n", "in: .\r\n\n"}));
}

}  // namespace
