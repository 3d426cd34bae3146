// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace brimvale::service::testing {

// The real brimvale-service binary, started on a free loopback port with a
// database in its own temporary directory and the cheapest password hashing.
// Its standard error goes to a log file in that directory (see log()).
// The process is stopped when this object goes, and killed by the kernel if
// the test process itself dies first.
class ServiceProcess {
  public:
    // Extra flags are appended after the defaults and win over them.
    explicit ServiceProcess(const std::vector<std::string>& extraArgs = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    const std::string& url() const { return m_url; }
    int port() const { return m_port; }
    const std::string& dataDir() const { return m_dir; }
    pid_t pid() const { return m_pid; }
    // Everything the service wrote to standard error so far (its request log).
    std::string log() const;
    // Sends SIGTERM and waits: the exit status, or -1 when the service had to
    // be killed because it did not end within a few seconds.
    int terminate() noexcept;

  private:
    void stop() noexcept;

    std::string m_dir;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_port = 0;
    std::string m_url;
};

} // namespace brimvale::service::testing
