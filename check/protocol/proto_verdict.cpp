// zendral-check --protocol: how a case records what it saw, once: the
// first failure (or "not applicable") is the case's finding; what follows
// it only returns the verdict.
#include "check/protocol/proto_case.h"

#include <stdarg.h>
#include <stdio.h>

static ProtoVerdict proto_record(ProtoCtx *c, ProtoVerdict v, const char *fmt, va_list ap) {
    if (!c->failed) {
        vsnprintf(c->seen, sizeof c->seen, fmt, ap);
        c->failed = v == PROTO_FAIL;
        proto_note(&c->link, "%s: %.80s", v == PROTO_FAIL ? "FAIL" : "not applicable", c->seen);
    }
    return c->failed ? PROTO_FAIL : v;
}

ProtoVerdict proto_fail(ProtoCtx *c, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ProtoVerdict v = proto_record(c, PROTO_FAIL, fmt, ap);
    va_end(ap);
    return v;
}

ProtoVerdict proto_na(ProtoCtx *c, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ProtoVerdict v = proto_record(c, PROTO_NA, fmt, ap);
    va_end(ap);
    return v;
}
