// Two facts the documented calls do not give: the reset mode of an event that
// another process created, and the size of an existing file mapping. Both
// come from ntdll's query calls, looked up at run time.
#include "platform/win32/kernel_internal.h"

// ntdll's own layouts (32- and 64-bit alike).
struct KntEventBasic {
    LONG type;  // 0: notification (manual reset), 1: synchronization (auto reset)
    LONG state; // non-zero when set
};
struct KntSectionBasic {
    PVOID base;
    ULONG attributes;
    LARGE_INTEGER size;
};

typedef LONG(WINAPI *KntQueryEvent)(HANDLE, ULONG, PVOID, ULONG, PULONG);
typedef LONG(WINAPI *KntQuerySection)(HANDLE, ULONG, PVOID, ULONG, PULONG);

static FARPROC knt_proc(const char *name) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll ? GetProcAddress(ntdll, name) : NULL;
}

int knt_event_is_manual(HANDLE event) {
    KntQueryEvent query = (KntQueryEvent)(void *)knt_proc("NtQueryEvent");
    KntEventBasic info = {};
    LONG status = query ? query(event, 0 /* EventBasicInformation */, &info, sizeof info, NULL)
                        : (LONG)0xC0000002L; // not implemented
    if (status < 0) {
        kerr_set("NtQueryEvent: status 0x%08lx", (unsigned long)status);
        return -1;
    }
    return info.type == 0;
}

uint64_t knt_section_size(HANDLE section) {
    KntQuerySection query = (KntQuerySection)(void *)knt_proc("NtQuerySection");
    KntSectionBasic info = {};
    if (query == NULL ||
        query(section, 0 /* SectionBasicInformation */, &info, sizeof info, NULL) < 0)
        return 0;
    return (uint64_t)info.size.QuadPart;
}
