// The unit reader: the worked examples, the search limit, the refill
// boundary, the area bounds, and the fast reader against the plain
// byte-at-a-time form on seeded random streams.
#include "wire/shared_block.h"
#include "link/unit_reader.h"
#include "tests/link/peer_process.h"
#include "tests/link/unit_oracle.h"

#include <gtest/gtest.h>

#include <random>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// Guard bytes behind the capacity show any write past it.
const size_t kGuard = 16;
const uint8_t kFill = 0xCD;

struct Delivered {
    std::vector<Bytes> units;
    int calls_after_end = 0; // further calls that also gave -1
};

// Runs the reader over a file to its end; every unit is checked against
// the guard bytes behind the area.
Delivered read_all(const std::string &path, size_t capacity) {
    Delivered d;
    StreamFile = fopen(path.c_str(), "rb");
    EXPECT_NE(StreamFile, nullptr);
    Bytes area(capacity + kGuard, kFill);
    RewindUnitReader();
    for (;;) {
        uint32_t length = 0xFFFFFFFFu;
        if (ReadNextUnit(area.data(), capacity, &length) != 0) {
            EXPECT_EQ(length, 0xFFFFFFFFu) << "length written without a unit";
            break;
        }
        EXPECT_LE(length, capacity);
        d.units.push_back(Bytes(area.begin(), area.begin() + length));
    }
    for (int i = 0; i < 3; i++) {
        uint32_t length = 0;
        if (ReadNextUnit(area.data(), capacity, &length) < 0) {
            d.calls_after_end++;
        }
    }
    for (size_t i = capacity; i < area.size(); i++) {
        EXPECT_EQ(area[i], kFill) << "write behind the area at " << i;
    }
    fclose(StreamFile);
    StreamFile = NULL;
    return d;
}

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) {
        b.push_back((uint8_t)x);
    }
    return b;
}

// Filler that can hold no start code: no 01 byte anywhere.
Bytes filler(size_t n, uint8_t seed = 7) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        uint8_t v = (uint8_t)(x >> 16);
        b[i] = v < 2 ? (uint8_t)(v + 2) : v;
    }
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct ExampleCase {
    const char *name;
    Bytes file;
    std::vector<Bytes> units;
};

TEST(UnitReader, WorkedExamples) {
    const ExampleCase cases[] = {
        {"leading bytes skipped",
         B({0xff, 0xee, 0, 0, 1, 0xaa, 0, 0, 1, 0xbb}),
         {B({0, 0, 1, 0xaa}), B({0, 0, 1, 0xbb})}},
        // The extra zero of a leading four-byte code is skipped with the rest.
        {"file starts with 00 00 00 01", B({0, 0, 0, 1, 0x67}), {B({0, 0, 1, 0x67})}},
        // The extra zero of a four-byte code stays with the unit before it.
        {"four-byte start codes",
         B({0, 0, 0, 1, 0x67, 0xaa, 0, 0, 0, 1, 0x68, 0xbb, 0, 0, 1, 0x65, 0xcc}),
         {B({0, 0, 1, 0x67, 0xaa, 0}), B({0, 0, 1, 0x68, 0xbb}), B({0, 0, 1, 0x65, 0xcc})}},
        {"several zeros before a code",
         B({0, 0, 1, 0xaa, 0, 0, 0, 0, 1, 0xbb}),
         {B({0, 0, 1, 0xaa, 0, 0}), B({0, 0, 1, 0xbb})}},
        {"two start codes in a row",
         B({0, 0, 1, 0, 0, 1, 0xaa}),
         {B({0, 0, 1}), B({0, 0, 1, 0xaa})}},
        {"file ends with a start code",
         B({0, 0, 1, 0xaa, 0, 0, 1}),
         {B({0, 0, 1, 0xaa}), B({0, 0, 1})}},
        {"only a start code", B({0, 0, 1}), {B({0, 0, 1})}},
        {"empty file", B({}), {}},
        {"no start code", B({0, 0, 2, 0, 1, 0, 0}), {}},
        // 00 01 01: the 01 of the code at 0..2 never pairs with later bytes.
        {"code bytes do not chain",
         B({0, 0, 1, 0, 1, 0, 0, 1, 5}),
         {B({0, 0, 1, 0, 1}), B({0, 0, 1, 5})}},
        {"trailing zeros stay", B({0, 0, 1, 9, 0, 0}), {B({0, 0, 1, 9, 0, 0})}},
    };
    for (const ExampleCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = write_temp_file(c.file);
        Delivered d = read_all(path, UNIT_AREA_SIZE);
        EXPECT_EQ(d.units, c.units);
        EXPECT_EQ(d.calls_after_end, 3);
        unlink(path.c_str());
    }
}

// The area receives the bytes examined by the search and the start code
// behind a unit, exactly as the plain form writes them.
TEST(UnitReader, BytesWrittenBesideTheUnit) {
    std::string path = write_temp_file(
        B({0xff, 0xee, 0xdd, 0xcc, 0xbb, 0x99, 0x88, 0x77, 0, 0, 1, 0xaa, 0, 0, 1, 0xbb}));
    StreamFile = fopen(path.c_str(), "rb");
    Bytes area(32, kFill);
    uint32_t length = 0;
    RewindUnitReader();
    ASSERT_EQ(ReadNextUnit(area.data(), area.size(), &length), 0);
    EXPECT_EQ(length, 4u);
    // Unit 00 00 01 aa, the code behind it, then what the search left.
    Bytes expect = B({0, 0, 1, 0xaa, 0, 0, 1, 0x77, 0, 0, 1, kFill});
    EXPECT_EQ(Bytes(area.begin(), area.begin() + 12), expect);
    fclose(StreamFile);
    StreamFile = NULL;
    unlink(path.c_str());
}

struct LimitCase {
    const char *name;
    size_t code_end; // file offset of the 01 of the first start code
    bool found;
};

TEST(UnitReader, SearchLimit) {
    const LimitCase cases[] = {
        {"01 at offset 7,999,998 (the 7,999,999th byte)", 7999998, true},
        {"01 at offset 7,999,999 (the 8,000,000th byte)", 7999999, false},
        {"well inside", 1000, true},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = cat({filler(c.code_end - 2), B({0, 0, 1, 0xbb})});
        std::string path = write_temp_file(file);
        Delivered d = read_all(path, UNIT_AREA_SIZE);
        if (c.found) {
            ASSERT_EQ(d.units.size(), 1u);
            EXPECT_EQ(d.units[0], B({0, 0, 1, 0xbb}));
        } else {
            EXPECT_TRUE(d.units.empty());
        }
        unlink(path.c_str());
    }
}

// Without a start code the search writes the first 7,999,999 bytes and
// stops there.
TEST(UnitReader, FailedSearchWritesExactlyTheLimit) {
    Bytes file = filler(UNIT_SEARCH_LIMIT + 100);
    std::string path = write_temp_file(file);
    StreamFile = fopen(path.c_str(), "rb");
    Bytes area(UNIT_AREA_SIZE, kFill);
    uint32_t length = 77;
    RewindUnitReader();
    EXPECT_EQ(ReadNextUnit(area.data(), UNIT_AREA_SIZE, &length), -1);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(memcmp(area.data(), file.data(), UNIT_SEARCH_LIMIT), 0);
    EXPECT_EQ(area[UNIT_SEARCH_LIMIT], kFill);
    fclose(StreamFile);
    StreamFile = NULL;
    unlink(path.c_str());
}

TEST(UnitReader, StartCodeAcrossTheRefill) {
    // First byte of the ending code at offsets 7,999,997 .. 8,000,000: the
    // code lies wholly before, across, or wholly after the block boundary.
    // The same around 500,000, where the reader reads on into the block.
    std::vector<size_t> offsets;
    for (size_t edge : {(size_t)500000, (size_t)UNIT_READ_BLOCK}) {
        for (size_t at = edge - 3; at <= edge; at++) {
            offsets.push_back(at);
        }
    }
    for (size_t at : offsets) {
        SCOPED_TRACE(at);
        Bytes file = cat({B({0, 0, 1}), filler(at - 3), B({0, 0, 1, 0xbb, 0xcc})});
        std::string path = write_temp_file(file);
        Delivered d = read_all(path, UNIT_AREA_SIZE);
        ASSERT_EQ(d.units.size(), 2u);
        EXPECT_EQ(d.units[0].size(), at);
        EXPECT_EQ(d.units[0], Bytes(file.begin(), file.begin() + at));
        EXPECT_EQ(d.units[1], B({0, 0, 1, 0xbb, 0xcc}));
        unlink(path.c_str());
    }
}

TEST(UnitReader, FilesOfWholeBlocks) {
    for (size_t size : {(size_t)UNIT_READ_BLOCK, (size_t)UNIT_READ_BLOCK * 2}) {
        SCOPED_TRACE(size);
        // One code at the start, one in the middle; the last unit runs to the
        // very end of the last full block.
        Bytes file = cat({B({0, 0, 1}), filler(size / 2 - 3), B({0, 0, 1}), filler(size / 2 - 3)});
        ASSERT_EQ(file.size(), size);
        std::string path = write_temp_file(file);
        Delivered d = read_all(path, UNIT_AREA_SIZE);
        ASSERT_EQ(d.units.size(), 2u);
        EXPECT_EQ(d.units[0].size(), size / 2);
        EXPECT_EQ(d.units[1].size(), size / 2);
        EXPECT_EQ(d.units[1], Bytes(file.begin() + size / 2, file.end()));
        EXPECT_EQ(d.calls_after_end, 3);
        unlink(path.c_str());
    }
}

TEST(UnitReader, RewindAfterExhaustion) {
    Bytes file = B({9, 0, 0, 1, 0xaa, 0, 0, 1, 0xbb, 0xbb});
    std::string path = write_temp_file(file);
    StreamFile = fopen(path.c_str(), "rb");
    Bytes area(64, kFill);
    for (int session = 0; session < 3; session++) {
        SCOPED_TRACE(session);
        RewindUnitReader();
        std::vector<Bytes> units;
        uint32_t length = 0;
        while (ReadNextUnit(area.data(), area.size(), &length) == 0) {
            units.push_back(Bytes(area.begin(), area.begin() + length));
        }
        EXPECT_EQ(units, (std::vector<Bytes>{B({0, 0, 1, 0xaa}), B({0, 0, 1, 0xbb, 0xbb})}));
    }
    fclose(StreamFile);
    StreamFile = NULL;
    unlink(path.c_str());
}

// Units near and over a small capacity: nothing is written past it, a unit
// that fits without its trailing code comes whole, a longer one is cut to
// the capacity and the rest skipped to the next code.
TEST(UnitReader, UnitsAtTheAreaCapacity) {
    const size_t cap = 16;
    struct Case {
        const char *name;
        size_t unit_length; // including its 00 00 01
        bool ends_at_code;
    } cases[] = {
        {"fits with its code", cap - 3, true},
        {"code only partly fits", cap - 2, true},
        {"code does not fit", cap, true},
        {"one byte over, at a code", cap + 1, true},
        {"far over, at a code", cap * 10, true},
        // A code whose 00 00 would sit exactly in the last two positions.
        {"over by two, at a code", cap + 2, true},
        {"exactly fills, at the end", cap, false},
        {"one over, at the end", cap + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes unit = cat({B({0, 0, 1}), filler(c.unit_length - 3)});
        Bytes file = unit;
        if (c.ends_at_code) {
            file = cat({file, B({0, 0, 1, 0x42}), B({0, 0, 1, 0x43})});
        }
        std::string path = write_temp_file(file);
        Delivered d = read_all(path, cap);
        size_t expect_len = c.unit_length < cap ? c.unit_length : cap;
        ASSERT_GE(d.units.size(), 1u);
        EXPECT_EQ(d.units[0], Bytes(unit.begin(), unit.begin() + expect_len));
        if (c.ends_at_code) {
            EXPECT_EQ(d.units.size(), 3u);
            if (d.units.size() == 3) {
                EXPECT_EQ(d.units[1], B({0, 0, 1, 0x42}));
                EXPECT_EQ(d.units[2], B({0, 0, 1, 0x43}));
            }
        } else {
            EXPECT_EQ(d.units.size(), 1u);
        }
        unlink(path.c_str());
    }
}

TEST(UnitReader, UnitLongerThanTheUnitArea) {
    Bytes big = cat({B({0, 0, 1, 0x65}), filler(UNIT_AREA_SIZE + 5000)});
    Bytes file = cat({B({0xff}), big, B({0, 0, 0, 1, 0x41, 0x42}), B({0, 0, 1, 0x68})});
    std::string path = write_temp_file(file);
    Delivered d = read_all(path, UNIT_AREA_SIZE);
    ASSERT_EQ(d.units.size(), 3u);
    EXPECT_EQ(d.units[0].size(), (size_t)UNIT_AREA_SIZE);
    EXPECT_TRUE(d.units[0] == Bytes(big.begin(), big.begin() + UNIT_AREA_SIZE));
    EXPECT_EQ(d.units[1], B({0, 0, 1, 0x41, 0x42}));
    EXPECT_EQ(d.units[2], B({0, 0, 1, 0x68}));
    unlink(path.c_str());
}

// ---- against the byte-at-a-time form ---------------------------------------

// A random stream: leading junk, units of random lengths with runs of
// zeros, three- and four-byte codes, and codes forced across the refill
// boundaries and the search limit.
Bytes random_stream(std::mt19937 &rng, size_t target) {
    Bytes s;
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> pct(0, 99);
    size_t junk = pct(rng) < 20 ? UNIT_SEARCH_LIMIT - 6 + (size_t)(rng() % 10) : rng() % 50;
    for (size_t i = 0; i < junk; i++) {
        int v = byte(rng);
        s.push_back((uint8_t)(v == 1 ? 2 : v));
    }
    while (s.size() < target) {
        if (pct(rng) < 30) {
            s.push_back(0); // four-byte code
        }
        s.insert(s.end(), {0, 0, 1});
        int kind = pct(rng);
        size_t len = kind < 40 ? rng() % 40 : kind < 90 ? rng() % 5000 : rng() % 400000;
        for (size_t i = 0; i < len; i++) {
            if (pct(rng) < 3) {
                size_t zeros = 1 + rng() % 6; // runs of zeros
                s.insert(s.end(), zeros, 0);
            } else {
                s.push_back((uint8_t)byte(rng));
            }
        }
    }
    // Codes straddling the block boundaries and the search limit.
    for (size_t edge :
         {(size_t)UNIT_SEARCH_LIMIT, (size_t)UNIT_READ_BLOCK, (size_t)UNIT_READ_BLOCK * 2}) {
        size_t at = edge - (rng() % 4);
        if (at + 3 <= s.size()) {
            s[at] = 0;
            s[at + 1] = 0;
            s[at + 2] = 1;
        }
    }
    return s;
}

TEST(UnitReader, MatchesByteAtATimeForm) {
    const uint32_t seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (uint32_t seed : seeds) {
        std::mt19937 rng(seed);
        size_t target = (seed % 3 == 0) ? 17000000 : (seed % 3 == 1 ? 8100000 : 300000);
        size_t capacity = seed % 4 == 0 ? 1000 + rng() % 3000 : UNIT_AREA_SIZE;
        SCOPED_TRACE(testing::Message() << "seed " << seed << " capacity " << capacity);
        Bytes file = random_stream(rng, target);
        std::string path = write_temp_file(file);

        FILE *oracle_file = fopen(path.c_str(), "rb");
        OracleReader oracle;
        oracle_init(&oracle, oracle_file);
        StreamFile = fopen(path.c_str(), "rb");
        Bytes fast_area(capacity + kGuard, kFill), plain_area(capacity + kGuard, kFill);

        for (int session = 0; session < 2; session++) {
            RewindUnitReader();
            oracle_rewind(&oracle);
            size_t compare = UNIT_SEARCH_LIMIT + kGuard; // the search writes this far
            for (int call = 0;; call++) {
                uint32_t fast_len = 0xAAAAAAAA, plain_len = 0xAAAAAAAA;
                int32_t fr = ReadNextUnit(fast_area.data(), capacity, &fast_len);
                int32_t pr = oracle_next(&oracle, plain_area.data(), capacity, &plain_len);
                ASSERT_EQ(fr, pr) << "call " << call;
                ASSERT_EQ(fast_len, plain_len) << "call " << call;
                size_t n = compare < fast_area.size() ? compare : fast_area.size();
                ASSERT_EQ(memcmp(fast_area.data(), plain_area.data(), n), 0) << "call " << call;
                if (fr != 0) {
                    break;
                }
                compare = (size_t)fast_len + 3 + kGuard;
            }
        }
        oracle_free(&oracle);
        fclose(oracle_file);
        fclose(StreamFile);
        StreamFile = NULL;
        unlink(path.c_str());
    }
}

} // namespace
