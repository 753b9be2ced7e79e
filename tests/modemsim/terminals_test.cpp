// Manual TAP, UCP and script terminals: their dialogues as tables.
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/modemsim/sim_support.h"

namespace {

// The exact texts of the manual terminal. The greeting ends in CR alone, and each prompt ends in
// ": " with no line end.
const std::string kGreeting = "\r\nPAGING TERMINAL - TYPE M FOR MANUAL ENTRY\r";
const std::string kIdPrompt = "\r\nENTER PAGER ID AND PRESS RETURN: ";
const std::string kMessagePrompt = "\r\nENTER MESSAGE AND PRESS RETURN: ";
const std::string kAccepted = "\r\nMESSAGE ACCEPTED\r\n";

TEST(ManualTapTerminal, Dialogues) {
  // An empty first input sends nothing, so that step's output is only what connecting produced.
  // Where the first input is a line, its expected output is the greeting plus the answer, because
  // Take returns both at once.
  const Dialogue dialogues[] = {
      {"two pages, each prompted",
       "5550002 tapm",
       {{"", kGreeting},
        {"M\r", kIdPrompt},
        {"1234\r", kMessagePrompt},
        {"Hello\r", kAccepted + kIdPrompt},
        {"5678\r", kMessagePrompt},
        {"Second\r", kAccepted + kIdPrompt}},
       {"PAGE tapm 5550002 id=1234 msg=\"Hello\"", "PAGE tapm 5550002 id=5678 msg=\"Second\""},
       false},
      {"the next ID sent right after a message, before its prompt",
       "5550002 tapm",
       {{"M\r", kGreeting + kIdPrompt},
        {"1\r", kMessagePrompt},
        {"one\r2\r", kAccepted + kIdPrompt + kMessagePrompt},
        {"two\r", kAccepted + kIdPrompt}},
       {"PAGE tapm 5550002 id=1 msg=\"one\"", "PAGE tapm 5550002 id=2 msg=\"two\""},
       false},
      {"CR LF line ends and a message with blanks",
       "5550002 tapm",
       {{"M\r\n", kGreeting + kIdPrompt},
        {"77\r\n", kMessagePrompt},
        {"call the desk\r\n", kAccepted + kIdPrompt}},
       {"PAGE tapm 5550002 id=77 msg=\"call the desk\""},
       false},
      {"a second M after the prompt prompts again instead of being an ID",
       "5550002 tapm",
       {{"M\r", kGreeting + kIdPrompt}, {"M\r", kIdPrompt}, {"9\r", kMessagePrompt}},
       {},
       false},
      {"mafter=2: the first M goes unanswered",
       "5550002 tapm mafter=2",
       {{"M\r", kGreeting}, {"M\r", kIdPrompt}},
       {},
       false},
      {"noprompt: M is never answered",
       "5550002 tapm behaviour=noprompt",
       {{"M\r", kGreeting}, {"M\r", ""}},
       {},
       false},
      {"nomsgprompt: the ID is taken without a message prompt",
       "5550002 tapm behaviour=nomsgprompt",
       {{"M\r", kGreeting + kIdPrompt}, {"1234\r", ""}},
       {},
       false},
      {"nogreeting: nothing on connecting",
       "5550002 tapm behaviour=nogreeting",
       {{"", ""}, {"M\r", kIdPrompt}},
       {},
       false},
      {"a line other than M gets the greeting again",
       "5550002 tapm",
       {{"hello\r", kGreeting + kGreeting}},
       {},
       false},
  };
  // RunDialogue's pages check also proves that no case records a page it should not.
  for (const Dialogue &d : dialogues) RunDialogue(d);
}

// An independent framing of a centre's reply text: LEN filled in, the
// checksum added, STX and ETX around.
std::string Framed(std::string text) {
  // text must begin with "00/" and a five-character LEN placeholder at offsets 3 to 7. LEN becomes
  // text.size() + 2, which counts the two checksum characters but not STX or ETX; for example,
  // ack123's 34 characters give "00036". The checksum is the byte sum mod 256 as upper-case hex,
  // taken after LEN is filled in.
  char len[8];
  std::snprintf(len, sizeof len, "%05zu", text.size() + 2);
  text.replace(3, 5, len);
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFF);
  return "\x02" + text + checksum + "\x03";
}

TEST(UcpTerminal, WorkedExampleFrame) {
  // LEN 38 is 2 + 1 + 5 for "00/00038", plus the 28 characters of "/O/30/123///1//0139////4849/",
  // plus 2 for the checksum.
  EXPECT_EQ(UcpFrame("123", "4849"),
            "\x02"
            "00/00038/O/30/123///1//0139////4849/0C\x03");
}

TEST(UcpTerminal, Dialogues) {
  // Connected at 1970-01-01 00:00:00 UTC (the tests run with TZ=UTC).
  const std::string ack123 = Framed("00/00000/R/30/A//123:010170000000/");
  // Frames rejected on checksum or LEN yield id="" msg="", since no field was read. Later failures
  // keep whatever fields were parsed, such as the id alone when AMsg is lower-case hex.
  const Dialogue dialogues[] = {
      {"the worked example is acknowledged",
       "5550003 ucp",
       {{UcpFrame("123", "4849"), ack123}},
       {"PAGE ucp 5550003 id=123 msg=\"HI\""},
       false},
      {"code page bytes are decoded as they came: 05 and 01",
       "5550003 ucp",
       {{UcpFrame("123", "0501"), ack123}},
       {"PAGE ucp 5550003 id=123 msg=\"\\x05\\x01\""},
       false},
      {"an empty message: LEN 31 plus the AdC digits",
       "5550003 ucp",
       {{UcpFrame("123", "", 34), ack123}},
       {"PAGE ucp 5550003 id=123 msg=\"\""},
       false},
      {"two frames in one call, noise between them ignored",
       "5550003 ucp",
       {{UcpFrame("123", "41"), ack123}, {"noise\r", ""}, {UcpFrame("123", "42"), ack123}},
       {"PAGE ucp 5550003 id=123 msg=\"A\"", "PAGE ucp 5550003 id=123 msg=\"B\""},
       false},
      {"a wrong checksum: negative acknowledgement 01",
       "5550003 ucp",
       {{UcpFrame("123", "4849", -1, "0D"), Framed("00/00000/R/30/N/01/Checksum error/")}},
       {"REFUSED ucp 5550003 id=\"\" msg=\"\""},
       false},
      {"a checksum in lower case is wrong",
       "5550003 ucp",
       {{UcpFrame("123", "4849", -1, "0c"), Framed("00/00000/R/30/N/01/Checksum error/")}},
       {"REFUSED ucp 5550003 id=\"\" msg=\"\""},
       false},
      {"a wrong LEN: negative acknowledgement 02",
       "5550003 ucp",
       {{UcpFrame("123", "4849", 39), Framed("00/00000/R/30/N/02/Syntax error/")}},
       {"REFUSED ucp 5550003 id=\"\" msg=\"\""},
       false},
      {"hex in lower case is not AMsg",
       "5550003 ucp",
       {{UcpFrame("123", "4a"), Framed("00/00000/R/30/N/02/Syntax error/")}},
       {"REFUSED ucp 5550003 id=123 msg=\"\""},
       false},
      {"an AdC with separators is refused: 06",
       "5550003 ucp",
       {{UcpFrame("12-34", "41"), Framed("00/00000/R/30/N/06/AdC invalid/")}},
       {"REFUSED ucp 5550003 id=12-34 msg=\"A\""},
       false},
      {"behaviour=nak: negative acknowledgement 06",
       "5550003 ucp behaviour=nak",
       {{UcpFrame("123", "4849"), Framed("00/00000/R/30/N/06/AdC invalid/")}},
       {"REFUSED ucp 5550003 id=123 msg=\"HI\""},
       false},
      {"behaviour=silent: no answer",
       "5550003 ucp behaviour=silent",
       {{UcpFrame("123", "4849"), ""}},
       {"REFUSED ucp 5550003 id=123 msg=\"HI\""},
       false},
  };
  for (const Dialogue &d : dialogues) RunDialogue(d);
}

TEST(UcpTerminal, OtherOperationIsNotSupported) {
  // The placeholder LEN is filled in by Framed, so only the operation number is wrong. The
  // expected reply still names operation 30, with error 03.
  std::string text = "00/00000/O/31/123///1//0139////41/";
  RunDialogue({"operation 31",
               "5550003 ucp",
               {{Framed(text), Framed("00/00000/R/30/N/03/Operation not supported/")}},
               {"REFUSED ucp 5550003 id=\"\" msg=\"\""},
               false});
}

TEST(ScriptTerminal, Dialogues) {
  // The LOGIN prompt comes on connecting. Without login= any name is taken, and behaviour=reject
  // still records the refused message with its id. In the "a wrong login three times" case the
  // connect prompt and the first answer arrive together in step 0, and the third wrong name ends
  // the call.
  const Dialogue dialogues[] = {
      {"login, one page, BYE",
       "5550004 script login=vireo",
       {{"", "\r\nLOGIN: "},
        {"vireo\r", "\r\nPAGER: "},
        {"1234\r", "\r\nMESSAGE: "},
        {"Hello there\r", "\r\nACCEPTED\r\nPAGER: "},
        {"BYE\r", "\r\nGOODBYE\r\n"}},
       {"PAGE script 5550004 id=1234 msg=\"Hello there\""},
       true},
      {"CR LF line ends (a script's \\n) work the same",
       "5550004 script",
       {{"anyone\r\n", "\r\nLOGIN: \r\nPAGER: "},
        {"55\r\n", "\r\nMESSAGE: "},
        {"x\r\n", "\r\nACCEPTED\r\nPAGER: "}},
       {"PAGE script 5550004 id=55 msg=\"x\""},
       false},
      {"a wrong login three times ends the call",
       "5550004 script login=vireo",
       {{"a\r", "\r\nLOGIN: \r\nLOGIN INCORRECT\r\nLOGIN: "},
        {"b\r", "\r\nLOGIN INCORRECT\r\nLOGIN: "},
        {"c\r", "\r\nGOODBYE\r\n"}},
       {},
       true},
      {"reject: the message is answered REJECTED",
       "5550004 script behaviour=reject",
       {{"u\r", "\r\nLOGIN: \r\nPAGER: "},
        {"1\r", "\r\nMESSAGE: "},
        {"m\r", "\r\nREJECTED\r\nPAGER: "}},
       {"REFUSED script 5550004 id=1 msg=\"m\""},
       false},
      {"silent: no prompt, nothing answered",
       "5550004 script behaviour=silent",
       {{"", ""}, {"u\r1\rm\r", ""}},
       {},
       false},
  };
  // Script calls end either by BYE or by failed logins, and only those cases expect hungUp true.
  for (const Dialogue &d : dialogues) RunDialogue(d);
}

}  // namespace
