// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

namespace brimvale::backup {

// A working file removed when the object goes, unless kept.
class TempFile {
  public:
    explicit TempFile(std::string path) : m_path(std::move(path)) {}
    ~TempFile() {
        if (!m_kept) {
            std::error_code ec;
            std::filesystem::remove(m_path, ec);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return m_path; }
    void keep() { m_kept = true; }

  private:
    std::string m_path;
    bool m_kept = false;
};

} // namespace brimvale::backup
