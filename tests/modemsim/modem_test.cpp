// The simulated Hayes modem: commands, dial results and their timing,
// numeric pagers, the "+++" escape, and hang-ups.
#include "tools/modemsim/modem.h"

#include <gtest/gtest.h>

#include "tests/modemsim/sim_support.h"

namespace {

// Verbose result codes as the modem writes them, each framed by CR LF; after ATV0 the cases expect
// bare digits ended by a CR instead.
const std::string kOk = "\r\nOK\r\n";
const std::string kConnect = "\r\nCONNECT 2400\r\n";
const std::string kNoCarrier = "\r\nNO CARRIER\r\n";
const std::string kBusy = "\r\nBUSY\r\n";

// Each line holds a number, the kind of far end, and options: password= for the TAP logon, delay=
// for the ms before the dial result, speed= for the CONNECT line. Numbers not listed never answer
// unless a * line is given.
const std::vector<std::string> kBook = {
    "5550001 tap password=SECRET",
    "5550002 tapm",
    "5551234 numeric",
    "5550009 busy",
    "5550008 nodialtone",
    "5550007 noanswer",
    "5550006 noanswer delay=3000",
    "5550005 tap delay=300 speed=9600",
};

// Bytes from the computer at a time, and what the modem says by then.
struct ModemStep {
  // Simulated milliseconds of the step; At ticks the modem to this time before feeding the input.
  int64_t atMs;
  std::string in;
  // Everything written since the previous step, including results of timers that came due by atMs.
  std::string out;
};

struct ModemCase {
  const char *what;
  std::vector<ModemStep> steps;
  // Page records the sink holds once every step has run, refused ones included.
  std::vector<std::string> pages;
};

// book is built before ModemInit is given its address, and the modem goes on looking numbers up in
// it, so a rig must stay where it was made.
struct ModemRig {
  PhoneBook book;
  Modem modem;
  RecordingSink sink;
  explicit ModemRig(const std::vector<std::string> &lines,
                    ModemSettings settings = DefaultModemSettings())
      : book(MakeBook(lines)) {
    ModemInit(modem, &book, settings);
  }
  // Ticking first lets timers due by ms fire before the new bytes are seen, so NO CARRIER appears
  // at 50000 even with empty input. Take then returns all output since its last call.
  std::string At(int64_t ms, const std::string &in) {
    SimTime now{ms, 0};
    ModemTick(modem, now, sink);
    if (!in.empty()) ModemInput(modem, in.data(), in.size(), now, sink);
    return sink.Take();
  }
};

// A fresh rig per case keeps S registers, echo and call state from carrying into the next case.
// Both sides go through Shown before they are compared.
void RunModemCase(const ModemCase &c) {
  SCOPED_TRACE(c.what);
  static ModemRig *rig;
  rig = new ModemRig(kBook);
  for (const ModemStep &step : c.steps) {
    EXPECT_EQ(Shown(rig->At(step.atMs, step.in)), Shown(step.out))
        << "at " << step.atMs << " ms after " << Shown(step.in);
  }
  EXPECT_EQ(rig->sink.pages, c.pages);
  delete rig;
}

// logon carries the password the 5550001 entry expects, and tapGo is what that terminal sends back
// for it; a wrong password ends the call instead, as the last case shows.
TEST(SimModem, CommandsAndDialling) {
  const std::string logon = "\x1bPG1SECRET\r";
  const std::string tapGo = "\x06\r\x1b[p\r";
  const std::string greeting = "\r\nPAGING TERMINAL - TYPE M FOR MANUAL ENTRY\r";
  const std::string idPrompt = "\r\nENTER PAGER ID AND PRESS RETURN: ";
  const std::string messagePrompt = "\r\nENTER MESSAGE AND PRESS RETURN: ";
  // The default carrier wait is S7 = 50 s, so NO CARRIER comes at 50000 and not at 49999. The +++
  // escape needs 1000 ms of quiet before and after it, hence OK at 2010 for a +++ sent at 1010.
  // With S8=2, five commas pause 10 s before the tones, so a CR at 5000 refuses the page.
  const ModemCase cases[] = {
      {"any AT line is answered OK; other lines are ignored",
       {{0, "AT\r", kOk},
        {0, "ATZ\r", kOk},
        {0, "AT&F E0 V1\r", kOk},
        {0, "at x4 m0 l0 &c1 &d2\r", kOk},
        {0, "hello\r", ""},
        {0, "ATI\r", "\r\nVireo modem simulator\r\n" + kOk}},
       {}},
      {"echo on and off",
       {{0, "ATE1\r", kOk},
        {0, "AT\r", "AT\r" + kOk},
        {0, "ATE0\r", "ATE0\r" + kOk},
        {0, "AT\r", kOk}},
       {}},
      {"numeric result codes after ATV0",
       {{0, "ATV0\r", "0\r"}, {0, "ATDT 5550009\r", "7\r"}, {0, "ATDT 5550001\r", "10\r"}},
       {}},
      {"ATQ1 says nothing", {{0, "ATQ1\r", ""}, {0, "AT\r", ""}, {0, "ATQ0\r", kOk}}, {}},
      {"a line too long for the modem is an ERROR",
       {{0, "AT" + std::string(300, 'X') + "\r", "\r\nERROR\r\n"}, {0, "AT\r", kOk}},
       {}},
      {"dialling a terminal connects at once",
       {{0, "ATDT 5550001\r", kConnect}, {10, "\r", "ID="}, {20, logon, tapGo}},
       {}},
      {"blanks, dashes and brackets in the number, pulse dialling",
       {{0, "ATDT (555) 000-1\r", kConnect},
        {1000, "+++", ""},
        {2000, "", kOk},
        {2000, "ATH\r", kOk},
        {2000, "ATDP5550001\r", kConnect}},
       {}},
      {"busy and no dial tone",
       {{0, "ATDT 5550009\r", kBusy}, {0, "ATDT 5550008\r", "\r\nNO DIALTONE\r\n"}},
       {}},
      {"a number that never answers: NO CARRIER after the carrier wait",
       {{0, "ATDT 5550007\r", ""}, {49999, "", ""}, {50000, "", kNoCarrier}},
       {}},
      {"a number not in the phone book never answers",
       {{0, "ATDT 999\r", ""}, {50000, "", kNoCarrier}},
       {}},
      {"delay= sets when the result comes; speed= the CONNECT speed",
       {{0, "ATDT 5550006\r", ""},
        {2999, "", ""},
        {3000, "", kNoCarrier},
        {3000, "ATDT 5550005\r", ""},
        {3299, "", ""},
        {3300, "", "\r\nCONNECT 9600\r\n"}},
       {}},
      {"a byte while dialling ends the attempt",
       {{0, "ATDT 5550007\r", ""}, {100, "x", kNoCarrier}, {100, "AT\r", kOk}},
       {}},
      {"the LF of a CR LF line end does not end the attempt",
       {{0, "ATDT 5550005\r\n", ""}, {300, "", "\r\nCONNECT 9600\r\n"}},
       {}},
      {"the carrier wait follows S7, and ATZ restores it",
       {{0, "ATS7?\r", "\r\n050\r\n" + kOk},
        {0, "ATS7=5\r", kOk},
        {0, "ATDT 5550007\r", ""},
        {5000, "", kNoCarrier},
        {5000, "ATZ\r", kOk},
        {5000, "ATS7?\r", "\r\n050\r\n" + kOk}},
       {}},
      {"numeric pager: the digits after the commas are recorded; CR ends the attempt",
       {{0, "ATDT 5551234,,,,,1234\r", ""}, {20000, "\r", kNoCarrier}, {20500, "AT\r", kOk}},
       {"PAGE numeric 5551234 id=5551234 msg=\"1234\""}},
      {"numeric pager without digits",
       {{0, "ATDT 5551234,,,,,\r", ""}, {20000, "\r", kNoCarrier}},
       {"PAGE numeric 5551234 id=5551234 msg=\"\""}},
      {"numeric pager left alone: NO CARRIER after the carrier wait",
       {{0, "ATDT 5551234,,,,,42\r", ""}, {50000, "", kNoCarrier}},
       {"PAGE numeric 5551234 id=5551234 msg=\"42\""}},
      {"numeric pager with ';': OK once the tones are out",
       {{0, "ATDT 5551234,,,,,99;\r", kOk}, {0, "AT\r", kOk}},
       {"PAGE numeric 5551234 id=5551234 msg=\"99\""}},
      {"S8=2: the tones go out after five 2 s pauses",
       {{0, "ATS8=2\r", kOk},
        {0, "ATDT 5551234,,,,,7\r", ""},
        {9999, "", ""},
        {10000, "", ""},
        {20000, "\r", kNoCarrier}},
       {"PAGE numeric 5551234 id=5551234 msg=\"7\""}},
      {"S8=2: a CR before the pauses are over: no tones, no page",
       {{0, "ATS8=2\r", kOk}, {0, "ATDT 5551234,,,,,7\r", ""}, {5000, "\r", kNoCarrier}},
       {"REFUSED numeric 5551234 id=5551234 msg=\"7\""}},
      {"+++ after a guard time holds the call; ATO goes back to the same terminal",
       {{0, "ATDT 5550001\r", kConnect},
        {10, "\r", "ID="},
        {1010, "+++", ""},
        {2009, "", ""},
        {2010, "", kOk},
        {2010, "ATO\r", kConnect},
        {2020, logon, tapGo}},
       {}},
      {"+++ then ATH hangs up; the modem dials again; ATD while held is an ERROR",
       {{0, "ATDT 5550001\r", kConnect},
        {1000, "+++", ""},
        {2000, "", kOk},
        {2000, "ATDT 5550009\r", "\r\nERROR\r\n"},
        {2000, "ATH\r", kOk},
        {2000, "ATDT 5550009\r", kBusy}},
       {}},
      {"+++ without the guard time before it is data",
       {{0, "ATDT 5550002\r", kConnect + greeting},
        {0, "M\r", idPrompt},
        {0, "12+++34\r", messagePrompt},
        {100, "hi\r", "\r\nMESSAGE ACCEPTED\r\n" + idPrompt}},
       {"PAGE tapm 5550002 id=12+++34 msg=\"hi\""}},
      {"+++ followed by data within the guard time is data",
       {{0, "ATDT 5550002\r", kConnect + greeting},
        {0, "M\r", idPrompt},
        {1000, "+++", ""},
        {1500, "7\r", messagePrompt},
        {1600, "m\r", "\r\nMESSAGE ACCEPTED\r\n" + idPrompt}},
       {"PAGE tapm 5550002 id=+++7 msg=\"m\""}},
      {"the terminal ends the call: NO CARRIER, back to commands",
       {{0, "ATDT 5550001\r", kConnect},
        {0, "\r", "ID="},
        {0, "\x1bPG1WRONG\r", "\x1b\x04\r" + kNoCarrier},
        {0, "AT\r", kOk}},
       {}},
  };
  for (const ModemCase &c : cases) RunModemCase(c);
}

// The * line answers every number not listed, while listed ones such as the busy entry keep their
// own kind.
TEST(SimModem, DefaultEntryAnswersUnlistedNumbers) {
  ModemRig rig({"5550009 busy", "* tap"});
  EXPECT_EQ(Shown(rig.At(0, "ATDT 12345\r")), Shown(kConnect));
  EXPECT_EQ(Shown(rig.At(0, "\r")), "ID=");
}

TEST(SimModem, HangUpFromTheComputerEndsTheCallSilently) {
  ModemRig rig(kBook);
  rig.At(0, "ATDT 5550001\r");
  ASSERT_EQ(ModemInCall(rig.modem), 1);
  rig.At(10, "AT");  // online: data for the terminal
  ModemHangUp(rig.modem, "DTR dropped", rig.sink);
  EXPECT_EQ(ModemInCall(rig.modem), 0);
  EXPECT_EQ(rig.sink.Take(), "");  // no result code to a computer that hung up
  // The modem is back in command mode: the same AT that was data a moment ago now gets OK.
  EXPECT_EQ(Shown(rig.At(20, "AT\r")), Shown(kOk));

  // A command line half typed when the port closed is forgotten.
  rig.At(30, "ATDT 555");
  ModemHangUp(rig.modem, "port closed", rig.sink);
  // Only "0009" and a CR reach the modem, which is not an AT line and is ignored, so nothing is
  // dialled and nothing is answered.
  EXPECT_EQ(Shown(rig.At(40, "0009\r")), "");
}

TEST(SimModem, HangUpBeforeTheTonesRefusesTheNumericPage) {
  ModemSettings settings = DefaultModemSettings();
  settings.commaMs = 2000;
  ModemRig rig(kBook, settings);
  rig.At(0, "ATDT 5551234,,,,,55\r");
  // A commaMs of 2000 puts the tones five commas, or 10000 ms, after dialling; that is the
  // deadline the modem reports right away.
  EXPECT_EQ(ModemNextDeadline(rig.modem), 10000);
  // Hanging up before that deadline records the page as REFUSED and leaves no timer behind, which
  // ModemNextDeadline reports as -1.
  ModemHangUp(rig.modem, "DTR dropped", rig.sink);
  EXPECT_EQ(rig.sink.pages,
            std::vector<std::string>{"REFUSED numeric 5551234 id=5551234 msg=\"55\""});
  EXPECT_EQ(ModemNextDeadline(rig.modem), -1);
}

}  // namespace
