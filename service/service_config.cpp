// SPDX-License-Identifier: MIT
#include "service/service_config.h"

#include "support/file_io.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

namespace brimvale::service {
namespace {

// Builds the service configuration from defaults, environment variables and command-line
// arguments, and works out the thread numbers from it. One table ties each flag and variable to a
// setter, so both sources go through the same parsing and checks. The environment is applied first
// and the arguments after it, each overwriting what was there. The first bad value ends parsing
// with a ConfigError. Integers must use up the whole text and reach the setter's minimum, so "10s"
// is refused.
std::int64_t toInteger(const std::string& name, const std::string& text, std::int64_t min) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < min)
        throw ConfigError{name + ": expected an integer of at least " + std::to_string(min) + ", got '" +
                          text + "'"};
    return value;
}

// Only these four lower-case spellings mean true. Anything else, "TRUE" included, is false and
// raises no error.
bool toBool(const std::string& text) {
    return text == "1" || text == "true" || text == "yes" || text == "on";
}

// Key files often end in a line break, which must not become part of the key: "abc\r\n" gives
// "abc". Blanks at the front stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

using Setter = std::function<void(ServiceConfig&, const std::string&)>;

// One setting with its two sources. A null flag makes it readable from the environment only, which
// keeps the key itself off the command line.
struct Option {
    const char* flag;
    const char* env; // may be null
    // Parses and stores the raw text, and throws ConfigError when it does not fit.
    Setter set;
};

const std::vector<Option>& options() {
    // Built once and kept for the life of the process, so pointers to its entries stay valid. The
    // order matters where two entries write the same field: BRIMVALE_LLM_API_KEY comes after
    // BRIMVALE_LLM_API_KEY_FILE and wins when both are set, while the key file flag, applied
    // later, beats both.
    static const std::vector<Option> table = {
        {"--host", "BRIMVALE_SERVICE_HOST", [](ServiceConfig& c, const std::string& v) { c.host = v; }},
        {"--port", "BRIMVALE_SERVICE_PORT",
         [](ServiceConfig& c, const std::string& v) {
             c.port = static_cast<int>(toInteger("--port", v, 0));
             if (c.port > 65535) throw ConfigError{"--port: out of range"};
         }},
        {"--db", "BRIMVALE_SERVICE_DB", [](ServiceConfig& c, const std::string& v) { c.dbPath = v; }},
        {"--access-ttl", "BRIMVALE_SERVICE_ACCESS_TTL",
         [](ServiceConfig& c, const std::string& v) {
             c.accessTtlSeconds = toInteger("--access-ttl", v, 1);
         }},
        {"--refresh-ttl", "BRIMVALE_SERVICE_REFRESH_TTL",
         [](ServiceConfig& c, const std::string& v) {
             c.refreshTtlSeconds = toInteger("--refresh-ttl", v, 1);
         }},
        {"--password-hash-cost", "BRIMVALE_SERVICE_PWHASH_COST",
         [](ServiceConfig& c, const std::string& v) {
             // Checked before it is stored, so a word outside these three never reaches the
             // configuration through this setter. The match is case-sensitive.
             if (v != "interactive" && v != "moderate" && v != "min")
                 throw ConfigError{"--password-hash-cost: one of interactive, moderate, min"};
             c.passwordHashCost = v;
         }},
        {"--max-upload-bytes", "BRIMVALE_SERVICE_MAX_UPLOAD_BYTES",
         [](ServiceConfig& c, const std::string& v) {
             // The minimum of 1 matters for the cast: a negative number would turn into a huge
             // unsigned limit.
             c.maxUploadBytes = static_cast<std::uint64_t>(toInteger("--max-upload-bytes", v, 1));
         }},
        {"--workers", "BRIMVALE_SERVICE_WORKERS",
         [](ServiceConfig& c, const std::string& v) {
             c.workers = static_cast<int>(toInteger("--workers", v, 0));
             if (c.workers > 1024) throw ConfigError{"--workers: at most 1024"};
         }},
        {"--read-timeout", "BRIMVALE_SERVICE_READ_TIMEOUT",
         [](ServiceConfig& c, const std::string& v) {
             c.readTimeoutSeconds = static_cast<int>(toInteger("--read-timeout", v, 1));
         }},
        {"--upstream-concurrency", "BRIMVALE_SERVICE_UPSTREAM_CONCURRENCY",
         [](ServiceConfig& c, const std::string& v) {
             // 0 is stored as it is and resolved later by upstreamConcurrency(), once the worker
             // count is known.
             c.upstreamConcurrency = static_cast<int>(toInteger("--upstream-concurrency", v, 0));
         }},
        {"--min-supported-version", "BRIMVALE_SERVICE_MIN_SUPPORTED_VERSION",
         [](ServiceConfig& c, const std::string& v) { c.minSupportedVersion = v; }},
        {"--releases-dir", "BRIMVALE_SERVICE_RELEASES_DIR",
         [](ServiceConfig& c, const std::string& v) { c.releasesDir = v; }},
        {"--catalog", "BRIMVALE_SERVICE_CATALOG",
         [](ServiceConfig& c, const std::string& v) { c.catalogPath = v; }},
        {"--llm-base-url", "BRIMVALE_LLM_BASE_URL",
         [](ServiceConfig& c, const std::string& v) { c.llmBaseUrl = v; }},
        {"--llm-model", "BRIMVALE_LLM_MODEL", [](ServiceConfig& c, const std::string& v) { c.llmModel = v; }},
        {"--llm-api-key-file", "BRIMVALE_LLM_API_KEY_FILE",
         [](ServiceConfig& c, const std::string& v) {
             // The file is read during parsing, so a bad path stops start-up instead of failing at
             // the first model call. The configuration keeps the key text, not the path.
             const auto text = files::read(v, 64 * 1024);
             if (!text) throw ConfigError{"--llm-api-key-file: cannot read " + v};
             c.llmApiKey = trimmed(*text);
         }},
        {nullptr, "BRIMVALE_LLM_API_KEY",
         [](ServiceConfig& c, const std::string& v) { c.llmApiKey = trimmed(v); }},
        {"--llm-max-output-tokens", "BRIMVALE_LLM_MAX_OUTPUT_TOKENS",
         [](ServiceConfig& c, const std::string& v) {
             c.llmMaxOutputTokens = toInteger("--llm-max-output-tokens", v, 0);
         }},
        {"--llm-monthly-quota", "BRIMVALE_LLM_MONTHLY_QUOTA",
         [](ServiceConfig& c, const std::string& v) {
             c.llmMonthlyQuota = toInteger("--llm-monthly-quota", v, 0);
         }},
        {"--fetch-max-bytes", "BRIMVALE_SERVICE_FETCH_MAX_BYTES",
         [](ServiceConfig& c, const std::string& v) {
             // As with the upload limit, the minimum keeps a negative value away from the unsigned
             // cast.
             c.fetchMaxBytes = static_cast<std::uint64_t>(toInteger("--fetch-max-bytes", v, 1));
         }},
        {"--fetch-timeout", "BRIMVALE_SERVICE_FETCH_TIMEOUT",
         [](ServiceConfig& c, const std::string& v) {
             c.fetchTimeoutSeconds = toInteger("--fetch-timeout", v, 1);
         }},
    };
    return table;
}

} // namespace

ServiceConfig parseServiceConfig(const std::vector<std::string>& args) {
    ServiceConfig config;
    // An empty variable counts as unset: BRIMVALE_SERVICE_PORT set to nothing leaves the port at
    // 3000 instead of failing as a bad integer.
    for (const auto& option : options())
        if (option.env)
            if (const char* value = std::getenv(option.env); value && *value) option.set(config, value);
    // Handled outside the table because its flag takes no value, while table entries always need
    // one.
    if (const char* value = std::getenv("BRIMVALE_SERVICE_ALLOW_PRIVATE_FETCH"))
        config.allowPrivateFetch = toBool(value);

    // Options are applied from left to right, so the last of two equal flags decides, though each
    // value must pass its check.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // The flag can only switch this on. "--allow-private-fetch=false" does not match here, is
        // not in the table either, and ends as an unknown option.
        if (arg == "--allow-private-fetch") {
            config.allowPrivateFetch = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Splits at the first '=' only, so a value may contain more of them: "--db=a=b" gives the
        // name "--db" and the value "a=b".
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        const Option* found = nullptr;
        for (const auto& option : options())
            if (option.flag && name == option.flag) found = &option;
        if (!found) throw ConfigError{"unknown option: " + arg};
        // The separate marker tells "--db=", an empty value given on purpose, from "--db", whose
        // value is the next argument.
        if (!hasValue) {
            if (i + 1 >= args.size()) throw ConfigError{name + ": missing value"};
            // Takes the next argument whatever it looks like; moving i on keeps the loop from
            // reading it as an option.
            value = args[++i];
        }
        found->set(config, value);
    }
    return config;
}

// The defaults in parentheses are plain text and must be changed together with the initialisers in
// ServiceConfig. For example, 2592000 is 30 * 24 * 3600 and 268435456 is 256 * 1024 * 1024.
std::string serviceUsage() {
    return "usage: brimvale-service [options]\n"
           "  --host ADDR                 bind address (127.0.0.1)\n"
           "  --port N                    port, 0 picks a free one (3000)\n"
           "  --db PATH                   SQLite database (brimvale-service.sqlite3)\n"
           "  --access-ttl SECONDS        access token lifetime (3600)\n"
           "  --refresh-ttl SECONDS       refresh token lifetime (2592000)\n"
           "  --password-hash-cost C      interactive | moderate | min (interactive)\n"
           "  --max-upload-bytes N        largest sync upload (268435456)\n"
           "  --workers N                 HTTP worker threads, 0 = by the machine (0)\n"
           "  --read-timeout SECONDS      drop a connection silent mid-request this long (10)\n"
           "  --upstream-concurrency N    model calls and page fetches at once, 0 = workers / 4 (0)\n"
           "  --min-supported-version V   answered by /api/config (1.0.0)\n"
           "  --releases-dir DIR          release descriptions for the update endpoint\n"
           "  --catalog FILE              LLM provider catalogue (built-in list)\n"
           "  --llm-base-url URL          platform model upstream (OpenAI-compatible)\n"
           "  --llm-model NAME            platform model\n"
           "  --llm-api-key-file FILE     platform key (or BRIMVALE_LLM_API_KEY)\n"
           "  --llm-max-output-tokens N   cap on the platform model's max_tokens, 0 = none (0)\n"
           "  --llm-monthly-quota N       platform calls per account and month, 0 = no limit (1000)\n"
           "  --fetch-max-bytes N         largest fetched web page (5242880)\n"
           "  --fetch-timeout SECONDS     web page fetch time limit (15)\n"
           "  --allow-private-fetch       let web page fetches reach loopback and private addresses\n"
           "Each option also reads an environment variable, e.g. BRIMVALE_SERVICE_PORT.\n";
}

int workerCount(const ServiceConfig& config) {
    if (config.workers > 0) return config.workers;
    // Most of a worker's time goes to waiting on the network, not the CPU,
    // and every open connection holds one.
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the number is unknown; the floor covers that. Four
    // cores give 32 threads, sixteen give 128.
    return static_cast<int>(std::max(32u, 8 * cores));
}

int upstreamConcurrency(const ServiceConfig& config) {
    // Starts from the resolved worker count, since the configured one may be 0. With 32 workers
    // and no explicit cap the result is 8; with 4 workers and a cap of 10 it is 3. The floor of 1
    // keeps model calls possible where a quarter rounds down to 0, as with 3 workers.
    const int workers = workerCount(config);
    const int wanted = config.upstreamConcurrency > 0 ? config.upstreamConcurrency : workers / 4;
    // At least one worker always stays free of upstream waits.
    return std::max(1, std::min(wanted, workers - 1));
}

} // namespace brimvale::service
