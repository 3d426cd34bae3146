// SPDX-License-Identifier: MIT
// brimvale-service: the reference Brimvale service.
//   brimvale-service --host 127.0.0.1 --port 0 --db /tmp/service.sqlite3
// The first line on standard output is "listening on http://HOST:PORT";
// request logs go to standard error.
#include "service/service_config.h"
#include "service/service_server.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

int main(int argc, char** argv) {
    using namespace brimvale::service;
    // Signals are blocked before anything else and taken by one thread with
    // sigwait: one that arrives at any moment stays pending until then, and
    // stopping the server never runs inside a signal handler. Threads started
    // later inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << serviceUsage();
            return 0;
        }
    ServiceConfig config;
    try {
        config = parseServiceConfig(args);
    } catch (const ConfigError& e) {
        std::cerr << "brimvale-service: " << e.message << "\n" << serviceUsage();
        return 2;
    }

    try {
        ServiceServer server(config);
        const int port = server.bind();
        std::cout << "listening on http://" << config.host << ":" << port << std::endl;

        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false;
        std::atomic<bool> stopRequested{false};
        std::thread stopper([&] {
            int received = 0;
            sigwait(&signals, &received);
            stopRequested = true;
            // stop() does nothing until the server is listening, so a signal
            // that came just before run() is repeated until run() returns.
            std::unique_lock lock(mutex);
            while (!finished) {
                server.stop();
                ended.wait_for(lock, std::chrono::milliseconds(20));
            }
        });
        if (!stopRequested) server.run();
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        ended.notify_all();
        // run() also ends when binding breaks; wake the stopper either way.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    } catch (const std::exception& e) {
        std::cerr << "brimvale-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
