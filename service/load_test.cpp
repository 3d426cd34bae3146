// SPDX-License-Identifier: MIT
// Sign-in and sync under slow model calls and idle connections, and many
// clients at once. CI runs them for a few seconds; for the long run (one
// command line):
//   BRIMVALE_SERVICE_LOAD_SECONDS=60 BRIMVALE_SERVICE_LOAD_ROUNDS=20
//     build/tests/service_tests --gtest_filter='ServiceLoad.*'
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/base64.h"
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
#include <cstdio>
#include <fstream>
#include <iostream>
#include <latch>
#include <mutex>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::jsonCall;
using testing::ServiceProcess;
using Clock = std::chrono::steady_clock;

// Drives a service process over HTTP from many threads and checks the answers as well as timing
// them. One test mixes chat calls to a slow stub model, half-sent requests and timed sign-ins
// until a common deadline; the other releases its clients together and then verifies the sequence
// numbers they were given. Worker threads add results to containers under a mutex, and the main
// thread sorts and judges them only after joining the workers. Latencies are printed but have no
// limit that fails a test.
const char* kPassword = "Correct-Horse-9";

// atoi gives 0 for text that is not a number, so an unset, malformed, zero or negative value falls
// back to 3 seconds.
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
            // The blank line that ends the headers is left out, so the service has to keep waiting
            // for the rest of the request.
            const std::string partial = "POST /api/auth/login HTTP/1.1\r\nHost: x\r\n";
            (void)!write(fd, partial.data(), partial.size());
            // The 200 ms receive timeout makes read return regularly so that running is checked
            // again. Without it the thread could sit in read after the test has ended and hold up
            // the join.
            timeval wait{0, 200 * 1000};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            char byte = 0;
            // A timeout returns -1 and keeps waiting. A result of 0 (closed by the service) or 1
            // (a byte of an answer) ends the loop, and the outer loop then opens a new connection.
            while (running && read(fd, &byte, 1) < 0) {
            }
        }
        close(fd);
    }
}

// Falls back for the same inputs as loadSeconds: "20" gives 20, while "abc", "0" and "-4" give the
// fallback.
int envCount(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// A figure of /proc/<pid>/status in KiB ("VmHWM": the peak resident set).
long memoryKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The match must start the line and include the colon, so a longer field name with the same
    // beginning is not taken. For "VmHWM:   51200 kB" atol skips the blanks, stops at the unit and
    // gives 51200. A missing field or unreadable file gives 0.
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return 0;
}

// The size is that of the data before encoding: 12 bytes become 16 characters of base64.
std::string base64Of(size_t bytes, char fill) {
    return base64::encode(std::vector<std::uint8_t>(bytes, static_cast<std::uint8_t>(fill)));
}

// The worker threads hold the mutex for each update. The main thread reads the figures without it,
// which is sound only after the joins.
struct Figures {
    std::mutex mutex;
    std::vector<double> signInMs;
    int signInFailures = 0;
    int chatOk = 0, chatBusy = 0, chatOther = 0;
};

TEST(ServiceLoad, SignInAndSyncStayAvailableUnderSlowModelCallsAndIdleConnections) {
    brimvale::testing::TestServer model;
    // With 64 workers, all 24 chat threads can wait in the handler at the same time, so the stub
    // adds its 400 ms delay but no queue of its own. The server takes ownership of the pool.
    model.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
    model.server().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})",
                        "application/json");
    });
    model.start();
    // The base URL ends in /v1 because callChat appends /chat/completions, which together give the
    // route the stub answers.
    ServiceProcess service({"--llm-base-url", model.url() + "/v1", "--llm-model", "m", "--llm-monthly-quota",
                            "0", "--read-timeout", "5"});
    const std::string email = "load@example.com";
    const std::string token =
        jsonCall(service.url(), "POST", "/api/auth/register", Json{{"email", email}, {"password", kPassword}})
            .body.value("access_token", "");
    // Checked before any thread exists: a failed ASSERT returns from the test, and destroying a
    // joinable std::thread would terminate the process.
    ASSERT_FALSE(token.empty());

    const auto until = Clock::now() + std::chrono::seconds(loadSeconds());
    // The idle connections have no deadline of their own and stop only when this turns false; the
    // other workers compare the clock with until.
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
                    // The conditional picks one of three counters and increments it. A 503 has its
                    // own counter because being turned away under this load is an accepted result.
                    std::lock_guard lock(figures.mutex);
                    (status == 200 ? figures.chatOk : status == 503 ? figures.chatBusy : figures.chatOther)++;
                }
                // The pause keeps refused threads from retrying in a tight loop. It comes after
                // the lock's scope, so nobody waits for the mutex meanwhile.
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
                // Bounds a stalled sign-in at 15 seconds, after which it counts as a failure
                // instead of blocking the loop.
                login.totalTimeoutMs = 15000;
                bool ok = false;
                try {
                    const auto answer = http::send(login);
                    const auto body = json::parse(answer.body);
                    // One sample succeeds only if the login answers 200, its body parses and the
                    // new token then opens the sync state. The order matters, since body is
                    // dereferenced for the token.
                    ok = answer.status == 200 && body &&
                         jsonCall(service.url(), "GET", "/api/sync/state", std::nullopt,
                                  body->value("access_token", ""))
                                 .status == 200;
                } catch (const std::exception&) {
                }
                // Taken before locking so that waiting for the mutex is not measured. Failed
                // attempts are recorded too, so a timeout shows up in the slowest figures.
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                std::lock_guard lock(figures.mutex);
                figures.signInMs.push_back(ms);
                if (!ok) ++figures.signInFailures;
            }
        });
    std::this_thread::sleep_until(until);
    // Must come before the joins, or the idle connection threads would never finish.
    running = false;
    for (auto& t : threads)
        t.join();

    std::sort(figures.signInMs.begin(), figures.signInMs.end());
    const auto& ms = figures.signInMs;
    // Guards the indexing and back() below, which need at least one sample.
    ASSERT_FALSE(ms.empty());
    // The percentiles are indexes into the sorted samples: with 200 of them the median is at 100
    // and p99 at 198. Below 101 samples p99 is the same as the maximum.
    std::cout << "load for " << loadSeconds() << " s: sign-in + sync " << ms.size() << " times, "
              << figures.signInFailures << " failed, median " << ms[ms.size() / 2] << " ms, p99 "
              << ms[ms.size() * 99 / 100] << " ms, max " << ms.back() << " ms; model calls " << figures.chatOk
              << " answered, " << figures.chatBusy << " busy, " << figures.chatOther << " other" << std::endl;
    EXPECT_EQ(figures.signInFailures, 0);
    // At least one answered call shows that the model was really reached and the load was not made
    // of refusals alone.
    EXPECT_GT(figures.chatOk, 0);
    EXPECT_EQ(figures.chatOther, 0);
}

// Every client signs up, signs in, then per round pushes a changeset to its
// own library, one to a library all clients share, and uploads an image.
TEST(ServiceLoad, ManyClientsRegisterSignInPushAndUploadAtOnce) {
    // With the defaults each client makes three calls to get its tokens and three in its round, so
    // 200 clients give 1200 timed requests.
    const int clients = envCount("BRIMVALE_SERVICE_LOAD_CLIENTS", 200);
    const int rounds = envCount("BRIMVALE_SERVICE_LOAD_ROUNDS", 1);
    ServiceProcess service;
    const std::string sharedEmail = "shared@example.com";
    // The shared account has to exist before the threads start, because each client signs in to
    // it.
    ASSERT_EQ(jsonCall(service.url(), "POST", "/api/auth/register",
                       Json{{"email", sharedEmail}, {"password", kPassword}})
                  .status,
              201);

    // Guards the three vectors below while the clients run.
    std::mutex mutex;
    std::vector<double> latencyMs;
    std::vector<std::string> failures;
    std::vector<std::int64_t> sharedSeqs;
    // Every answer is kept, so a failure of any kind is seen, not only an
    // exception: nothing here is near a documented limit.
    const auto call = [&](const std::string& method, const std::string& path, const std::optional<Json>& body,
                          const std::string& token, int expected) {
        const auto start = Clock::now();
        testing::JsonAnswer answer;
        // An exception leaving a thread function would terminate the whole process, so it is
        // caught here and its text kept for the failure list.
        try {
            answer = jsonCall(service.url(), method, path, body, token);
        } catch (const std::exception& e) {
            answer.text = e.what();
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::lock_guard lock(mutex);
        latencyMs.push_back(ms);
        if (answer.status != expected)
            failures.push_back(method + " " + path + " " + std::to_string(answer.status) + " " + answer.text);
        return answer;
    };

    // No client sends anything until all of them have arrived, so the registrations hit the
    // service together rather than spread over thread creation.
    std::latch start(clients);
    std::vector<std::thread> threads;
    const auto began = Clock::now();
    for (int client = 0; client < clients; ++client)
        threads.emplace_back([&, client] {
            start.arrive_and_wait();
            const std::string email = "client" + std::to_string(client) + "@example.com";
            const Json credentials{{"email", email}, {"password", kPassword}};
            if (call("POST", "/api/auth/register", credentials, {}, 201).status != 201) return;
            const std::string own =
                call("POST", "/api/auth/login", credentials, {}, 200).body.value("access_token", "");
            const std::string shared = call("POST", "/api/auth/login",
                                            Json{{"email", sharedEmail}, {"password", kPassword}}, {}, 200)
                                           .body.value("access_token", "");
            // A missing token makes the remaining calls pointless; the failed login is already in
            // the list if its status was not 200.
            if (own.empty() || shared.empty()) return;
            const std::string ownLibrary = "lib-" + std::to_string(client);
            for (int round = 0; round < rounds; ++round) {
                const Json changeset{{"libraryId", ownLibrary},
                                     {"nonce", base64Of(12, 'n')},
                                     {"ciphertextBase64", base64Of(256, 'c')},
                                     {"sizeBytes", 256}};
                call("POST", "/api/sync/changesets", changeset, own, 200);
                // The copy differs only in its library, and is pushed with the shared account's
                // token, so all clients compete for one sequence.
                Json toShared = changeset;
                toShared["libraryId"] = "shared-library";
                const auto pushed = call("POST", "/api/sync/changesets", toShared, shared, 200);
                if (pushed.status == 200) {
                    std::lock_guard lock(mutex);
                    // An answer without seq is stored as -1, which the check for 1..n then
                    // rejects.
                    sharedSeqs.push_back(pushed.body.value("seq", std::int64_t{-1}));
                }
                // 56 and 8 hex digits make 64 characters plus the terminator. Client 10 in round 2
                // ends in "a00000002", so no two uploads of a run share a hash.
                char hash[65];
                std::snprintf(hash, sizeof hash, "%056x%08x", client, round);
                call("POST", "/api/sync/media",
                     Json{{"libraryId", ownLibrary},
                          {"hash", hash},
                          {"nonce", base64Of(12, 'm')},
                          {"ciphertextBase64", base64Of(4096, 'i')}},
                     own, 200);
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    // Only the first five failures are printed in full, so a broken service does not flood the
    // log; the next check gives the total.
    for (size_t i = 0; i < failures.size() && i < 5; ++i)
        ADD_FAILURE() << failures[i];
    EXPECT_TRUE(failures.empty()) << failures.size() << " requests failed";
    // Acknowledged pushes to one library: 1..n, each once.
    std::sort(sharedSeqs.begin(), sharedSeqs.end());
    // The count is checked first, then each position: sorted numbers 1, 2, 2 fail at index 2,
    // where 3 is expected, so both duplicates and gaps are caught.
    ASSERT_EQ(sharedSeqs.size(), static_cast<size_t>(clients) * rounds);
    for (size_t i = 0; i < sharedSeqs.size(); ++i)
        ASSERT_EQ(sharedSeqs[i], static_cast<std::int64_t>(i + 1));
    const std::string sharedToken = jsonCall(service.url(), "POST", "/api/auth/login",
                                             Json{{"email", sharedEmail}, {"password", kPassword}})
                                        .body.value("access_token", "");
    // Numbers start at 1, so afterSeq=0 asks for the whole library. This compares what the service
    // stored with what it acknowledged.
    const auto listing =
        jsonCall(service.url(), "GET", "/api/sync/changesets?libraryId=shared-library&afterSeq=0",
                 std::nullopt, sharedToken);
    EXPECT_EQ(listing.body["changesets"].size(), sharedSeqs.size());

    std::sort(latencyMs.begin(), latencyMs.end());
    // The peak memory is read while the service object is still in scope, since /proc has no entry
    // for a process that is gone.
    std::cout << clients << " clients x " << rounds << " rounds: " << latencyMs.size() << " requests in "
              << seconds << " s (" << latencyMs.size() / seconds << " req/s), median "
              << latencyMs[latencyMs.size() / 2] << " ms, p99 " << latencyMs[latencyMs.size() * 99 / 100]
              << " ms, max " << latencyMs.back() << " ms; service peak RSS "
              << memoryKiB(service.pid(), "VmHWM") / 1024 << " MiB" << std::endl;
}

} // namespace
} // namespace brimvale::service
