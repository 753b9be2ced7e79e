/*
 * Defines the four dialog tables that Bunting's window layer builds its windows from, each as a
 * row array of controls plus a header with the dialog's number, title and size. Bunting addresses
 * the controls only by the ids from dialogs.h; rows with id 0 are labels it never reads or sets.
 * The tables are constant and shared by both builds. BuntingMainDialog picks between the two main
 * tables, while the status and information tables are opened as owned windows during a page or
 * from a button.
 */
#include "apps/bunting/dialogs.h"

#include <iterator>

namespace {

// This table serves the SNPP build and the local mode of the LAN build. It has no Status button,
// so the queue view is reachable only from the LAN table.
constexpr ControlRow kMainControls[] = {
    {kIdRecipient, ControlKind::DropDown, "", 89, 52, 93, 98},
    {0, ControlKind::Text, "Who to page?", 11, 140, 63, 9},
    {kIdMessage, ControlKind::Editor, "", 17, 73, 163, 37},
    {0, ControlKind::Text, "Message to send:", 17, 114, 90, 8},
    {101, ControlKind::Frame, "", 9, 49, 179, 77},
    {kIdClearMessage, ControlKind::Button, "Clear Message", 44, 54, 97, 14},
    {kIdPage, ControlKind::DefaultButton, "Page", 14, 8, 50, 14},
    {kIdExit, ControlKind::Button, "Exit", 113, 8, 50, 14},
    {kIdEditSetup, ControlKind::Button, "Edit Setup File", 52, 181, 71, 14},
    {kIdViewLog, ControlKind::Button, "View Log", 129, 160, 50, 14},
    {100, ControlKind::Bitmap, "", 9, 174, 36, 28},
};

// The LAN table adds the four timing radios read by ReadForm and set by Create, the minutes and
// date-time entries, and the Status button. The explanatory label shares the second frame with
// them.
constexpr ControlRow kLanControls[] = {
    {kIdPageNow, ControlKind::Radio, "Page Now", 11, 195, 54, 10},
    {kIdInMinutes, ControlKind::Radio, "Will Page in(min)", 11, 181, 90, 10},
    {kIdMinutes, ControlKind::Entry, "", 174, 179, 49, 10},
    {kIdAtTime, ControlKind::Radio, "Page AT(MM-DD-YY HH:MM)", 11, 167, 133, 10},
    {kIdDateTime, ControlKind::Entry, "", 158, 160, 66, 9},
    {kIdDeleteAt, ControlKind::Radio, "Delete AT(MM-DD-YY HH:MM)", 11, 153, 137, 10},
    {0, ControlKind::Text, "00-00-00 00:00 and a blank name deletes all pages", 11, 142, 220, 8},
    {kIdRecipient, ControlKind::DropDown, "", 128, 35, 93, 98},
    {0, ControlKind::Text, "Who to page?", 39, 122, 63, 9},
    {kIdMessage, ControlKind::Editor, "", 17, 66, 206, 37},
    {0, ControlKind::Text, "Message to send:", 19, 106, 112, 8},
    {101, ControlKind::Frame, "", 11, 47, 217, 69},
    {0, ControlKind::Frame, "", 7, 137, 228, 71},
    {kIdClearMessage, ControlKind::Button, "Clear Message", 68, 50, 99, 14},
    {kIdPage, ControlKind::DefaultButton, "Page", 15, 8, 50, 14},
    {kIdExit, ControlKind::Button, "Exit", 114, 8, 50, 14},
    {kIdEditSetup, ControlKind::Button, "Edit INI file", 60, 235, 56, 14},
    {kIdStatus, ControlKind::Button, "Status", 60, 214, 57, 14},
    {kIdViewLog, ControlKind::Button, "View Log", 136, 214, 48, 14},
    {100, ControlKind::Bitmap, "", 13, 218, 36, 28},
};

// The OK id here has the same value as the main window's Page id, but it reaches InfoCommand, not
// Command, because each window has its own handler.
constexpr ControlRow kInfoControls[] = {
    {kIdInfoList, ControlKind::List, "", 22, 32, 344, 84},
    {kIdInfoOk, ControlKind::DefaultButton, "OK", 164, 9, 51, 14},
};

// Cancel uses id 2 (kIdCancel). StatusCommand turns only this id into Bunting::Cancel.
constexpr ControlRow kStatusControls[] = {
    {kIdStatusText, ControlKind::CenteredText, "", 0, 33, 193, 12},
    {kIdCancel, ControlKind::Button, "Cancel", 67, 9, 51, 14},
};

}  // namespace

// The control count comes from std::size, so adding or removing a row keeps the count in step.
// Create overrides this title for the SNPP build and for LAN mode with a server name.
const DialogTable kMainDialog = {221,
                                 "Vireo - PM Version",
                                 196,
                                 210,
                                 DialogOrigin::LowerLeft,
                                 kMainControls,
                                 static_cast<int>(std::size(kMainControls))};
const DialogTable kLanDialog = {222,
                                "Vireo - PM Version",
                                241,
                                260,
                                DialogOrigin::LowerLeft,
                                kLanControls,
                                static_cast<int>(std::size(kLanControls))};
const DialogTable kInfoDialog = {223,
                                 "Pager System info.",
                                 385,
                                 132,
                                 DialogOrigin::LowerLeft,
                                 kInfoControls,
                                 static_cast<int>(std::size(kInfoControls))};
// Page opens this window at the start of each page, and FinishPage destroys it. StatusHook writes
// the engine's progress into its centred text.
const DialogTable kStatusDialog = {280,
                                   "Paging System Status",
                                   193,
                                   55,
                                   DialogOrigin::LowerLeft,
                                   kStatusControls,
                                   static_cast<int>(std::size(kStatusControls))};
