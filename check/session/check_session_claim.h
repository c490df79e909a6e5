// zendral-check: one run at a time per object session. Two runs in one
// session would each reset the other's sessions on the shared server, so a
// run holds a presence mark (plat_mark_take) for as long as it talks to the
// server; a second run finds it held, says which process holds it, and ends
// before it opens any of the server's objects.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_SESSION_CLAIM_H
#define ZENDRAL_CHECK_SESSION_CHECK_SESSION_CLAIM_H

// The mark's name, beside the server's objects in the session's namespace.
#define CHECK_RUN_MARK "QorCheckRun"

// Takes the mark. CHECK_EXIT_OK, also when the mark cannot be made at all
// (a warning says that runs are then not kept apart); CHECK_EXIT_DISTURBED
// when another live run holds it (said on stderr with its process id).
// Main thread, before ConnectToServer.
int check_session_claim(void);

// Lets go of the mark (the end of the process does too). Main thread.
void check_session_unclaim(void);

#endif
