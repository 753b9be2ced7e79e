// gui/editor.h - "Edit setup file" of the GUI clients: starts the user's
// editor on page.ini, detached, so the client goes on and the editor
// outlives it.
//
// The editor command is $VIREO_EDITOR when set and not empty, else
// xdg-open.  The command is split into blank-separated words (a word may
// be double-quoted to hold blanks) and run directly, without a shell, with
// the file name as its last argument; the file name is never read as
// part of the command.  The editor runs in a new session (setsid) as a
// grandchild that init reaps, so no zombie is left behind.
//
// Threads: the window thread; any thread may call it.  Touches no
// ServerState.
//
// Errors: StartEditor returns 0 when the editor program was started,
// kEditorNotFound when the file is missing or the command cannot be
// found or run, or another errno value when the start failed otherwise.
#pragma once

constexpr int kEditorNotFound = 2;  // "file or path not found"

// Starts the editor on file (a relative name is taken in the current
// folder).  Returns as described above; what the editor does later is
// not examined.
int StartEditor(const char *file);
