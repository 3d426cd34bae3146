// SPDX-License-Identifier: MIT
#include "support/http_client.h"

#include "support/errors.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

namespace brimvale::http {
namespace {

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
    r.body = std::string("payload\0with nul", 16);
    const Response res = send(r);
    EXPECT_EQ(res.status, 418);
    EXPECT_EQ(res.body, *r.body);
    EXPECT_EQ(res.header("x-seen"), "yes");
}

TEST(HttpClient, RefusedConnectionIsANetworkError) {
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

} // namespace
} // namespace brimvale::http
