// SPDX-License-Identifier: MIT
// Two data directories as two machines against the real reference service.
#include "commands/engine.h"
#include "library/file_layer.h"
#include "service/testing/json_call.h"
#include "service/testing/service_process.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/sqlite_db.h"
#include "sync/library_stamp.h"
#include "sync/sync_files.h"
#include "testing/memory_secret_store.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace brimvale::sync {
namespace {

using json::Json;
using service::testing::ServiceProcess;

// Drives whole engines through their commands and compares what ends up in their library folders.
// The usual path is that A registers and uploads a first base by setting up recovery, B signs in
// to the same account and restores, and then edits and explicit sync runs alternate. Recovery has
// to be set up before B signs in, or B's boot has nothing to offer for restoring. The fixture
// gives each test its own service and machines, so they share nothing but these credentials.
const std::string kEmail = "owner@example.com";
const std::string kPassword = "Correct-Horse-9";
const std::string kRecoveryPassword = "recovery password 42";

std::string pngBytes() {
    // A 1x1 PNG.
    const auto bytes = base64::decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    return std::string(bytes->begin(), bytes->end());
}
// Kept as raw bytes: the test encodes them for saveImageBlob and compares them directly with the
// file that arrives on the other machine.
const std::string kPng = pngBytes();

// One simulated device: an engine with its own data directory and its own in-memory secrets. Two
// of them can share knowledge only through the service.
class Machine {
  public:
    explicit Machine(const std::string& serviceUrl)
        : m_engine(std::make_unique<Engine>(EngineConfig{m_dir.path(), serviceUrl}, m_secrets)) {}

    Json call(const std::string& name, const Json& args = Json::object()) {
        return m_engine->commands().dispatch(name, args);
    }

    // Signs in (registering first when asked) and runs the boot; the
    // scheduler is stopped so every run in a test is one it asked for.
    std::string signIn(bool registerFirst) {
        // The account is the same for each machine, so a test registers with its first machine and
        // signs in with the others.
        call(registerFirst ? "register" : "signIn", Json{{"email", kEmail}, {"password", kPassword}});
        // The stage tells what the boot found: the tests expect "ready" for a usable library and
        // "restore" where the account already has a backup to fetch.
        const Json boot = call("boot");
        call("stopSyncScheduler");
        return boot["stage"].get<std::string>();
    }

    std::string libraryPath() { return call("getLibraryPath").get<std::string>(); }

    Json createPage(const std::string& title) {
        return call("createPage", Json{{"html", "<p>" + title + " body</p>"}, {"title", title}});
    }

    // The page is read first so its present delta can be sent back with the new title; the edit
    // then changes the title and leaves the content as it was.
    void retitle(const std::string& id, const std::string& title) {
        const Json page = call("readPageById", Json{{"id", id}});
        call("updatePage", Json{{"id", id}, {"title", title}, {"delta", page["content"]["delta"]}});
    }

    // The files of pages/ and trash/ by name, and groups.json.
    std::map<std::string, std::string> records() {
        std::map<std::string, std::string> out;
        // Both folders are read so that a deleted page still counts, under another name. Conflict
        // copies are left out because they belong to one machine and would make converged
        // libraries look different.
        for (const char* folder : {"pages", "trash"})
            for (const auto& name : library::fsListFiles(libraryPath() + "/" + folder))
                out[std::string(folder) + "/" + name] =
                    *library::fsReadText(libraryPath() + "/" + folder + "/" + name);
        // A missing groups.json leaves the key out, so a machine with groups never compares equal
        // to one without the file.
        if (const auto groups = library::fsReadText(libraryPath() + "/groups.json"))
            out["groups.json"] = *groups;
        return out;
    }

    std::vector<std::string> conflictTexts() {
        std::vector<std::string> out;
        for (const auto& name : library::fsListFiles(libraryPath() + "/conflicts"))
            out.push_back(*library::fsReadText(libraryPath() + "/conflicts/" + name));
        return out;
    }

    // Forced by default because tests sync again within milliseconds. Without force a push may be
    // held back by the throttle, which one test asks for on purpose.
    Json sync(bool force = true) { return call("runSync", Json{{"force", force}}); }

    // A call during which `handler` sees the engine's `event`s.
    Json callWithEvents(const std::string& name, const Json& args, const std::string& event,
                        EventBus::Handler handler) {
        // The handler may refer to locals of the test, so the subscription must end with this
        // call, whether it returns or throws.
        auto unsubscribe = m_engine->events().subscribe(event, std::move(handler));
        try {
            Json result = call(name, args);
            unsubscribe();
            return result;
        } catch (...) {
            unsubscribe();
            throw;
        }
    }

  private:
    // Member order matters: the engine is built from the directory and the secret store, so it
    // comes last here and is destroyed before them.
    testing::TempDir m_dir;
    testing::MemorySecretStore m_secrets;
    std::unique_ptr<Engine> m_engine;
};

// Nothing sent and nothing received. A run that only pulled is not quiet, since its merge may
// leave something to push.
bool quiet(const Json& report) {
    return report["pushed"] == "none" && !report["pulledBase"].get<bool>() && report["pulledChangesets"] == 0;
}

// Syncs both machines in turn until a full round moves nothing.
void syncUntilQuiet(Machine& a, Machine& b) {
    for (int round = 0; round < 6; ++round) {
        // Both results are stored before they are tested, so the second machine syncs even if the
        // first was busy. If A pushes in round one, B pulls in that round, and round two at the
        // earliest can be the quiet one.
        const bool aQuiet = quiet(a.sync());
        const bool bQuiet = quiet(b.sync());
        if (aQuiet && bQuiet) return;
    }
    // The failure is recorded and ends this helper only; the calling test goes on to its own
    // checks.
    FAIL() << "sync never became quiet";
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, so callers for whom that matters must check for it.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void pause() {
    // Timestamps have millisecond resolution; keep edits apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The service is declared first because both machines need its URL when they are built, and it
// outlives them on destruction.
class SyncFlow : public ::testing::Test {
  protected:
    ServiceProcess service;
    Machine a{service.url()};
    Machine b{service.url()};
    std::vector<std::string> words;

    // Leaves A with recovery set up and a base on the service, and keeps the phrase in `words` for
    // phraseText. A failed ASSERT leaves just this helper, not the test that called it.
    void setUpRecoveryOnA() {
        ASSERT_EQ(a.signIn(true), "ready");
        words = a.call("generateRecoveryPhrase").get<std::vector<std::string>>();
        const Json answer =
            a.call("setupRecoveryCredentials", Json{{"password", kRecoveryPassword}, {"words", words}});
        ASSERT_TRUE(answer["initialSyncError"].is_null()) << answer.dump();
        // Nothing has been sent before, so there is no push snapshot to compare with and the first
        // upload is a whole base.
        EXPECT_EQ(answer["initialSync"]["pushed"], "base");
    }

    // Takes either a password or a phrase object. It needs A's recovery set-up to have run,
    // because B's boot must end in "restore".
    void restoreOnB(const Json& credential) {
        ASSERT_EQ(b.signIn(false), "restore");
        const Json info = b.call("restoreInfo");
        // A sync base on the service is what makes the later source "sync"; the snapshot test gets
        // "snapshot" by naming one.
        ASSERT_TRUE(info["syncBase"].is_object()) << info.dump();
        const Json restored = b.call("restoreFromCloud", credential);
        // The stop in signIn came before the restore, so it is repeated here to keep background
        // runs out of the counts that follow.
        b.call("stopSyncScheduler");
        ASSERT_TRUE(restored["initialSyncError"].is_null()) << restored.dump();
        EXPECT_EQ(restored["source"], "sync");
    }

    // The spacing is untidy on purpose: two words w1 and w2 become "  w1\n\t w2\n\t ". A restore
    // with this text shows that extra spaces, tabs and line ends around the words do no harm.
    std::string phraseText() const {
        std::string text = "  ";
        for (const auto& word : words)
            text += word + "\n\t ";
        return text;
    }
};

// Both machines start from the same restored library, are edited apart, and are synced until
// quiet. The checks then cover the winners, the copy of the losing edit and what the service has
// on disk.
TEST_F(SyncFlow, TwoMachinesConvergeWithNothingLost) {
    ASSERT_EQ(a.signIn(true), "ready");
    const std::string alpha = a.createPage("PlainTitleAlpha")["id"];
    const std::string beta = a.createPage("PlainTitleBeta")["id"];
    const std::string gamma = a.createPage("PlainTitleGamma")["id"];
    const std::string image = a.call("saveImageBlob", Json{{"bytes", base64::encode(kPng)}, {"ext", "png"}});
    words = a.call("generateRecoveryPhrase").get<std::vector<std::string>>();
    const Json setup =
        a.call("setupRecoveryCredentials", Json{{"password", kRecoveryPassword}, {"words", words}});
    ASSERT_TRUE(setup["initialSyncError"].is_null()) << setup.dump();
    // The answer must not give the phrase back. The quotes make the search match a whole JSON
    // string, so a short word inside a longer one is no false alarm.
    for (const auto& word : words)
        EXPECT_EQ(setup.dump().find("\"" + word + "\""), std::string::npos);

    restoreOnB(Json{{"phrase", phraseText()}});
    // Equality here sets the common starting point; the later differences then come from the edits
    // below alone.
    EXPECT_EQ(b.records(), a.records());
    EXPECT_EQ(fileBytes(b.libraryPath() + "/" + image), kPng) << "the image reached the new machine";

    // Offline on both: the same entry edited on each (B later), a delete on A
    // against a later edit on B, a group move on A, a new entry on A.
    a.retitle(alpha, "Alpha edited on A");
    // B's edit needs a later millisecond than A's. With equal times the test could not say which
    // title has to win.
    pause();
    b.retitle(alpha, "Alpha edited on B");
    a.call("softDeletePage", Json{{"id", beta}});
    // The delete gets the earlier time, so B's edit must bring the page back on A.
    pause();
    b.retitle(beta, "Beta kept alive on B");
    {
        // A group move keeps updatedAt and raises the version.
        const std::string path = a.libraryPath() + "/pages/" + gamma + ".json";
        Json page = *json::parse(*library::fsReadText(path));
        page["groupId"] = "5f0c8c52-8d7e-4f55-9b39-8f43f6f9a001";
        // B's copy has the same updatedAt, so the raised version is what marks A's copy as the
        // newer one.
        page["version"] = page["version"].get<int>() + 1;
        library::fsWriteText(path, json::toText(page));
        Json groups{{"schemaVersion", 1},
                    {"groups", Json::array({Json{{"id", "5f0c8c52-8d7e-4f55-9b39-8f43f6f9a001"},
                                                 {"name", "Reading"},
                                                 {"parentId", nullptr},
                                                 {"order", 0},
                                                 {"createdAt", "2026-01-01T00:00:00.000Z"},
                                                 {"updatedAt", "2026-01-01T00:00:00.000Z"}}})}};
        // The page already names this group, so both files have to reach B for the move to be
        // complete there.
        library::fsWriteText(a.libraryPath() + "/groups.json", json::toText(groups));
    }
    const std::string delta = a.createPage("PlainTitleDelta")["id"];

    // A pulls B's earlier run while its own push waits out the throttle: its
    // edit of Alpha is older than this merge but has never been sent.
    const Json held = a.sync(false);
    EXPECT_TRUE(held["pushThrottled"].get<bool>()) << held.dump();
    // B has not synced since its restore, so this one changeset comes from the restore's own run
    // and holds none of B's offline edits.
    EXPECT_EQ(held["pulledChangesets"], 1) << held.dump();

    // B goes first, so its later edits are on the service when A syncs and has to merge them with
    // its own unsent ones.
    syncUntilQuiet(b, a);

    // Compares file texts, not parsed values: the machines must agree down to the order of fields.
    EXPECT_EQ(a.records(), b.records());
    const Json alphaOnA = a.call("readPageById", Json{{"id", alpha}});
    EXPECT_EQ(alphaOnA["title"], "Alpha edited on B");
    EXPECT_EQ(a.call("readPageById", Json{{"id", beta}})["title"], "Beta kept alive on B");
    EXPECT_EQ(b.call("readPageById", Json{{"id", gamma}})["groupId"], "5f0c8c52-8d7e-4f55-9b39-8f43f6f9a001");
    EXPECT_EQ(b.call("readPageById", Json{{"id", delta}})["title"], "PlainTitleDelta");

    // The beaten edit is kept on the machine that lost it, and only there.
    const auto copies = a.conflictTexts();
    // One copy, for Alpha. The delete of Beta lost as well but had no edited text to keep, and
    // Gamma, Delta and the group had no competing edit.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("Alpha edited on A"), std::string::npos);
    EXPECT_TRUE(b.conflictTexts().empty());
    EXPECT_EQ(a.call("backupStatus")["conflictCopyCount"], 1);

    // The service stores ciphertext only.
    const std::string db = fileBytes(service.dataDir() + "/service.sqlite3") +
                           fileBytes(service.dataDir() + "/service.sqlite3-wal");
    // An unreadable database would read as empty text, and the searches below would then pass
    // without looking at anything. The write-ahead log is included because recent rows may not
    // have reached the main file yet.
    ASSERT_FALSE(db.empty());
    // "Alpha edited" covers the titles from both machines at once, and "Reading" is the name of
    // the group.
    for (const char* title :
         {"PlainTitleAlpha", "PlainTitleGamma", "PlainTitleDelta", "Alpha edited", "Reading"})
        EXPECT_EQ(db.find(title), std::string::npos) << title;
}

// The two refused attempts and the accepted one run on the same engine, so this also shows that a
// failed restore leaves B able to try again.
TEST_F(SyncFlow, RestoreWithThePasswordAndRefuseAWrongOne) {
    setUpRecoveryOnA();
    a.createPage("Only entry");
    a.sync();

    ASSERT_EQ(b.signIn(false), "restore");
    try {
        b.call("restoreFromCloud", Json{{"password", "not the password"}});
        FAIL() << "a wrong password must not unlock";
    } catch (const Error& error) {
        // The name is checked besides the message, as callers can tell a wrong credential from
        // other errors by it.
        EXPECT_EQ(error.name(), "CredentialError");
        EXPECT_STREQ(error.what(), "密码错误");
    }
    try {
        // Three words instead of twelve: the refusal is about the form of the phrase and has its
        // own message.
        b.call("restoreFromCloud", Json{{"phrase", "one two three"}});
        FAIL() << "a short phrase must be refused";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "请输入 12 个单词的短语(空格分隔)");
    }
    const Json restored = b.call("restoreFromCloud", Json{{"password", kRecoveryPassword}});
    b.call("stopSyncScheduler");
    // B takes over A's library id instead of keeping one of its own, which makes both folders
    // copies of one library.
    EXPECT_EQ(restored["libraryId"], a.call("loadManifest")["libraryId"]);
    EXPECT_EQ(b.records(), a.records());
    const Json status = b.call("backupStatus");
    EXPECT_TRUE(status["enabled"].get<bool>());
    EXPECT_TRUE(status["hasMasterKey"].get<bool>());
}

// The roles are swapped: B has a library with work in it before it restores from A's snapshot. The
// restore must merge by edit time in both directions and keep what just one side has.
TEST_F(SyncFlow, SnapshotRestoreMergesAndNeverDropsNewerLocalWork) {
    ASSERT_EQ(b.signIn(true), "ready");
    // B holds, before A exists, an older version of an id that A will write.
    const std::string older = "7d1f3a52-5b8e-4c1a-9f3e-2a6b8c0d1e01";
    b.call("createPage", Json{{"id", older}, {"html", "<p>b</p>"}, {"title", "Older on B"}});
    pause();
    // A signs in second and still gets "ready", because no recovery has been set up and there is
    // no backup to restore.
    ASSERT_EQ(a.signIn(false), "ready");
    // The same id is created separately in two libraries, so the merge meets two versions with no
    // common history; A's is the later one.
    a.call("createPage", Json{{"id", older}, {"html", "<p>a</p>"}, {"title", "Newer on A"}});
    const std::string shared = a.createPage("Shared older on A")["id"];
    words = a.call("generateRecoveryPhrase").get<std::vector<std::string>>();
    // A sends its data here and not again later, so the snapshot holds "Newer on A" and "Shared
    // older on A".
    a.call("setupRecoveryCredentials", Json{{"password", kRecoveryPassword}, {"words", words}});
    pause();
    // B's later version of an id A also holds, and an entry only B has.
    b.call("createPage", Json{{"id", shared}, {"html", "<p>b</p>"}, {"title", "Shared newer on B"}});
    const std::string own = b.createPage("Only on B")["id"];

    const Json snapshots = b.call("listCloudSnapshots");
    ASSERT_EQ(snapshots.size(), 1u);
    // The snapshot id selects the snapshot path. The phrase is passed as an array of words here,
    // where other tests pass it as one text.
    const Json restored =
        b.call("restoreFromCloud", Json{{"phrase", words}, {"snapshotId", snapshots[0]["id"]}});
    b.call("stopSyncScheduler");
    EXPECT_EQ(restored["source"], "snapshot");
    EXPECT_EQ(b.call("readPageById", Json{{"id", older}})["title"], "Newer on A");
    EXPECT_EQ(b.call("readPageById", Json{{"id", shared}})["title"], "Shared newer on B");
    EXPECT_EQ(b.call("readPageById", Json{{"id", own}})["title"], "Only on B");
    const auto copies = b.conflictTexts();
    // Only "Older on B" was replaced by a newer version. "Shared newer on B" won and "Only on B"
    // had no rival, so neither leaves a copy.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_NE(copies[0].find("Older on B"), std::string::npos);
    EXPECT_EQ(b.call("loadManifest")["libraryId"], a.call("loadManifest")["libraryId"]);
}

// B is restored before the damage is done, so what it meets next is a changeset that was valid
// when A sent it.
TEST_F(SyncFlow, TamperedChangesetFailsTheRunWithoutTouchingTheLibrary) {
    setUpRecoveryOnA();
    const std::string id = a.createPage("Before")["id"];
    a.sync();
    restoreOnB(Json{{"password", kRecoveryPassword}});
    pause();
    a.retitle(id, "After");
    ASSERT_EQ(a.sync()["pushed"], "changeset");
    {
        // Opened beside the running service, and inside a block so the connection is closed before
        // B asks for the rows.
        sqlite::Database db(service.dataDir() + "/service.sqlite3");
        // The length stays the same and the content becomes zero bytes, so the change has to be
        // noticed by opening the ciphertext and not by its size.
        db.exec("UPDATE changesets SET ciphertext = zeroblob(length(ciphertext))");
    }
    // Taken just before the failing run, so the comparison afterwards shows any record written
    // before the error was found.
    const auto before = b.records();
    EXPECT_THROW(b.sync(), Error);
    EXPECT_EQ(b.records(), before);
    // syncNow reports the failure as a message where runSync throws, and the message says the run
    // was put in the retry queue.
    EXPECT_EQ(b.call("syncNow")["message"], "同步失败，已加入重试队列");
    // Two runs have failed by now, yet one retry is pending: repeated failures do not pile up.
    EXPECT_EQ(b.call("backupStatus")["pendingRetryCount"], 1);
}

// A chain of changesets is cut off by a new base, which bounds what a new machine has to replay.
TEST_F(SyncFlow, TwentyChangesetsAfterABaseMakeTheNextPushABase) {
    setUpRecoveryOnA();
    const std::string id = a.createPage("Counter 0")["id"];
    // The page was created after the base and has not been sent, so round 1 sends it already
    // titled "Counter 1". Each round adds one changeset, and after round 20 the limit is reached.
    for (int i = 1; i <= 20; ++i) {
        pause();
        a.retitle(id, "Counter " + std::to_string(i));
        ASSERT_EQ(a.sync()["pushed"], "changeset") << i;
    }
    pause();
    a.retitle(id, "Counter 21");
    // The twenty-first push after the first base is the one that changes kind.
    EXPECT_EQ(a.sync()["pushed"], "base");
    // The new base is this machine's own: the next run pulls nothing.
    const Json next = a.sync();
    EXPECT_FALSE(next["pulledBase"].get<bool>());
    EXPECT_EQ(next["pulledChangesets"], 0);

    restoreOnB(Json{{"phrase", phraseText()}});
    // B starts from the new base, so finding the last title shows that the base contains the edit
    // that triggered it.
    EXPECT_EQ(b.call("readPageById", Json{{"id", id}})["title"], "Counter 21");
}

// Places B's push between A's pull and A's upload, the moment when a base would cover up a
// changeset it does not contain.
TEST_F(SyncFlow, ABaseThatMissesANewerChangesetIsRefusedAndRetriedAfterAPull) {
    setUpRecoveryOnA();
    const std::string id = a.createPage("Shared")["id"];
    a.sync();
    restoreOnB(Json{{"password", kRecoveryPassword}});

    // A is about to upload a base (no push snapshot) when B's changeset lands.
    library::fsRemove(a.libraryPath() + "/.sync-push.json");
    pause();
    b.retitle(id, "Edited on B during A's upload");
    bool raced = false;
    const auto racer = [&](const std::string&, const Json& detail) {
        // The flag lets B sync once. A's retry may report the push stage again, and a second run
        // of B there would disturb the outcome. It is set before the call so that it already holds
        // while B runs.
        if (raced || detail.value("stage", "") != "push") return;
        raced = true;
        b.sync();
    };
    // The handler runs B's whole sync while A is in its own run, which gives the race a fixed
    // order without threads or waiting.
    const Json report = a.callWithEvents("runSync", Json{{"force", true}}, "sync-progress", racer);
    // Without this check the test would also pass if the push stage were never reported and no
    // race took place.
    EXPECT_TRUE(raced);
    EXPECT_EQ(a.call("readPageById", Json{{"id", id}})["title"], "Edited on B during A's upload");
    // After the refusal A pulls B's edit and tries again, so the report describes the later
    // attempt.
    EXPECT_NE(report["pushed"], "base") << "the stale base was not stored";

    // A new machine starting from the service's current base sees B's edit.
    Machine c{service.url()};
    // C has no earlier state, so it can know B's edit only from what the service hands out now.
    ASSERT_EQ(c.signIn(false), "restore");
    c.call("restoreFromCloud", Json{{"password", kRecoveryPassword}});
    c.call("stopSyncScheduler");
    EXPECT_EQ(c.call("readPageById", Json{{"id", id}})["title"], "Edited on B during A's upload");
}

// Not run by default: prints the timings and peak memory of a 10,000-entry
// library (run with --gtest_also_run_disabled_tests).
// A run that pulls nothing trusts the library's stamp instead of reading
// every record; the next edit still goes out.
TEST_F(SyncFlow, AQuietLibraryIsKnownByItsStampAndAnEditStillGoesOut) {
    setUpRecoveryOnA();
    const Json page = a.createPage("Stamped");
    struct Later { // every file settled from here on
        Later() { shiftLibraryStampClockForTests(60'000'000'000LL); }
        // The destructor takes back the same amount, so an ASSERT that leaves the test early does
        // not shift the clock for the tests after it.
        ~Later() { shiftLibraryStampClockForTests(-60'000'000'000LL); }
    } later;
    const auto stateFile = a.libraryPath() + "/" + kStateFile;
    // Read from the state file itself; a missing stamp gives an empty text, which the checks treat
    // as none recorded.
    const auto stamp = [&] { return json::parse(fileBytes(stateFile))->value("libraryStamp", ""); };
    EXPECT_EQ(a.sync()["pushed"], "changeset");
    ASSERT_FALSE(stamp().empty());
    // The stamp must survive a quiet run too, or the run after it would have to read the records
    // again.
    EXPECT_TRUE(quiet(a.sync()));
    EXPECT_FALSE(stamp().empty());
    // Without the record of what was sent the stamp proves nothing: all goes again.
    removePushSnapshot(a.libraryPath());
    EXPECT_EQ(a.sync()["pushed"], "base");
    EXPECT_TRUE(quiet(a.sync()));

    pause();
    a.retitle(page["id"].get<std::string>(), "Changed");
    const Json report = a.sync();
    EXPECT_EQ(report["pushed"], "changeset");
    // One title was changed, so one entry goes out: losing the stamp leads to a comparison with
    // the push snapshot, not to a full upload.
    EXPECT_EQ(report["pushedEntries"], 1);
}

TEST_F(SyncFlow, DISABLED_BenchmarkTenThousandEntries) {
    ASSERT_EQ(a.signIn(true), "ready");
    const Json first = a.createPage("Template");
    const std::string dir = a.libraryPath() + "/pages/";
    // BRIMVALE_SYNC_BENCH_ENTRIES=100000 for the large library.
    const char* wanted = std::getenv("BRIMVALE_SYNC_BENCH_ENTRIES");
    // Without the variable 10000 entries are made. Text that is not a number counts as 0 and
    // leaves the template page alone.
    const int entries = wanted ? std::atoi(wanted) : 10000;
    for (int i = 0; i < entries; ++i) {
        // Each entry is a copy of a real page with its own id, title and slug, written straight to
        // disk so that building the library does not go through the commands.
        Json page = first;
        char id[40];
        // The number is padded to twelve digits, so 7 ends in 000000000007. The id is 36
        // characters long, and 40 leaves room for the closing zero.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        page["id"] = id;
        page["title"] = "Entry " + std::to_string(i);
        page["slug"] = "entry-" + std::to_string(i);
        page["content"]["text"] = std::string(1500, 'x');
        library::fsWriteText(dir + id + ".json", json::toText(page));
    }
    // Reads the peak resident memory Linux reports for the process. A peak never falls, so each
    // printed value includes the steps before it; where the file is missing the text is empty.
    const auto peakKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmHWM:", 0) == 0) return line;
        return std::string();
    };
    // Hands back the result with the elapsed seconds. The steady clock is used because it does not
    // jump when the system time is set.
    const auto timed = [](const std::function<Json()>& run) {
        const auto start = std::chrono::steady_clock::now();
        Json result = run();
        return std::pair{result,
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
    };
    std::cerr << "before upload " << peakKb() << "\n";
    words = a.call("generateRecoveryPhrase").get<std::vector<std::string>>();
    const auto [setup, setupSeconds] = timed([&] {
        return a.call("setupRecoveryCredentials", Json{{"password", kRecoveryPassword}, {"words", words}});
    });
    std::cerr << "set-up with first full sync (base upload): " << setupSeconds << " s, "
              << setup["initialSync"].dump() << "\n";
    std::cerr << "after base upload " << peakKb() << "\n";
    // As minutes later: the files' times vouch for them.
    shiftLibraryStampClockForTests(60'000'000'000LL);
    // This first idle run still has to read the records; by finding nothing to send it can record
    // the stamp that the next run relies on.
    const auto [idle, idleSeconds] = timed([&] { return a.sync(); });
    std::cerr << "no-change sync, reading every record: " << idleSeconds << " s, pushed " << idle["pushed"]
              << "\n";
    const auto [again, againSeconds] = timed([&] { return a.sync(); });
    std::cerr << "no-change sync, the library's stamp known: " << againSeconds << " s, pushed "
              << again["pushed"] << "\n";
    // Taken back before B starts, so the restore is measured with the clock unshifted.
    shiftLibraryStampClockForTests(-60'000'000'000LL);
    ASSERT_EQ(b.signIn(false), "restore");
    const auto [restored, restoreSeconds] = timed([&] {
        return b.call("restoreFromCloud", Json{{"password", kRecoveryPassword}});
    });
    b.call("stopSyncScheduler");
    std::cerr << "restore on a second machine: " << restoreSeconds << " s, "
              << restored["initialSync"]["pulledBase"] << "\n";
    std::cerr << "after restore " << peakKb() << "\n";
}

} // namespace
} // namespace brimvale::sync
