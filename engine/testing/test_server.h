// SPDX-License-Identifier: MIT
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace brimvale::testing {

// A real HTTP server on a free loopback port, for tests that need answers the
// reference service would never give (scripted 401s, HTML error pages).
// Register handlers on server() before start().
class TestServer {
public:
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return m_server; }
    void start();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace brimvale::testing
