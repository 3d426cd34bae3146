// SPDX-License-Identifier: MIT
#include "first_reads.h"

#include "support/secret_bytes.h"

namespace brimvale::host {

// Matches outcomes computed early with the calls that want them, whichever comes first. expect()
// makes an empty entry; take() then either queues its callback there or moves a finished outcome
// out, and settle() either serves the queue or stores the outcome. invalidate() wipes stored
// outcomes and marks running ones stale, so their waiters are told to run the command themselves.
// Callbacks run after the mutex is released, so they may call back into this object.
FirstReads::~FirstReads() {
    for (auto& [name, entry] : m_entries)
        if (entry.outcome) wipe(entry.outcome->text);
}

void FirstReads::expect(const std::vector<std::string>& names) {
    std::lock_guard guard(m_mutex);
    // A name already present keeps its outcome, its waiters and its stale mark.
    for (const auto& name : names)
        m_entries.try_emplace(name);
}

void FirstReads::settle(const std::string& name, Outcome outcome) {
    std::vector<Deliver> waiting;
    bool stale = false;
    {
        std::lock_guard guard(m_mutex);
        const auto it = m_entries.find(name);
        // With no entry, or one already settled, nothing is stored or delivered and the text is
        // just wiped at the end.
        if (it != m_entries.end() && !it->second.outcome) {
            if (!it->second.stale && it->second.waiting.empty()) {
                it->second.outcome = std::move(outcome);
                return;
            }
            waiting = std::move(it->second.waiting);
            stale = it->second.stale;
            m_entries.erase(it);
        }
    }
    // Every caller that waited asked before the outcome was there: each gets
    // it, unless a change came first.
    for (auto& deliver : waiting)
        deliver(stale ? std::nullopt : std::optional<Outcome>(outcome));
    // The waiters were given copies, so this one is still here to be zeroed.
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
        m_entries.erase(it);
    }
    for (auto& deliver : waiting)
        deliver(std::nullopt);
}

void FirstReads::invalidate() {
    std::lock_guard guard(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->second.outcome) {
            // Held and nobody waiting for it: nobody gets it now.
            wipe(it->second.outcome->text);
            it = m_entries.erase(it);
            continue;
        }
        // The entry stays so that settle() can still find its waiters. A call queued before this
        // point later gets nothing and runs afresh; one arriving after it gets false from take()
        // at once.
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
        if (!it->second.outcome) {
            it->second.waiting.push_back(std::move(deliver));
            return true;
        }
        outcome = std::move(it->second.outcome);
        // Erased before delivery, so a second call under this key gets false and runs the command
        // itself.
        m_entries.erase(it);
    }
    deliver(std::move(outcome));
    return true;
}

} // namespace brimvale::host
