// Presence marks on Windows: a named mutex owned by the holder's thread,
// which the kernel marks abandoned when that thread or its process ends,
// and beside it a named section of one word with the holder's process id.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/win32/kernel_internal.h"

// Room for the name of the id's section: the mark's name and ".pid".
#define KMARK_PID_NAME (KNAME_WIN_MAX + 8)

struct PlatMark {
    HANDLE mutex;   // owned by the taking thread
    HANDLE section; // one word: the holder's process id
};

static int kmark_names(const char *name, char *mutex_name, char *pid_name) {
    if (kname_resolve(name, mutex_name, KNAME_WIN_MAX) != PLAT_OK)
        return PLAT_ERROR;
    snprintf(pid_name, KMARK_PID_NAME, "%s.pid", mutex_name);
    return PLAT_OK;
}

// The id in the mark's section; 0 when it cannot be read.
static uint32_t kmark_read_pid(const char *pid_name) {
    HANDLE section = OpenFileMappingA(FILE_MAP_READ, FALSE, pid_name);
    if (section == NULL)
        return 0;
    uint32_t pid = 0;
    void *view = MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof pid);
    if (view != NULL) {
        pid = *(volatile uint32_t *)view;
        UnmapViewOfFile(view);
    }
    CloseHandle(section);
    return pid;
}

// Writes this process's id into a new section kept open by the holder.
static HANDLE kmark_write_pid(const char *pid_name) {
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, NULL, PAGE_READWRITE, 0,
                                        sizeof(uint32_t), pid_name);
    if (section == NULL) {
        kerr_win("CreateFileMapping", pid_name, GetLastError());
        return NULL;
    }
    void *view = MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(uint32_t));
    if (view == NULL) {
        kerr_win("MapViewOfFile", pid_name, GetLastError());
        CloseHandle(section);
        return NULL;
    }
    *(volatile uint32_t *)view = (uint32_t)GetCurrentProcessId();
    UnmapViewOfFile(view);
    return section;
}

PlatMark *plat_mark_take(const char *name, uint32_t *holder_pid) {
    *holder_pid = 0;
    char mutex_name[KNAME_WIN_MAX], pid_name[KMARK_PID_NAME];
    if (kmark_names(name, mutex_name, pid_name) != PLAT_OK)
        return NULL;
    HANDLE mutex = CreateMutexA(NULL, TRUE, mutex_name);
    if (mutex == NULL) {
        kerr_win("CreateMutex", mutex_name, GetLastError());
        return NULL;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Not ours yet: free, abandoned by a holder that ended, or held.
        DWORD w = WaitForSingleObject(mutex, 0);
        if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
            *holder_pid = kmark_read_pid(pid_name);
            kerr_set("CreateMutex(%s): held by process %u", mutex_name, (unsigned)*holder_pid);
            CloseHandle(mutex);
            return NULL;
        }
    }
    HANDLE section = kmark_write_pid(pid_name);
    PlatMark *mark = section ? (PlatMark *)calloc(1, sizeof *mark) : NULL;
    if (mark == NULL) {
        if (section != NULL) {
            kerr_set("plat_mark_take(%s): out of memory", mutex_name);
            CloseHandle(section);
        }
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return NULL;
    }
    mark->mutex = mutex;
    mark->section = section;
    return mark;
}

void plat_mark_release(PlatMark *mark) {
    if (mark == NULL)
        return;
    ReleaseMutex(mark->mutex);
    CloseHandle(mark->mutex);
    CloseHandle(mark->section);
    free(mark);
}

int plat_mark_query(const char *name, uint32_t *holder_pid) {
    *holder_pid = 0;
    char mutex_name[KNAME_WIN_MAX], pid_name[KMARK_PID_NAME];
    if (kmark_names(name, mutex_name, pid_name) != PLAT_OK)
        return PLAT_ERROR;
    HANDLE mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, mutex_name);
    if (mutex == NULL) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND)
            return PLAT_MARK_FREE;
        kerr_win("OpenMutex", mutex_name, err);
        return PLAT_ERROR;
    }
    int result;
    DWORD w = WaitForSingleObject(mutex, 0);
    if (w == WAIT_TIMEOUT) {
        *holder_pid = kmark_read_pid(pid_name);
        result = PLAT_MARK_HELD;
    } else if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
        ReleaseMutex(mutex); // it was free (or its holder ended): give it back
        result = PLAT_MARK_FREE;
    } else {
        kerr_win("WaitForSingleObject", mutex_name, GetLastError());
        result = PLAT_ERROR;
    }
    CloseHandle(mutex);
    return result;
}
