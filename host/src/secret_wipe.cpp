// SPDX-License-Identifier: MIT
#include "secret_wipe.h"

#include "support/secret_bytes.h"

#include <sodium.h>

#include <vector>

namespace brimvale::host {

// Overwrites secret text with zeros in place, through JSON trees by a stack of node pointers and
// through Qt buffers directly.
void wipeStrings(json::Json& value) {
    // Iterative: arguments can nest deeper than a worker's stack.
    std::vector<json::Json*> pending{&value};
    while (!pending.empty()) {
        json::Json* current = pending.back();
        pending.pop_back();
        if (current->is_string()) {
            wipe(current->get_ref<std::string&>());
        } else if (current->is_structured()) {
            for (auto& child : *current)
                pending.push_back(&child);
        }
    }
}

void wipeText(QString& text) noexcept {
    // The sharing test must precede data(), which would detach a shared buffer and zero only the
    // new copy.
    if (text.isEmpty() || !text.isDetached()) return;
    // Capacity covers leftovers beyond the current length; each QChar takes two bytes.
    sodium_memzero(text.data(), static_cast<size_t>(text.capacity()) * sizeof(QChar));
}

void wipeText(QByteArray& bytes) noexcept {
    if (bytes.isEmpty() || !bytes.isDetached()) return;
    sodium_memzero(bytes.data(), static_cast<size_t>(bytes.capacity()));
}

} // namespace brimvale::host
