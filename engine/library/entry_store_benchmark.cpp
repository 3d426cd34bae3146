// SPDX-License-Identifier: MIT
// Entry-store timings on a generated library (1-4 KB of text per entry, one
// in ten in the recycle bin). Prints one line per figure:
// name TAB value TAB unit.
//
//   entry_store_benchmark [--entries N] [--library DIR] [--runs R]
//
// With --library the generated library is kept in DIR and reused by later
// runs with the same N; without it a temporary one is built and removed.
// The list figures time the "listPages" and "listTrash" commands up to the
// text the page receives; listPages_values_warm times the list as values,
// as engine code reads it; groupTree_warm the sidebar's tree, likewise.
#include "ai/lint.h"
#include "commands/command_table.h"
#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/group_forest.h"
#include "library/listing_index.h"
#include "library/manifest.h"
#include "support/timestamp.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using brimvale::json::Json;
namespace library = brimvale::library;
using Clock = std::chrono::steady_clock;

struct Options {
    int entries = 10000;
    std::string root; // holds "library"
    int runs = 15;
    std::string probe; // run one timed call in this (fresh) process
};

library::LibraryContext context(const Options& o) {
    return {o.root + "/library", "bench", nullptr};
}

// The list commands as the page calls them: the handlers the engine
// registers, dispatched through a command table, their answer written as the
// text the page receives.
class ListCommands {
  public:
    explicit ListCommands(const std::string& libraryPath) {
        m_table.add("listPages", [libraryPath](const Json&, const brimvale::commands::CallContext&) {
            return library::listedPagesText(libraryPath);
        });
        m_table.add("listTrash", [libraryPath](const Json&, const brimvale::commands::CallContext&) {
            return library::listedTrashText(libraryPath);
        });
    }
    std::string answer(const std::string& name) const {
        return brimvale::json::toCompactText(m_table.dispatch(name, Json::object()));
    }

  private:
    brimvale::commands::CommandTable m_table;
};

std::string paragraph(std::mt19937& rng, size_t bytes) {
    static const char* words[] = {"knowledge", "entry", "graph", "local",   "first",
                                  "notes",     "sync",  "vault", "concept", "relation",
                                  "文档",      "学习",  "the",   "of",      "and"};
    std::string text;
    while (text.size() < bytes) {
        text += words[rng() % (sizeof words / sizeof *words)];
        text += ' ';
    }
    return text;
}

// Records are written straight to their files: a generated fixture needs
// neither the atomic rename nor the flush of every write, and 100,000 of
// them must take seconds, not the minutes of as many creates.
void writeFixture(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void buildLibrary(const Options& o) {
    const auto ctx = context(o);
    const std::string stampFile = o.root + "/entries";
    int built = 0;
    if (std::ifstream stamp(stampFile);
        stamp >> built && built == o.entries && std::filesystem::is_directory(ctx.path + "/pages"))
        return;
    std::filesystem::remove_all(ctx.path);
    library::ensureDir(ctx.path + "/pages");
    library::ensureDir(ctx.path + "/trash");
    std::mt19937 rng(42);
    const auto now = brimvale::timestamp::Clock::now();
    for (int i = 0; i < o.entries; ++i) {
        const std::string id = "page-" + std::to_string(i);
        const std::string text = paragraph(rng, 1024 + rng() % 3072);
        const bool trashed = i % 10 == 0;
        Json page = Json::object();
        page["schemaVersion"] = 2;
        page["id"] = id;
        page["slug"] = "entry-" + std::to_string(i);
        page["title"] = "Entry " + std::to_string(i);
        page["pageTypes"] = Json::array({"note"});
        page["content"] = Json{{"delta", {{"ops", {{{"insert", text + "\n"}}}}}}, {"text", text}};
        page["tags"] = Json::array({"tag" + std::to_string(i % 7), "tag" + std::to_string(i % 13), "bench"});
        page["related"] = Json::array();
        page["mergedFrom"] = Json::array();
        page["mergedInto"] = Json::array();
        page["groupId"] = nullptr;
        const auto when = brimvale::timestamp::format(now - std::chrono::minutes(i));
        page["createdAt"] = when;
        page["updatedAt"] = when;
        page["version"] = 1;
        if (trashed) page["deletedAt"] = brimvale::timestamp::format(now - std::chrono::hours(24) * (i % 20));
        writeFixture(ctx.path + (trashed ? "/trash/" : "/pages/") + id + ".json",
                     brimvale::json::toText(page));
    }
    library::rebuildManifest(ctx);
    writeFixture(stampFile, std::to_string(o.entries));
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// On a busy machine wall time says more about the neighbours than about the
// code: every timed figure also comes as this process's CPU time.
double cpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

template <typename F> Timing timedMedian(int runs, F&& body) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpuStart = cpuMs();
        body();
        cpu.push_back(cpuMs() - cpuStart);
        wall.push_back(msSince(start));
    }
    return {median(wall), median(cpu)};
}

void figure(const std::string& name, double value, const char* unit) {
    std::printf("%s\t%.3f\t%s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

void figure(const std::string& name, const Timing& t, const char* unit) {
    figure(name, t.wall, unit);
    figure(name + "_cpu", t.cpu, unit);
}

// The floor under every list: reading the same files without parsing them.
Timing rawRead(const Options& o) {
    const std::string dir = context(o).path + "/pages";
    return timedMedian(o.runs, [&] {
        size_t bytes = 0;
        for (const auto& name : library::fsListFiles(dir))
            bytes += library::fsReadText(dir + "/" + name).value_or("").size();
        if (bytes == 0) std::abort();
    });
}

// One call in a new process, so nothing but the files and the cache file
// carries over. Returns the child's figure in ms.
Timing inFreshProcess(const Options& o, const std::string& probe) {
    std::vector<std::string> args = {"/proc/self/exe",          "--library", o.root, "--entries",
                                     std::to_string(o.entries), "--probe",   probe};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    Timing t;
    std::sscanf(out.c_str(), "%lf %lf", &t.wall, &t.cpu);
    return t;
}

int runProbe(const Options& o) {
    const auto ctx = context(o);
    const auto start = Clock::now();
    const double cpuStart = cpuMs();
    size_t size = 0;
    if (o.probe == "listPages") size = ListCommands(ctx.path).answer("listPages").size();
    const double cpu = cpuMs() - cpuStart;
    const double ms = msSince(start);
    if (size == 0) return 1;
    std::printf("%.3f %.3f\n", ms, cpu);
    return 0;
}

std::string label(const std::string& name, int entries) {
    return name + "_" +
           (entries % 1000 == 0 ? std::to_string(entries / 1000) + "k" : std::to_string(entries));
}

int run(const Options& o) {
    const auto ctx = context(o);
    const int n = o.entries;
    const Timing raw = rawRead(o);
    figure(label("raw_read_pages", n), raw, "ms");

    auto fresh = [&](bool withCache) {
        std::vector<double> wall, cpu;
        for (int i = 0; i < std::max(3, o.runs / 3); ++i) {
            if (!withCache) library::fsRemove(ctx.path + "/" + library::kListingCacheName);
            const Timing t = inFreshProcess(o, "listPages");
            wall.push_back(t.wall);
            cpu.push_back(t.cpu);
        }
        return Timing{median(wall), median(cpu)};
    };
    const Timing cold = fresh(false);
    figure(label("listPages_cold_no_cache", n), cold, "ms");
    figure(label("listPages_cold_no_cache_ratio_to_raw_read", n), cold.wall / raw.wall, "x");
    figure(label("listPages_cold_no_cache_ratio_to_raw_read_cpu", n), cold.cpu / raw.cpu, "x");
    const Timing cached = fresh(true);
    figure(label("listPages_fresh_process_with_cache", n), cached, "ms");
    figure(label("listPages_fresh_process_with_cache_ratio_to_raw_read", n), cached.wall / raw.wall, "x");
    figure(label("listPages_fresh_process_with_cache_ratio_to_raw_read_cpu", n), cached.cpu / raw.cpu, "x");

    const ListCommands commands(ctx.path);
    commands.answer("listPages");
    figure(label("listPages_warm", n), timedMedian(o.runs, [&] { commands.answer("listPages"); }), "ms/call");
    figure(label("listTrash_warm", n), timedMedian(o.runs, [&] { commands.answer("listTrash"); }), "ms/call");
    // The same list as values, for engine code that reads its fields.
    figure(label("listPages_values_warm", n), timedMedian(o.runs, [&] { library::listPages(ctx); }),
           "ms/call");
    // What the sidebar and the home view read first, as the text the page receives.
    figure(label("groupTree_warm", n),
           timedMedian(o.runs, [&] { brimvale::json::toCompactText(library::groupTree(ctx)); }), "ms/call");

    const std::string slug = "entry-" + std::to_string(n / 2 + 1);
    figure(label("readPageBySlug", n),
           timedMedian(o.runs,
                       [&] {
                           if (!library::readPageBySlug(ctx, slug)) std::abort();
                       }),
           "ms/call");

    // "Entry 5" collides with the generated "entry-5": each create also
    // looks at the -2, -3, … that the earlier runs took.
    std::vector<std::string> created;
    figure(label("createPage_colliding_title", n),
           timedMedian(
               o.runs,
               [&] {
                   const std::string id = "bench-new-" + std::to_string(created.size());
                   library::createPage(ctx, Json{{"id", id}, {"html", "<p>text</p>"}, {"title", "Entry 5"}});
                   created.push_back(id);
               }),
           "ms/call");

    figure(label("softDelete_then_restore", n),
           timedMedian(o.runs,
                       [&] {
                           library::softDeletePage(ctx, Json{{"id", created.back()}});
                           library::restorePage(ctx, *library::readTrashPageById(ctx, created.back()));
                       }),
           "ms/pair");
    for (const auto& id : created) {
        library::softDeletePage(ctx, Json{{"id", id}});
        library::purgePage(ctx, id);
    }
    // Nothing is old enough, so every run looks at the whole recycle bin.
    figure(label("cleanupExpiredTrash_nothing_due", n),
           timedMedian(o.runs, [&] { library::cleanupExpiredTrash(ctx, 365); }), "ms/call");
    figure(label("readAllPages", n),
           timedMedian(std::max(1, o.runs / 5), [&] { library::readAllPages(ctx); }), "ms/call");
    figure(label("healthReport", n),
           timedMedian(std::max(1, o.runs / 5), [&] { brimvale::ai::runLint(ctx); }), "ms/call");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    bool temporary = true;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--entries")
            o.entries = std::atoi(value.c_str());
        else if (flag == "--library") {
            o.root = value;
            temporary = false;
        } else if (flag == "--runs")
            o.runs = std::max(1, std::atoi(value.c_str()));
        else if (flag == "--probe")
            o.probe = value;
        else {
            std::cerr << "usage: entry_store_benchmark [--entries N] [--library DIR] [--runs R]\n";
            return 2;
        }
    }
    if (o.entries < 10) o.entries = 10;
    if (!o.probe.empty()) return runProbe(o);
    if (temporary)
        o.root = (std::filesystem::temp_directory_path() / ("brimvale-bench-" + std::to_string(::getpid())))
                     .string();
    std::filesystem::create_directories(o.root);
    try {
        buildLibrary(o);
        const int status = run(o);
        if (temporary) std::filesystem::remove_all(o.root);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "entry_store_benchmark: " << e.what() << "\n";
        if (temporary) std::filesystem::remove_all(o.root);
        return 1;
    }
}
