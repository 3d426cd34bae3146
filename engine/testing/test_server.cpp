// SPDX-License-Identifier: MIT
#include "testing/test_server.h"

#include <chrono>
#include <stdexcept>

namespace brimvale::testing {

// Binds before the thread starts, so the port is known, then waits until the server runs; the
// destructor stops the listening loop first, or join() would wait forever.
void TestServer::start() {
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("test server cannot bind");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
    m_server.stop();
    if (m_thread.joinable()) m_thread.join();
}

} // namespace brimvale::testing
