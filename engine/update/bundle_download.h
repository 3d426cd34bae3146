// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brimvale::update {

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> contentLength)> started;
    std::function<void(std::uint64_t chunkLength)> progress;
    std::function<void()> finished;
    // Asked before each piece is written; false ends the download.
    std::function<bool()> keepGoing;
};

// Streams the bundle at `url` into a new file at `path` (which must not
// exist), following up to five redirects. Anything larger than `maxBytes`,
// a status outside 2xx, a cut transfer or a failed write throws (NetworkError,
// IoError or Error "UpdateError") and leaves no file behind.
void downloadBundle(const std::string& url, const std::string& path, std::uint64_t maxBytes,
                    const DownloadEvents& events);

} // namespace brimvale::update
