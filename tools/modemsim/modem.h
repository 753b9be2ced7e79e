// tools/modemsim/modem.h - the simulated Hayes modem: AT commands in
// command mode, dialling by the phone book, the connection to a
// terminal in online mode, the "+++" escape, and the hang-ups that come
// from outside (DTR dropped, the port closed).
//
// What it answers (verbose results are CR LF <text> CR LF; after ATV0 the
// numeric code and CR; after ATQ1 nothing):
//   AT...           OK for any line that starts with AT (E, V, Q, Z, &F, H,
//                   O, S, I are acted on; every other command is accepted).
//   ATD[T|P]<n>     dials <n> (digits up to the first comma; what follows
//                   the commas is keyed as tones): CONNECT <speed> and the
//                   terminal attached, BUSY, NO DIALTONE, or NO CARRIER
//                   after the carrier wait for a number that never answers.
//                   A numeric pager records its tones (one comma pause each)
//                   and stays off-hook until the carrier wait ends (NO
//                   CARRIER), or says OK at once when the dial string ends
//                   with ';'.  Any byte but LF while dialling ends the
//                   attempt: NO CARRIER.
//   +++             after a guard time of silence, three '+' and another
//                   guard time: OK, command mode with the call held; ATO
//                   goes back online, ATH (or ATZ) hangs up.
// Registers S7 (carrier wait, s), S8 (comma pause, s) and S12 (guard
// time, 1/50 s) set the three times; their defaults come from
// ModemSettings.
//
// Threads: a Modem belongs to the simulator's one thread.  Time comes in
// as SimTime with every call (no clock of its own).  Errors: none
// returned; a bad command line is answered ERROR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "tools/modemsim/phonebook.h"
#include "tools/modemsim/terminal.h"

struct SimTime {
  int64_t ms;   // a millisecond counter that only moves forwards
  time_t wall;  // calendar time (UCP time stamps)
};

struct ModemSettings {
  long commaMs;        // one ',' of a dial string (S8); a real modem takes 2000
  long guardMs;        // "+++" guard time (S12); 1000
  long carrierWaitMs;  // wait for a carrier (S7): NO CARRIER after it; 50000
};

// The defaults: comma 0 ms, guard 1000 ms, carrier wait 50000 ms.
ModemSettings DefaultModemSettings();

enum class ModemMode {
  kCommand,   // reading AT command lines
  kDialling,  // a dial is in progress; its result is due at resultAtMs
  kOnline,    // connected: bytes go to the terminal
  kHeld,      // command mode after "+++" with the call still up
};

constexpr size_t kModemLineCapacity = 256;  // one command line
constexpr size_t kToneCapacity = 64;        // tones dialled after the commas
constexpr int kModemRegisters = 50;

struct Modem {
  const PhoneBook *book;
  ModemSettings defaults;  // what ATZ and AT&F restore
  // Profile.
  bool echo;     // E1: command characters are echoed
  bool verbose;  // V1: results as words
  bool quiet;    // Q1: no results at all
  long commaMs, guardMs, carrierWaitMs;
  int registers[kModemRegisters];  // S registers other than S7, S8, S12
  ModemMode mode;
  // The command line being typed.
  char line[kModemLineCapacity];
  size_t lineLength;
  bool lineOverflow;
  // The call being dialled or up.
  int entry;                     // phone-book index, -1: no such number (never answers)
  char number[kNumberCapacity];  // the number dialled (normalised)
  char tones[kToneCapacity];     // numeric pager: the tones after the commas
  int commas;                    // commas in the dial string
  bool returnToCommand;          // the dial string ended with ';'
  int64_t resultAtMs;            // when the dial result is due; -1 none
  int64_t tonesAtMs;             // numeric: when the tones have been sent; -1 none
  Terminal terminal;             // the terminal of the call (online or held)
  // "+++" escape.
  int64_t lastInputMs;  // when the computer last sent a byte (online)
  int pluses;           // '+' held back so far (0 to 3)
  int64_t lastPlusMs;   // when the last of them came
  int calls;            // dial attempts so far
};

// Sets the modem to its power-on state with book (not owned; must outlive
// the modem) and the given defaults.
void ModemInit(Modem &m, const PhoneBook *book, const ModemSettings &defaults);

// Bytes from the computer.
void ModemInput(Modem &m, const char *bytes, size_t length, SimTime now, SimSink &sink);

// Lets time pass: dial results, numeric tones and the "+++" guard time
// that fell due by now.
void ModemTick(Modem &m, SimTime now, SimSink &sink);

// The next time (ms) ModemTick has something to do, or -1.
int64_t ModemNextDeadline(const Modem &m);

// The computer dropped DTR (speed B0) or closed the port: the call, if
// any, ends without a result code; the command line is discarded.
void ModemHangUp(Modem &m, const char *reason, SimSink &sink);

// 1 while a call is being dialled, is up, or is held.
int ModemInCall(const Modem &m);
