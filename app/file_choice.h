// The stream kind's file filters and the open-file dialog that fills
// StreamFileName.
#ifndef ZENDRAL_APP_FILE_CHOICE_H
#define ZENDRAL_APP_FILE_CHOICE_H

#include "platform/ui.h"

#include "wire/shared_block.h"

#include <stddef.h>
#include <stdint.h>

// The filter list of each stream kind: (description, patterns) pairs of
// NUL-ended strings, the kind's own pair first, ended by one more NUL.
typedef struct StreamFilterList {
    const char *text; // the list itself
    size_t size;      // its bytes, the final NUL included
} StreamFilterList;
extern const StreamFilterList StreamFilter[STREAM_KIND_COUNT];

// The program's one dialog record, filled before every dialog. GUI thread.
extern PlatOpenFileName StreamFileDialog;

// Shows the open-file dialog with the filters of StreamKind, owned by
// `owner`, after emptying StreamFileName. Non-zero when the user confirmed a
// choice, 0 when cancelled or failed. GUI thread only.
int32_t ChooseStreamFile(PlatWindow *owner);

#endif
