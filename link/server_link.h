// The client's connection to the decoding server: the mapped SharedBlock,
// the five named events of the protocol and the three private events that
// tell the client's own threads to stop or to step.
//
// ConnectToServer() runs once at start-up on the GUI thread, before any
// worker thread exists; DisconnectFromServer() once at shutdown, after the
// workers have ended. In between, the globals below are only read.
#ifndef ZENDRAL_LINK_SERVER_LINK_H
#define ZENDRAL_LINK_SERVER_LINK_H

#include "wire/object_names.h"
#include "wire/shared_block.h"
#include "platform/kernel.h"
#include "platform/ui.h"

#include <stdint.h>

// The reset acknowledgement poll: looks at QorStopDecoding, 100 ms apart.
#define RESET_ACK_LOOKS 31u
#define RESET_ACK_POLL_MS 100u

// Results of ConnectToServer().
#define LINK_CONNECTED 0
#define LINK_NO_SHARED_MEMORY (-1)   // mapping neither opened nor created
#define LINK_SERVER_NOT_RUNNING (-2) // the block did not exist
#define LINK_NO_VIEW (-3)            // view not mapped, e.g. a short block
#define LINK_NO_EVENTS (-4)          // an event neither opened nor created

// Fixed texts of the connection failures.
#define LINK_TEXT_NO_SHARED_MEMORY "Could not open shared memory!"
#define LINK_TEXT_SERVER_NOT_RUNNING "Server not running!"
#define LINK_TEXT_NO_EVENTS "Could not open the server's events!"
#define LINK_TEXT_NO_RESET_ACK "Server did not respond to our reset request!"

// Writable view of the whole block; NULL while not connected. Set and
// cleared on the GUI thread; read by the feeder and display threads.
extern SharedBlock *SharedView;
// The mapping object behind SharedView; NULL while not connected.
extern PlatBlock *SharedMapping;

// Named, auto-reset: a command stands in the command fields (feeder -> server).
extern PlatHandle QorExec;
// Named, auto-reset: the server is done with the command fields (server -> feeder).
extern PlatHandle QorDone;
// Named, manual-reset: reset request; set by the client, cleared only by the server.
extern PlatHandle QorStopDecoding;
// Named, auto-reset: the display thread asks for the next picture.
extern PlatHandle QorRequested;
// Named, auto-reset: a picture stands in the picture fields (server -> display).
extern PlatHandle QorAvailable;
// Private, auto-reset: end the stream session now (GUI -> feeder).
extern PlatHandle FeederStopEvent;
// Private, auto-reset: end the display thread now (GUI -> display).
extern PlatHandle DisplayStopEvent;
// Private, auto-reset: the user asked for the next picture (GUI -> display).
extern PlatHandle StepEvent;

// How long the reset poll looks quickly at first (ResetAckFirstUs), in us.
#define RESET_ACK_QUICK_US 2000u

// The sleep between two looks of the reset poll, in us; plat_sleep_us
// unless a test puts its own clock here. Set before any thread runs.
extern void (*LinkSleepUs)(uint32_t us);
// The pause between two looks of the reset poll, in ms (1 or more):
// RESET_ACK_POLL_MS for the client; a headless checker that runs hundreds
// of short sessions sets 1 and keeps the same limit of RESET_ACK_LOOKS x
// RESET_ACK_POLL_MS in total. Set before any thread runs.
extern uint32_t ResetAckStepMs;
// The pause between the first looks of the reset poll, in us, for its
// first RESET_ACK_QUICK_US: a server's reset takes well under a
// millisecond, so the checker's first look after it need not wait for a
// whole step. 0 (the client's) for none; a value of a step or more counts
// as none. The pauses count towards the same limit. Set before any thread
// runs.
extern uint32_t ResetAckFirstUs;

// Maps the server's block and opens or creates the eight events. Returns
// LINK_CONNECTED, or one of the failures above with everything opened so far
// closed again (no handle is ever left missing while connected).
int32_t ConnectToServer(void);

// The text start-up shows for a ConnectToServer() result; NULL for
// LINK_CONNECTED and for LINK_NO_VIEW, which ends without a message.
const char *ConnectFailureText(int32_t result);

// Reports a failed ConnectToServer() result through the link's report hook
// (link_report.h), with the text above; nothing for LINK_CONNECTED and
// LINK_NO_VIEW. The client's start-up calls it with its main window.
void ReportConnectFailure(PlatWindow *owner, int32_t result);

// Unmaps the view, closes the mapping, then the events in the order
// QorExec, QorDone, QorStopDecoding, FeederStopEvent, DisplayStopEvent,
// StepEvent, QorRequested, QorAvailable. Safe to call when not connected.
void DisconnectFromServer(void);

// Results of PollResetAck().
#define RESET_ACK_CLEARED 0   // QorStopDecoding is clear (a failed look counts so)
#define RESET_ACK_STOPPED 1   // the stop handle was signalled; its signal is consumed
#define RESET_ACK_NO_ANSWER 2 // still set after the last look and its pause
#define RESET_ACK_GONE 3      // the link broke (LinkBroken): no answer can come

// The reset acknowledgement poll, silent: looks at QorStopDecoding, each
// followed by a pause, until the pauses make up `looks` x ResetAckStepMs.
// The pauses are ResetAckStepMs, after ResetAckFirstUs ones for the first
// RESET_ACK_QUICK_US (the last one cut to the limit). A pause is
// LinkSleepUs, or with a stop handle a wait on it, so that a stop ends the
// poll within one pause. Every look asks LinkBroken() first. Never clears
// QorStopDecoding itself.
int32_t PollResetAck(PlatHandle stop, uint32_t looks);

// Waits for the server to clear QorStopDecoding, which the caller has just
// set: RESET_ACK_LOOKS looks, 100 ms apart (with a shorter ResetAckStepMs
// or quick first looks, as many more looks as keep the 3.1 s limit); after
// the last pause one
// report LINK_OUTCOME_NO_RESET_ACK ("Server did not respond to our reset
// request!", the client's message box) for `owner`.
// The GUI thread's StopSession passes no stop handle; the feeder thread
// passes FeederStopEvent. A link found broken ends the poll with
// LinkReportGone (once per session). Returns 1 when `stop` ended the poll
// (the stop is consumed, no message), else 0 (acknowledged, or given up
// after the message).
int32_t AwaitResetAck(PlatWindow *owner, PlatHandle stop = PLAT_NO_HANDLE);

// Signals FeederStopEvent, DisplayStopEvent and StepEvent, in that order:
// every worker thread ends at its next wait (a display thread waiting for
// the next step wakes on StepEvent and finds its stop).
void SignalStopEvents(void);

// Resets the three events above, once the threads they were meant for have
// ended, so that the next session does not start stopped.
void ResetStopEvents(void);

#endif
