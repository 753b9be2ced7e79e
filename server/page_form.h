// server/page_form.h - the page form of the GUI clients and the request
// it becomes: BuildAndSendRequest turns what the user typed (recipient,
// message, minutes, "MM-DD-YY HH:MM") into one PageRequest record and
// hands it to the program's sendRequestHook.
//
// Kept apart from the request service (server/service.h) so that a
// client links the request record and the directory, not the pipe
// server.
//
// Threads: a GUI client's window thread.  Reads the directory
// (s.config, read-only after start-up) and s.hooks; writes no part of
// ServerState.
//
// Errors: BuildAndSendRequest returns 0 sent, 1 not sent.
#pragma once

#include "server/state.h"

// How the form asks for the page to be sent.
enum class FormTiming { Now, InMinutes, AtTime, Delete };

// The page form the GUI clients keep for BuildAndSendRequest.
struct PageForm {
  const char *recipient;  // recipient text
  const char *message;    // message text
  const char *minutes;    // minutes text (InMinutes)
  const char *dateTime;   // "MM-DD-YY HH:MM" (AtTime, Delete)
  FormTiming timing;
};

// Builds a PageRequest from form and passes it to s.hooks.sendRequestHook.
// The request names the recipient only when it is a person of the
// directory (as written in page.ini); any other recipient (a group, a
// pager ID) leaves the name empty and the server answers "ERR: Invalid
// name or Now queue is full".  The minutes are read by their leading
// digits (none: 0).  An AtTime or Delete form whose date or time text is
// missing or cannot be read is not sent: zero fields would be wildcards,
// and a DeleteAt with them would clear every timed page.  A message
// longer than 15999 characters is cut.  Returns 0 sent, 1 not sent.
int BuildAndSendRequest(ServerState &s, const PageForm &form);

// As BuildAndSendRequest, but a group of the directory is carried too, by
// its name as written in page.ini (paged expands groups itself), so a
// group picked from a client's recipient list reaches the server.
int BuildAndSendRequestWithGroups(ServerState &s, const PageForm &form);
