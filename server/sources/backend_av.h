// The decoding picture source: libavcodec, one decoder per stream. Built
// only with ZENDRAL_WITH_AV (the zserver_av library).
#ifndef ZENDRAL_SERVER_SOURCES_BACKEND_AV_H
#define ZENDRAL_SERVER_SOURCES_BACKEND_AV_H

#include "server/sources/backend.h"

extern const ServerBackend server_backend_av;

#endif
