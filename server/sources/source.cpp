// Making and ending a picture source's state.
#include "server/sources/backend.h"

#include <stdio.h>
#include <stdlib.h>

int server_source_create(const ServerBackend *driver, const ServerSourceSetup *setup,
                         ServerSource *source) {
    source->driver = driver;
    // calloc(0) may give NULL: a source without state still gets a byte.
    source->priv = calloc(1, driver->priv_size ? driver->priv_size : 1);
    if (source->priv == NULL) {
        fprintf(stderr, "zendral-server: %s source: out of memory\n", driver->name);
        source->driver = NULL;
        return -1;
    }
    if (driver->init(source->priv, setup) != 0) {
        server_source_destroy(source);
        return -1;
    }
    return 0;
}

void server_source_destroy(ServerSource *source) {
    if (source->driver == NULL || source->priv == NULL) {
        return;
    }
    source->driver->close(source->priv);
    free(source->priv);
    source->priv = NULL;
    source->driver = NULL;
}
