// SPDX-License-Identifier: MIT
// Build-time tool: turns a folder of web files into a C++ source holding each
// file brotli-compressed, keyed by its absolute URL path, with a perfect hash
// (hash and displace) for lookup.
//   brimvale-asset-gen OUTPUT.cpp ROOT_DIR
#include "perfect_hash.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using brimvale::host::seededHash;

namespace {

struct Entry {
    std::string key; // "/assets/index-abc.js"
    std::string compressed;
    size_t size = 0;
};

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
    return out.str();
}

bool isText(const fs::path& p) {
    static const char* kinds[] = {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map", ".webmanifest"};
    const std::string ext = p.extension().string();
    return std::find_if(std::begin(kinds), std::end(kinds), [&](const char* k) { return ext == k; }) != std::end(kinds);
}

// Fonts and images are compressed already; a cheaper level keeps the build quick.
std::string compress(const std::string& data, int quality) {
    size_t outSize = BrotliEncoderMaxCompressedSize(data.size());
    if (outSize == 0) outSize = data.size() + 1024;
    std::string out(outSize, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &outSize,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(outSize);
    return out;
}

// Buckets by the first hash, largest first; each bucket gets the smallest
// displacement seed that sends all its keys to free slots.
std::vector<std::uint32_t> buildDisplacements(const std::vector<Entry>& entries, std::vector<int>& slotOf) {
    const size_t n = entries.size();
    std::vector<std::vector<size_t>> buckets(n);
    for (size_t i = 0; i < n; ++i) buckets[seededHash(entries[i].key, 0) % n].push_back(i);
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<std::uint32_t> displacement(n, 0);
    std::vector<bool> taken(n, false);
    slotOf.assign(n, -1);
    for (size_t b : order) {
        if (buckets[b].empty()) continue;
        for (std::uint32_t d = 1;; ++d) {
            if (d > 10'000'000) throw std::runtime_error("no perfect hash found");
            std::vector<size_t> slots;
            bool ok = true;
            for (size_t i : buckets[b]) {
                const size_t s = seededHash(entries[i].key, d) % n;
                if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                    ok = false;
                    break;
                }
                slots.push_back(s);
            }
            if (!ok) continue;
            displacement[b] = d;
            for (size_t k = 0; k < slots.size(); ++k) {
                taken[slots[k]] = true;
                slotOf[buckets[b][k]] = static_cast<int>(slots[k]);
            }
            break;
        }
    }
    return displacement;
}

void writeBytes(std::ostream& out, const std::string& bytes) {
    out << "    \"";
    size_t col = 0;
    for (unsigned char c : bytes) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out << buf;
        if (++col % 40 == 0) out << "\"\n    \"";
    }
    out << "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: brimvale-asset-gen OUTPUT.cpp ROOT_DIR\n";
        return 2;
    }
    try {
        const fs::path root = fs::absolute(argv[2]);
        std::vector<Entry> entries;
        if (fs::exists(root)) {
            for (const auto& item : fs::recursive_directory_iterator(root)) {
                if (!item.is_regular_file()) continue;
                Entry e;
                e.key = "/" + fs::relative(item.path(), root).generic_string();
                const std::string data = readAll(item.path());
                e.size = data.size();
                e.compressed = compress(data, isText(item.path()) ? BROTLI_MAX_QUALITY : 5);
                entries.push_back(std::move(e));
            }
        }
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        std::vector<int> slotOf;
        const auto displacement = entries.empty() ? std::vector<std::uint32_t>{} : buildDisplacements(entries, slotOf);
        std::vector<const Entry*> bySlot(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) bySlot[static_cast<size_t>(slotOf[i])] = &entries[i];

        std::ostringstream out;
        out << "// Generated by brimvale-asset-gen from " << root.generic_string() << ". Do not edit.\n"
            << "#include \"embedded_assets.h\"\n\n#include \"perfect_hash.h\"\n\n"
            << "namespace brimvale::host {\nnamespace {\n\n";
        for (size_t s = 0; s < bySlot.size(); ++s) {
            out << "const char kData" << s << "[] =\n";
            writeBytes(out, bySlot[s]->compressed);
            out << ";\n";
        }
        out << "\nconst EmbeddedAsset kAssets[] = {\n";
        for (size_t s = 0; s < bySlot.size(); ++s)
            out << "    {\"" << bySlot[s]->key << "\", {kData" << s << ", " << bySlot[s]->compressed.size() << "}, "
                << bySlot[s]->size << "},\n";
        if (bySlot.empty()) out << "    {\"\", {}, 0},\n";
        out << "};\n\nconst std::uint32_t kDisplacement[] = {";
        for (auto d : displacement) out << d << "u, ";
        if (displacement.empty()) out << "0u";
        out << "};\n\n} // namespace\n\n"
            << "const size_t kEmbeddedAssetCount = " << entries.size() << ";\n\n"
            << "const EmbeddedAsset* findEmbeddedAsset(std::string_view key) {\n"
            << "    if (kEmbeddedAssetCount == 0) return nullptr;\n"
            << "    const std::uint32_t d = kDisplacement[seededHash(key, 0) % kEmbeddedAssetCount];\n"
            << "    const EmbeddedAsset& a = kAssets[seededHash(key, d) % kEmbeddedAssetCount];\n"
            << "    return a.key == key ? &a : nullptr;\n}\n\n"
            << "std::span<const EmbeddedAsset> embeddedAssets() { return {kAssets, kEmbeddedAssetCount}; }\n\n"
            << "} // namespace brimvale::host\n";

        // Rewrite only on change, so an unchanged dist does not rebuild the host.
        const std::string text = out.str();
        if (fs::exists(argv[1]) && readAll(argv[1]) == text) return 0;
        std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
        file << text;
        return file.good() ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "brimvale-asset-gen: " << e.what() << "\n";
        return 1;
    }
}
