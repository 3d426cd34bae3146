// SPDX-License-Identifier: MIT
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/http_client.h"
#include "testing/sanitizer_build.h"
#include "testing/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace brimvale::service {
namespace {

using json::Json;
using testing::jsonCall;
using testing::ServiceProcess;

// Drives a running service process over HTTP and checks how it behaves under load and at shutdown.
// One test sends bodies far over the route limits and watches the status and peak memory. Another
// parks model calls in a held upstream server and checks that surplus calls are refused while
// sign-in still answers. The last one stops freshly started processes again and again.
const char* kPassword = "Correct-Horse-9";

std::string registerAccount(const std::string& url, const std::string& email) {
    return jsonCall(url, "POST", "/api/auth/register", Json{{"email", email}, {"password", kPassword}})
        .body.value("access_token", "");
}

// The largest resident size the process has had, in KiB.
[[maybe_unused]] long peakResidentKiB(pid_t pid) {
    // Linux reports the high-water mark as a line like "VmHWM:   5120 kB"; stol skips the blanks
    // and stops at the unit, giving 5120. The peak also counts a buffer that was freed before this
    // read.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST(ServiceServer, RefusesOversizedBodiesPerRouteWithoutHoldingThem) {
    ServiceProcess service;
    const std::string token = registerAccount(service.url(), "limits@example.com");
    // 32 MiB is 32768 KiB, the bound of the memory check below: a single body held in full would
    // push the peak past it.
    const size_t size = 32 * 1024 * 1024;
    // The text is valid JSON, so a refusal cannot come from a parse error.
    const std::string body = "{\"email\":\"" + std::string(size, 'a') + "\"}";
    const struct {
        const char* path;
        bool signedIn;
        int status;
    } cases[] = {
        {"/api/auth/login", false, 413},
        {"/api/auth/register", false, 413},
        {"/api/sync/salt", true, 413},
        {"/api/llm/test", true, 413},
        // Within the upload limit, but the caller is checked before the body is read.
        {"/api/sync/base", false, 401},
    };
    for (const auto& c : cases) {
        http::Request request;
        request.method = "POST";
        request.url = service.url() + c.path;
        request.headers = {{"Content-Type", "application/json"}};
        if (c.signedIn) request.headers.emplace_back("Authorization", "Bearer " + token);
        request.body = body;
        const auto response = http::send(request);
        EXPECT_EQ(response.status, c.status) << c.path << ": " << response.body.substr(0, 200);
        EXPECT_NE(response.body.find("detail"), std::string::npos) << c.path;
    }
#if !BRIMVALE_ADDRESS_SANITIZER
    // AddressSanitizer keeps freed memory in quarantine and shadows the rest,
    // so resident size says nothing under it; the plain build checks this.
    EXPECT_LT(peakResidentKiB(service.pid()), static_cast<long>(size / 1024)) << "a refused body was kept";
#endif
    // The service still answers as usual.
    EXPECT_EQ(jsonCall(service.url(), "POST", "/api/auth/login",
                       Json{{"email", "limits@example.com"}, {"password", kPassword}})
                  .status,
              200);
}

// A model server that holds every call until released.
class HeldModel {
  public:
    HeldModel() {
        // Each held call blocks one thread of this server, so the pool is set well above the two
        // calls the test expects, and before start().
        m_server.server().new_task_queue = [] { return new httplib::ThreadPool(16); };
        m_server.server().Post(
            "/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
                std::unique_lock lock(m_mutex);
                ++m_arrived;
                m_changed.notify_all();
                // Waiting gives up the mutex, so further calls can arrive and be counted. The flag
                // stays set after release(), so later calls pass straight through.
                m_changed.wait(lock, [this] { return m_released; });
                res.set_content(R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})",
                                "application/json");
            });
        m_server.start();
    }
    // Handlers still waiting must wake before the server member is destroyed, even when a test
    // ends early.
    ~HeldModel() { release(); }
    std::string baseUrl() const { return m_server.url() + "/v1"; }
    bool waitForArrivals(int count) {
        std::unique_lock lock(m_mutex);
        // Arrivals from before this call count as well; false means the count was not reached
        // within 20 seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_arrived >= count; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_released = false;
    // Declared last and so destroyed first, while the mutex and condition variable its handlers
    // use still exist.
    brimvale::testing::TestServer m_server;
};

TEST(ServiceServer, SlowModelCallsLeaveWorkersForSignIn) {
    HeldModel model;
    // Four workers with two upstream slots leave two workers free of model waits. A quota of 0
    // means no limit, so the quota cannot cause the refusals.
    ServiceProcess service({"--workers", "4", "--upstream-concurrency", "2", "--llm-base-url",
                            model.baseUrl(), "--llm-model", "m", "--llm-monthly-quota", "0"});
    const std::string token = registerAccount(service.url(), "busy@example.com");
    const Json chat{{"mode", "platform"},
                    {"messages", Json::array({Json{{"role", "user"}, {"content", "hi"}}})}};

    std::mutex mutex;
    std::vector<int> statuses;
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i)
        callers.emplace_back([&] {
            // The call finishes before the lock is taken; otherwise a held caller would keep the
            // refused ones from recording their status.
            const int status = jsonCall(service.url(), "POST", "/api/llm/chat", chat, token).status;
            std::lock_guard lock(mutex);
            statuses.push_back(status);
        });
    ASSERT_TRUE(model.waitForArrivals(2));

    // Two calls hold the upstream; the other four were turned away at once.
    for (int i = 0; i < 400; ++i) {
        {
            // Polls for at most 400 x 25 ms, about 10 seconds, and takes the lock only to look, so
            // callers can add results in between.
            std::lock_guard lock(mutex);
            if (statuses.size() >= 4) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    {
        std::lock_guard lock(mutex);
        // Exactly four also shows that neither held call has returned yet.
        ASSERT_EQ(statuses.size(), 4u);
        for (int status : statuses)
            EXPECT_EQ(status, 503);
    }

    // Sign-in answers while the model calls are still held.
    http::Request login;
    login.method = "POST";
    login.url = service.url() + "/api/auth/login";
    login.headers = {{"Content-Type", "application/json"}};
    login.body = json::toCompactText(Json{{"email", "busy@example.com"}, {"password", kPassword}});
    login.totalTimeoutMs = 15000;
    EXPECT_EQ(http::send(login).status, 200);

    // Release has to come before the joins, since two callers are still waiting for the model's
    // answer.
    model.release();
    for (auto& t : callers)
        t.join();
    // The joins make reading without the lock correct. Two answers of 200 and four of 503 account
    // for all six callers.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 2);
}

TEST(ServiceServer, StopsOnSigtermSentRightAfterStart) {
    // A signal that hits the start-up phase is a matter of timing, so one start would prove
    // little.
    for (int i = 0; i < 30; ++i) {
        ServiceProcess service;
        ASSERT_EQ(service.terminate(), 0) << "start " << i;
    }
}

} // namespace
} // namespace brimvale::service
