// SPDX-License-Identifier: MIT
// A local backup file picked by the user: the outer zip, metadata.json and
// the checks before any key is derived; then each entry read with a bound.
#include "backup/local_backup_file.h"
#include "backup/zip_file.h"
#include "fuzz_input.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

#include <fstream>

using namespace brimvale;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    static const testing::TempDir dir;
    const std::string path = dir.file("backup.zip");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        (void)backup::openLocalBackup(path, "password", dir.file("inner.zip"));
    } catch (const Error&) {
        // refused, or a wrong password: both are reported
    }
    if (auto zip = backup::ZipFileReader::open(path)) {
        for (size_t i = 0; i < zip->entries().size(); ++i) {
            (void)backup::isSafeEntryName(zip->entries()[i].name);
            try {
                (void)zip->read(i, 64 * 1024);
                if (zip->entries()[i].size <= 1024 * 1024)
                    zip->stream(i, 4096, [](std::span<const std::uint8_t>) {});
            } catch (const Error&) {
            }
        }
    }
    return 0;
}
