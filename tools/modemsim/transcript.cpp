/*
 * Keeps the call log. The computer's bytes are shown with control characters by name and gathered
 * in pending_, until a reply, a note or a line forces a Flush. Each written line carries the
 * stamp, the session number and the speaker. FromComputer follows the TAP log-on prefix across
 * reads and counts the password after it instead of showing it.
 */
#include "tools/modemsim/transcript.h"

#include <cstring>

#include "common/text.h"
#include "tools/modemsim/sim_text.h"

namespace {

const char kLogon[] = "\x1bPG1";
constexpr int kLogonLength = 4;

}  // namespace

void Transcript::Open(FILE *file, StampFunction stamp) {
  file_ = file;
  stamp_ = stamp;
}

void Transcript::SetSession(int session) {
  // Pending bytes are written under the old session number before it changes, and a half-matched
  // log-on prefix is forgotten.
  Flush();
  session_ = session;
  matched_ = 0;
  hiding_ = false;
  hidden_ = 0;
}

void Transcript::Show(const char *text) {
  // Flushes first when the text would not fit, so a long burst becomes several pc lines.
  if (pendingLength_ + std::strlen(text) + 1 >= sizeof pending_) Flush();
  AppendField(pending_, sizeof pending_, text);
  pendingLength_ = std::strlen(pending_);
}

void Transcript::FromComputer(const char *bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char c = bytes[i];
    if (hiding_) {
      // Password bytes up to the CR are only counted; the CR ends the hiding and is shown after
      // the marker.
      if (c != '\r') {
        ++hidden_;
        continue;
      }
      if (hidden_ > 0) {
        char marker[64];
        std::snprintf(marker, sizeof marker, "<password hidden, %zu characters>", hidden_);
        Show(marker);
      }
      hiding_ = false;
    }
    char shown[16] = "";
    AppendShownBytes(shown, sizeof shown, &c, 1);
    Show(shown);
    if (c == kLogon[matched_]) {
      ++matched_;
    } else {
      // On a mismatch the byte may start a new prefix: in ESC ESC P G 1 the second ESC restarts
      // the count at 1, so the log-on is still matched.
      matched_ = c == kLogon[0] ? 1 : 0;
    }
    if (matched_ == kLogonLength) {
      matched_ = 0;
      hiding_ = true;
      hidden_ = 0;
    }
  }
}

void Transcript::ToComputer(const char *who, const char *bytes, size_t length) {
  Flush();
  static char shown[65536];  // the simulator's one thread only
  shown[0] = '\0';
  AppendShownBytes(shown, sizeof shown, bytes, length);
  Write(who, shown);
}

void Transcript::Note(const char *text) {
  Flush();
  Write("--", text);
}

void Transcript::Line(const char *text) {
  Flush();
  Write(nullptr, text);
}

void Transcript::Flush() {
  if (pendingLength_ == 0) return;
  Write("pc", pending_);
  pending_[0] = '\0';
  pendingLength_ = 0;
}

void Transcript::Write(const char *who, const char *text) {
  if (file_ == nullptr) return;
  char stamp[32] = "";
  if (stamp_ != nullptr) stamp_(stamp, sizeof stamp);
  if (who != nullptr) {
    std::fprintf(file_, "%s [%d] %-6s %s\n", stamp, session_, who, text);
  } else {
    std::fprintf(file_, "%s [%d] %s\n", stamp, session_, text);
  }
  std::fflush(file_);
}
