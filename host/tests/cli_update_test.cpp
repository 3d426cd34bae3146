// SPDX-License-Identifier: MIT
// brimvale-cli update check / install against the reference service, with a
// release signed by the real minisign tool.
#include "service/testing/service_process.h"
#include "support/base64.h"
#include "support/file_io.h"
#include "support/json_text.h"
#include "testing/temp_dir.h"
#include "update/update_offer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using brimvale::service::testing::ServiceProcess;
using brimvale::testing::TempDir;
namespace files = brimvale::files;

// Runs the command-line client as a child process against a running service, with a release that
// is packed and signed on the spot. SetUp makes two key pairs, signs the bundle with the first,
// starts the service and writes the manifest last, because the manifest carries the service's URL.
// The tests then go through cli(), which sets the public key the client is given, and judge the
// exit status, the standard output and the files left in the temporary directory.
std::string quoted(const std::string& s) {
    std::string out = "'";
    // Within single quotes the shell takes everything literally but the quote itself, so each one
    // closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Outcome {
    // Stays -1 when there is no exit code to report: popen failed or the shell did not exit
    // normally.
    int status = -1;
    std::string out; // standard output only
};

// The command goes through a shell, so redirections work, and paths put into it must pass through
// quoted() first.
Outcome run(const std::string& command) {
    Outcome r;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    size_t n;
    // Reads to the end before pclose, or a child with much output could block on a full pipe while
    // this side waits for it.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        r.out.append(buffer, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class CliUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // A key, a bundle as the packaging lays it out, its signature.
        ASSERT_EQ(run("minisign -G -W -f -p " + quoted(dir.file("k.pub")) + " -s " +
                      quoted(dir.file("k.key")) + " >/dev/null 2>&1")
                      .status,
                  0);
        // This pair signs nothing; its public key plays a client that expects another signer.
        ASSERT_EQ(run("minisign -G -W -f -p " + quoted(dir.file("o.pub")) + " -s " +
                      quoted(dir.file("o.key")) + " >/dev/null 2>&1")
                      .status,
                  0);
        publicKey = brimvale::base64::encode(*files::read(dir.file("k.pub")));
        otherKey = brimvale::base64::encode(*files::read(dir.file("o.pub")));
        const std::string top = dir.file("bundle/brimvale-1.3.0");
        fs::create_directories(top + "/bin");
        files::writeAtomic(top + "/bin/brimvale", "#!/bin/sh\necho brimvale 1.3.0\n");
        fs::permissions(top + "/bin/brimvale", fs::perms::owner_all);
        fs::create_directories(dir.file("releases"));
        const std::string bundle = dir.file("releases/brimvale-1.3.0.tar.gz");
        // With -C the archive's paths start at brimvale-1.3.0/ and not at the temporary directory.
        ASSERT_EQ(run("tar -czf " + quoted(bundle) + " -C " + quoted(dir.file("bundle")) + " brimvale-1.3.0")
                      .status,
                  0);
        ASSERT_EQ(run("minisign -S -s " + quoted(dir.file("k.key")) + " -m " + quoted(bundle) + " -x " +
                      quoted(dir.file("b.minisig")) + " >/dev/null 2>&1")
                      .status,
                  0);
        service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{"--releases-dir", dir.file("releases")});
        // The same key names the manifest file and the entry inside it.
        const std::string platform = brimvale::update::currentPlatform().key();
        files::writeAtomic(
            dir.file("releases/" + platform + ".json"),
            brimvale::json::toCompactText(brimvale::json::Json{
                {"version", "1.3.0"},
                {"notes", "更快"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"platforms",
                 {{platform,
                   {{"url", service->url() + "/api/updates/files/brimvale-1.3.0.tar.gz"},
                    {"signature", brimvale::base64::encode(*files::read(dir.file("b.minisig")))}}}}}}));
    }

    // HOME and XDG_DATA_HOME point into the temporary directory, which keeps an install out of the
    // real home. args is pasted in unquoted so that it can hold several words; callers quote the
    // paths in it.
    Outcome cli(const std::string& key, const std::string& args) {
        return run("env HOME=" + quoted(dir.file("home")) +
                   " XDG_DATA_HOME=" + quoted(dir.file("home/share")) +
                   " BRIMVALE_UPDATE_PUBKEY=" + quoted(key) + " " BRIMVALE_CLI_BIN " --service-url " +
                   quoted(service->url()) + " " + args + " 2>/dev/null");
    }

    // Declared first and so destroyed last: the releases directory outlives the service object
    // that uses it.
    TempDir dir;
    std::string publicKey, otherKey;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(CliUpdate, ChecksAndInstallsTheSignedRelease) {
    const Outcome check = cli(publicKey, "update check");
    EXPECT_EQ(check.status, 0);
    const auto offer = brimvale::json::parse(check.out);
    ASSERT_TRUE(offer) << check.out;
    EXPECT_EQ((*offer)["version"], "1.3.0");
    EXPECT_EQ((*offer)["currentVersion"], "1.2.1");
    EXPECT_EQ((*offer)["body"], "更快");

    const std::string root = dir.file("root");
    EXPECT_EQ(cli(publicKey, "update install --root " + quoted(root)).status, 0);
    // read_symlink returns the link's own text, so this also requires a link relative to root.
    EXPECT_EQ(fs::read_symlink(root + "/current"), fs::path("versions/1.3.0"));
    EXPECT_EQ(run(quoted(dir.file("home/.local/bin/brimvale"))).out, "brimvale 1.3.0\n");
}

TEST_F(CliUpdate, ARefusedSignatureInstallsNothing) {
    const std::string root = dir.file("root");
    const Outcome install = cli(otherKey, "update install --root " + quoted(root));
    EXPECT_EQ(install.status, 1);
    EXPECT_NE(install.out.find("another key"), std::string::npos) << install.out;
    // symlink_status looks at the link itself; a plain exists() follows it and would report a
    // dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/current")));
    EXPECT_FALSE(fs::exists(root + "/versions/1.3.0"));
    EXPECT_FALSE(fs::exists(dir.file("home/.local/bin/brimvale")));
}

TEST_F(CliUpdate, NoOfferPrintsNothing) {
    // The signed bundle stays in place; the manifest alone decides whether there is an offer.
    fs::remove(dir.file("releases/" + brimvale::update::currentPlatform().key() + ".json"));
    const Outcome check = cli(publicKey, "update check");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "");
}

} // namespace
