// SPDX-License-Identifier: MIT
#include "support/event_bus.h"

#include <vector>

namespace brimvale {

// Handlers sit in a map under rising ids, so emit calls them in subscription order and each
// returned function erases just its own entry.
EventBus::Unsubscribe EventBus::subscribe(const std::string& name, Handler handler) {
    std::lock_guard lock(m_mutex);
    const auto id = m_nextId++;
    m_handlers.emplace(id, std::make_pair(name, std::move(handler)));
    return [this, id] {
        std::lock_guard inner(m_mutex);
        m_handlers.erase(id);
    };
}

void EventBus::emit(const std::string& name, const json::Json& detail) {
    // These are copies, so a handler unsubscribed during this round may still be called once more.
    std::vector<Handler> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, entry] : m_handlers)
            if (entry.first == name || entry.first == "*") targets.push_back(entry.second);
    }
    for (const auto& handler : targets) handler(name, detail);
}

} // namespace brimvale
