// SPDX-License-Identifier: MIT
#include "answer_store.h"

#include "support/secret_bytes.h"

#include <QRandomGenerator>

#include <array>

namespace brimvale::host {
namespace {

// Keeps answer texts in a map under random tokens until they are fetched or grow too old. put()
// files a text and returns a URL ending in its token; take() cuts the prefix off the path, moves
// the text out and erases the entry, so a second fetch finds nothing. No timer runs: expired texts
// are zeroed by the next put() or lookup, or by the destructor.
constexpr QLatin1String kPrefix("/answers/");

// 128 random bits: an answer is readable only to whoever was told its URL.
QString newToken() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Four words of 4 bytes make 16 bytes, so a token is 32 hex digits.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex());
}

} // namespace

AnswerStore::~AnswerStore() {
    for (auto& [token, held] : m_held)
        wipe(held.text);
}

bool AnswerStore::isAnswerPath(const QString& path) {
    return path.startsWith(kPrefix);
}

QString AnswerStore::put(std::string text) {
    const auto now = m_now();
    QString token = newToken();
    std::lock_guard guard(m_mutex);
    dropExpired(now);
    m_held[token] = Held{std::move(text), now};
    return QStringLiteral("brimvale://app") + kPrefix + token;
}

std::optional<std::string> AnswerStore::take(const QString& path) {
    if (!isAnswerPath(path)) return std::nullopt;
    std::lock_guard guard(m_mutex);
    dropExpired(m_now());
    const auto it = m_held.find(path.mid(kPrefix.size()));
    if (it == m_held.end()) return std::nullopt;
    std::string text = std::move(it->second.text);
    m_held.erase(it);
    return text;
}

// The caller must hold m_mutex, which cannot be locked twice by one thread. An entry aged exactly
// 60 seconds already goes.
void AnswerStore::dropExpired(std::chrono::steady_clock::time_point now) {
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (now - it->second.at < kKeptFor) {
            ++it;
            continue;
        }
        wipe(it->second.text);
        it = m_held.erase(it);
    }
}

} // namespace brimvale::host
