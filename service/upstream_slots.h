// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace brimvale::service {

// A cap on requests that wait on something outside (model calls, page
// fetches): each holds a worker for seconds, and without a cap enough of them
// leave no worker for sign-in and sync. A request that finds no slot is
// answered "busy" at once instead of queueing.
class UpstreamSlots {
  public:
    explicit UpstreamSlots(size_t capacity) : m_capacity(capacity) {}

    class Slot {
      public:
        explicit Slot(std::atomic<size_t>& used) : m_used(&used) {}
        Slot(Slot&& other) noexcept : m_used(other.m_used) { other.m_used = nullptr; }
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;
        ~Slot() {
            if (m_used) m_used->fetch_sub(1);
        }

      private:
        std::atomic<size_t>* m_used;
    };

    std::optional<Slot> tryTake() {
        if (m_used.fetch_add(1) >= m_capacity) {
            m_used.fetch_sub(1);
            return std::nullopt;
        }
        return Slot(m_used);
    }

    size_t capacity() const { return m_capacity; }

  private:
    const size_t m_capacity;
    std::atomic<size_t> m_used{0};
};

} // namespace brimvale::service
