// tests/modemsim/sim_support.h - a sink that records what the simulated
// modem and terminals produce, phone books built from lines, and TAP
// blocks with their checksum worked out independently of the simulator.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/modemsim/phonebook.h"
#include "tools/modemsim/sim_text.h"
#include "tools/modemsim/terminal.h"

class RecordingSink : public SimSink {
 public:
  std::string out;                    // every byte sent to the computer
  std::vector<std::string> speakers;  // who sent each piece
  std::vector<std::string> pages;     // "PAGE ..." and "REFUSED ..." lines without the reason
  std::vector<std::string> reasons;   // the reason of each REFUSED line, in order
  std::vector<std::string> notes;

  void Send(const char *who, const char *bytes, size_t length) override {
    out.append(bytes, length);
    speakers.emplace_back(who);
  }
  void Page(const SimPage &page) override { pages.push_back(Line("PAGE", page)); }
  void Refused(const SimPage &page, const char *reason) override {
    pages.push_back(Line("REFUSED", page));
    reasons.emplace_back(reason);
  }
  void Note(const char *text) override { notes.emplace_back(text); }

  // The output since the last call.
  std::string Take() {
    std::string taken = out;
    out.clear();
    return taken;
  }

 private:
  static std::string Line(const char *verb, const SimPage &page) {
    static char line[70000];
    FormatPageLine(line, sizeof line, verb, page, nullptr);
    return line;
  }
};

// A phone book from phone-book lines; fails the test on a bad line.
inline PhoneBook MakeBook(const std::vector<std::string> &lines) {
  PhoneBook book{};
  for (const std::string &line : lines) {
    char error[200] = "";
    PhoneEntry entry{};
    int r = ParsePhoneBookLine(line.c_str(), entry, error, sizeof error);
    EXPECT_EQ(r, 0) << line << ": " << error;
    if (r == 0) book.entries[book.count++] = entry;
  }
  return book;
}

// STX id CR message CR ETX and the three checksum characters and CR: the
// sum of the 7-bit values of STX through ETX, 12 bits as 4-bit groups
// plus '0', most significant first.
inline std::string TapBlock(const std::string &id, const std::string &message) {
  std::string block = "\x02" + id + "\r" + message + "\r\x03";
  unsigned sum = 0;
  for (unsigned char c : block) sum += c & 0x7F;
  block += static_cast<char>('0' + ((sum >> 8) & 0xF));
  block += static_cast<char>('0' + ((sum >> 4) & 0xF));
  block += static_cast<char>('0' + (sum & 0xF));
  return block + "\r";
}

// A UCP operation 30 frame as a message centre expects it, for AdC and
// hex-encoded AMsg, with a chosen LEN and checksum override for faults.
inline std::string UcpFrame(const std::string &adc, const std::string &amsgHex,
                            int lenOverride = -1, const char *checksumOverride = nullptr) {
  std::string tail = "/O/30/" + adc + "///1//0139////" + amsgHex + "/";
  int length = static_cast<int>(2 + 1 + 5 + tail.size() + 2);
  char lenField[8];
  std::snprintf(lenField, sizeof lenField, "%05d", lenOverride >= 0 ? lenOverride : length);
  std::string text = std::string("00/") + lenField + tail;
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02X", sum & 0xFF);
  return "\x02" + text + (checksumOverride != nullptr ? checksumOverride : checksum) + "\x03";
}

// The bytes as the transcript shows them, for readable failures.
inline std::string Shown(const std::string &bytes) {
  static char text[70000];
  text[0] = '\0';
  AppendShownBytes(text, sizeof text, bytes.data(), bytes.size());
  return text;
}

// One exchange with a terminal: what the computer sends, what the
// terminal answers.
struct Step {
  std::string in;
  std::string out;
};

// A whole call with one terminal: the phone-book line, the exchanges
// (steps[0].in is sent right after the connection; its out is what the
// terminal says on connecting followed by its answer), the page lines
// the call produced, and whether the terminal ended the call.
struct Dialogue {
  const char *what;
  const char *entry;
  std::vector<Step> steps;
  std::vector<std::string> pages;
  bool hungUp;
};

inline void RunDialogue(const Dialogue &d, time_t connectTime = 0) {
  SCOPED_TRACE(d.what);
  PhoneBook book = MakeBook({d.entry});
  ASSERT_EQ(book.count, 1);
  static Terminal t;
  RecordingSink sink;
  TerminalConnect(t, book.entries[0], book.entries[0].number, connectTime, sink);
  for (size_t i = 0; i < d.steps.size(); ++i) {
    const Step &step = d.steps[i];
    TerminalInput(t, step.in.data(), step.in.size(), sink);
    EXPECT_EQ(Shown(sink.Take()), Shown(step.out)) << "step " << i << ": " << Shown(step.in);
  }
  EXPECT_EQ(sink.pages, d.pages);
  EXPECT_EQ(t.hungUp, d.hungUp);
}
