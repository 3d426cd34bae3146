// SPDX-License-Identifier: MIT
// A decrypted changeset or base payload from the service: folded into the
// remote view, merged with an empty and with itself, and sent on again.
#include "fuzz_input.h"
#include "vault/merge_engine.h"

#include <cstdlib>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const auto payload = fuzz::jsonInput(data, size);
    if (!payload) return 0;
    vault::LibraryView remote = vault::emptyView();
    vault::applyChangeset(remote, *payload);
    const vault::MergePlan fresh = vault::mergeViews(vault::emptyView(), remote, std::nullopt);
    // Merging what a device already holds changes nothing.
    const vault::MergePlan same = vault::mergeViews(fresh.view, fresh.view, std::nullopt);
    if (same.view != fresh.view) std::abort();
    (void)vault::buildChangeset(fresh.view, {}, "device", timestamp::Clock::now());
    return 0;
}
