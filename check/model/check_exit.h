// zendral-check's exit codes: what a run ends with, for the shell and CI.
#ifndef ZENDRAL_CHECK_MODEL_CHECK_EXIT_H
#define ZENDRAL_CHECK_MODEL_CHECK_EXIT_H

// Exit codes.
#define CHECK_EXIT_OK 0
#define CHECK_EXIT_FAULT 1     // a stream failed: protocol fault, or pictures differ
#define CHECK_EXIT_USAGE 2     // bad arguments, unreadable stream, compare or suite file
#define CHECK_EXIT_NO_SERVER 3 // no server block, or its events cannot be opened
#define CHECK_EXIT_TIMEOUT 4   // the server stopped answering
#define CHECK_EXIT_DISTURBED 5 // another client used the same server during the run
#define CHECK_EXIT_BROKEN 6    // the link to the server broke (its block was cut short)
#define CHECK_EXIT_UNCHECKED 7 // nothing was checked: every stream skipped or not compared
#define CHECK_EXIT_INTERNAL 8  // zendral-check's own fault: a worker crashed or ran out of memory
#define CHECK_EXIT_INTERRUPTED 130 // -j: stopped by SIGINT, SIGTERM or SIGHUP (servers stopped)

#endif
