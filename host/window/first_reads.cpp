// SPDX-License-Identifier: MIT
#include "first_reads.h"

#include "support/secret_bytes.h"

namespace brimvale::host {

FirstReads::~FirstReads() {
    for (auto& [name, entry] : m_entries)
        if (entry.outcome) wipe(entry.outcome->text);
}

void FirstReads::expect(const std::vector<std::string>& names) {
    std::lock_guard guard(m_mutex);
    for (const auto& name : names)
        m_entries.try_emplace(name);
}

void FirstReads::settle(const std::string& name, Outcome outcome) {
    std::vector<Deliver> waiting;
    std::vector<Deliver> waitingEarly;
    bool stale = false;
    bool held = false;
    {
        std::lock_guard guard(m_mutex);
        const auto it = m_entries.find(name);
        if (it != m_entries.end() && !it->second.outcome && !it->second.fetchedEarly) {
            Entry& entry = it->second;
            waiting = std::move(entry.waiting);
            waitingEarly = std::move(entry.waitingEarly);
            stale = entry.stale;
            const bool early = !stale && outcome.ok && !waitingEarly.empty();
            if (!stale && waiting.empty() && !early) {
                // An early fetch takes successes only: this one waits for the call.
                entry.outcome = std::move(outcome);
                held = true;
            } else if (early && waiting.empty()) {
                entry.fetchedEarly = true; // the call is still to come
                entry.waiting.clear();
                entry.waitingEarly.clear();
            } else {
                m_entries.erase(it);
            }
        }
    }
    if (held) {
        for (auto& deliver : waitingEarly)
            deliver(std::nullopt);
        return;
    }
    // Every caller that waited asked before the outcome was there: each gets
    // it, unless a change came first. Beside an early fetch, which carries
    // the bytes, a call is only told that they are current.
    const bool early = !stale && outcome.ok && !waitingEarly.empty();
    for (auto& deliver : waiting)
        deliver(stale ? std::nullopt : std::optional<Outcome>(early ? Outcome{true, {}, true} : outcome));
    for (auto& deliver : waitingEarly)
        deliver(early ? std::optional<Outcome>(outcome) : std::nullopt);
    wipe(outcome.text);
}

void FirstReads::drop(const std::string& name) {
    std::vector<Deliver> waiting;
    {
        std::lock_guard guard(m_mutex);
        const auto it = m_entries.find(name);
        if (it == m_entries.end()) return;
        if (it->second.outcome) wipe(it->second.outcome->text);
        waiting = std::move(it->second.waiting);
        for (auto& deliver : it->second.waitingEarly)
            waiting.push_back(std::move(deliver));
        m_entries.erase(it);
    }
    for (auto& deliver : waiting)
        deliver(std::nullopt);
}

void FirstReads::invalidate() {
    std::lock_guard guard(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.outcome || it->second.fetchedEarly) {
            // Held, or already with the page: nobody may use it now.
            if (it->second.outcome) wipe(it->second.outcome->text);
            it = m_entries.erase(it);
            continue;
        }
        it->second.stale = true;
        ++it;
    }
}

bool FirstReads::take(const std::string& name, Deliver deliver) {
    std::optional<Outcome> outcome;
    {
        std::lock_guard guard(m_mutex);
        const auto it = m_entries.find(name);
        if (it == m_entries.end() || it->second.stale) return false;
        if (it->second.fetchedEarly) {
            outcome = Outcome{true, {}, true};
        } else if (!it->second.outcome) {
            it->second.waiting.push_back(std::move(deliver));
            return true;
        } else {
            outcome = std::move(it->second.outcome);
        }
        m_entries.erase(it);
    }
    deliver(std::move(outcome));
    return true;
}

bool FirstReads::takeEarly(const std::string& name, Deliver deliver) {
    std::optional<Outcome> outcome;
    {
        std::lock_guard guard(m_mutex);
        const auto it = m_entries.find(name);
        if (it == m_entries.end() || it->second.stale) return false;
        Entry& entry = it->second;
        if (entry.fetchedEarly) {
            // A second early fetch comes from a reloaded page, which never
            // got the first: its call must run afresh.
            m_entries.erase(it);
            return false;
        }
        if (!entry.outcome) {
            entry.waitingEarly.push_back(std::move(deliver));
            return true;
        }
        if (!entry.outcome->ok) return false;
        outcome = std::move(entry.outcome);
        entry.outcome.reset();
        entry.fetchedEarly = true;
    }
    deliver(std::move(outcome));
    return true;
}

} // namespace brimvale::host
