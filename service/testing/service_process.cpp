// SPDX-License-Identifier: MIT
#include "service/testing/service_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brimvale::service::testing {
namespace {

// ASan builds start slowly; this bounds only a hung start.
constexpr int kStartTimeoutMs = 20000;

} // namespace

// Blocks until the child has printed its address line, so url() and port() are valid once
// construction succeeds. It throws if the child exits, closes its output or stays silent past the
// deadline.
ServiceProcess::ServiceProcess(const std::vector<std::string>& extraArgs) {
    // mkdtemp replaces the X characters in place, so it needs this writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "brimvale-service-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
    m_dir = pattern;

    // Port 0 lets the kernel choose a free port; the real one is read from the output below. argv
    // points into these strings, so args must not change after argv is filled.
    std::vector<std::string> args = {
        BRIMVALE_SERVICE_BIN,   "--host", "127.0.0.1", "--port", "0", "--db", m_dir + "/service.sqlite3",
        "--password-hash-cost", "min"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string logPath = m_dir + "/service.log";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("cannot create a pipe");
    // Taken before the fork so the child can compare it with its own parent.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("cannot fork");
    }
    if (m_pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl took effect would trigger no death signal; the changed
        // parent id reveals that case.
        if (getppid() != parent) _exit(127);
        dup2(pipeFds[1], STDOUT_FILENO);
        const int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (logFd >= 0) dup2(logFd, STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's copy of the write end open, read() would not report end of file when the
    // child exits early.
    close(pipeFds[1]);
    m_stdout = pipeFds[0];

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (line.find('\n') == std::string::npos) {
        // The line may arrive in pieces, and all reads share one deadline: after 5000 ms, poll
        // waits at most 15000 more.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{m_stdout, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buf[256];
        const ssize_t n = read(m_stdout, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    const std::string prefix = "listening on http://127.0.0.1:";
    const auto at = line.find(prefix);
    if (at == std::string::npos) {
        // The log must be read before stop() deletes its directory. stop() is called by hand
        // because the destructor does not run when a constructor throws.
        const std::string written = log();
        stop();
        throw std::runtime_error("the service did not start: '" + line + "' " + written);
    }
    m_port = std::atoi(line.c_str() + at + prefix.size());
    m_url = "http://127.0.0.1:" + std::to_string(m_port);
}

ServiceProcess::~ServiceProcess() {
    stop();
}

std::string ServiceProcess::log() const {
    std::ifstream in(m_dir + "/service.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Polls up to 500 times, 10 ms apart, so about five seconds, before it turns to SIGKILL. Death by
// a signal also returns -1, as does a call when no child is left.
int ServiceProcess::terminate() noexcept {
    if (m_pid <= 0) return -1;
    kill(m_pid, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int i = 0; i < 500 && !reaped; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            reaped = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!reaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        std::cerr << "brimvale-service ignored SIGTERM and was killed:\n" << log() << std::endl;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // A crash or a sanitizer report: show what the service wrote.
        std::cerr << "brimvale-service ended abnormally (status " << status << "):\n" << log() << std::endl;
    }
    // A reaped process id can be reused by the system, so it is forgotten to keep a later call
    // from signalling a stranger.
    m_pid = -1;
    return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServiceProcess::stop() noexcept {
    // The child goes first: it writes into the directory, and terminate() may still print the log
    // from there.
    if (m_pid > 0) terminate();
    if (m_stdout >= 0) {
        close(m_stdout);
        m_stdout = -1;
    }
    if (!m_dir.empty()) {
        // The error_code overload reports failure without throwing, which would end the program in
        // this noexcept method.
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        m_dir.clear();
    }
}

} // namespace brimvale::service::testing
