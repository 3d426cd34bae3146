// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace brimvale {

// In-process publisher. The engine raises "pages-changed" and
// "session-expired" (and progress events); the host forwards them to the page.
class EventBus {
public:
    using Handler = std::function<void(const std::string& name, const json::Json& detail)>;
    using Unsubscribe = std::function<void()>;

    // Handlers for one event name; "*" receives every event. The returned
    // function ends the subscription (safe to call more than once, and after
    // the bus is gone it must not be called).
    Unsubscribe subscribe(const std::string& name, Handler handler);

    // Calls the handlers on the raising thread, outside the bus's lock, so a
    // handler may subscribe, unsubscribe or raise again.
    void emit(const std::string& name, const json::Json& detail = json::Json::object());

private:
    std::mutex m_mutex;
    unsigned long long m_nextId = 1;
    std::map<unsigned long long, std::pair<std::string, Handler>> m_handlers;
};

} // namespace brimvale
