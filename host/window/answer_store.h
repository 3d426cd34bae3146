// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace brimvale::host {

// Long command answers, held for the page to fetch once from
// "brimvale://app/answers/<token>". The channel writes a text argument into
// a JSON message of its own, converted twice on the way, and the page parses
// both: for a list of 10,000 entries (5 MB) that takes longer than the list
// itself. A fetch hands the bytes over as they are. Used from any thread.
class AnswerStore {
  public:
    // Answers longer than this go through the store.
    static constexpr qsizetype kChannelLimit = 32 * 1024;
    // An answer the page never fetched (it reloaded meanwhile) is dropped
    // after this long.
    static constexpr std::chrono::seconds kKeptFor{60};

    AnswerStore() = default;
    AnswerStore(const AnswerStore&) = delete;
    AnswerStore& operator=(const AnswerStore&) = delete;
    ~AnswerStore();

    // Keeps the text (moved in, not copied: an answer can be tens of MB);
    // returns the URL the page fetches it from.
    QString put(std::string text);
    // The text kept under this URL path ("/answers/<token>"), handed over
    // once; nothing for any other path.
    std::optional<std::string> take(const QString& path);
    static bool isAnswerPath(const QString& path);

    // For tests: the clock the expiry reads.
    void setClockForTests(std::chrono::steady_clock::time_point (*now)()) { m_now = now; }

  private:
    struct Held {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    void dropExpired(std::chrono::steady_clock::time_point now);

    std::mutex m_mutex;
    std::map<QString, Held> m_held;
    std::chrono::steady_clock::time_point (*m_now)() = &std::chrono::steady_clock::now;
};

} // namespace brimvale::host
