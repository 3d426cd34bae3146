// SPDX-License-Identifier: MIT
#include "library/key_points.h"

#include "content/plain_text.h"

namespace brimvale::library {

// Scans the text one newline at a time and stops once n lines have been kept, so the rest of a
// long text is not read.
std::vector<std::string> extractKeyPoints(std::string_view text, size_t n) {
    std::vector<std::string> points;
    size_t start = 0;
    // With "a\n" the second round starts at 2, the text's size; that empty piece is skipped like a
    // blank line.
    while (start <= text.size() && points.size() < n) {
        const size_t end = text.find('\n', start);
        const std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        std::string trimmed = content::trimSpace(line);
        if (!trimmed.empty()) points.push_back(content::utf16Prefix(trimmed, 100));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return points;
}

} // namespace brimvale::library
