// The start of the tests that speak to a peer server as the client: a fresh
// object session for this process, the peer in it, and the link connected.
#ifndef ZENDRAL_TESTS_LINK_PEER_CONNECT_H
#define ZENDRAL_TESTS_LINK_PEER_CONNECT_H

#include "link/server_link.h"
#include "platform/kernel.h"
#include "tests/link/peer_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Sets *session to a new name, this process's objects into it, starts the
// peer there with `args` and connects to it. A fatal failure at the first
// step that fails.
inline void peer_connect(Peer *peer, std::string *session, const std::vector<std::string> &args) {
    *session = test_unique_session();
    ASSERT_EQ(plat_set_object_session(session->c_str()), PLAT_OK);
    ASSERT_EQ(peer_start(peer, *session, args), 0);
    ASSERT_EQ(ConnectToServer(), LINK_CONNECTED);
}

#endif
