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
// when another live run holds it, or when zendral-client is connected in
// this session (its mark, WIRE_NAME_CLIENT_MARK, is held), said on stderr
// with the holder's process id; the run then holds no mark. Main thread,
// before ConnectToServer.
int check_session_claim(void);

// Why check_session_claim last refused, in a few words for the streams'
// "not run" reason ("" before any refusal). Main thread.
const char *check_session_claim_why(void);

// Lets go of the mark (the end of the process does too). Main thread.
void check_session_unclaim(void);

#endif
