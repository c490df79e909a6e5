// ChooseStreamFile and the filter lists of the four stream kinds.
#include "app/file_choice.h"

#include "state/shell_state.h"

#include <string.h>

// The literal's own terminating NUL is the list's closing NUL.
#define FC_LIST(text)                                                                              \
    { text, sizeof(text) }

const StreamFilterList StreamFilter[STREAM_KIND_COUNT] = {
    FC_LIST("264, h264, avc\0*.264;*.h264;*.avc\0All Files (*.*)\0*.*\0"),
    FC_LIST("vc1\0*.vc1\0All Files (*.*)\0*.*\0"),
    FC_LIST("mp1, m1v\0*.mp1;*.m1v\0All Files (*.*)\0*.*\0"),
    FC_LIST("mp2, m2v\0*.mp2;*.m2v\0All Files (*.*)\0*.*\0"),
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
