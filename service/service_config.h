// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::service {

// Every setting of the service. Command-line flags win over environment
// variables, which win over the defaults here.
struct ServiceConfig {
    std::string host = "127.0.0.1"; // loopback unless told otherwise
    int port = 3000;                // 0 picks a free port
    std::string dbPath = "brimvale-service.sqlite3";

    std::int64_t accessTtlSeconds = 3600;
    std::int64_t refreshTtlSeconds = 30LL * 24 * 3600;
    // Argon2id cost of stored password hashes: "interactive" (libsodium's
    // INTERACTIVE limits), "moderate", or "min" (for tests only).
    std::string passwordHashCost = "interactive";

    std::uint64_t maxUploadBytes = 256ULL * 1024 * 1024; // decoded ciphertext of one upload

    // HTTP worker threads; 0 picks a number for the machine (workerCount()).
    int workers = 0;
    // How long a connection may send nothing, mid-request, before it is dropped.
    int readTimeoutSeconds = 10;
    // Requests waiting on a model or a fetched page at once; 0: a quarter of the workers.
    int upstreamConcurrency = 0;

    std::string minSupportedVersion = "1.0.0";
    std::string releasesDir; // empty: the update endpoint always answers 204

    std::string catalogPath; // empty: the built-in provider list
    std::string llmBaseUrl;  // the platform upstream; empty: platform mode unavailable
    std::string llmModel;
    std::string llmApiKey;               // from the environment or a key file only, never a flag
    std::int64_t llmMaxOutputTokens = 0; // the platform model's cap on max_tokens; 0: none
    std::int64_t llmMonthlyQuota = 1000; // platform calls per account and month; 0: no limit

    std::uint64_t fetchMaxBytes = 5ULL * 1024 * 1024;
    long fetchTimeoutSeconds = 15;
    bool allowPrivateFetch = false; // page fetches to loopback/private/link-local ranges
};

// Thrown for an unknown flag or a bad value; the text says which.
struct ConfigError {
    std::string message;
};

// Reads the flags (argv without the program name) over the environment.
// Throws ConfigError.
ServiceConfig parseServiceConfig(const std::vector<std::string>& args);

std::string serviceUsage();

// The worker threads to start and the upstream cap, with 0 settings resolved.
int workerCount(const ServiceConfig& config);
int upstreamConcurrency(const ServiceConfig& config);

} // namespace brimvale::service
