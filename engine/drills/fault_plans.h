// SPDX-License-Identifier: MIT
#pragma once

#include "support/file_io.h"

#include <csignal>
#include <unistd.h>

namespace brimvale::drills {

// Counts every file step; the one numbered failAt (from 1) fails with error.
class FailNthStep : public files::FaultPlan {
  public:
    FailNthStep(int failAt, int error) : m_failAt(failAt), m_error(error) {}
    int onStep(files::FileStep, const std::string&) override { return ++m_seen == m_failAt ? m_error : 0; }
    int seen() const { return m_seen; }

  private:
    int m_failAt;
    int m_error;
    int m_seen = 0;
};

// The process dies, as on a power cut, just before its killAt-th file step.
class KillAtStep : public files::FaultPlan {
  public:
    explicit KillAtStep(long killAt) : m_killAt(killAt) {}
    int onStep(files::FileStep, const std::string&) override {
        if (++m_seen == m_killAt) ::kill(::getpid(), SIGKILL);
        return 0;
    }

  private:
    long m_killAt;
    long m_seen = 0;
};

} // namespace brimvale::drills
