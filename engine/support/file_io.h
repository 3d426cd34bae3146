// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::files {

// Default read cap: larger files are refused rather than read into memory.
inline constexpr size_t kDefaultReadLimit = size_t{512} * 1024 * 1024;

// Writes the whole file or nothing: a temporary file in the same folder,
// written, flushed to disk and renamed over the target; the folder is synced
// afterwards. On any failure the temporary file is removed, the original is
// untouched and IoError is thrown. New files are readable by the user only.
void writeAtomic(const std::string& path, std::string_view bytes);

// Many files written as writeAtomic writes one, with one flush to disk for
// all of them instead of one per file (a flush costs milliseconds, which
// adds up to minutes over a whole library). Each file's bytes go to a
// temporary file as it is added; commit() flushes the file systems once,
// then renames each over its target in the order added and syncs the
// folders, so every file's bytes are on disk before its rename. Temporary
// files of a batch that was not committed, or failed, are removed.
class AtomicWriteBatch {
  public:
    AtomicWriteBatch() = default;
    ~AtomicWriteBatch();
    AtomicWriteBatch(const AtomicWriteBatch&) = delete;
    AtomicWriteBatch& operator=(const AtomicWriteBatch&) = delete;

    void add(const std::string& path, std::string_view bytes);
    // beforeReplace runs with each target path just before its rename.
    void commit(const std::function<void(const std::string&)>& beforeReplace = {});

  private:
    struct Pending {
        std::string path;
        std::string temporary;
    };
    std::vector<Pending> m_pending;
};

// The whole file; nothing when it does not exist; IoError when it cannot be
// read or is larger than the limit.
std::optional<std::string> read(const std::string& path, size_t limit = kDefaultReadLimit);

// The file steps a fault plan can make fail.
enum class FileStep { Create, Write, Flush, Rename, MakeDir, Remove, Link };

// For tests: decides, step by step, whether a file step fails. Installed on
// one thread by a FaultScope; with none installed nothing is asked.
class FaultPlan {
  public:
    virtual ~FaultPlan() = default;
    // 0 lets the step run; an errno value makes it fail with that error.
    virtual int onStep(FileStep step, const std::string& path) = 0;
};

class FaultScope {
  public:
    explicit FaultScope(FaultPlan& plan);
    ~FaultScope();
    FaultScope(const FaultScope&) = delete;
    FaultScope& operator=(const FaultScope&) = delete;

  private:
    FaultPlan* m_previous;
};

// Throws the IoError an installed plan asks for at this step; called by
// every code path that changes files, just before it does.
void checkStep(FileStep step, const std::string& path);

} // namespace brimvale::files
