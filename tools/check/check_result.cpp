// zendral-check: the words of the reports.
#include "tools/check/check_result.h"

// Gives the lower-case report word for a verdict; a value that matches no case falls past the
// switch and reads as error.
const char *check_verdict_name(CheckVerdict verdict) {
    switch (verdict) {
    case CHECK_VERDICT_PASS:
        return "pass";
    case CHECK_VERDICT_FAIL:
        return "fail";
    case CHECK_VERDICT_SKIP:
        return "skip";
    case CHECK_VERDICT_ERROR:
        return "error";
    case CHECK_VERDICT_TIMEOUT:
        return "timeout";
    }
    return "error";
}
