// zendral-check: the link's failure reports (link/link_report.h), recorded
// instead of shown. The feeder thread reports; the main thread reads them
// in order and decides the verdict on the outcome code.
#ifndef ZENDRAL_CHECK_SESSION_CHECK_SESSION_OUTCOME_H
#define ZENDRAL_CHECK_SESSION_CHECK_SESSION_OUTCOME_H

#include "link/link_report.h"

#include <stdint.h>

// The latest reports kept: a ring, read by each session as they come (a
// session makes one or two).
#define CHECK_OUTCOME_SLOTS 16u

// Installs the recording hook as LinkReport. Main thread, before the feeder
// starts.
void check_outcome_install(void);

// How many reports came since the program started. Any thread.
uint32_t check_outcome_count(void);

// Report `i` (0-based): its code and fixed text. 0 when it is not (or no
// longer) kept.
int check_outcome_get(uint32_t i, LinkOutcome *outcome, const char **text);

#endif
