// SPDX-License-Identifier: MIT
#include "support/http_client.h"

#include "support/errors.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brimvale::http {
namespace {

// Exercises the URL rule and send() against a local server rather than a mock. The networked cases
// start a TestServer and build their URLs from the address it reports, so start() has to come
// before url() or port() is used. Failures are expected as NetworkError, whose kind tells a size
// limit from a timeout, while an error status such as 418 comes back as an ordinary Response.
TEST(HttpClient, AllowsPlainHttpOnlyToLoopback) {
    for (const char* ok : {"https://api.example.com/x", "http://127.0.0.1:3000/api", "http://localhost:1/",
                           "http://127.9.8.7/", "http://[::1]:3000/"})
        EXPECT_TRUE(isAllowedUrl(ok)) << ok;
    for (const char* bad : {"http://api.example.com/x", "http://127.0.0.1.evil.com/", "http://10.0.0.1/",
                            "ftp://127.0.0.1/", "file:///etc/passwd", "not a url", "http://1270.0.0.1/"})
        EXPECT_FALSE(isAllowedUrl(bad)) << bad;
    Request r;
    r.url = "http://example.com/";
    EXPECT_THROW(send(r), NetworkError);
}

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
    testing::TestServer server;
    server.server().Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 418;
        res.set_header("X-Seen", req.get_header_value("X-Test"));
        res.set_content(req.body, "text/plain");
    });
    server.start();
    Request r;
    r.method = "PUT";
    r.url = server.url() + "/echo";
    r.headers = {{"X-Test", "yes"}};
    // The length is given because a plain C string would stop at the NUL: 7 characters, the NUL
    // and 8 more make 16.
    r.body = std::string("payload\0with nul", 16);
    const Response res = send(r);
    EXPECT_EQ(res.status, 418);
    EXPECT_EQ(res.body, *r.body);
    EXPECT_EQ(res.header("x-seen"), "yes");
}

TEST(HttpClient, RefusedConnectionIsANetworkError) {
    // Declared outside the block because the server's scope must end before the request goes to
    // its old port.
    int port;
    {
        testing::TestServer server;
        server.start();
        port = server.port();
    }
    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_THROW(send(r), NetworkError);
}

TEST(HttpClient, PageFetchLimitsPinningAndRedirects) {
    testing::TestServer server;
    server.server().Get("/big", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(5000, 'x'), "text/html");
    });
    server.server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    server.start();
    const std::string port = std::to_string(server.port());

    Request big;
    big.url = server.url() + "/big";
    // One byte under the 5000-byte page, so the cap must trip; a cap of exactly 5000 still lets it
    // through.
    big.maxResponseBytes = 4999;
    try {
        send(big);
        ADD_FAILURE();
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::TooLarge);
    }
    big.maxResponseBytes = 5000;
    EXPECT_EQ(send(big).body.size(), 5000u);

    Request slow;
    slow.url = server.url() + "/slow";
    // Well short of the handler's 600 ms sleep.
    slow.totalTimeoutMs = 150;
    try {
        send(slow);
        ADD_FAILURE();
    } catch (const NetworkError& e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::TimedOut);
    }

    // A name that resolves nowhere, pinned to the address the caller checked.
    Request pinned;
    pinned.url = "http://pages.example.invalid:" + port + "/a/moved";
    pinned.pinnedResolve = "pages.example.invalid:" + port + ":127.0.0.1";
    EXPECT_THROW(send(pinned), NetworkError); // plain http to a remote name needs the opt-in
    pinned.allowPlainHttp = true;
    server.server().Get("/a/moved", [](const httplib::Request&, httplib::Response& res) {
        res.status = 301;
        res.set_header("Location", "/b?y=2");
    });
    const Response moved = send(pinned);
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.redirectUrl, "http://pages.example.invalid:" + port + "/b?y=2");
    // allowPlainHttp is still set: it admits http to remote hosts, not other schemes.
    pinned.url = "ftp://pages.example.invalid/";
    EXPECT_THROW(send(pinned), NetworkError);
}

} // namespace
} // namespace brimvale::http
