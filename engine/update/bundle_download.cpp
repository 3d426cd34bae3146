// SPDX-License-Identifier: MIT
#include "update/bundle_download.h"

#include "support/errors.h"
#include "support/http_client.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace brimvale::update {
namespace {

// The download file: removed unless kept.
class PartialFile {
  public:
    explicit PartialFile(std::string path) : m_path(std::move(path)) {
        // O_EXCL refuses an existing file. The constructor then throws, the destructor does not
        // run, and the file that was there is not unlinked.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (m_fd < 0) throw IoError("cannot create " + m_path + ": " + std::strerror(errno));
    }
    ~PartialFile() {
        if (m_fd >= 0) ::close(m_fd);
        if (!m_kept) ::unlink(m_path.c_str());
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    // Returns false instead of throwing because it runs inside the HTTP client's callback; the
    // reason is saved at once, before later calls can change errno. Short writes continue with the
    // rest of the bytes.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_error = std::strerror(errno);
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    void truncate() {
        // ftruncate does not move the file offset; without the seek the next write would leave a
        // gap of zeros at the start.
        if (::ftruncate(m_fd, 0) != 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
            throw IoError("cannot reset " + m_path + ": " + std::strerror(errno));
    }
    // Makes the file final. m_kept is set last, so a failed fsync or close still ends with the
    // destructor removing the file.
    void keep() {
        if (::fsync(m_fd) != 0) throw IoError("cannot write " + m_path + ": " + std::strerror(errno));
        if (::close(m_fd) != 0) {
            // The descriptor must not be closed again after a failed close, so the destructor is
            // told there is none.
            m_fd = -1;
            throw IoError("cannot write " + m_path + ": " + std::strerror(errno));
        }
        m_fd = -1;
        m_kept = true;
    }
    const std::string& error() const { return m_error; }

  private:
    std::string m_path;
    int m_fd = -1;
    bool m_kept = false;
    std::string m_error;
};

} // namespace

void downloadBundle(const std::string& url, const std::string& path, std::uint64_t maxBytes,
                    const DownloadEvents& events) {
    PartialFile file(path);
    std::string next = url;
    // Hop 0 is the original address and hops 1 to 5 are redirects, so at most six requests go out.
    // The flags start afresh for each.
    for (int hop = 0; hop <= 5; ++hop) {
        bool success = false;
        bool announced = false;
        bool writeFailed = false;
        bool tooLarge = false;
        bool cancelled = false;
        http::Request request;
        request.url = next;
        request.maxResponseBytes = maxBytes;
        request.onBodyStart = [&](int status, std::optional<std::uint64_t> length) {
            success = status >= 200 && status <= 299;
            if (!success) return true; // a redirect's or an error's body is read and dropped
            // A declared length over the limit stops the transfer before a byte is written.
            // Without a declared length, the bound is the maxResponseBytes given to the client.
            if (length && *length > maxBytes) {
                tooLarge = true;
                return false;
            }
            announced = true;
            if (events.started) events.started(length);
            return true;
        };
        request.onBodyChunk = [&](std::string_view chunk) {
            if (!success) return true;
            // A redirect's or an error's body never gets this far, so neither progress nor
            // keepGoing is called for it.
            if (events.keepGoing && !events.keepGoing()) {
                cancelled = true;
                return false;
            }
            if (!file.write(chunk)) {
                writeFailed = true;
                return false;
            }
            if (events.progress) events.progress(chunk.size());
            return true;
        };
        http::Response response;
        try {
            response = http::send(request);
        } catch (const NetworkError&) {
            if (writeFailed) throw IoError("cannot write the update download: " + file.error());
            if (cancelled) throw Error("UpdateError", "the update download was cancelled");
            if (tooLarge)
                throw Error("UpdateError",
                            "the update is larger than " + std::to_string(maxBytes) + " bytes");
            throw;
        }
        // A 3xx answer without a target is not followed and falls through to the status error
        // below.
        if (response.status >= 300 && response.status <= 399 && !response.redirectUrl.empty()) {
            file.truncate();
            next = response.redirectUrl;
            continue;
        }
        if (response.status < 200 || response.status > 299)
            throw Error("UpdateError",
                        "the update download failed with status " + std::to_string(response.status));
        // A successful answer with no body may never reach onBodyStart; listeners still get
        // started before finished.
        if (!announced && events.started) events.started(std::uint64_t{0});
        // Comes before finished(), so listeners hear of the end only once the file is synced and
        // closed.
        file.keep();
        if (events.finished) events.finished();
        return;
    }
    throw Error("UpdateError", "the update download was redirected too often");
}

} // namespace brimvale::update
