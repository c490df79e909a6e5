// The names of the six objects the client and the decoding server share:
// the block and the five events of the protocol (docs/protocol.md); and of
// the presence marks beside them. Each platform places them in its own
// namespace (platform/*/kernel_names.cpp).
#ifndef ZENDRAL_WIRE_OBJECT_NAMES_H
#define ZENDRAL_WIRE_OBJECT_NAMES_H

// Names of the objects shared with the server.
#define WIRE_NAME_SHARED_MEM "QorSharedMem"
#define WIRE_NAME_EXEC "QorExec"
#define WIRE_NAME_DONE "QorDone"
#define WIRE_NAME_STOP_DECODING "QorStopDecoding"
#define WIRE_NAME_REQUESTED "QorRequested"
#define WIRE_NAME_AVAILABLE "QorAvailable"

// A presence mark (plat_mark_take) beside the objects: held by the server's
// process for as long as it lives, so a client tells a server that has gone
// from a slow one. Not part of the block; a server without it is "unknown".
#define WIRE_NAME_SERVER_MARK "QorServerAlive"

// The client's presence mark: held by zendral-client from the moment it has
// connected until it has disconnected (or ends), so that another client of
// the same server, such as a zendral-check run, can refuse to start in the
// middle of its sessions. Not part of the block; the client does nothing
// differently whether it gets the mark or not.
#define WIRE_NAME_CLIENT_MARK "QorClientConnected"

#endif
