// SPDX-License-Identifier: MIT
// Extraction quality over a corpus of pages with the article text a reader
// keeps: word-level precision, recall and F1 (mean over pages), headline
// accuracy, and the median time to extract a page grown to about 200 KB.
//
//   extraction_benchmark DIR [--verbose]
//
// DIR holds NAME.html (the page's bytes as served), NAME.json
// ({"contentType", "headline"}) and NAME.txt (the article, UTF-8).
#include "service/extraction/text.h"
#include "service/page_extractor.h"
#include "support/json_text.h"

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace brimvale::service;

namespace {

// Scores the page extractor against expected article text and times it. For each page in sorted
// order, main extracts the article, turns both it and the expected text into word counts, and
// compares the two maps. It then enlarges the same page and measures repeated extractions in
// thread CPU time. The per-page scores are summed and divided by the page count at the end, so a
// long page weighs no more than a short one. A file that can't be opened reads as an empty string,
// not as an error.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool isSeparator(char32_t cp) {
    // ASCII is settled first, so isalnum only receives values below 0x80.
    if (cp < 0x80) return !std::isalnum(static_cast<int>(cp));
    return (cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) ||
           (cp >= 0xFF00 && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
           (cp >= 0xFF5B && cp <= 0xFF65) || cp == 0xA0 || cp == 0xB7 || cp == 0xAB || cp == 0xBB ||
           cp == 0x30FB;
}

// Words in lower case; each ideograph, kana or hangul syllable is a word of its own.
std::map<std::string, int> words(const std::string& text) {
    std::map<std::string, int> counts;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) ++counts[word];
        word.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        // The call moves i past the character, so the bytes from start to i are that one
        // character.
        const char32_t cp = extraction::nextCodePoint(text, i);
        if (isSeparator(cp)) {
            flush();
        } else if (extraction::isCjk(cp)) {
            // Ends a Latin word that runs straight into the ideograph: "abc中文" counts as abc, 中
            // and 文.
            flush();
            word.assign(text, start, i - start);
            flush();
        } else if (cp < 0x80) {
            // Only ASCII is lowered; other letters keep their case, so É and é count as different
            // words.
            word += static_cast<char>(std::tolower(static_cast<int>(cp)));
        } else {
            word.append(text, start, i - start);
        }
    }
    // Text that ends without a separator still has its last word pending here.
    flush();
    return counts;
}

// The newline after each block keeps its last word apart from the first word of the next block.
std::string articleText(const ExtractedPage& page) {
    std::string text;
    for (const auto& block : page.blocks)
        text += block.text + "\n";
    return text;
}

// CPU time of this thread: a busy machine that takes the core away does not count.
double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

// The page with its body repeated as reader comments until it is about 200 KB.
std::string grown(const std::string& html) {
    const auto open = html.find("<body");
    const auto close = html.rfind("</body>");
    // Without a usable body pair the page stays at its own size, which the scaling in main allows
    // for.
    if (open == std::string::npos || close == std::string::npos || close <= open) return html;
    const std::string body = html.substr(open, close - open);
    std::string filler;
    // Whole copies are added, so the result can pass the target: a 60 KB page with a 50 KB body
    // gets three copies and ends near 210 KB. A page already that large gets none. Each copy drops
    // the opening body tag.
    while (html.size() + filler.size() < 200 * 1024)
        filler += "<div class=\"comment\">" + body.substr(body.find('>') + 1) + "</div>";
    return html.substr(0, close) + filler + html.substr(close);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: extraction_benchmark DIR [--verbose]\n";
        return 2;
    }
    const bool verbose = argc > 2 && std::string(argv[2]) == "--verbose";
    std::vector<fs::path> pages;
    for (const auto& entry : fs::directory_iterator(argv[1]))
        if (entry.path().extension() == ".html") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    // The averages divide by the page count and the median indexes into times, so there must be at
    // least one page.
    if (pages.empty()) {
        std::cerr << "no pages in " << argv[1] << "\n";
        return 2;
    }
    double precisionSum = 0, recallSum = 0, f1Sum = 0;
    int titles = 0, empty = 0;
    std::vector<double> times;
    std::printf("%-28s %6s %6s %6s  %s\n", "page", "P", "R", "F1", "title");
    for (const auto& path : pages) {
        const auto meta = brimvale::json::parse(readAll(fs::path(path).replace_extension(".json")));
        const std::string contentType = meta ? meta->value("contentType", "") : "";
        const std::string headline = meta ? meta->value("headline", "") : "";
        const std::string bytes = readAll(path);
        const ExtractedPage page = extractHtml(pageToUtf8(bytes, contentType));
        const auto got = words(articleText(page));
        const auto want = words(readAll(fs::path(path).replace_extension(".txt")));
        int overlap = 0, gotTotal = 0, wantTotal = 0;
        // A word counts as shared up to the smaller of its two counts. With got a×3, b×1 and want
        // a×2, c×1 the overlap is 2, so precision is 2/4, recall 2/3 and F1 about 0.571.
        for (const auto& [w, n] : got) {
            gotTotal += n;
            if (const auto it = want.find(w); it != want.end()) overlap += std::min(n, it->second);
        }
        for (const auto& [w, n] : want)
            wantTotal += n;
        const double p = gotTotal ? double(overlap) / gotTotal : 0,
                     r = wantTotal ? double(overlap) / wantTotal : 0;
        const double f1 = p + r > 0 ? 2 * p * r / (p + r) : 0;
        precisionSum += p;
        recallSum += r;
        f1Sum += f1;
        if (gotTotal == 0) ++empty;
        const bool titleOk = extraction::collapse(page.title) == extraction::collapse(headline);
        titles += titleOk;
        std::printf("%-28s %6.3f %6.3f %6.3f  %s\n", path.stem().c_str(), p, r, f1,
                    titleOk ? "ok" : ("\"" + page.title + "\"").c_str());
        if (verbose) std::cout << articleText(page) << "----\n";

        const std::string big = grown(pageToUtf8(bytes, contentType));
        std::vector<double> runs;
        for (int k = 0; k < 5; ++k) {
            const double start = threadMs();
            // The grown page is already UTF-8, so a fixed type replaces the page's own, which
            // might name another charset. The measured time includes this pageToUtf8 call.
            const ExtractedPage timed = extractHtml(pageToUtf8(big, "text/html; charset=utf-8"));
            runs.push_back(threadMs() - start);
            if (timed.title.empty() && !page.title.empty()) std::cerr << "grown page lost its title\n";
        }
        std::sort(runs.begin(), runs.end());
        // Takes the median of the five runs and scales it linearly to 200 KB: 30 ms on a 400 KB
        // page is recorded as 15 ms.
        times.push_back(runs[runs.size() / 2] * (200.0 * 1024 / double(big.size())));
    }
    std::sort(times.begin(), times.end());
    const double n = double(pages.size());
    std::printf("\npages %zu  precision %.3f  recall %.3f  F1 %.3f  title %.1f%%  empty %d\n", pages.size(),
                precisionSum / n, recallSum / n, f1Sum / n, 100.0 * titles / n, empty);
    // With an even number of pages this is the upper of the two middle times.
    std::printf("median extraction time per 200 KB page: %.2f ms (thread CPU time)\n",
                times[times.size() / 2]);
    return 0;
}
