// Presence marks: held by one live process at a time, told to others with
// its process id, dropped when the holder lets go or its process ends
// (SIGKILL or TerminateProcess included), and taken again afterwards.
#include "tests/platform/kernel_test_util.h"

#include <gtest/gtest.h>
#include <string>

namespace {

int query(const std::string &name, uint32_t *pid) {
    *pid = 12345;
    return plat_mark_query(name.c_str(), pid);
}

} // namespace

// Another process holds the mark: the query and a take both name it; once
// it is killed the mark is free and this process takes it.
TEST(Marks, HolderIsToldAndItsEndFreesTheMark) {
    const std::string name = unique_name("mark");
    uint32_t pid = 0;
    EXPECT_EQ(query(name, &pid), PLAT_MARK_FREE) << "never made";
    for (bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "holder killed" : "holder lets go");
        Peer peer;
        ASSERT_TRUE(peer_start(&peer, {"hold-mark", name}));
        ASSERT_EQ(peer_ready(&peer), 0);
        EXPECT_EQ(query(name, &pid), PLAT_MARK_HELD);
        EXPECT_EQ(pid, (uint32_t)peer.pid);
        uint32_t holder = 0;
        EXPECT_EQ(plat_mark_take(name.c_str(), &holder), nullptr);
        EXPECT_EQ(holder, (uint32_t)peer.pid);
        if (kill)
            peer_kill(&peer);
        else
            EXPECT_EQ(peer_finish(&peer), 0);
        EXPECT_EQ(query(name, &pid), PLAT_MARK_FREE);
        PlatMark *mine = plat_mark_take(name.c_str(), &holder);
        ASSERT_NE(mine, nullptr) << plat_last_error();
        plat_mark_release(mine);
        EXPECT_EQ(query(name, &pid), PLAT_MARK_FREE);
    }
    EXPECT_TRUE(shm_leftovers().empty());
}
