// The block that the client and the decoding server share, "QorSharedMem":
// its layout as a wire format, the command codes and the reset parameters.
//
// Both sides include this header; the layout is fixed by the offsets checked
// below. All words are 32 bits in the machine's own order (little-endian);
// the fields follow one another without gaps, and there is no header, magic
// number or version.
//
// Ownership passes with the events (see docs/protocol.md): the command fields
// (ClientProcessId .. UnitArea) belong to the server from QorExec to QorDone,
// the picture fields (FrameHeader, PictureArea) from QorRequested to
// QorAvailable.
#ifndef ZENDRAL_WIRE_SHARED_BLOCK_H
#define ZENDRAL_WIRE_SHARED_BLOCK_H

#include <stddef.h>
#include <stdint.h>

// Size of the whole block in bytes (0xD30018); the client maps exactly this.
#define SHARED_BLOCK_SIZE 13828120u
// Capacity of UnitArea in bytes (0x9FFFFC): the largest unit, together with
// the bytes that the unit reader writes behind it.
#define UNIT_AREA_SIZE 10485756u
// Capacity of PictureArea in bytes (0x330000 = 2048 x 1088 x 3 / 2).
#define PICTURE_AREA_SIZE 3342336u
// The largest picture the client's own buffers take, in pixels.
#define PICTURE_MAX_WIDTH 2048u
#define PICTURE_MAX_HEIGHT 1088u
// Number of 32-bit words of ResetParams at the start of UnitArea.
#define RESET_PARAM_WORDS 9u

// Offsets of the fields from the start of the block, in bytes.
#define SHARED_OFFSET_CLIENT_PROCESS_ID 0u
#define SHARED_OFFSET_COMMAND 4u
#define SHARED_OFFSET_UNIT_LENGTH 8u
#define SHARED_OFFSET_UNIT_AREA 12u
#define SHARED_OFFSET_FRAME_HEADER 0xA00008u
#define SHARED_OFFSET_PICTURE_AREA 0xA00018u

// The value of SharedBlock::Command.
enum ServerCommand : uint32_t {
    EndOfStream = 0, // the stream has no more units
    ResetStream = 1, // a new stream begins, of the kind in ResetParams
    DecodeUnit = 2,  // UnitArea holds one unit of UnitLength bytes
};

// The value of ResetParams::StreamKind: the kind of elementary video stream
// that the session sends. The client's file buttons use the same codes.
enum StreamKindCode : uint32_t {
    STREAM_KIND_AVC = 0,   // AVC/H.264
    STREAM_KIND_VC1 = 1,   // VC-1
    STREAM_KIND_MPEG1 = 2, // MPEG-1 video
    STREAM_KIND_MPEG2 = 3, // MPEG-2 video
};
// Number of stream kinds: the valid codes are 0 .. STREAM_KIND_COUNT - 1.
#define STREAM_KIND_COUNT 4u

// Written at the start of UnitArea with ResetStream. UnitLength stays 0 with
// it: these words are found by their fixed place alone.
typedef struct ResetParams {
    uint32_t Word0;       // always 1
    uint32_t Word1;       // always 0
    uint32_t StreamKind;  // a StreamKindCode
    uint32_t Reserved[6]; // always 0
} ResetParams;

// Four words that the server writes before it signals a picture.
typedef struct SharedFrameHeader {
    uint32_t Width;      // luma samples per row
    uint32_t Height;     // luma rows
    uint32_t Pitch;      // bytes from one row to the next, both planes
    uint32_t Interlaced; // 0 progressive; else two fields woven row by row
} SharedFrameHeader;

typedef struct SharedBlock {
    uint32_t ClientProcessId;         // client's process id, written once per session
    uint32_t Command;                 // a ServerCommand code
    uint32_t UnitLength;              // unit bytes in UnitArea for DecodeUnit; 0 for ResetStream
    uint8_t UnitArea[UNIT_AREA_SIZE]; // the unit, or ResetParams
    SharedFrameHeader FrameHeader;    // written by the server
    // NV12: Height rows of Pitch bytes of luma, then Height / 2 rows of
    // Pitch bytes of Cb/Cr pairs.
    uint8_t PictureArea[PICTURE_AREA_SIZE];
} SharedBlock;

static_assert(sizeof(ResetParams) == RESET_PARAM_WORDS * 4, "ResetParams is nine words");
static_assert(sizeof(SharedFrameHeader) == 16, "FrameHeader is four words");
static_assert(offsetof(SharedBlock, ClientProcessId) == SHARED_OFFSET_CLIENT_PROCESS_ID);
static_assert(offsetof(SharedBlock, Command) == SHARED_OFFSET_COMMAND);
static_assert(offsetof(SharedBlock, UnitLength) == SHARED_OFFSET_UNIT_LENGTH);
static_assert(offsetof(SharedBlock, UnitArea) == SHARED_OFFSET_UNIT_AREA);
static_assert(offsetof(SharedBlock, FrameHeader) == SHARED_OFFSET_FRAME_HEADER);
static_assert(offsetof(SharedBlock, FrameHeader.Width) == 0xA00008u);
static_assert(offsetof(SharedBlock, FrameHeader.Height) == 0xA0000Cu);
static_assert(offsetof(SharedBlock, FrameHeader.Pitch) == 0xA00010u);
static_assert(offsetof(SharedBlock, FrameHeader.Interlaced) == 0xA00014u);
static_assert(offsetof(SharedBlock, PictureArea) == SHARED_OFFSET_PICTURE_AREA);
static_assert(sizeof(SharedBlock) == SHARED_BLOCK_SIZE, "the block is 13,828,120 bytes");
static_assert(PICTURE_AREA_SIZE == PICTURE_MAX_WIDTH * PICTURE_MAX_HEIGHT * 3 / 2);

#endif
