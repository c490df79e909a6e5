// Named objects: create-or-open, lifetime across processes, crash recovery,
// blocks, refusal of foreign or unsafe objects, names and sessions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#include <sys/wait.h>
#endif
#include <unistd.h>
#include <vector>

#include "platform/kernel.h"
#include "tests/platform/kernel_test_util.h"

namespace {

// Every test below runs under this fixture, so each one has to close its handles and finish its
// peers before it returns. A failed ASSERT leaves the test body early, and whatever it still held
// can then show up here as a second failure.
class Named : public ::testing::Test {
  protected:
    void TearDown() override {
        std::vector<std::string> left = shm_leftovers();
        EXPECT_TRUE(left.empty()) << "left in /dev/shm: " << (left.empty() ? "" : left[0]);
    }
};

// "1" / "0" per test of the event (each wait 0 may consume it).
std::string probe(PlatHandle h, int tests) {
    // The string shows the mode as well as the state: over two tests a set auto-reset event gives
    // "10", a set manual-reset one "11", and a clear one "00". Probing leaves an auto-reset event
    // clear, so the order of probes and sets in a test matters.
    std::string s;
    for (int i = 0; i < tests; i++)
        s += plat_wait_one(h, 0) == 0 ? '1' : '0';
    return s;
}

// The length of each expected string also fixes how many times the event is tested, since the
// tests pass its strlen to probe().
struct ModeCase {
    const char *what;
    int creator_manual, creator_set;
    int opener_manual, opener_set;
    const char *first_probe; // right after the open
    const char *after_set;   // after a set through the opener
};

// In each row the opener asks for the opposite mode and the opposite state, so any influence of
// its arguments shows. In the first row the opener wants manual and set; "0" shows that its set
// was ignored, and "10" after a real set shows that the event is still auto-reset. In the last row
// the first probe takes the creator's initial set, leaving the event clear before the next one.
const ModeCase mode_cases[] = {
    {"auto clear, opened as manual set", 0, 0, 1, 1, "0", "10"},
    {"manual set, opened as auto clear", 1, 1, 0, 0, "11", "11"},
    {"auto set, opened as manual clear", 0, 1, 1, 0, "10", "10"},
};

TEST_F(Named, CreateOrOpenKeepsCreatorsModeInProcess) {
    for (const ModeCase &c : mode_cases) {
        SCOPED_TRACE(c.what);
        std::string name = unique_name("mode");
        // Starting from -1, which is neither answer, makes a call that never writes the flag fail
        // the check.
        int existed = -1;
        PlatHandle a = plat_event_create(name.c_str(), c.creator_manual, c.creator_set, &existed);
        ASSERT_NE(a, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(existed, 0);
        PlatHandle b = plat_event_create(name.c_str(), c.opener_manual, c.opener_set, &existed);
        ASSERT_NE(b, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(existed, 1);
        EXPECT_EQ(probe(b, (int)strlen(c.first_probe)), c.first_probe);
        // The set goes in through b and is read through a, so a second, separate event under the
        // same name would be noticed.
        plat_event_set(b);
        EXPECT_EQ(probe(a, (int)strlen(c.after_set)), c.after_set) << "not the same event";
        plat_close(a);
        plat_close(b);
    }
}

TEST_F(Named, CreateOrOpenKeepsCreatorsModeAcrossProcesses) {
    for (const ModeCase &c : mode_cases) {
        SCOPED_TRACE(c.what);
        std::string name = unique_name("xmode");
        Peer peer;
        ASSERT_TRUE(peer_start(&peer, {"hold-event", name, std::to_string(c.creator_manual),
                                       std::to_string(c.creator_set)}));
        // The peer has to be the creator, so its report is awaited before this process opens the
        // name; otherwise this side could get there first and its own mode would count. The 0
        // means that the peer made the object, where 1 means that it found one.
        ASSERT_EQ(peer_ready(&peer), 0);
        int existed = -1;
        PlatHandle b = plat_event_create(name.c_str(), c.opener_manual, c.opener_set, &existed);
        ASSERT_NE(b, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(existed, 1);
        EXPECT_EQ(probe(b, (int)strlen(c.first_probe)), c.first_probe);
        plat_event_set(b);
        // Both probes use b because the only other holder is in the peer. The local handle is
        // closed before the peer finishes, which leaves the removal of the name to the peer, and
        // TearDown sees whether that happened.
        EXPECT_EQ(probe(b, (int)strlen(c.after_set)), c.after_set);
        plat_close(b);
        EXPECT_EQ(peer_finish(&peer), 0);
    }
}

// ---- lifetime ----------------------------------------------------------------

struct Kind {
    const char *what;
    bool block;
};
// The lifetime tests run once per row, so events and blocks are held to the same rules.
const Kind kinds[] = {{"event", false}, {"block", true}};

// hold() fills one of the two fields and leaves the other at its empty value. release() passes
// both on without asking which kind it has, so it relies on both close calls accepting the empty
// value.
struct Holder {
    PlatHandle event = PLAT_NO_HANDLE;
    PlatBlock *block = NULL;
};

// Uses the same parameters as hold_args(), manual and clear for an event and 4096 bytes for a
// block, so it makes no difference to a test which side turns out to be the creator.
Holder hold(const Kind &k, const std::string &name, int *existed) {
    Holder h;
    if (k.block)
        h.block = plat_block_create(name.c_str(), 4096, existed);
    else
        h.event = plat_event_create(name.c_str(), 1, 0, existed);
    // A function that returns a value cannot use ASSERT, so a failure is only recorded here and
    // the caller goes on with an empty Holder.
    EXPECT_TRUE(h.block != NULL || h.event != PLAT_NO_HANDLE) << plat_last_error();
    return h;
}

// The Holder is put back to its empty state afterwards, so the same variable can be filled again
// and no closed handle stays in it.
void release(Holder *h) {
    plat_block_close(h->block);
    plat_close(h->event);
    *h = Holder();
}

std::vector<std::string> hold_args(const Kind &k, const std::string &name) {
    if (k.block)
        return {"hold-block", name, "4096"};
    return {"hold-event", name, "1", "0"};
}

// Ownership passes from this process to the peer, back to both, and finally to the peer alone. At
// each step the name must exist as long as one side holds it, and it must be gone once the peer
// has finished.
TEST_F(Named, ObjectLivesWhileAnyProcessHoldsIt) {
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        std::string name = unique_name("life");
        int existed = -1;
        Holder mine = hold(k, name, &existed);
        EXPECT_EQ(existed, 0);
        if (!k.block)
            plat_event_set(mine.event); // the state must survive our close
        Peer peer;
        ASSERT_TRUE(peer_start(&peer, hold_args(k, name)));
        EXPECT_EQ(peer_ready(&peer), 1) << "the peer did not find our object";
        release(&mine);
        EXPECT_TRUE(shm_exists(name)) << "removed while the peer still holds it";
        // This reopen comes while the peer is the only holder. hold() asks for a clear event, so
        // the "1" probed below can only be the set made before the first close, kept alive by the
        // peer.
        mine = hold(k, name, &existed);
        EXPECT_EQ(existed, 1);
        if (!k.block) {
            EXPECT_EQ(probe(mine.event, 1), "1") << "not the same event";
        }
        // Our handle goes first so that the peer is the last holder; if it stayed open, the name
        // would rightly still exist at the check after peer_finish().
        release(&mine);
        EXPECT_EQ(peer_finish(&peer), 0);
        EXPECT_FALSE(shm_exists(name)) << "the last holder did not remove it";
    }
}

// Holders are counted per handle and not per process: closing a must leave the name in place for
// b, although both belong to the same process.
TEST_F(Named, LastOfSeveralHandlesInOneProcessRemoves) {
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        std::string name = unique_name("two");
        int existed = -1;
        Holder a = hold(k, name, &existed);
        Holder b = hold(k, name, &existed);
        EXPECT_EQ(existed, 1);
        release(&a);
        EXPECT_TRUE(shm_exists(name));
        release(&b);
        EXPECT_FALSE(shm_exists(name));
    }
}

// Like the desktop kernel, a process that exits closes what it still holds.
TEST_F(Named, NormalExitClosesWhatIsStillOpen) {
    std::string name = unique_name("exit");
    EXPECT_EQ(peer_run({"exit-holding", name}), 0);
    EXPECT_FALSE(shm_exists(name));
    EXPECT_FALSE(shm_exists(name + ".blk"));
}

#ifndef _WIN32 // no fork()
// A forked child shares its parent's open files and locks; its closing of
// inherited handles, or its exit, must not remove the parent's objects.
TEST_F(Named, ForkedChildDoesNotCloseTheParentsObjects) {
    std::string name = unique_name("fork");
    PlatHandle e = plat_event_create(name.c_str(), 1, 0, NULL);
    std::string bname = name + ".blk";
    PlatBlock *b = plat_block_create(bname.c_str(), 4096, NULL);
    ASSERT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
    ASSERT_NE(b, nullptr) << plat_last_error();
    // The first pass closes the inherited handles explicitly and leaves through _exit(), which
    // skips exit handlers. The second closes nothing and calls exit(), which runs them, so cleanup
    // done at process exit is covered too.
    for (int via_exit = 0; via_exit < 2; via_exit++) {
        SCOPED_TRACE(via_exit ? "child exits" : "child closes");
        pid_t pid = fork();
        if (pid == 0) {
            if (via_exit)
                exit(0);
            // Only the first pass sets the event. It is manual-reset, so it stays set through the
            // second pass until the parent tests it after the loop.
            plat_event_set(e);
            plat_close(e);
            plat_block_close(b);
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        // The child must have ended before the names are checked, or its cleanup might still be
        // under way.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(shm_exists(name)) << "the child removed the parent's event";
        EXPECT_TRUE(shm_exists(name + ".blk")) << "the child removed the parent's block";
        int existed = -1;
        // A file that exists is not enough: create-or-open must also count the object as live,
        // which existed == 1 shows. Closing this extra handle must not remove the event either,
        // since e is still open.
        PlatHandle again = plat_event_create(name.c_str(), 0, 0, &existed);
        EXPECT_EQ(existed, 1);
        plat_close(again);
    }
    EXPECT_EQ(plat_wait_one(e, 0), 0) << "the child's set did not reach the parent's event";
    plat_close(e);
    plat_block_close(b);
    EXPECT_FALSE(shm_exists(name));
}
#endif

// A holder killed outright leaves its file behind but no live holder: the next
// create-or-open starts afresh.
TEST_F(Named, ObjectOfAKilledHolderCountsAsAbsent) {
    std::string ename = unique_name("crash");
    Peer peer;
    ASSERT_TRUE(peer_start(&peer, {"hold-event", ename, "1", "1"})); // manual, set
    ASSERT_EQ(peer_ready(&peer), 0);
    peer_kill(&peer);
#ifndef _WIN32 // Windows removes the objects of a killed process itself.
    // If the file were gone already, the create below would start afresh with nothing to recover
    // from and would prove nothing about stale objects.
    EXPECT_TRUE(shm_exists(ename)) << "nothing stale to recover from";
#endif
    int existed = -1;
    // The dead peer's event was manual and set, and this one is asked for as auto-reset and clear.
    // If the stale one were reused, the probes below would give "1" and "11" instead of "0" and
    // "10".
    PlatHandle e = plat_event_create(ename.c_str(), 0, 0, &existed);
    ASSERT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
    EXPECT_EQ(existed, 0);
    EXPECT_EQ(probe(e, 1), "0") << "the stale event came back set";
    plat_event_set(e);
    EXPECT_EQ(probe(e, 2), "10") << "the stale event kept its old mode";
    plat_close(e);

    std::string bname = unique_name("crashblk");
    ASSERT_TRUE(peer_start(&peer, {"hold-block", bname, "4096"}));
    ASSERT_EQ(peer_ready(&peer), 0);
    peer_kill(&peer);
    // The size is doubled to tell the blocks apart: an old block of 4096 bytes could not be mapped
    // at 8192. The zero first byte shows that the contents are new as well, as a hold-block peer
    // leaves 0xA5 there.
    PlatBlock *b = plat_block_create(bname.c_str(), 8192, &existed);
    ASSERT_NE(b, nullptr) << plat_last_error();
    EXPECT_EQ(existed, 0);
    unsigned char *view = (unsigned char *)plat_block_map(b, 8192);
    ASSERT_NE(view, nullptr) << "the fresh block did not get the new size: " << plat_last_error();
    EXPECT_EQ(view[0], 0) << "the fresh block kept the dead holder's bytes";
    plat_block_unmap(view, 8192);
    plat_block_close(b);
}

// Opening only: the creator's event and mode, and nothing made where there
// is no live event, so that a peer making it later gets its own mode.
TEST_F(Named, OpenOnlyNeverMakesAnEvent) {
    for (int manual = 0; manual <= 1; manual++) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        std::string name = unique_name("openonly");
        int missing = -1;
        EXPECT_EQ(plat_event_open(name.c_str(), &missing), PLAT_NO_HANDLE);
        EXPECT_EQ(missing, 1) << plat_last_error();
        int existed = -1;
        PlatHandle a = plat_event_create(name.c_str(), manual, 0, &existed);
        ASSERT_NE(a, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(existed, 0) << "the failed open left an object behind";
        PlatHandle b = plat_event_open(name.c_str(), &missing);
        ASSERT_NE(b, PLAT_NO_HANDLE) << plat_last_error();
        EXPECT_EQ(missing, 0);
        // Opening takes no mode argument, so the opener has to learn the mode from the event
        // itself.
        EXPECT_EQ(plat_event_is_manual(b), manual);
        plat_event_set(b);
        EXPECT_EQ(probe(a, 2), manual ? "11" : "10") << "not the same event";
        plat_close(a);
        plat_event_set(b); // still there while the opener holds it
        EXPECT_EQ(probe(b, 1), "1");
        plat_close(b);
    }

    std::string ename = unique_name("openstale");
    Peer peer;
    ASSERT_TRUE(peer_start(&peer, {"hold-event", ename, "1", "1"}));
    ASSERT_EQ(peer_ready(&peer), 0);
    peer_kill(&peer);
    int missing = -1;
    // A stale event must look the same to the opener as one that was never made, with missing set
    // to 1, so that it can wait for a live creator.
    EXPECT_EQ(plat_event_open(ename.c_str(), &missing), PLAT_NO_HANDLE);
    EXPECT_EQ(missing, 1) << "a killed holder's event was opened: " << plat_last_error();
    PlatHandle fresh = plat_event_create(ename.c_str(), 0, 0, NULL); // takes the stale name away
    ASSERT_NE(fresh, PLAT_NO_HANDLE) << plat_last_error();
    plat_close(fresh);

    std::string bname = unique_name("openblk");
    PlatBlock *b = plat_block_create(bname.c_str(), 4096, NULL);
    ASSERT_NE(b, nullptr) << plat_last_error();
    // A name in use by another kind of object is an error and not an absence, so missing must be
    // 0. The variable still holds 1 from the stale open above, which means that this call has to
    // write it.
    EXPECT_EQ(plat_event_open(bname.c_str(), &missing), PLAT_NO_HANDLE);
    EXPECT_EQ(missing, 0);
    EXPECT_NE(strstr(plat_last_error(), "not an event"), nullptr) << plat_last_error();
    plat_block_close(b);
}

// Processes opening and closing one name at the same time: none may end up
// holding an object that another one has already removed, and the last close
// leaves nothing behind.
TEST_F(Named, ConcurrentOpenAndCloseNeverSplitsTheObject) {
    std::string name = unique_name("churn");
    // All the peers are started before any is waited for; finishing each one inside the first loop
    // would run them one after another and no open would meet a close.
    std::vector<Peer> peers(6);
    for (Peer &p : peers)
        ASSERT_TRUE(peer_start(&p, {"churn", name, "300"}));
    for (Peer &p : peers)
        EXPECT_EQ(peer_finish(&p), 0);
    EXPECT_FALSE(shm_exists(name));
}

// ---- waits across processes ------------------------------------------------

TEST_F(Named, MixedWaitWokenByAnotherProcess) {
    std::string name = unique_name("mixed");
    PlatHandle priv = plat_event_create(NULL, 0, 0, NULL);
    PlatHandle named = plat_event_create(name.c_str(), 0, 0, NULL);
    PlatHandle other = plat_event_create(NULL, 1, 0, NULL);
    PlatHandle hs[] = {priv, named, other};
    Peer peer;
    ASSERT_TRUE(peer_start(&peer, {"set-after", name, "50"}));
    // The expected 1 is the position of the named event in hs. The two private events stay clear
    // throughout, so no other index can be right, and the time limit turns a lost wake-up into a
    // failure instead of a hang.
    EXPECT_EQ(plat_wait_any(3, hs, 10000), 1);
    EXPECT_EQ(peer_finish(&peer), 0);
    EXPECT_EQ(probe(named, 1), "0") << "the wake-up did not consume the auto event";
    // An infinite wait, the way the client's threads wait.
    ASSERT_TRUE(peer_start(&peer, {"set-after", name, "20"}));
    // The first set was consumed, as the probe above checks, so this wait can only end through the
    // second peer's set. With a leftover signal it would return at once and prove nothing.
    EXPECT_EQ(plat_wait_any(3, hs, PLAT_INFINITE), 1);
    EXPECT_EQ(peer_finish(&peer), 0);
    plat_close(priv);
    plat_close(named);
    plat_close(other);
}

// ---- blocks ----------------------------------------------------------------

TEST_F(Named, BlockIsSharedAndNeverMappedPastItsEnd) {
    std::string name = unique_name("blk");
    Peer peer;
    ASSERT_TRUE(peer_start(&peer, {"hold-block", name, "4096"}));
    ASSERT_EQ(peer_ready(&peer), 0);
    int existed = -1;
    // Asking for more than the creator made opens the creator's block as is.
    PlatBlock *b = plat_block_create(name.c_str(), 1 << 20, &existed);
    ASSERT_NE(b, nullptr) << plat_last_error();
    EXPECT_EQ(existed, 1);
    // The limit is the real size of the block and not the size this process asked for, and the
    // message has to state that size. One byte too many, 4097, is refused as well, and so is a
    // length of 0.
    EXPECT_EQ(plat_block_map(b, 1 << 20), nullptr) << "mapped past the end of the block";
    EXPECT_NE(strstr(plat_last_error(), "4096"), nullptr) << plat_last_error();
    EXPECT_EQ(plat_block_map(b, 4097), nullptr);
    EXPECT_EQ(plat_block_map(b, 0), nullptr);
    unsigned char *view = (unsigned char *)plat_block_map(b, 4096);
    ASSERT_NE(view, nullptr) << plat_last_error();
    EXPECT_EQ(view[0], 0xA5) << "not the peer's bytes";
    view[4095] = 1; // the last byte is there
    plat_block_unmap(view, 4096);
    plat_block_close(b);
    EXPECT_EQ(peer_finish(&peer), 0);
    // Blocks have no private form: a NULL name is refused here, although it makes an unnamed
    // event. A size of 0 is refused too.
    EXPECT_EQ(plat_block_create(name.c_str(), 0, NULL), nullptr);
    EXPECT_EQ(plat_block_create(NULL, 16, NULL), nullptr);
}

#ifndef _WIN32 // the paging file backs blocks there
// A block larger than /dev/shm can ever hold fails at create, instead of
// raising SIGBUS on the first touch of a page that cannot be had.
TEST_F(Named, BlockThatCannotBeBackedFailsAtCreate) {
    struct statvfs vfs;
    // f_blocks counts units of f_frsize bytes, so the size below is the full capacity plus 1 GiB,
    // however much is in use. With 16384 units of 4096 bytes, which is 64 MiB, it comes to 1088
    // MiB.
    ASSERT_EQ(statvfs("/dev/shm", &vfs), 0);
    if (vfs.f_blocks == 0)
        GTEST_SKIP() << "/dev/shm reports no size limit";
    // More than the whole file system: refused at once, nothing is filled.
    uint64_t size = (uint64_t)vfs.f_blocks * vfs.f_frsize + (1ull << 30);
    std::string name = unique_name("huge");
    EXPECT_EQ(plat_block_create(name.c_str(), size, NULL), nullptr);
    // The message must name the call that reserves the space, which shows that the create failed
    // there and not earlier, for instance over the name.
    EXPECT_NE(strstr(plat_last_error(), "posix_fallocate"), nullptr) << plat_last_error();
    EXPECT_FALSE(shm_exists(name)) << "the failed block was left behind";
}
#endif

// One namespace for events and blocks: neither may be opened as the other.
TEST_F(Named, EventAndBlockNamesDoNotMix) {
    std::string name = unique_name("mix");
    PlatHandle e = plat_event_create(name.c_str(), 1, 1, NULL);
    ASSERT_NE(e, PLAT_NO_HANDLE);
    EXPECT_EQ(plat_block_create(name.c_str(), 64, NULL), nullptr);
    // The refused block create must not have disturbed the event, which was created set and still
    // has to be.
    EXPECT_EQ(probe(e, 1), "1");
    plat_close(e);

    // Once the event is closed its name is free again for the other kind.
    PlatBlock *b = plat_block_create(name.c_str(), 4096, NULL);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(plat_event_create(name.c_str(), 0, 0, NULL), PLAT_NO_HANDLE);
    EXPECT_NE(strstr(plat_last_error(), "not an event"), nullptr) << plat_last_error();
    plat_block_close(b);

#ifndef _WIN32 // events are kernel objects there, not files with a header
    // A live object with an event header of another layout version.
    b = plat_block_create(name.c_str(), 64, NULL);
    uint32_t *w = (uint32_t *)plat_block_map(b, 64);
    ASSERT_NE(w, nullptr);
    // With the marker in word 0 the object passes as an event and the check moves on to word 1.
    // Without it the refusal would be "not an event", as above, and the version would never be
    // looked at.
    memcpy(w, "KBEV", 4);
    w[1] = 2;
    EXPECT_EQ(plat_event_create(name.c_str(), 0, 0, NULL), PLAT_NO_HANDLE);
    EXPECT_NE(strstr(plat_last_error(), "version"), nullptr) << plat_last_error();
    plat_block_unmap(w, 64);
    plat_block_close(b);
#endif
}

// ---- refusal of planted objects ----------------------------------------------

#ifndef _WIN32 // files under /dev/shm; Windows objects are not files

enum Plant { MODE_0666, MODE_0640, MODE_0606, FOREIGN_OWNER, SYMLINK, DIRECTORY, FIFO };

struct PlantCase {
    const char *what;
    Plant plant;
};

const PlantCase plant_cases[] = {
    {"world-writable file", MODE_0666},
    {"group-readable file", MODE_0640},
    {"others-only bits", MODE_0606},
    {"file of another user", FOREIGN_OWNER},
    {"symlink to our own file", SYMLINK},
    {"directory", DIRECTORY},
    {"FIFO", FIFO},
};

// Plants the object; false (with a reason) when it cannot be planted here.
bool plant(Plant p, const std::string &path, const std::string &aside, std::string *why) {
    // The directory and the FIFO get owner-only permissions, so their type is the only thing left
    // to refuse. A failure leaves why empty, which the caller treats as an error and not as a
    // skip.
    if (p == DIRECTORY)
        return mkdir(path.c_str(), 0700) == 0;
    if (p == FIFO)
        return mkfifo(path.c_str(), 0600) == 0;
    if (p == SYMLINK) {
        // The target is an ordinary file of our own with mode 0600, so an open that followed the
        // link would find nothing wrong; only the link itself can be the reason for the refusal.
        int fd = open(aside.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return false;
        close(fd);
        return symlink(aside.c_str(), path.c_str()) == 0;
    }
    if (p == FOREIGN_OWNER && geteuid() != 0) {
        *why = "needs root to give a file to another user";
        return false;
    }
    // The file starts at 0600 and gets its final mode from fchmod(), because the umask would strip
    // bits from a mode given to open().
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    // A file for another user falls through to 0600, so that its owner is the only thing wrong
    // with it.
    mode_t mode = p == MODE_0666 ? 0666 : p == MODE_0640 ? 0640 : p == MODE_0606 ? 0606 : 0600;
    // The eight bytes give the file a size that the test compares afterwards, so truncating it or
    // growing it to a block's size would show.
    bool ok = fchmod(fd, mode) == 0 && write(fd, "planted!", 8) == 8;
    if (p == FOREIGN_OWNER)
        ok = ok && fchown(fd, 65534, 65534) == 0;
    close(fd);
    return ok;
}

void unplant(Plant p, const std::string &path, const std::string &aside) {
    if (p == DIRECTORY)
        rmdir(path.c_str());
    else
        unlink(path.c_str());
    if (p == SYMLINK)
        unlink(aside.c_str());
}

TEST_F(Named, PlantedObjectsAreRefusedAndLeftAlone) {
    for (const PlantCase &c : plant_cases) {
        SCOPED_TRACE(c.what);
        std::string name = unique_name("plant");
        std::string path = shm_path(name);
        std::string aside = path + ".aside";
        std::string why;
        if (!plant(c.plant, path, aside, &why)) {
            ASSERT_FALSE(why.empty()) << "could not plant: " << strerror(errno);
            std::cout << "[ SKIPPED ] " << c.what << ": " << why << "\n";
            continue;
        }
        struct stat before;
        // lstat() looks at the link itself; stat() would report the file behind it and miss a link
        // that had been replaced.
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        int existed = -1;
        EXPECT_EQ(plat_event_create(name.c_str(), 0, 0, &existed), PLAT_NO_HANDLE);
        std::string msg = plat_last_error();
        EXPECT_NE(msg.find(name), std::string::npos) << "message does not name the object: " << msg;
        EXPECT_EQ(plat_block_create(name.c_str(), 4096, &existed), nullptr);
        struct stat after;
        ASSERT_EQ(lstat(path.c_str(), &after), 0) << "the refused object was removed";
        // The same inode number shows that the object was not removed and made again under the
        // same name.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_size, before.st_size) << "the refused object was changed";
        unplant(c.plant, path, aside);
    }
}

TEST_F(Named, NewObjectsAreOwnerOnlyWhateverTheUmask) {
    // The two masks fail in opposite ways. Mask 0 lets through every bit asked for at creation,
    // while 0277 cuts 0600 down to 0400. Both objects must still end up at exactly 0600, so the
    // mode cannot depend on the umask.
    mode_t old = umask(0);
    std::string name = unique_name("umask");
    PlatHandle e = plat_event_create(name.c_str(), 0, 0, NULL);
    umask(0277); // leaves the owner only read permission
    std::string bname = unique_name("umaskblk");
    PlatBlock *b = plat_block_create(bname.c_str(), 4096, NULL);
    // The umask belongs to the whole process, so it is restored before the first ASSERT, which
    // could otherwise return and leave it changed for later tests.
    umask(old);
    ASSERT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
    ASSERT_NE(b, nullptr) << plat_last_error();
    for (const std::string &n : {name, bname}) {
        struct stat st;
        ASSERT_EQ(stat(shm_path(n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << n;
        EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_NE(plat_block_map(b, 4096), nullptr) << plat_last_error();
    plat_close(e);
    plat_block_close(b);
}

#endif

// ---- names and sessions --------------------------------------------------------

TEST_F(Named, InvalidNamesAreRefused) {
    struct Case {
        const char *what;
        std::string name;
    };
    // Each name is tried as an event and as a block. The last one is a single character over the
    // limit, and the padded name further down is exactly at it, so both sides of the boundary are
    // covered.
    const Case cases[] = {
        {"empty", ""},
        {"slash", "Qor/Exec"},
        {"leading slash", "/QorExec"},
        {"parent directory", "../QorExec"},
        {"newline", "Qor\nExec"},
        {"tab", "Qor\tExec"},
        {"DEL", "Qor\x7f"},
        {"too long", std::string(PLAT_MAX_NAME + 1, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(plat_event_create(c.name.c_str(), 0, 0, NULL), PLAT_NO_HANDLE);
        EXPECT_STRNE(plat_last_error(), "");
        EXPECT_EQ(plat_block_create(c.name.c_str(), 16, NULL), nullptr);
    }
    // The longest name and a non-ASCII one are fine.
    std::string longest = unique_name("L");
    longest += std::string(PLAT_MAX_NAME - longest.size(), 'x');
    // The second name contains bytes above 0x7F, which must pass although DEL and the control
    // characters are refused.
    for (const std::string &n : {longest, unique_name("Qor\xc3\xa9v")}) {
        PlatHandle e = plat_event_create(n.c_str(), 0, 0, NULL);
        EXPECT_NE(e, PLAT_NO_HANDLE) << plat_last_error();
        plat_close(e);
    }
}

TEST_F(Named, SessionsDoNotMeet) {
    std::string name = unique_name("sess");
    PlatHandle a = plat_event_create(name.c_str(), 0, 0, NULL);
    ASSERT_NE(a, PLAT_NO_HANDLE);
    // The process id keeps runs that go on at the same time out of each other's sessions.
    std::string other = "other" + std::to_string(getpid());
    ASSERT_EQ(plat_set_object_session(other.c_str()), PLAT_OK);
    int existed = -1;
    // The event a is still open in the first session, so existed == 0 can only come from the names
    // being kept apart. After the switch back, the same name must find a again.
    PlatHandle b = plat_event_create(name.c_str(), 0, 0, &existed);
    EXPECT_EQ(existed, 0) << "another session saw our object";
    plat_close(b);
    ASSERT_EQ(plat_set_object_session(NULL), PLAT_OK); // back to the environment's
    PlatHandle c = plat_event_create(name.c_str(), 0, 0, &existed);
    EXPECT_EQ(existed, 1);
    plat_close(c);
    plat_close(a);
    // The last entry has 34 characters, two over the limit of 32; the others break the rules on
    // empty names and on allowed characters.
    for (const char *bad : {"", "a b", "a/b", "..", "x\n", "0123456789012345678901234567890123"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(plat_set_object_session(bad), PLAT_ERROR);
    }
    EXPECT_EQ(plat_set_object_session("A-z_09"), PLAT_OK);
    EXPECT_EQ(plat_set_object_session(NULL), PLAT_OK);
}

// Each refused session names the rule it breaks, in words a tool can print.
TEST_F(Named, SessionProblemNamesTheBrokenRule) {
    struct {
        const char *session;
        const char *rule; // a piece of the text; NULL: valid
    } cases[] = {
        {"ci42", NULL},
        {"A-z_09", NULL},
        {"01234567890123456789012345678901", NULL}, // exactly 32
        {"", "empty"},
        {NULL, "empty"},
        {"012345678901234567890123456789012", "longer than 32"},
        {"a b", "only the characters"},
        {"../etc", "only the characters"},
        {"caf\xc3\xa9", "only the characters"}, // UTF-8 is not allowed either
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.session ? c.session : "(null)");
        const char *problem = plat_object_session_problem(c.session);
        if (c.rule == NULL) {
            EXPECT_EQ(problem, nullptr) << problem;
        } else {
            ASSERT_NE(problem, nullptr);
            EXPECT_NE(strstr(problem, c.rule), nullptr) << problem;
        }
    }
    // A valid session is set first so that the result does not depend on what the environment
    // holds; NULL afterwards returns to the environment's session for the tests that follow.
    ASSERT_EQ(plat_set_object_session("fine"), PLAT_OK);
    EXPECT_EQ(plat_current_session_problem(NULL), nullptr);
    ASSERT_EQ(plat_set_object_session(NULL), PLAT_OK);
}

#ifndef _WIN32
TEST_F(Named, BadSessionInTheEnvironmentIsRefused) {
    // The work is done in a child so that the changed environment and session never reach the
    // other tests. Failed expectations there would not be counted by the parent, so each check has
    // its own bit in the exit status: 18, for example, means that checks 2 and 16 failed.
    pid_t pid = fork();
    if (pid == 0) {
        setenv("KOBJ_SESSION", "../etc", 1);
        int rc = 0;
        if (plat_set_object_session(NULL) != PLAT_ERROR)
            rc |= 1;
        if (plat_event_create("x", 0, 0, NULL) != PLAT_NO_HANDLE)
            rc |= 2;
        // This reads the last error, so it has to follow the refused create directly, before the
        // private event is made.
        if (strstr(plat_last_error(), "\"../etc\" is not a valid session name: it may hold only") ==
            NULL)
            rc |= 16; // the failed call says which rule
        if (plat_event_create(NULL, 0, 0, NULL) == PLAT_NO_HANDLE)
            rc |= 4; // private events need no session
        const char *value = NULL;
        const char *problem = plat_current_session_problem(&value);
        if (problem == NULL || strstr(problem, "only the characters") == NULL || value == NULL ||
            strcmp(value, "../etc") != 0)
            rc |= 8; // says why, and what it refused
        // _exit() ends the child here, without exit handlers and without going on to run the rest
        // of the tests a second time.
        _exit(rc);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Checked separately because a child killed by a signal has no exit status worth reading.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

#endif

} // namespace
