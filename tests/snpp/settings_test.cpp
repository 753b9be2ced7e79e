// SNPP.INI and the logins it may require: the port, user lines that must
// never leave the gateway open by mistake, the password check, and LOGI
// in a session with and without users.
#include "snpp/snpp_settings.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/snpp/session_recorder.h"
#include "tests/support/scratch.h"

namespace {

// The SHA-512 crypt(3) hash of password, as openssl passwd -6 makes it.
std::string HashOf(const char *password, const char *salt = "$6$vireotest$") {
  // crypt_rn writes into this caller-owned work area, which is zeroed before use and released when
  // the function returns.
  auto area = std::make_unique<crypt_data>();
  std::memset(area.get(), 0, sizeof *area);
  const char *out = crypt_rn(password, salt, area.get(), sizeof *area);
  return out != nullptr ? out : "";
}

// Each call writes content as SNPP.INI into a fresh scratch directory and returns the loader's
// code unchanged; problem receives whatever text the loader left in the 200-byte reason buffer.
int Load(const std::string &content, SnppSettings *settings, std::string *problem = nullptr) {
  ScratchDir dir;
  dir.Write("SNPP.INI", content);
  char reason[200];
  int rc = LoadSnppSettings(dir.File("SNPP.INI").c_str(), settings, reason, sizeof reason);
  if (problem != nullptr) *problem = reason;
  return rc;
}

// Every row must load as kSnppIniRead with no users; a port of 0 means no TcpPort line counted.
// The key is found inside longer names and is case-sensitive. Digits stop at the first non-digit.
// In the long-comment row, the TcpPort = 9 near the end of a 300-character comment must not
// surface as a line of its own, so the result is 7.
TEST(SnppIni, ReadsThePortAsDesignedAndIgnoresEverythingElse) {
  const struct {
    const char *what;
    std::string content;
    int port;
  } rows[] = {
      {"plain", "TcpPort = 444\n", 444},
      {"no blanks", "TcpPort=1444\r\n", 1444},
      {"key containing TcpPort", "MyTcpPortNumber 2444\n", 2444},
      {"the last line wins", "TcpPort = 1\nTcpPort = 2\n", 2},
      {"comments and short lines", "; TcpPort = 1\n# TcpPort = 2\nab\nTcpPort 3\n", 3},
      {"letter case counts for TcpPort", "tcpport = 5\n", 0},
      {"other keys", "HostName = x\nTimeout = 9\n", 0},
      {"digits before other text", "TcpPort = 444;comment\n", 444},
      {"no line feed at the end", "TcpPort = 6", 6},
      {"a long comment is skipped whole",
       "; " + std::string(300, 'c') + " TcpPort = 9\nTcpPort = 7\n", 7},
      {"empty", "", 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    // Zero-initialised, so a file that sets nothing leaves tcpPort at 0.
    SnppSettings s{};
    ASSERT_EQ(Load(row.content, &s), kSnppIniRead);
    EXPECT_EQ(s.tcpPort, row.port);
    EXPECT_EQ(s.userCount, 0);
  }
}

TEST(SnppIni, AMissingFileIsReported) {
  SnppSettings s{};
  // A null reason buffer of size 0 is accepted here, and only the return code reports the missing
  // file.
  EXPECT_EQ(LoadSnppSettings("/nonexistent/SNPP.INI", &s, nullptr, 0), kSnppIniMissing);
}

// Each row must fail as kSnppIniInvalid, and its reason must contain the given fragment. The
// reason must never contain the password "secret", even when a user line holds it in clear.
TEST(SnppIni, UserLinesThatCannotBeUsedStopTheGatewayInsteadOfOpeningIt) {
  const std::string hash = HashOf("secret");
  // rfind with position 0 checks that the hash starts with the salt, which confirms crypt produced
  // a SHA-512 hash and did not fail.
  ASSERT_EQ(hash.rfind("$6$vireotest$", 0), 0u);
  std::string many;
  // i runs from 0 to kSnppMaxUsers inclusive, which gives one user line more than the limit.
  for (int i = 0; i <= kSnppMaxUsers; ++i)
    many += "SnppUser = u" + std::to_string(i) + " " + hash + "\n";
  const struct {
    const char *what;
    std::string content;
    const char *reason;
  } rows[] = {
      {"no hash", "SnppUser = bill\n", "line 1: SnppUser needs"},
      {"a password in clear", "TcpPort = 1\nSnppUser = bill secret\n", "line 2: the password hash"},
      {"a cut hash", "SnppUser = bill " + hash.substr(0, hash.size() - 3) + "\n",
       "the password hash"},
      {"an unknown method", "SnppUser = bill $9$abc$def\n", "the password hash"},
      {"a long login ID", "SnppUser = " + std::string(32, 'u') + " " + hash + "\n", "login ID"},
      {"too many users", many, "more than 50"},
      {"a user line too long to read", "SnppUser = bill " + hash + std::string(200, ' ') + "x\n",
       "longer than 255"},
      {"a port that is no port", "TcpPort = 70000\n", "TcpPort needs"},
      {"a port without digits", "TcpPort = http\n", "TcpPort needs"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    SnppSettings s{};
    std::string problem;
    EXPECT_EQ(Load(row.content, &s, &problem), kSnppIniInvalid);
    EXPECT_NE(problem.find(row.reason), std::string::npos) << problem;
    EXPECT_EQ(problem.find("secret"), std::string::npos);
  }
}

// The user key is matched in any letter case, and "=" with a tab also separates ID from hash.
// ann's password holds "=", "+", a comma and a space, so the whole password must be hashed and not
// split into words.
TEST(SnppIni, UsersAreReadAndCheckedByTheirHash) {
  const std::string bill = HashOf("secret");
  const std::string ann = HashOf("p=a+s,s w", "$6$othersalt$");
  SnppSettings s{};
  ASSERT_EQ(Load("TcpPort = 444\nsnppuser = bill " + bill + "\nSnppUser=ann\t" + ann + "\n", &s),
            kSnppIniRead);
  ASSERT_EQ(s.userCount, 2);
  EXPECT_STREQ(s.users[0].loginId, "bill");
  EXPECT_TRUE(SnppLoginRequired(s));

  const struct {
    const char *id;
    const char *password;
    bool accepted;
  } rows[] = {
      {"bill", "secret", true},
      {"ann", "p=a+s,s w", true},
      {"bill", "Secret", false},
      {"bill", "secret ", false},
      {"bill", "", false},
      {"bill", nullptr, false},
      {"Bill", "secret", false},
      {"ann", "secret", false},
      {"nobody", "secret", false},
      {nullptr, "secret", false},
      {"", "", false},
  };
  // Login ID and password must match exactly, letter case and trailing blanks included, and a null
  // ID or null password is rejected.
  for (const auto &row : rows) {
    SCOPED_TRACE(std::string(row.id ? row.id : "(null)") + "/" +
                 (row.password ? row.password : "(null)"));
    EXPECT_EQ(SnppLoginMatches(s, row.id, row.password), row.accepted);
  }
  // With no users configured nothing is "accepted" here: an open gateway
  // does not ask (SnppLoginRequired is false).
  SnppSettings open{};
  EXPECT_FALSE(SnppLoginRequired(open));
  EXPECT_FALSE(SnppLoginMatches(open, "bill", "secret"));
}

// A session whose gateway lists the user bill with password "secret".
class LoginSessionTest : public SessionTest {
 protected:
  // The user is written straight into settings_ and is in place before Start is called.
  void SetUp() override {
    settings_.userCount = 1;
    std::strcpy(settings_.users[0].loginId, "bill");
    std::strcpy(settings_.users[0].passwordHash, HashOf("secret").c_str());
    Start();
  }
};

// These are the exact reply lines the session must send, CRLF included.
constexpr char kRequired[] = "550 Error, Login Required\r\n";
constexpr char kInvalid[] = "550 Error, Invalid Login\r\n";
constexpr char kAccepted[] = "250 Login Accepted\r\n";

// Before a login, PAGE and SEND are refused, but MESS is still accepted. After this run of
// refusals, the last failed LOGI (here one with no password) also draws 421 and closes the
// connection. No page reaches the recorder.
TEST_F(LoginSessionTest, NoPageWithoutAMatchingLogin) {
  EXPECT_EQ(Say("PAGE 1\r\n"), kRequired);
  EXPECT_EQ(Say("MESS m\r\n"), "250 Message OK\r\n");
  EXPECT_EQ(Say("SEND\r\n"), kRequired);
  EXPECT_EQ(Say("LOGI bill wrong\r\n"), kInvalid);
  EXPECT_EQ(Say("LOGI nobody secret\r\n"), kInvalid);
  EXPECT_EQ(Say("LOGI bill\r\n"), std::string(kInvalid) + "421 Too Many Errors, Goodbye\r\n");
  EXPECT_TRUE(closed_);
  EXPECT_TRUE(recorder_.pages.empty());
}

TEST_F(LoginSessionTest, ALoginLastsTheConnectionUntilALoginFails) {
  // The full word "LOGIn" in mixed case is taken as LOGI.
  EXPECT_EQ(Say("LOGIn bill secret\r\n"), kAccepted);
  EXPECT_EQ(Say("PAGE 1\r\nMESS m\r\nSEND\r\n"),
            "250 Pager ID Accepted\r\n250 Message OK\r\n250 Message Sent OK\r\n");
  EXPECT_EQ(Say("RESE\r\nPAGE 2\r\n"), "250 RESET OK\r\n250 Pager ID Accepted\r\n");
  // A failed LOGI withdraws the earlier login, so PAGE and SEND are refused again and only the
  // first page is recorded.
  EXPECT_EQ(Say("LOGI nobody secret\r\n"), kInvalid);
  EXPECT_EQ(Say("PAGE 3\r\nMESS m\r\nSEND\r\n"),
            std::string(kRequired) + "250 Message OK\r\n" + kRequired);
  EXPECT_EQ(recorder_.pages.size(), 1u);
}

// The debug echo masks the password as "*****" whether it is plain, quoted or 400 characters long.
// Quotes around the ID are dropped, and the command keeps the case it was typed in. Neither
// "secret" nor any run of the x's may appear in any echoed line.
TEST_F(LoginSessionTest, TheDebugEchoNeverShowsThePassword) {
  recorder_.debugOn = true;
  Say("LOGI bill secret\r\n");
  Say("logi \"bill\" \"secret\"\r\n");
  Say("LOGI bill " + std::string(400, 'x') + "secret\r\n");
  ASSERT_GE(recorder_.debug.size(), 3u);
  EXPECT_EQ(recorder_.debug[0], "in: LOGI bill *****\r\n\n");
  EXPECT_EQ(recorder_.debug[1], "in: logi bill *****\r\n\n");
  for (const std::string &line : recorder_.debug) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("xxx"), std::string::npos) << line;
  }
}

}  // namespace
