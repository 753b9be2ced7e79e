/*
 * Empty connect and input handlers for the manual TAP, UCP and script terminals: they ignore every
 * byte and send nothing.
 */
#include "tools/modemsim/terminal.h"
void TapManualConnect(Terminal &, SimSink &) {}
void TapManualInput(Terminal &, const char *, size_t, SimSink &) {}
void UcpConnect(Terminal &, SimSink &) {}
void UcpInput(Terminal &, const char *, size_t, SimSink &) {}
void ScriptConnect(Terminal &, SimSink &) {}
void ScriptInput(Terminal &, const char *, size_t, SimSink &) {}
