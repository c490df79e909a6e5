// ChooseStreamFile and the filter lists of the four stream kinds.
#include "app/file_choice.h"

#include "state/shell_state.h"
#include "wire/stream_kinds.h"

#include <string.h>

// The literal's own terminating NUL is the list's closing NUL.
#define FC_LIST(text)                                                                              \
    { text, sizeof(text) }

// The kind's own pair (wire/stream_kinds.h), then every file.
#define FC_KIND_LIST(kind)                                                                         \
    FC_LIST(WIRE_KIND_##kind##_FILTER_NAME "\0" WIRE_KIND_##kind##_FILTER_PATTERN                  \
            "\0All Files (*.*)\0*.*\0")

const StreamFilterList StreamFilter[STREAM_KIND_COUNT] = {
    FC_KIND_LIST(AVC),
    FC_KIND_LIST(VC1),
    FC_KIND_LIST(MPEG1),
    FC_KIND_LIST(MPEG2),
};

PlatOpenFileName StreamFileDialog;

// Flags of every dialog: existing files only, several at once, no
// read-only check box.
static const uint32_t fc_flags =
    PLAT_OFN_EXPLORER | PLAT_OFN_FILEMUSTEXIST | PLAT_OFN_ALLOWMULTISELECT | PLAT_OFN_HIDEREADONLY;
static_assert((PLAT_OFN_EXPLORER | PLAT_OFN_FILEMUSTEXIST | PLAT_OFN_ALLOWMULTISELECT |
               PLAT_OFN_HIDEREADONLY) == 0x00081204u,
              "dialog flags");

int32_t ChooseStreamFile(PlatWindow *owner) {
    // A kind outside 0..3 cannot come from the buttons; fall back to the
    // first list rather than read past the table.
    uint32_t kind = StreamKind;
    const StreamFilterList *filter = &StreamFilter[kind < STREAM_KIND_COUNT ? kind : 0];

    memset(&StreamFileDialog, 0, sizeof StreamFileDialog);
    StreamFileDialog.struct_size = PLAT_OPENFILENAME_SIZE;
    StreamFileDialog.owner = owner;
    StreamFileDialog.filter = filter->text;
    StreamFileDialog.filter_index = 1;
    StreamFileDialog.file = StreamFileName;
    StreamFileDialog.file_max = STREAM_FILE_NAME_SIZE;
    StreamFileDialog.flags = fc_flags;

    StreamFileName[0] = '\0';
    return plat_get_open_file_name(&StreamFileDialog);
}
