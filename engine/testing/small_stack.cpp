// SPDX-License-Identifier: MIT
#include "testing/small_stack.h"

#include "testing/sanitizer_build.h"

#include <pthread.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace brimvale::testing {
namespace {

struct Job {
    const std::function<void()>* work;
    std::exception_ptr error;
};

void* runJob(void* argument) {
    auto* job = static_cast<Job*>(argument);
    try {
        (*job->work)();
    } catch (...) {
        job->error = std::current_exception();
    }
    return nullptr;
}

} // namespace

void runOnSmallStack(const std::function<void()>& work, size_t stackBytes) {
    Job job{&work, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // AddressSanitizer makes every frame several times larger (an unoptimised
    // clang build most of all); the stack stays bounded, so unbounded
    // recursion still dies.
    pthread_attr_setstacksize(&attributes, BRIMVALE_ADDRESS_SANITIZER ? stackBytes * 8 : stackBytes);
    pthread_t thread;
    const int started = pthread_create(&thread, &attributes, runJob, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) throw std::runtime_error("cannot start a thread: error " + std::to_string(started));
    pthread_join(thread, nullptr);
    if (job.error) std::rethrow_exception(job.error);
}

} // namespace brimvale::testing
