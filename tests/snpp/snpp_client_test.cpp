// The SNPP client against a scripted SNPP server: the dialogue it sends,
// how each reply (or its absence) decides the result, multi-line and
// over-long replies, cancelling, and the polling variant.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "snpp/snpp_client.h"
#include "tests/snpp/snpp_test_support.h"
#include "tests/support/directory.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_snpp.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

// This is what the server receives when every reply is positive. The two-line message is sent as
// CRLF lines, closed by a lone full stop.
const std::string kFullDialogue =
    "PAGE 5551234\r\nDATA\r\nHello\r\nsecond line\r\n.\r\nSEND\r\nQUIT\r\n";

class SnppClientConcurrentTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir exists before cwd switches into dir.Path(), and
  // the client's log.txt is written there.
  SnppClientConcurrentTest() : s(CreateServerState()), cwd(dir.Path()) {}

  // Points the state at server and fills the page.
  void Prepare(ServerState &state, const FakeSnppServer &server, const char *recipient = "5551234",
               const char *message = "Hello\nsecond line") {
    CopyField(state.config.global.hostName, sizeof state.config.global.hostName, "127.0.0.1");
    state.config.global.tcpPort = server.Port();
    CopyField(state.pageRecipient, sizeof state.pageRecipient, recipient);
    CopyField(state.pageMessage, sizeof state.pageMessage, message);
    // A pageResult of 99 marks the result as not yet written. The busy flag is set, and
    // SendThreaded checks that the attempt clears it.
    state.abortFlag = 0;
    state.pageResult = 99;
    SetFlag(state, kFlagSnppBusy);
  }

  // Runs one threaded attempt and checks what every attempt leaves behind.
  int SendThreaded(ServerState &state) {
    // Each attempt must mirror its return value into pageResult and leave the busy flag cleared,
    // whatever the outcome.
    int result = SnppSendPage(state);
    EXPECT_EQ(state.pageResult.load(), result);
    EXPECT_FALSE(FlagSet(state, kFlagSnppBusy));
    return result;
  }

  ScratchDir dir;  // log.txt lands here
  StatePtr s;
  ScopedCwd cwd;
};

TEST_F(SnppClientConcurrentTest, AcceptedPageSendsEachCommandAfterItsReplyWithCrLf) {
  FakeSnppServer server;
  std::vector<std::string> order;
  // The server reports each command word as it arrives, so order records the sequence in which the
  // client sent them.
  server.onCommand = [&](const std::string &word) { order.push_back(word); };
  server.Start();
  Prepare(*s, server);
  PatientClock clock;
  ScopedClock use(&clock);

  EXPECT_EQ(SendThreaded(*s), 0);
  ASSERT_TRUE(server.WaitAllClosed());
  EXPECT_EQ(server.Received(), kFullDialogue);
  EXPECT_EQ(order, (std::vector<std::string>{"PAGE", "DATA", ".", "SEND", "QUIT"}));
}

// A single refusal makes the attempt return -1 and stops the dialogue at that point. Only after a
// refused SEND does QUIT still follow, because kFullDialogue ends with it. A 250 in place of 354
// after DATA means the message is never sent.
TEST_F(SnppClientConcurrentTest, ARefusingReplyEndsTheDialogueThereWithMinusOne) {
  struct Case {
    const char *word;  // command answered with reply ("" = the greeting)
    const char *reply;
    std::string received;  // what the server got in all
  };
  const Case cases[] = {
      {"", "421 Gateway busy, try later", ""},
      {"PAGE", "550 Error, Invalid Pager ID", "PAGE 5551234\r\n"},
      {"DATA", "500 Command Not Implemented, Try Again", "PAGE 5551234\r\nDATA\r\n"},
      {"DATA", "250 DATA Accepted", "PAGE 5551234\r\nDATA\r\n"},  // no 354: no message
      {".", "550 Error, Message Too Long", "PAGE 5551234\r\nDATA\r\nHello\r\nsecond line\r\n.\r\n"},
      {"SEND", "554 Message Failed", kFullDialogue},
      {"SEND", "503 Error, Pager ID or Message Incomplete", kFullDialogue},
  };
  PatientClock clock;
  ScopedClock use(&clock);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " -> " + c.reply);
    FakeSnppServer server;
    // An empty word means the greeting itself carries the refusal.
    if (c.word[0] == '\0') {
      server.greeting = c.reply;
    } else {
      server.replies[c.word] = c.reply;
    }
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendThreaded(*s), -1);
    ASSERT_TRUE(server.WaitAllClosed());
    EXPECT_EQ(server.Received(), c.received);
  }
}

// Lines whose code is followed by "-", or that carry no code at all, do not end a reply. Only the
// final coded line decides it, for example 214, 214, then 550 gives -1. dataSent records whether
// the client got as far as DATA.
TEST_F(SnppClientConcurrentTest, MultiLineRepliesAreOneReplyJudgedByTheirLastLine) {
  struct Case {
    const char *greeting;
    const char *pageReply;
    int result;
    bool dataSent;
  };
  const Case cases[] = {
      {"220-Welcome\r\n220-to the gateway\r\n220 Ready", "250 Pager ID Accepted", 0, true},
      {"220 Ready", "214 Note one\r\n214 Note two\r\n250 Pager ID Accepted", 0, true},
      {"220 Ready", "214 Note one\r\n214 Note two\r\n550 Error, Invalid Pager ID", -1, false},
      {"220 Ready", "250-Accepted\r\n250-for now\r\n550 Error, Invalid Pager ID", -1, false},
      // A line without a reply code ends nothing.
      {"220 Ready", "hello there\r\n250 Pager ID Accepted", 0, true},
  };
  PatientClock clock;
  ScopedClock use(&clock);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pageReply);
    FakeSnppServer server;
    server.greeting = c.greeting;
    server.replies["PAGE"] = c.pageReply;
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendThreaded(*s), c.result);
    ASSERT_TRUE(server.WaitAllClosed());
    EXPECT_EQ(server.Received().find("DATA") != std::string::npos, c.dataSent);
  }
}

// Even the greeting is 5004 characters, far longer than the line buffer. The outcome must still
// follow only the three-digit code at the start of the reply, and a long 214- continuation line
// must not end the reply.
TEST_F(SnppClientConcurrentTest, ReplyLinesLongerThanTheLineBufferAreReadByTheirCode) {
  const std::string tail(5000, 'x');
  struct Case {
    const char *word;
    std::string reply;
    int result;
  };
  const Case cases[] = {
      {"PAGE", "550 " + tail, -1},
      {"PAGE", "214-" + tail + "\r\n250 Pager ID Accepted", 0},
      {"SEND", "250 " + tail, 0},
      {"SEND", "554 " + tail, -1},
  };
  PatientClock clock;
  ScopedClock use(&clock);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.reply.substr(0, 8));
    FakeSnppServer server;
    server.greeting = "220 " + tail;
    server.replies[c.word] = c.reply;
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendThreaded(*s), c.result);
    ASSERT_TRUE(server.WaitAllClosed());
  }
}

// When the server stops answering, the wait ends after eleven 500 ms looks. Silence before the
// message block is sent gives -1, and silence after "." or SEND gives 1.
TEST_F(SnppClientConcurrentTest, SilentServerRunsOutAfterElevenLooksHalfASecondApart) {
  struct Case {
    const char *silentAfter;  // "" = no greeting
    int result;
    const char *receivedEnd;  // how the received bytes end
  };
  const Case cases[] = {
      {"", -1, ""},
      {"PAGE", -1, "PAGE 5551234\r\n"},
      {"DATA", -1, "DATA\r\n"},
      {".", 1, "second line\r\n.\r\n"},
      {"SEND", 1, "SEND\r\nQUIT\r\n"},  // QUIT still goes after the SEND wait
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.silentAfter);
    PatientClock clock;
    ScopedClock use(&clock);
    FakeSnppServer server;
    if (c.silentAfter[0] == '\0') {
      server.greeting = "";
      // With no greeting, the clock turns impatient at once. Otherwise onCommand makes it
      // impatient only when the silent command arrives, so earlier waits are answered normally.
      clock.BecomeImpatient();
    } else {
      server.replies[c.silentAfter] = "";
      server.onCommand = [&](const std::string &word) {
        if (word == c.silentAfter) clock.BecomeImpatient();
      };
    }
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendThreaded(*s), c.result);
    ASSERT_TRUE(server.WaitAllClosed());
    std::string received = server.Received();
    std::string end = c.receivedEnd;
    ASSERT_GE(received.size(), end.size());
    EXPECT_EQ(received.substr(received.size() - end.size()), end);
    // The wait that ran out: eleven pauses of 500 ms, nothing else.
    std::vector<long> waits = clock.Waits();
    ASSERT_GE(waits.size(), 11u);
    EXPECT_EQ(std::vector<long>(waits.end() - 11, waits.end()), std::vector<long>(11, 500));
    EXPECT_EQ(clock.Unanswered(), 11u);
  }
}

TEST_F(SnppClientConcurrentTest, ServerClosingEndsTheWaitWithoutSittingItOut) {
  FakeSnppServer server;
  // The server closes the connection in place of replying to PAGE.
  server.replies["PAGE"] = "<close>";
  server.Start();
  Prepare(*s, server);
  PatientClock clock;  // never impatient: only the close can end the wait
  ScopedClock use(&clock);
  EXPECT_EQ(SendThreaded(*s), -1);
  // Fewer than eleven waits shows that the close ended the wait early and the wait did not run its
  // full course.
  EXPECT_LT(clock.Waits().size(), 11u);
}

TEST_F(SnppClientConcurrentTest, NoServerListeningFailsAtOnceWithoutWaiting) {
  // FakeClock(0) records waits without passing time; an empty Waits() shows the failed connect did
  // no waiting.
  FakeClock clock(0);
  ScopedClock use(&clock);
  // The server is never started. It only supplies defaults to Prepare, and the port is then
  // replaced by one with no listener.
  FakeSnppServer unused;
  Prepare(*s, unused);
  s->config.global.tcpPort = static_cast<uint16_t>(FreeTcpPort());
  EXPECT_EQ(SendThreaded(*s), -1);
  EXPECT_TRUE(clock.Waits().empty());
}

TEST_F(SnppClientConcurrentTest, ServerNamesAreDottedAddressesOrLookedUp) {
  struct Case {
    const char *hostName;
    int result;
    bool logged;  // "Gethostbyname failed"
  };
  const Case cases[] = {
      {"127.0.0.1", 0, false},
      {"localhost", 0, false},
      {"no-such-host.invalid", -1, true},
      {"", -1, true},
  };
  PatientClock clock;
  ScopedClock use(&clock);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hostName);
    FakeSnppServer server;
    server.Start();
    Prepare(*s, server);
    CopyField(s->config.global.hostName, sizeof s->config.global.hostName, c.hostName);
    // log.txt is emptied before each case, so the lookup message is checked per host name. A
    // failed lookup must also mean no connection.
    dir.Write("log.txt", "");
    EXPECT_EQ(SendThreaded(*s), c.result);
    EXPECT_EQ(dir.Read("log.txt").find("Gethostbyname failed\n") != std::string::npos, c.logged);
    EXPECT_EQ(server.Connections(), c.result == 0 ? 1 : 0);
  }
}

TEST_F(SnppClientConcurrentTest, MessageOfAnyLengthGoesOutWholeThroughTheLineBuffer) {
  // 15999 characters in lines of 99 and a line feed, every fifth line
  // beginning with a full stop.
  std::string message;
  // Lines are 99 characters plus a line feed. The loop stops once the message is at least
  // kMessageCapacity - 1 characters long, and resize trims it to exactly that.
  for (int line = 0; message.size() < kMessageCapacity - 1; ++line) {
    std::string text(99, static_cast<char>('a' + line % 26));
    if (line % 5 == 0) text[0] = '.';
    message += text + "\n";
  }
  message.resize(kMessageCapacity - 1);
  std::string block;
  size_t start = 0;
  for (size_t end; (end = message.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = message.substr(start, end - start);
    block += (line[0] == '.' ? "." : "") + line + "\r\n";
  }
  std::string last = message.substr(start);
  block += (last.empty() || last[0] != '.' ? "" : ".") + last + "\r\n.\r\n";

  FakeSnppServer server;
  server.Start();
  Prepare(*s, server, "5551234", message.c_str());
  PatientClock clock;
  ScopedClock use(&clock);
  EXPECT_EQ(SendThreaded(*s), 0);
  ASSERT_TRUE(server.WaitAllClosed());
  EXPECT_EQ(server.Received(), "PAGE 5551234\r\nDATA\r\n" + block + "SEND\r\nQUIT\r\n");
}

// AbortFlag goes up when the named command arrives. Cancelling on PAGE returns 0, and cancelling
// on DATA returns 1, and in neither case is anything further sent. In the silent rows nothing but
// the cancel can end the wait, because the clock never runs out.
TEST_F(SnppClientConcurrentTest, CancellingDecidesByHowFarThePageGot) {
  struct Case {
    const char *raiseOn;  // command on whose arrival AbortFlag goes up
    bool abortSocket;     // SnppAbortConnection too (bunting's Cancel)
    bool silent;          // the server does not answer that command
    int result;
    const char *received;
  };
  const Case cases[] = {
      {"PAGE", false, false, 0, "PAGE 5551234\r\n"},
      {"DATA", false, false, 1, "PAGE 5551234\r\nDATA\r\n"},
      // The server does not answer and the user cancels (bunting's Cancel):
      // the connection goes at once and the page ends as cancelled.
      {"PAGE", true, true, 0, "PAGE 5551234\r\n"},
      {"DATA", true, true, 1, "PAGE 5551234\r\nDATA\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.raiseOn);
    PatientClock clock;  // never impatient: only the cancel ends a silent wait
    ScopedClock use(&clock);
    FakeSnppServer server;
    if (c.silent) server.replies[c.raiseOn] = "";
    server.onCommand = [&](const std::string &word) {
      if (word != c.raiseOn) return;
      s->abortFlag = 1;
      if (c.abortSocket) SnppAbortConnection();
    };
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendThreaded(*s), c.result);
    ASSERT_TRUE(server.WaitAllClosed());
    EXPECT_EQ(server.Received(), c.received);
  }
}

// The second SnppSendPage runs from the server thread while the first attempt is still under way.
TEST_F(SnppClientConcurrentTest, SecondAttemptWhileOneIsUnderWayIsRefusedUntouched) {
  StatePtr other(CreateServerState());
  int otherResult = 0;
  FakeSnppServer server;
  server.onCommand = [&](const std::string &word) {
    if (word == "PAGE") otherResult = SnppSendPage(*other);
  };
  server.Start();
  Prepare(*s, server);
  Prepare(*other, server);
  PatientClock clock;
  ScopedClock use(&clock);
  EXPECT_EQ(SendThreaded(*s), 0);
  EXPECT_EQ(otherResult, -1);
  // The refused call left the other caller's fields alone.
  EXPECT_TRUE(FlagSet(*other, kFlagSnppBusy));
  EXPECT_EQ(other->pageResult.load(), 99);
  EXPECT_EQ(server.Connections(), 1);
}

// A plain token goes out bare. Blanks, ",", "=", "+" or a leading single quote bring double
// quotes, and a double quote inside brings single quotes. A recipient needing both quote kinds, or
// holding CR or LF, is refused with 1 and an empty line.
TEST(SnppPageLineTest, RecipientIsQuotedOnlyWhenItWouldNotBeOneToken) {
  struct Case {
    const char *recipient;
    int result;
    const char *line;
  };
  const Case cases[] = {
      {"5551234", 0, "PAGE 5551234\r\n"},
      {"Bill", 0, "PAGE Bill\r\n"},
      {"Bill Smith", 0, "PAGE \"Bill Smith\"\r\n"},
      {"Bill\tSmith", 0, "PAGE \"Bill\tSmith\"\r\n"},
      {"555,1234", 0, "PAGE \"555,1234\"\r\n"},
      {"a=b", 0, "PAGE \"a=b\"\r\n"},
      {"+15551234", 0, "PAGE \"+15551234\"\r\n"},
      {"'quoted'", 0, "PAGE \"'quoted'\"\r\n"},
      {"O'Neil", 0, "PAGE O'Neil\r\n"},
      {"Pat \"Ace\" Doe", 0, "PAGE 'Pat \"Ace\" Doe'\r\n"},
      {"Pat \"Ace\" O'Neil", 1, ""},  // no quote can hold it
      {"5551234\r\nSEND", 1, ""},     // would be a second command
      {"5551234\nSEND", 1, ""},
      {"", 0, "PAGE \r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recipient);
    char line[kSnppLineCapacity];
    EXPECT_EQ(SnppFormatPageLine(c.recipient, line, sizeof line), c.result);
    EXPECT_STREQ(line, c.line);
  }
  // The longest recipient of the page form fits; a line that does not fit
  // is refused, not cut.
  std::string longest(kRecipientCapacity - 1, 'x');
  char line[kSnppLineCapacity];
  EXPECT_EQ(SnppFormatPageLine(longest.c_str(), line, sizeof line), 0);
  // "PAGE 5551234\r\n" needs 15 bytes with its terminator, so a 12-byte buffer is refused and left
  // empty.
  char small[12];
  EXPECT_EQ(SnppFormatPageLine("5551234", small, sizeof small), 1);
  EXPECT_STREQ(small, "");
}

// SnppNextMessagePiece advances position itself and returns 0 when the block is complete. Pieces
// are joined to rebuild the whole block, and the limit of 100000 pieces stops a loop that never
// ends.
std::string WholeBlock(const char *message, size_t capacity) {
  std::string block;
  std::vector<char> out(capacity);
  size_t position = 0;
  size_t n;
  int pieces = 0;
  while ((n = SnppNextMessagePiece(message, &position, out.data(), out.size())) > 0) {
    EXPECT_LE(n, capacity);
    block.append(out.data(), n);
    if (++pieces > 100000) break;
  }
  return block;
}

// A CRLF counts as one line end and a lone CR becomes a space. A trailing line feed yields an
// empty last line. Capacities of 8, 9 and 13 force lines to be split across pieces, and the joined
// result must not change.
TEST(SnppMessageBlockTest, LinesEndInCrLfAndLeadingDotsAreDoubled) {
  struct Case {
    const char *message;
    const char *block;
  };
  const Case cases[] = {
      {"", "\r\n.\r\n"},
      {"Hello", "Hello\r\n.\r\n"},
      {"a\nb", "a\r\nb\r\n.\r\n"},
      {"a\r\nb", "a\r\nb\r\n.\r\n"},
      {"a\n", "a\r\n\r\n.\r\n"},
      {"a\rb", "a b\r\n.\r\n"},
      {".", "..\r\n.\r\n"},
      {".x\n.\n..y", "..x\r\n..\r\n...y\r\n.\r\n"},
      {"a.b\n x.", "a.b\r\n x.\r\n.\r\n"},
      {"QUIT\n.\nSEND", "QUIT\r\n..\r\nSEND\r\n.\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    for (size_t capacity : {size_t{8}, size_t{9}, size_t{13}, kSnppLineCapacity}) {
      EXPECT_EQ(WholeBlock(c.message, capacity), c.block) << "capacity " << capacity;
    }
  }
}

// The polling variant: one thread, the caller's events dispatched between
// looks.
std::vector<std::string> *statusTexts = nullptr;
// The status hook receives no context, so its texts go through this file-level pointer, which the
// fixture sets and clears.
void RecordStatus(const char *text) {
  if (statusTexts != nullptr) statusTexts->push_back(text);
}

// A pointer to this struct is handed to the polling client as its context. callsAdvancing counts
// only the calls that moved the clock, which is one per 500 ms look while the server is silent.
struct Dispatcher {
  FakeClock *clock = nullptr;
  std::atomic<bool> advance{false};  // each dispatch moves the clock 500 ms
  std::atomic<bool> cancel{false};   // the next dispatch raises AbortFlag
  ServerState *state = nullptr;
  int calls = 0;
  int callsAdvancing = 0;
  static void Dispatch(void *context) {
    auto *d = static_cast<Dispatcher *>(context);
    ++d->calls;
    if (d->cancel) d->state->abortFlag = 1;
    if (d->advance) {
      ++d->callsAdvancing;
      d->clock->AdvanceMs(500);
    }
  }
};

class SnppPollingConcurrentTest : public SnppClientConcurrentTest {
 protected:
  // The base constructor has already created s. clock is declared before use, so it exists before
  // use installs it.
  SnppPollingConcurrentTest() : clock(0), use(&clock) {
    statusTexts = &texts;
    s->hooks.statusHook = RecordStatus;
    dispatcher.clock = &clock;
    dispatcher.state = s.get();
  }
  // Clearing the pointer keeps the hook from writing into texts after this fixture is gone.
  ~SnppPollingConcurrentTest() override { statusTexts = nullptr; }

  int SendPolling() {
    // The server is resolved before each polling send, since the polling send relies on a resolved
    // address stored in the state.
    EXPECT_EQ(SnppResolveServer(*s), 0);
    int result = SnppSendPagePolling(*s, Dispatcher::Dispatch, &dispatcher);
    EXPECT_EQ(s->pageResult.load(), result);
    EXPECT_FALSE(FlagSet(*s, kFlagSnppBusy));
    return result;
  }

  FakeClock clock;  // stands still until a test lets the dispatcher move it
  ScopedClock use;
  std::vector<std::string> texts;
  Dispatcher dispatcher;
};

TEST_F(SnppPollingConcurrentTest, AcceptedPageReportsItsProgress) {
  FakeSnppServer server;
  server.Start();
  Prepare(*s, server);
  EXPECT_EQ(SendPolling(), 0);
  ASSERT_TRUE(server.WaitAllClosed());
  EXPECT_EQ(server.Received(), kFullDialogue);
  EXPECT_EQ(texts, (std::vector<std::string>{"Connected", "Sent ID", "Sent message",
                                             "Closing connection"}));
}

// Unlike the threaded attempt, the polling one still sends QUIT after a refused PAGE.
TEST_F(SnppPollingConcurrentTest, RefusedPageIsAFailureAndStillSaysQuit) {
  FakeSnppServer server;
  server.replies["SEND"] = "554 Message Failed";
  server.Start();
  Prepare(*s, server);
  EXPECT_EQ(SendPolling(), -1);
  ASSERT_TRUE(server.WaitAllClosed());
  EXPECT_EQ(server.Received(), kFullDialogue);

  FakeSnppServer refusing;
  refusing.replies["PAGE"] = "550 Error, Invalid Pager ID";
  refusing.Start();
  Prepare(*s, refusing);
  EXPECT_EQ(SendPolling(), -1);
  ASSERT_TRUE(refusing.WaitAllClosed());
  EXPECT_EQ(refusing.Received(), "PAGE 5551234\r\nQUIT\r\n");
}

TEST_F(SnppPollingConcurrentTest, SilentServerRunsOutAfterElevenLooksWithEventsBetween) {
  for (const char *silentAfter : {"", "PAGE", ".", "SEND"}) {
    SCOPED_TRACE(silentAfter);
    FakeSnppServer server;
    // The flag starts down for each case and goes up only once the silent command arrives. Exactly
    // kSnppWaitLooks dispatches then move the clock before the wait runs out, and QUIT is still
    // sent last.
    dispatcher.advance = false;
    dispatcher.callsAdvancing = 0;
    if (silentAfter[0] == '\0') {
      server.greeting = "";
      dispatcher.advance = true;
    } else {
      server.replies[silentAfter] = "";
      server.onCommand = [&](const std::string &word) {
        if (word == silentAfter) dispatcher.advance = true;
      };
    }
    server.Start();
    Prepare(*s, server);
    EXPECT_EQ(SendPolling(), -1);
    EXPECT_EQ(dispatcher.callsAdvancing, kSnppWaitLooks);
    ASSERT_TRUE(server.WaitAllClosed());
    std::string received = server.Received();
    EXPECT_EQ(received.substr(received.size() - 6), "QUIT\r\n");
  }
}

// The server hangs after DATA, and the next dispatch raises AbortFlag. The page then returns 0 and
// only QUIT follows; no message is sent.
TEST_F(SnppPollingConcurrentTest, CancelFromAnEventEndsThePageWithoutAnError) {
  FakeSnppServer server;
  server.replies["DATA"] = "";  // the server hangs after DATA
  server.onCommand = [&](const std::string &word) {
    if (word == "DATA") dispatcher.cancel = true;
  };
  server.Start();
  Prepare(*s, server);
  EXPECT_EQ(SendPolling(), 0);
  ASSERT_TRUE(server.WaitAllClosed());
  EXPECT_EQ(server.Received(), "PAGE 5551234\r\nDATA\r\nQUIT\r\n");
}

// The address is looked up once into the state. Setting a valid host name afterwards does not
// help, and the polling send fails at connect. find equal to rfind shows the failure was logged
// exactly once.
TEST_F(SnppPollingConcurrentTest, ServerIsResolvedOnceAndAFailedLookUpFailsEveryPage) {
  FakeSnppServer server;
  server.Start();
  Prepare(*s, server);
  CopyField(s->config.global.hostName, sizeof s->config.global.hostName, "no-such-host.invalid");
  dir.Write("log.txt", "");
  EXPECT_EQ(SnppResolveServer(*s), -1);
  // The page fails at connect, without a second look-up.
  CopyField(s->config.global.hostName, sizeof s->config.global.hostName, "127.0.0.1");
  EXPECT_EQ(SnppSendPagePolling(*s, nullptr, nullptr), -1);
  EXPECT_EQ(server.Connections(), 0);
  std::string log = dir.Read("log.txt");
  EXPECT_EQ(log.find("Gethostbyname failed"), log.rfind("Gethostbyname failed"));
  EXPECT_NE(log.find("Gethostbyname failed"), std::string::npos);
}

}  // namespace
