// SPDX-License-Identifier: MIT
// Sign-in and sync under slow model calls and idle connections. CI runs it
// for a few seconds; for the long run:
//   BRIMVALE_SERVICE_LOAD_SECONDS=60 build/tests/service_tests --gtest_filter='ServiceLoad.*'
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/http_client.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::jsonCall;
using testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

const char* kPassword = "Correct-Horse-9";

int loadSeconds() {
    const char* text = std::getenv("BRIMVALE_SERVICE_LOAD_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 3;
}

// A connection that starts a request and then says nothing, until the
// service drops it.
void holdIdleConnection(int port, const std::atomic<bool>& running) {
    while (running) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string partial = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
            (void)!write(fd, partial.data(), partial.size());
            timeval wait{0, 200 * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            while (running && read(fd, &byte, 1) < 0) {
            }
        }
        close(fd);
    }
}

struct Figures {
    std::mutex mutex;
    std::vector<double> signInMs;
    int signInFailures = 0;
    int chatOk = 0, chatBusy = 0, chatOther = 0;
};

TEST(ServiceLoad, SignInAndSyncStayAvailableUnderSlowModelCallsAndIdleConnections) {
    brimvale::testing::TestServer model;
    model.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
    model.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})",
                        "application/json");
    });
    model.start();
    ServiceProcess service({"--llm-base-url", model.url() + "/v1", "--llm-model", "m", "--llm-monthly-quota",
                            "0", "--read-timeout", "5"});
    const std::string email = "load@example.com";
    const std::string token =
        jsonCall(service.url(), "POST", "/api/auth/register", Json{{"email", email}, {"password", kPassword}})
            .body.value("access_token", "");
    ASSERT_FALSE(token.empty());

    const auto until = Clock::now() + std::chrono::seconds(loadSeconds());
    std::atomic<bool> running{true};
    Figures figures;
    std::vector<std::thread> threads;
    const Json chat{{"mode", "platform"},
                    {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};
    for (int i = 0; i < 24; ++i)
        threads.emplace_back([&] {
            while (Clock::now() < until) {
                const int status = jsonCall(service.url(), "POST", "/api/llm/chat", chat, token).status;
                {
                    std::lock_guard lock(figures.mutex);
                    (status == 200 ? figures.chatOk : status == 503 ? figures.chatBusy : figures.chatOther)++;
                }
                if (status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] { holdIdleConnection(service.port(), running); });
    for (int i = 0; i < 2; ++i)
        threads.emplace_back([&] {
            while (Clock::now() < until) {
                const auto start = Clock::now();
                http::Request login;
                login.method = "POST";
                login.url = service.url() + "/api/auth/login";
                login.headers = {{"Content-Type", "application/json"}};
                login.body = json::toCompactText(Json{{"email", email}, {"password", kPassword}});
                login.totalTimeoutMs = 15000;
                bool ok = false;
                try {
                    const auto answer = http::send(login);
                    const auto body = json::parse(answer.body);
                    ok = answer.status == 200 && body &&
                         jsonCall(service.url(), "GET", "/api/sync/state", std::nullopt,
                                  body->value("access_token", ""))
                                 .status == 200;
                } catch (const std::exception&) {
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(figures.mutex);
                figures.signInMs.push_back(ms);
                if (!ok) ++figures.signInFailures;
            }
        });
    std::this_thread::sleep_until(until);
    running = false;
    for (auto& t : threads)
        t.join();

    std::sort(figures.signInMs.begin(), figures.signInMs.end());
    const auto& ms = figures.signInMs;
    ASSERT_FALSE(ms.empty());
    std::cout << "load for " << loadSeconds() << " s: sign-in + sync " << ms.size() << " times, "
              << figures.signInFailures << " failed, median " << ms[ms.size() / 2] << " ms, p99 "
              << ms[ms.size() * 99 / 100] << " ms, max " << ms.back() << " ms; model calls " << figures.chatOk
              << " answered, " << figures.chatBusy << " busy, " << figures.chatOther << " other" << std::endl;
    EXPECT_EQ(figures.signInFailures, 0);
    EXPECT_GT(figures.chatOk, 0);
    EXPECT_EQ(figures.chatOther, 0);
}

} // namespace
} // namespace brimvale::service
