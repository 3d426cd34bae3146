// SPDX-License-Identifier: MIT
#include "content/media_store.h"

#include "library/file_layer.h"
#include "library/library_location.h"
#include "support/errors.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace brimvale::content {
namespace {

// Checks the media store against real files in temporary folders and against the cached library
// path. The storing tests use a fresh folder each, so file counts and missing folders can be
// checked exactly. The resolving test sets process-wide state instead and touches no files.
TEST(MediaStore, HashesWithSha256) {
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(MediaStore, StoresEqualBytesOnce) {
    testing::TempDir dir;
    const std::string library = dir.path() + "/library";
    // The length is given because the bytes hold a zero: without it the string would end after 8
    // bytes instead of 13.
    const std::string bytes("\x89PNG\r\n\x1a\n\0data", 13);
    const std::string first = saveImageBlob(library, bytes, "png");
    EXPECT_EQ(first, "media/" + sha256Hex(bytes) + ".png");
    EXPECT_EQ(saveImageBlob(library, bytes, "png"), first);
    EXPECT_EQ(library::fsListFiles(library + "/media").size(), 1u);
    EXPECT_EQ(library::fsReadText(library + "/" + first).value(), bytes);
    // The extension is part of the name, so the same bytes under another one get their own
    // reference.
    EXPECT_NE(saveImageBlob(library, bytes, "jpeg"), first);
}

TEST(MediaStore, RefusesBadExtensionsBeforeWriting) {
    testing::TempDir dir;
    const std::string library = dir.path() + "/library";
    for (const char* ext : {"jpeg!", "p", "abcdef", "PNG", "../x", ""}) {
        try {
            saveImageBlob(library, "x", ext);
            ADD_FAILURE() << ext;
        } catch (const InvalidArgument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Invalid image ext: ") + ext);
        }
    }
    // Not even the media folder may exist, which shows that the check comes before ensureDir.
    EXPECT_FALSE(library::fsExists(library + "/media"));
}

TEST(MediaStore, ResolvesStoredReferencesOnly) {
    library::setCachedLibraryPath("/home/u/My Notes/library");
    const std::string hash(64, 'a');
    EXPECT_EQ(resolveImageUrl("media/" + hash + ".png"),
              "asset://localhost/%2Fhome%2Fu%2FMy%20Notes%2Flibrary%2Fmedia%2F" + hash + ".png");
    for (const char* passThrough : {"https://x.org/a.png", "data:image/png;base64,AA==", "images/a.png",
                                    "file:///tmp/a.png", "blob:abc", "media/../../etc/passwd", "media/"})
        EXPECT_EQ(resolveImageUrl(passThrough), passThrough);
    // An empty cached path resolves below a placeholder folder. This also clears the path set
    // above, which would otherwise outlive the test.
    library::setCachedLibraryPath("");
    EXPECT_EQ(resolveImageUrl("media/a.png"),
              "asset://localhost/%2F__brimvale_lib_uninitialized__%2Fmedia%2Fa.png");
}

} // namespace
} // namespace brimvale::content
