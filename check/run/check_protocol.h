// zendral-check --protocol: the server-conformance battery run against one
// server: the cases chosen, each with a fresh session (and with
// --server-cmd a fresh server), one result per case in the run's result
// model, the same terminal lines and report files as a suite.
#ifndef ZENDRAL_CHECK_RUN_CHECK_PROTOCOL_H
#define ZENDRAL_CHECK_RUN_CHECK_PROTOCOL_H

// The command line's options (check/check.h).
typedef struct CheckOptions CheckOptions;

// Runs (or with --list prints) the battery. Returns the exit code:
// CHECK_EXIT_OK when every case run passed, CHECK_EXIT_FAULT when one
// failed, CHECK_EXIT_NO_SERVER when there was no server, CHECK_EXIT_USAGE
// for a name that names no case, CHECK_EXIT_UNCHECKED when no case could be
// decided, CHECK_EXIT_DISTURBED when another run holds the object session.
int check_protocol_run(const CheckOptions *o);

#endif
