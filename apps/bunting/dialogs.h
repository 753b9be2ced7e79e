// apps/bunting/dialogs.h - bunting's four dialogs as tables (gui/dialog.h),
// in dialog units from the lower left: the main window for SNPP and local
// paging (221), the main window of the LAN mode (222), the information
// window (223) and the status window (280); and the control ids the
// dialog logic (apps/bunting/bunting.h) addresses.
//
// Threads: constant tables; any thread.  Touches no ServerState.
#pragma once

#include "gui/dialog.h"

// Control ids.
constexpr int kIdPage = 1;            // main: Page (default); info: OK
constexpr int kIdExit = 2;            // main: Exit; status: Cancel
constexpr int kIdMessage = 102;       // main: the message editor
constexpr int kIdRecipient = 103;     // main: the recipient box
constexpr int kIdInMinutes = 105;     // LAN: "Will Page in(min)"
constexpr int kIdAtTime = 106;        // LAN: "Page AT(MM-DD-YY HH:MM)"
constexpr int kIdDeleteAt = 107;      // LAN: "Delete AT(MM-DD-YY HH:MM)"
constexpr int kIdViewLog = 110;       // main: View Log
constexpr int kIdStatus = 112;        // LAN main: Status
constexpr int kIdClearMessage = 130;  // main: Clear Message
constexpr int kIdEditSetup = 200;     // main: Edit Setup File / Edit INI file
constexpr int kIdPageNow = 201;       // LAN: "Page Now"
constexpr int kIdMinutes = 210;       // LAN: minutes field
constexpr int kIdDateTime = 211;      // LAN: date-and-time field
constexpr int kIdInfoList = 101;      // info: the list
constexpr int kIdStatusText = 112;    // status: the progress text
constexpr int kIdCancel = 2;          // status: Cancel
constexpr int kIdInfoOk = 1;          // info: OK

extern const DialogTable kMainDialog;    // 221
extern const DialogTable kLanDialog;     // 222
extern const DialogTable kInfoDialog;    // 223
extern const DialogTable kStatusDialog;  // 280
