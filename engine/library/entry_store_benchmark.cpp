// SPDX-License-Identifier: MIT
// Entry-store timings on a library of 10,000 entries of 1-4 KB of text.
// Run: build-dir/tests/entry_store_benchmark [--entries=N]
#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/manifest.h"
#include "support/timestamp.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using brimvale::json::Json;
namespace library = brimvale::library;

int g_entries = 10000;
std::string g_root;

library::LibraryContext context() {
    return {g_root + "/library", "bench", nullptr};
}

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

// Writes the records directly (one file each) so building 10,000 entries
// takes seconds, not the minutes of 10,000 synced creates.
void buildLibrary() {
    g_root =
        (std::filesystem::temp_directory_path() / ("brimvale-bench-" + std::to_string(::getpid()))).string();
    const auto ctx = context();
    std::mt19937 rng(42);
    const auto now = brimvale::timestamp::Clock::now();
    for (int i = 0; i < g_entries; ++i) {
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
        library::fsWriteText(ctx.path + (trashed ? "/trash/" : "/pages/") + id + ".json",
                             brimvale::json::toText(page));
    }
    library::rebuildManifest(ctx);
}

void BM_listPages(benchmark::State& state) {
    const auto ctx = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(library::listPages(ctx));
}

// The floor under every scan: reading the files without parsing them.
void BM_readFilesOnly(benchmark::State& state) {
    const auto ctx = context();
    for (auto _ : state) {
        size_t bytes = 0;
        for (const auto& name : library::fsListFiles(ctx.path + "/pages"))
            bytes += library::fsReadText(ctx.path + "/pages/" + name).value_or("").size();
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_readPageBySlug(benchmark::State& state) {
    const auto ctx = context();
    for (auto _ : state)
        benchmark::DoNotOptimize(library::readPageBySlug(ctx, "entry-5001"));
}

void BM_createPage(benchmark::State& state) {
    const auto ctx = context();
    int n = 0;
    for (auto _ : state) {
        const Json page = library::createPage(
            ctx, Json{{"id", "new-" + std::to_string(n++)}, {"html", "<p>text</p>"}, {"title", "Entry 5"}});
        state.PauseTiming();
        library::fsRemove(ctx.path + "/pages/" + page["id"].get<std::string>() + ".json");
        state.ResumeTiming();
    }
}

void BM_cleanupExpiredTrash(benchmark::State& state) {
    const auto ctx = context();
    // Nothing is old enough, so every run scans the whole recycle bin.
    for (auto _ : state)
        benchmark::DoNotOptimize(library::cleanupExpiredTrash(ctx, 365));
}

BENCHMARK(BM_readFilesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_listPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_readPageBySlug)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_createPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cleanupExpiredTrash)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--entries=", 0) == 0) g_entries = std::atoi(argv[i] + 10);
    benchmark::Initialize(&argc, argv);
    buildLibrary();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_root);
    return 0;
}
