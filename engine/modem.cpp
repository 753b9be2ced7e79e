/*
 * Shared call steps for the delivery procedures, all using s.currentSystem's SystemEntry.
 * CallSetUp opens and prepares the port, DialSystem dials and waits for CONNECT, and CallEnd
 * drains, closes and pauses. The port CallSetUp returns is the one passed to the other two.
 */
#include "engine/modem.h"

#include "common/format.h"
#include "common/text.h"

const SystemEntry &CurrentSystem(const ServerState &s) {
  return s.config.systems[s.currentSystem];
}

void Status(ServerState &s, const char *text) {
  if (s.hooks.statusHook != nullptr) s.hooks.statusHook(text);
}

bool Aborted(const ServerState &s) {
  return s.abortFlag.load() != 0;
}

SerialPort *CallSetUp(ServerState &s) {
  // Clearing AbortFlag first means an abort raised before this call does not cancel the new call.
  s.abortFlag.store(0);
  Status(s, "Calling System - Please Wait");
  const SystemEntry &system = CurrentSystem(s);
  SerialPort *port = PortOpen(s, system.port);
  if (port == nullptr) {
    DebugPrint(s, "Error opening up port\n");
    return nullptr;
  }
  port->abortReference.store(&s.abortFlag);
  port->trace = FlagSet(s, kFlagDebugMode);

  // Line set-up and init-reply failures are only logged; the port is still returned and dialling
  // goes ahead.
  if (PortSetLine(port, system.baud, system.parity, system.dataBits, system.stopBits) != 0) {
    ShowAndLog("%t Error setting up port\n");
  }
  PortWrite(port, system.modemInitString);
  PortWrite(port, "\r");
  if (PortWaitFor(port, "OK", kInitReplySeconds) != 0) {
    ShowAndLog("%t Error sending init string to modem\n");
  }
  DebugPrint(s, "Calling System - Please Wait\n");
  return port;
}

int DialSystem(ServerState &s, SerialPort *port) {
  char dial[kMessageLineCapacity];
  FormatText(dial, sizeof dial, "ATDT %s\r", CurrentSystem(s).systemPhoneNumber);
  PortWrite(port, dial);
  int result = PortWaitFor(port, "CONNECT", kConnectSeconds);
  // Abort is checked whatever the wait returned; the port is closed here, so on kDialAborted the
  // caller must not close it again.
  if (Aborted(s)) {
    PortClose(port);
    return kDialAborted;
  }
  return result == 0 ? kDialConnected : kDialNoConnect;
}

int CallEnd(ServerState &s, SerialPort *port, bool drain, int result) {
  if (drain) PortDrain(port);
  PortClose(port);
  Pause(s, kAfterCallPauseMs);
  return result;
}

void ReportPaged(ServerState &s) {
  char shown[sizeof s.currentName];
  CopyPrintable(shown, sizeof shown, s.currentName);
  ShowAndLog("%t Paged: %s\n", shown);
  Status(s, "Sent Message");
}
