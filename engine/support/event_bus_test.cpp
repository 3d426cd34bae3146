// SPDX-License-Identifier: MIT
#include "support/event_bus.h"

#include <gtest/gtest.h>

namespace brimvale {
namespace {

// Drives a bus through subscribe, emit and unsubscribe and records what reaches the handlers,
// including one that ends its own subscription from inside a call.
TEST(EventBus, DeliversToSubscribersUntilTheyUnsubscribe) {
    EventBus bus;
    std::vector<std::string> seen;
    auto stop = bus.subscribe("pages-changed", [&](const std::string&, const json::Json& d) {
        seen.push_back(d.value("reason", ""));
    });
    auto all = bus.subscribe("*", [&](const std::string& name, const json::Json&) { seen.push_back("*" + name); });
    bus.emit("pages-changed", {{"reason", "create"}});
    bus.emit("session-expired", {{"reason", "refresh_failed"}});
    stop();
    stop(); // a second call is harmless
    bus.emit("pages-changed", {{"reason", "update"}});
    all();
    // The star handler outlives the named one, so the update event leaves only a starred entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"create", "*pages-changed", "*session-expired", "*pages-changed"}));
}

TEST(EventBus, HandlerMayUnsubscribeItselfWhileBeingCalled) {
    EventBus bus;
    int calls = 0;
    // Declared first so the lambda can capture it by reference; it is assigned before the event is
    // raised.
    EventBus::Unsubscribe stop;
    stop = bus.subscribe("x", [&](const std::string&, const json::Json&) {
        ++calls;
        stop();
    });
    bus.emit("x");
    bus.emit("x");
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace brimvale
