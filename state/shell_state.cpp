/*
 * Defines the shell's shared variables, which static storage starts zeroed and empty.
 */
#include "state/shell_state.h"

PlatWindow *MainWindow;
PlatDC *WindowDC;
volatile uint32_t StreamKind;
char StreamFileName[STREAM_FILE_NAME_SIZE];
