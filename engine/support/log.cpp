// SPDX-License-Identifier: MIT
#include "support/log.h"

#include <iostream>
#include <mutex>

namespace brimvale::log {
namespace {

// Sends log lines to a replaceable sink, or to standard error while none is set. One mutex guards
// both the sink and each write, so lines from several threads do not mix.
std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

} // namespace

void raw(std::string_view text) {
    // Held while the sink runs, so a sink must not log or call setSink itself.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(std::string(text));
    } else {
        std::cerr << text << '\n';
    }
}

void line(std::string_view tag, std::string_view message) {
    std::string text(tag);
    text += ' ';
    text += message;
    raw(text);
}

Sink setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    // The first call returns an empty sink; passing that back restores standard error.
    return previous;
}

} // namespace brimvale::log
