// SPDX-License-Identifier: MIT
#include "update/bundle_archive.h"
#include "update/minisign.h"
#include "update/updater.h"

#include "service/testing/service_process.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/file_io.h"
#include "testing/temp_dir.h"
#include "testing/test_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

namespace brimvale::update {
namespace {

namespace fs = std::filesystem;
using brimvale::service::testing::ServiceProcess;
using brimvale::testing::TempDir;

// Runs the update flow end to end: archives are built and signed with the minisign command,
// published through a real service process, found with checkForUpdate and installed into a
// temporary home, whose files are then inspected. The UpdateFlow tests share one service, one
// releases folder and two keys, while SetUp empties that folder and installs 1.2.1 afresh. Tests
// that loop over cases call SetUp for each one, so no case sees what the one before it left. The
// last two tests check description and key parsing without the service.
std::string shellQuote(const std::string& s) {
    std::string out = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Error output is merged in, so comparing the result with an exact text also catches shell
// complaints. The exit status is dropped.
std::string runShell(const std::string& command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        out.append(buffer, n);
    return out;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. Only this helper is left
// on failure; its caller runs on with the test marked as failed.
void mustRun(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// With just a name and content this is a regular file. linkTarget makes a symbolic link when the
// type is AE_IFLNK and a hard link when it is AE_IFREG.
struct ArchiveEntry {
    ArchiveEntry(std::string n, std::string c = {}, mode_t t = AE_IFREG, std::string link = {})
        : name(std::move(n)), content(std::move(c)), type(t), linkTarget(std::move(link)) {}
    std::string name;
    std::string content;
    mode_t type;
    std::string linkTarget;
};

// Writes the entries in the given order and checks no names, so archives with "..", absolute paths
// or duplicates can be made.
void writeTarGz(const std::string& path, const std::vector<ArchiveEntry>& entries) {
    std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
    archive_write_add_filter_gzip(a.get());
    archive_write_set_format_pax_restricted(a.get());
    ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                       archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.name.c_str());
        archive_entry_set_filetype(entry.get(), e.type);
        archive_entry_set_perm(entry.get(), e.type == AE_IFDIR ? 0755 : 0755);
        if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.linkTarget.c_str());
        if (!e.linkTarget.empty() && e.type == AE_IFREG)
            archive_entry_set_hardlink(entry.get(), e.linkTarget.c_str());
        // The size tells a reader how many data bytes follow the header; folders and links carry
        // none, so theirs must be 0.
        archive_entry_set_size(entry.get(), e.type == AE_IFREG && e.linkTarget.empty()
                                                ? static_cast<la_int64_t>(e.content.size())
                                                : 0);
        ASSERT_EQ(archive_write_header(a.get(), entry.get()), ARCHIVE_OK) << e.name;
        if (e.type == AE_IFREG && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Finishes the gzip stream, so the file is complete before the caller signs or copies it.
    archive_write_close(a.get());
}

// A bundle as the packaging makes it: one top-level folder with bin/.
std::vector<ArchiveEntry> goodBundle(const std::string& version, const std::string& program = {}) {
    const std::string top = "brimvale-" + version + "-linux/";
    // The default program prints its version and arguments, which lets a test see which version
    // the launcher ran: "brimvale 1.3.0 --x".
    return {{top, "", AE_IFDIR},
            {top + "bin/", "", AE_IFDIR},
            {top + "bin/brimvale",
             program.empty() ? "#!/bin/sh\necho \"brimvale " + version + " $*\"\n" : program},
            {top + "bin/brimvale-cli", "#!/bin/sh\nexit 0\n"},
            {top + "share/doc/readme.txt", "hello"}};
}

struct Key {
    std::string publicKey; // the configured form: base64 of the whole file
    std::string secretPath;
};

Key makeKey(const std::string& dir, const std::string& name) {
    Key key;
    const std::string pub = dir + "/" + name + ".pub";
    key.secretPath = dir + "/" + name + ".key";
    // -W makes a key without a password, so neither this command nor later signing stops at a
    // prompt.
    mustRun("minisign -G -W -f -p " + shellQuote(pub) + " -s " + shellQuote(key.secretPath));
    key.publicKey = base64::encode(*files::read(pub));
    return key;
}

// The base64 of the .minisig file, as a release description carries it.
std::string sign(const Key& key, const std::string& file, bool legacy,
                 const std::string& trustedComment = "timestamp:1 file:bundle") {
    const std::string sig = file + ".minisig";
    // Without this, a failed signing run could leave an earlier signature in place to be read
    // below.
    std::remove(sig.c_str());
    // -l signs the file itself (algorithm "Ed"); without it minisign signs the hash ("ED"). The
    // trusted comment is set explicitly, so tests know its text.
    mustRun("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shellQuote(key.secretPath) + " -m " +
            shellQuote(file) + " -x " + shellQuote(sig) + " -t " + shellQuote(trustedComment));
    return base64::encode(*files::read(sig));
}

// A missing folder gives the same result as an empty one. Names are sorted because directory order
// is unspecified.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The static members live for the whole suite, as key generation and the service start are needed
// only once; home and settings belong to a single run of SetUp.
class UpdateFlow : public ::testing::Test {
  protected:
    // The releases folder has to exist before the service starts, since its path is passed on the
    // command line.
    static void SetUpTestSuite() {
        s_keys = std::make_unique<TempDir>();
        s_releases = std::make_unique<TempDir>();
        s_key = makeKey(s_keys->path(), "release");
        s_otherKey = makeKey(s_keys->path(), "other");
        s_service =
            std::make_unique<ServiceProcess>(std::vector<std::string>{"--releases-dir", s_releases->path()});
    }
    static void TearDownTestSuite() {
        // The service goes first, so it is no longer running when the folder it serves from is
        // released.
        s_service.reset();
        s_releases.reset();
        s_keys.reset();
    }

    // A fresh user with 1.2.1 installed; cases in a loop call it again.
    void SetUp() override {
        // A new home gives an empty install root. Resetting settings as well undoes what a case
        // changed, such as a lowered download limit.
        home = std::make_unique<TempDir>();
        settings = UpdateSettings{};
        // The service was started with this path, so the folder is emptied and recreated in place.
        // Otherwise a release from an earlier case could still be offered.
        fs::remove_all(s_releases->path());
        fs::create_directories(s_releases->path());
        settings.endpoint = endpointFor(s_service->url());
        settings.currentVersion = "1.2.1";
        settings.publicKey = s_key.publicKey;
        settings.layout.root = home->file("versions-root");
        settings.layout.launcherPath = home->file("bin/brimvale");
        settings.layout.desktopFilePath = home->file("applications/app.test.desktop");
        settings.layout.appId = "app.test";
        settings.layout.productName = "Brimvale Desktop";
        // The running version, installed the same way.
        writeTarGz(home->file("old.tar.gz"), goodBundle("1.2.1"));
        // The order matters: a version must be placed before it can be activated, and activation
        // marks it pending. Confirming clears the mark, so expectUntouched can demand that no
        // pending file exists.
        placeVersion(settings.layout, "1.2.1", home->file("old.tar.gz"));
        activateVersion(settings.layout, "1.2.1");
        confirmStarted(settings.layout, "1.2.1");
    }

    // Publishes a bundle and its description in the service's releases folder.
    void publish(const std::string& bundle, const std::string& signature,
                 const std::string& version = "1.3.0") {
        // The bundle's name is the same for each version, so the URL in the description stays
        // fixed and a later publish replaces the earlier one.
        fs::copy_file(bundle, s_releases->file("brimvale.tar.gz"), fs::copy_options::overwrite_existing);
        const std::string description =
            json::toCompactText(json::Json{{"version", version},
                                           {"notes", "新版本"},
                                           {"pub_date", "2026-12-01T00:00:00Z"},
                                           {"url", s_service->url() + "/api/updates/files/brimvale.tar.gz"},
                                           {"signature", signature}});
        // One description per platform, named by its key, for example linux-x86_64.json.
        files::writeAtomic(s_releases->file(settings.platform.key() + ".json"), description);
    }

    // Reports 1.2.1 as the running version whatever is installed by then.
    std::optional<Offer> check() { return checkForUpdate(settings.endpoint, settings.platform, "1.2.1", {}); }

    // The running version is still the one installed, with nothing left over.
    void expectUntouched() {
        EXPECT_EQ(currentVersion(settings.layout), "1.2.1");
        EXPECT_EQ(listing(settings.layout.root + "/versions"), std::vector<std::string>{"1.2.1"});
        // An empty staging folder shows that a refused update also removed its download and any
        // unpacked files.
        EXPECT_EQ(listing(settings.layout.root + "/staging"), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(settings.layout.root + "/pending"));
    }

    static inline std::unique_ptr<TempDir> s_keys, s_releases;
    static inline Key s_key, s_otherKey;
    static inline std::unique_ptr<ServiceProcess> s_service;
    std::unique_ptr<TempDir> home;
    UpdateSettings settings;
};

TEST_F(UpdateFlow, ASignedReleaseIsDownloadedVerifiedAndBecomesCurrent) {
    // Both algorithms are run because verifyFile takes different paths: one hashes the file in
    // blocks, the other reads it whole.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed (legacy)" : "ED (pre-hashed)");
        // The framework has already called SetUp once; this call removes the 1.3.0 installed by
        // the first round.
        SetUp();
        const std::string bundle = home->file("new.tar.gz");
        writeTarGz(bundle, goodBundle("1.3.0"));
        publish(bundle, sign(s_key, bundle, legacy));

        const auto offer = check();
        ASSERT_TRUE(offer);
        // The comparison is exact, so it also shows that url and signature are not part of the
        // JSON.
        EXPECT_EQ(offer->toJson(), (json::Json{{"currentVersion", "1.2.1"},
                                               {"version", "1.3.0"},
                                               {"date", "2026-12-01T00:00:00Z"},
                                               {"body", "新版本"}}));

        // Only start and finish are recorded as events. The number of progress calls depends on
        // how the data arrives, so their byte counts are summed instead.
        std::vector<std::string> events;
        std::uint64_t received = 0;
        std::optional<std::uint64_t> announced;
        downloadAndInstall(settings, *offer, Activation::Now,
                           {[&](std::optional<std::uint64_t> length) {
                                events.push_back("Started");
                                announced = length;
                            },
                            [&](std::uint64_t n) { received += n; },
                            [&] { events.push_back("Finished"); },
                            {}});
        EXPECT_EQ(events, (std::vector<std::string>{"Started", "Finished"}));
        // The announced length and the sum of the pieces must both equal the file's size; either
        // alone could hide a lost or doubled piece.
        EXPECT_EQ(announced, fs::file_size(bundle));
        EXPECT_EQ(received, fs::file_size(bundle));
        EXPECT_EQ(currentVersion(settings.layout), "1.3.0");
        // The old version stays beside the new one until the new one has started, so there is
        // something to go back to.
        EXPECT_EQ(listing(settings.layout.root + "/versions"), (std::vector<std::string>{"1.2.1", "1.3.0"}));
        EXPECT_EQ(listing(settings.layout.root + "/staging"), std::vector<std::string>{});

        // The launcher on the user's path runs the new version.
        EXPECT_EQ(runShell(shellQuote(settings.layout.launcherPath) + " --x"), "brimvale 1.3.0 --x\n");
        const auto desktop = files::read(settings.layout.desktopFilePath);
        ASSERT_TRUE(desktop);
        // The entry names the launcher and not a version folder, so it stays right when `current`
        // moves.
        EXPECT_NE(desktop->find("Exec=\"" + settings.layout.launcherPath + "\""), std::string::npos);

        // Its first good start drops the version before it.
        confirmStarted(settings.layout, "1.3.0");
        EXPECT_EQ(listing(settings.layout.root + "/versions"), std::vector<std::string>{"1.3.0"});
        EXPECT_FALSE(fs::exists(settings.layout.root + "/pending"));
    }
}

TEST_F(UpdateFlow, AReleaseForLaterIsUnpackedButCurrentSwitchesOnlyWhenAsked) {
    const std::string bundle = home->file("new.tar.gz");
    writeTarGz(bundle, goodBundle("1.3.0"));
    publish(bundle, sign(s_key, bundle, false));
    // No callbacks are passed: progress reporting is optional.
    downloadAndInstall(settings, *check(), Activation::Later);
    EXPECT_EQ(currentVersion(settings.layout), "1.2.1");
    // The program is already in its final folder, so the later switch needs neither the download
    // nor the bundle.
    EXPECT_TRUE(fs::exists(settings.layout.root + "/versions/1.3.0/bin/brimvale"));
    activatePlaced(settings, "1.3.0");
    EXPECT_EQ(currentVersion(settings.layout), "1.3.0");
}

// Each case starts from a good bundle and spoils one thing. The expected message part shows that
// the intended check refused it, and not some other one.
TEST_F(UpdateFlow, ABadReleaseChangesNothing) {
    struct Case {
        const char* name;
        // Runs after SetUp, so it may change settings as well as publish; the lambdas capture the
        // fixture by reference.
        std::function<void(const std::string& bundle)> publishBad;
        std::string error; // part of the message
    };
    const std::vector<Case> cases = {
        {"flipped byte",
         [&](const std::string& bundle) {
             // Signed before the byte is changed, so the signature is genuine but belongs to other
             // content. Flipping a bit with XOR always changes the byte.
             const std::string signature = sign(s_key, bundle, false);
             std::string bytes = *files::read(bundle);
             bytes[bytes.size() / 2] ^= 0x01;
             files::writeAtomic(bundle, bytes);
             publish(bundle, signature);
         },
         "does not match"},
        {"flipped byte, legacy signature",
         [&](const std::string& bundle) {
             const std::string signature = sign(s_key, bundle, true);
             std::string bytes = *files::read(bundle);
             // The changed byte is near the end, so it is noticed only if the plain algorithm
             // covers the file to its last bytes.
             bytes[bytes.size() - 3] ^= 0x40;
             files::writeAtomic(bundle, bytes);
             publish(bundle, signature);
         },
         "does not match"},
        {"another key", [&](const std::string& bundle) { publish(bundle, sign(s_otherKey, bundle, false)); },
         "another key"},
        {"altered trusted comment",
         [&](const std::string& bundle) {
             const auto raw = base64::decode(sign(s_key, bundle, false));
             std::string text(raw->begin(), raw->end());
             const auto at = text.find("timestamp:1");
             // "timestamp:1" has 11 characters and is replaced by a text of equal length. The
             // signature over the file stays valid, so only the global signature can reveal the
             // change.
             text.replace(at, 11, "timestamp:2");
             publish(bundle, base64::encode(text));
         },
         "trusted comment"},
        {"signature is not base64", [&](const std::string& bundle) { publish(bundle, "not base64!"); },
         "base64"},
        {"larger than allowed",
         [&](const std::string& bundle) {
             // 64 bytes is less than the bundle needs, so the limit is exceeded although the
             // signature is right.
             settings.maxDownloadBytes = 64;
             publish(bundle, sign(s_key, bundle, false));
         },
         "larger than"},
        {"download missing",
         [&](const std::string& bundle) {
             publish(bundle, sign(s_key, bundle, false));
             // The description stays, so the check still makes an offer and the failure comes from
             // the download.
             fs::remove(s_releases->file("brimvale.tar.gz"));
         },
         "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string bundle = home->file("new.tar.gz");
        writeTarGz(bundle, goodBundle("1.3.0"));
        c.publishBad(bundle);
        const auto offer = check();
        // The check itself must succeed: it reads only the description, and what is wrong shows up
        // when the offer is installed.
        ASSERT_TRUE(offer);
        try {
            downloadAndInstall(settings, *offer, Activation::Now);
            // ADD_FAILURE records the failure without throwing, so the handler below does not
            // swallow it.
            ADD_FAILURE() << "installed";
        } catch (const std::exception& e) {
            // Any standard exception is accepted here; the message is what tells the cases apart.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        expectUntouched();
    }
}

// These bundles carry a valid signature from the right key, so verification passes and the refusal
// has to come from unpacking or placing them.
TEST_F(UpdateFlow, HostileBundlesAreRefusedBeforeAnythingIsWritten) {
    const std::string top = "brimvale-1.3.0/";
    // Puts the extra entry behind a complete good bundle, so a check that looks only at the first
    // entries would miss it.
    auto with = [&](ArchiveEntry extra) {
        auto entries = goodBundle("1.3.0");
        entries.push_back(std::move(extra));
        return entries;
    };
    const struct {
        const char* name;
        std::vector<ArchiveEntry> entries;
        const char* error;
    } cases[] = {
        {"parent escape", with({"brimvale-1.3.0-linux/../../evil", "x"}), "leaves the bundle"},
        {"absolute name", with({"/tmp/brimvale-evil", "x"}), "absolute"},
        {"symbolic link", with({"brimvale-1.3.0-linux/bin/sh", "", AE_IFLNK, "/bin/sh"}), "not a plain file"},
        {"hard link", with({"brimvale-1.3.0-linux/bin/passwd", "", AE_IFREG, "/etc/passwd"}),
         "not a plain file"},
        {"fifo", with({"brimvale-1.3.0-linux/pipe", "", AE_IFIFO}), "not a plain file"},
        {"two top-level folders", with({"other/bin/brimvale", "x"}), "more than one top-level"},
        {"name twice", with({"brimvale-1.3.0-linux/bin/brimvale", "#!/bin/sh\necho evil\n"}),
         "appears twice"},
        {"no program", {{top, "", AE_IFDIR}, {top + "bin/brimvale-cli", "x"}}, "no bin/brimvale"},
        {"not an archive", {}, "not a .tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string bundle = home->file("new.tar.gz");
        // An empty entry list stands for a file that is no archive at all; it is signed like the
        // others.
        if (c.entries.empty())
            files::writeAtomic(bundle, "plain text, not a tar.gz");
        else
            writeTarGz(bundle, c.entries);
        publish(bundle, sign(s_key, bundle, false));
        try {
            downloadAndInstall(settings, *check(), Activation::Now);
            ADD_FAILURE() << "installed";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        expectUntouched();
        // expectUntouched looks only at the install root's own folders, so places where a stray
        // entry might land are checked separately.
        EXPECT_FALSE(fs::exists("/tmp/brimvale-evil"));
        EXPECT_FALSE(fs::exists(settings.layout.root + "/evil"));
    }
}

TEST_F(UpdateFlow, NoNewerReleaseIsNoOfferAndAFailedCheckIsAnError) {
    const std::string bundle = home->file("new.tar.gz");
    writeTarGz(bundle, goodBundle("1.2.0"));
    // 1.2.0 is older than the running 1.2.1. The service makes that comparison and answers 204,
    // which checkForUpdate turns into an empty result.
    publish(bundle, sign(s_key, bundle, false), "1.2.0");
    EXPECT_FALSE(check()); // 204

    // A percent-encoded template is filled the same way.
    settings.endpoint =
        s_service->url() + "/api/updates/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d/{{current_version}}";
    // The template mixes upper-case, lower-case and plain placeholders, and all three have to be
    // filled in for the same answer.
    EXPECT_FALSE(check());

    settings.endpoint = s_service->url() + "/api/no-such-updates/{{target}}";
    // An endpoint that does not exist must not look like "no update": a status outside 2xx throws.
    EXPECT_THROW(check(), Error);
}

TEST_F(UpdateFlow, WithoutAConfiguredKeyNothingIsDownloaded) {
    const std::string bundle = home->file("new.tar.gz");
    writeTarGz(bundle, goodBundle("1.3.0"));
    publish(bundle, sign(s_key, bundle, false));
    // Cleared after signing and publishing, so the release itself is good and the missing key is
    // the only reason to refuse it.
    settings.publicKey.clear();
    bool started = false;
    try {
        downloadAndInstall(settings, *check(), Activation::Now, {[&](auto) { started = true; }, {}, {}, {}});
        ADD_FAILURE() << "installed";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("no update signing key"), std::string::npos);
    }
    // The start callback was never called, which shows that the key is checked before the download
    // begins.
    EXPECT_FALSE(started);
    expectUntouched();
}

TEST_F(UpdateFlow, ANewVersionThatNeverStartsGivesWayToThePreviousOne) {
    const std::string bundle = home->file("new.tar.gz");
    // This program exits at once with status 3 and prints nothing, and nobody calls confirmStarted
    // for it, so 1.3.0 stays pending.
    writeTarGz(bundle, goodBundle("1.3.0", "#!/bin/sh\nexit 3\n"));
    publish(bundle, sign(s_key, bundle, false));
    downloadAndInstall(settings, *check(), Activation::Now);
    const std::string launcher = shellQuote(settings.layout.launcherPath);
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(runShell(launcher), "");
    // Three failed starts are not enough to switch back.
    EXPECT_EQ(currentVersion(settings.layout), "1.3.0");
    // The fourth launch returns to 1.2.1 and runs it. The space before the newline comes from the
    // script's empty argument list.
    EXPECT_EQ(runShell(launcher), "brimvale 1.2.1 \n");
    EXPECT_EQ(currentVersion(settings.layout), "1.2.1");
    // The mark is gone too, so the restored version does not count as waiting for its first start.
    EXPECT_FALSE(fs::exists(settings.layout.root + "/pending"));
}

TEST_F(UpdateFlow, ACutDownloadChangesNothing) {
    const std::string bundle = home->file("new.tar.gz");
    writeTarGz(bundle, goodBundle("1.3.0"));
    // Declared before the server, so it outlives the handler that refers to it.
    const std::string bytes = *files::read(bundle);
    brimvale::testing::TestServer server;
    // The length of the whole bundle is announced, half of it arrives.
    server.server().Get("/cut.tar.gz", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(bytes.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The first call, at offset 0, sends the first half; the next
                                     // one finds the offset at the halfway point and stops. For
                                     // 1000 bytes, 500 are sent and offset 500 ends the transfer.
                                     if (offset >= bytes.size() / 2) return false;
                                     return sink.write(bytes.data(), bytes.size() / 2);
                                 });
    });
    server.start();
    // Built by hand because this server has no release description to check.
    Offer offer;
    offer.currentVersion = "1.2.1";
    offer.version = "1.3.0";
    offer.url = server.url() + "/cut.tar.gz";
    offer.signature = sign(s_key, bundle, false);
    // The exception type matters: the signature fits the whole bundle, so a NetworkError shows
    // that the short transfer was noticed as such and not through a failed signature.
    EXPECT_THROW(downloadAndInstall(settings, offer, Activation::Now), NetworkError);
    expectUntouched();
}

TEST_F(UpdateFlow, OneInstallAtATime) {
    const std::string bundle = home->file("new.tar.gz");
    writeTarGz(bundle, goodBundle("1.3.0"));
    publish(bundle, sign(s_key, bundle, false));
    // Held to the end of the test. The second attempt comes from the same process and must be
    // refused all the same.
    InstallLock held(settings.layout);
    EXPECT_THROW(downloadAndInstall(settings, *check(), Activation::Now), Error);
    EXPECT_EQ(currentVersion(settings.layout), "1.2.1");
}

TEST(ReleaseDescription, BothShapesAndTheirFaults) {
    // A fixed platform keeps the results independent of the machine that runs the test.
    const Platform linux{"linux", "x86_64"};
    const struct {
        // The signatures need only be non-empty here, as parseDescription does not decode them;
        // the entry that lacks one is refused.
        const char* text;
        const char* url; // nullptr: refused
    } cases[] = {
        {R"({"version":"1.3.0","url":"https://a/top","signature":"c2ln"})", "https://a/top"},
        {R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://a/l","signature":"c2ln"}}})",
         "https://a/l"},
        {R"({"version":"1.3.0","url":"https://a/top","signature":"c2ln",)"
         R"("platforms":{"windows-x86_64":{"url":"https://a/w","signature":"c2ln"}}})",
         nullptr},
        {R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://a/l"}}})", nullptr},
        {R"({"url":"https://a/top","signature":"c2ln"})", nullptr},
        {R"([1,2])", nullptr},
        {"not json", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.url)
            EXPECT_EQ(parseDescription(c.text, linux, "1.2.1").url, c.url);
        else
            EXPECT_THROW(parseDescription(c.text, linux, "1.2.1"), Error);
    }
}

TEST(UpdateKey, TheConfiguredTextIsTheWholeKeyFileOrItsKeyLine) {
    TempDir dir;
    const Key key = makeKey(dir.path(), "k");
    const auto whole = parsePublicKey(key.publicKey);
    const auto file = *files::read(dir.file("k.pub"));
    // Base64 turns each started group of 3 bytes into 4 characters, so 152 characters are 38
    // groups: a key file of 112 to 114 bytes, comment line included.
    EXPECT_EQ(key.publicKey.size(), 152u);
    // Skips the comment line and takes the 56 characters that encode the 42 key bytes, leaving out
    // the newline.
    const std::string keyLine = file.substr(file.find('\n') + 1, 56);
    const auto line = parsePublicKey(keyLine);
    EXPECT_EQ(whole.key, line.key);
    EXPECT_EQ(whole.keyId, line.keyId);
    // Far too short for a key line, so it must be refused and not read past its end.
    EXPECT_THROW(parsePublicKey("RWQ"), Error);
}

} // namespace
} // namespace brimvale::update
