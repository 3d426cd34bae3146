// SPDX-License-Identifier: MIT
#include "service/site_routes.h"
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/file_io.h"
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace brimvale::service {
namespace {

using json::Json;
using testing::jsonCall;
using testing::ServiceProcess;

// Exercises the site routes over real HTTP, with each route test starting its own ServiceProcess
// configured through command-line options. The update and download tests first write a folder of
// release files under the temporary directory, pass it as --releases-dir, and delete it at the
// end. fetch returns the raw status and body, which suits byte comparisons and HTML, while
// jsonCall is used where the answer is JSON. The version comparison test needs no process and
// calls the function directly.
http::Response fetch(const std::string& url, const http::Headers& headers = {}) {
    http::Request request;
    request.url = url;
    request.headers = headers;
    return http::send(request);
}

TEST(SiteRoutes, ConfigAnswersTheMinimumSupportedVersionSetting) {
    ServiceProcess service({"--min-supported-version", "1.2.2"});
    auto config = jsonCall(service.url(), "GET", "/api/config");
    ASSERT_EQ(config.status, 200);
    EXPECT_EQ(config.body["min_supported_version"], "1.2.2");
}

TEST(SiteRoutes, UpdateEndpointServesANewerReleaseAsIsOtherwise204) {
    const std::string releases = (std::filesystem::temp_directory_path() / "brimvale-releases-test").string();
    std::filesystem::create_directories(releases);
    // The expected body is compared with this exact string, so parsing and writing the JSON out
    // again, with other key order or escapes, would fail the test.
    const std::string description =
        R"({"version":"1.3.0","notes":"[severity:mandatory] 修复","pub_date":"2026-12-01T00:00:00Z",)"
        R"("platforms":{"windows-x86_64":{"url":"https://example.com/b.msi","signature":"c2ln"}}})";
    files::writeAtomic(releases + "/windows-x86_64.json", description);
    ServiceProcess service({"--releases-dir", releases});
    const http::Headers headers = {
        {"X-Install-Id", "i"}, {"X-Channel", "stable"}, {"X-Desktop-Version", "1.2.1"}};

    auto newer = fetch(service.url() + "/api/updates/windows/x86_64/1.2.1", headers);
    EXPECT_EQ(newer.status, 200);
    EXPECT_EQ(newer.body, description);
    // The same version as the release: the comparison gives 0, which is not newer.
    EXPECT_EQ(fetch(service.url() + "/api/updates/windows/x86_64/1.3.0", headers).status, 204);
    // This folder has neither darwin-aarch64.json nor latest.json, so both candidates are passed
    // over.
    EXPECT_EQ(fetch(service.url() + "/api/updates/darwin/aarch64/1.0.0", headers).status, 204);
    std::filesystem::remove_all(releases);
}

// Covers which of the two description files may offer a download. Every release is 2.0.0, so
// callers at 1.0.0 differ only in where their download is listed.
TEST(SiteRoutes, UpdateEndpointAnswers204UnlessTheDescriptionHasADownloadForTheCaller) {
    const std::string releases =
        (std::filesystem::temp_directory_path() / "brimvale-releases-platforms-test").string();
    std::filesystem::create_directories(releases);
    // latest.json lists Windows only; the Linux file has a top-level download,
    // the macOS file none at all.
    files::writeAtomic(
        releases + "/latest.json",
        R"({"version":"2.0.0","url":"https://example.com/any","signature":"c2ln",)"
        R"("platforms":{"windows-x86_64":{"url":"https://example.com/w.msi","signature":"c2ln"}}})");
    files::writeAtomic(releases + "/linux-x86_64.json",
                       R"({"version":"2.0.0","url":"https://example.com/l.AppImage","signature":"c2ln"})");
    // A newer version alone is not enough: without url and signature the search moves on to
    // latest.json, whose map has no macOS entry.
    files::writeAtomic(releases + "/darwin-aarch64.json", R"({"version":"2.0.0","notes":"x"})");
    ServiceProcess service({"--releases-dir", releases});

    // The update handler only reads the folder, so the cases are independent and can share one
    // process in any order.
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/api/updates/windows/x86_64/1.0.0", 200}, // through latest.json's platforms map
        {"/api/updates/linux/x86_64/1.0.0", 200},   // its own file's top-level download
        {"/api/updates/darwin/aarch64/1.0.0", 204}, // own file without a download, latest lacks it
        {"/api/updates/freebsd/x86_64/1.0.0", 204}, // latest's top-level URL is for nobody in particular
        {"/api/updates/windows/x86_64/2.0.0", 204},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fetch(service.url() + c.path).status, c.status) << c.path;
    std::filesystem::remove_all(releases);
}

// The heading check on the embedded page shows that the content is still there and only the
// navigation has gone.
TEST(SiteRoutes, LegalPagesDropTheSiteNavigationWhenEmbedded) {
    ServiceProcess service;
    for (const char* path : {"/terms", "/privacy"}) {
        auto full = fetch(service.url() + path);
        auto embedded = fetch(service.url() + path + "?embed=1");
        ASSERT_EQ(full.status, 200) << path;
        ASSERT_EQ(embedded.status, 200) << path;
        EXPECT_NE(full.body.find("<nav"), std::string::npos) << path;
        EXPECT_EQ(embedded.body.find("<nav"), std::string::npos) << path;
        EXPECT_NE(embedded.body.find("<h1>"), std::string::npos) << path;
    }
}

// No route writes this answer; the server's common error handler fills in the detail because the
// body is still empty.
TEST(SiteRoutes, UnknownPathsAnswerJsonDetail) {
    ServiceProcess service;
    auto answer = jsonCall(service.url(), "GET", "/api/nothing-here");
    EXPECT_EQ(answer.status, 404);
    EXPECT_FALSE(answer.detail().empty());
}

TEST(VersionCompare, ComparesNumericallyPartByPart) {
    EXPECT_LT(compareVersions("1.2.1", "1.2.2"), 0);
    // Compared as text, "1.10.0" would sort before "1.9.9"; as numbers, 10 is greater than 9.
    EXPECT_GT(compareVersions("1.10.0", "1.9.9"), 0);
    EXPECT_EQ(compareVersions("1.2", "1.2.0"), 0);
    // The part "x" is not numeric and reads as 0, so the versions are equal.
    EXPECT_EQ(compareVersions("1.2.x", "1.2.0"), 0);
}

// One real bundle must come back unchanged, while a subfolder, a file inside it, a file beside the
// releases folder and a missing name must not be served.
TEST(SiteRoutes, ReleaseFilesAreServedByPlainNameOnly) {
    const std::string releases = (std::filesystem::temp_directory_path() / "brimvale-release-files-test").string();
    std::filesystem::create_directories(releases + "/sub");
    // Two non-text bytes, a space and six letters make the length of 9. They show that the
    // download is passed through as binary.
    files::writeAtomic(releases + "/brimvale-1.3.0.tar.gz", std::string("\x1f\x8b bundle", 9));
    files::writeAtomic(releases + "/sub/inner.tar.gz", "inner");
    // Lands in the temporary directory itself, one level above the releases folder, as the target
    // for the path with two dots.
    files::writeAtomic(releases + "/../brimvale-outside.txt", "outside");
    ServiceProcess service({"--releases-dir", releases});

    const auto bundle = fetch(service.url() + "/api/updates/files/brimvale-1.3.0.tar.gz");
    EXPECT_EQ(bundle.status, 200);
    EXPECT_EQ(bundle.body, std::string("\x1f\x8b bundle", 9));
    for (const char* path : {"/api/updates/files/sub", "/api/updates/files/sub%2Finner.tar.gz",
                             "/api/updates/files/..%2Fbrimvale-outside.txt", "/api/updates/files/..",
                             "/api/updates/files/missing.tar.gz"}) {
        const auto answer = fetch(service.url() + path);
        EXPECT_NE(answer.status, 200) << path; // 404, or refused before routing
        // The decoy files contain these words, so finding one would mean that file content leaked
        // whatever the status was.
        EXPECT_EQ(answer.body.find("inner"), std::string::npos) << path;
        EXPECT_EQ(answer.body.find("outside"), std::string::npos) << path;
    }
    std::filesystem::remove_all(releases);
    // This file lies outside the releases folder, so remove_all above does not reach it.
    std::filesystem::remove(std::filesystem::temp_directory_path() / "brimvale-outside.txt");
}

} // namespace
} // namespace brimvale::service
