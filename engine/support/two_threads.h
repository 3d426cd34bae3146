// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <thread>

namespace brimvale {

// Calls each(i, scratch) for every i below count, on this thread and, for
// many items, one more at once; each thread takes the next index and keeps
// its own Scratch. The first failure stops both and is rethrown.
template <typename Scratch, typename Each>
void forEachOnTwoThreads(std::size_t count, std::size_t many, const Each& each) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        Scratch scratch;
        for (std::size_t i; (i = next.fetch_add(1)) < count;)
            each(i, scratch);
    };
    if (count < many || std::thread::hardware_concurrency() < 2) {
        work();
        return;
    }
    std::exception_ptr failure;
    std::thread helper([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
            next = count;
        }
    });
    try {
        work();
    } catch (...) {
        next = count;
        helper.join();
        throw;
    }
    helper.join();
    if (failure) std::rethrow_exception(failure);
}

} // namespace brimvale
