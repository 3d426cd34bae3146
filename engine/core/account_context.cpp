// SPDX-License-Identifier: MIT
#include "core/account_context.h"

namespace brimvale::core {

// Keeps one optional account id behind a mutex; get returns a copy, so callers hold no reference
// once the lock is released.
void AccountContext::set(std::string id) {
    std::lock_guard lock(m_mutex);
    m_id = std::move(id);
}

void AccountContext::clear() {
    std::lock_guard lock(m_mutex);
    m_id.reset();
}

std::optional<std::string> AccountContext::get() const {
    std::lock_guard lock(m_mutex);
    return m_id;
}

} // namespace brimvale::core
