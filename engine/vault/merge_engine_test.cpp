// SPDX-License-Identifier: MIT
#include "vault/merge_engine.h"

#include <gtest/gtest.h>

namespace brimvale::vault {
namespace {

using json::Json;

// Pins down how competing states of one entry (live page, recycle bin record, deletion record) are
// resolved: first for a pair of candidates, then within one view, then across whole views and
// changesets. The builders at the top make small records whose times are minutes of one fixed
// hour, zero-padded so that a later minute is also a greater string. The merge tests often run
// mergeViews a second time with the sides swapped, because the merged view must not depend on
// which side is local, while writes, moves and conflict copies do. The changeset tests fold
// payloads into a view or build one from it.
std::string at(int minute) {
    char text[32];
    std::snprintf(text, sizeof text, "2026-03-01T10:%02d:00.000Z", minute);
    return text;
}

// The version is a double, yet the fingerprint tests expect the default to print as 1, without a
// fraction.
Json page(const std::string& id, int updated, double version = 1, const std::string& title = "t") {
    return Json{{"id", id}, {"title", title}, {"version", version}, {"updatedAt", at(updated)}};
}

// The record comes in by value, so the caller's page stays as it was. The result keeps its
// updatedAt beside the new deletedAt, and the two may differ: binned(page("p", 1), 5) was edited
// at 10:01 and deleted at 10:05.
Json binned(Json record, int deleted) {
    record["deletedAt"] = at(deleted);
    return record;
}

Json tomb(const std::string& id, int deleted, const char* kind = "page") {
    return Json{{"id", id}, {"kind", kind}, {"deletedAt", at(deleted)}};
}

Json group(const std::string& id, int updated, const std::string& name = "g") {
    return Json{{"id", id}, {"name", name}, {"parentId", nullptr}, {"updatedAt", at(updated)}};
}

// As a winner, None means that no result is expected at all. As a loser, it means that there is a
// winner but no beaten record worth reporting.
enum class Side { None, First, Second };

TEST(ResolveCandidates, FollowsTheTieBreakTable) {
    // With no updatedAt, this record has to tie with one dated kEpoch for its version 2 to decide
    // against a missing version.
    Json noTime = Json{{"id", "p"}, {"title", "t"}, {"version", 2}};
    // Stands for a bin record without a deletion time. Its updatedAt of 10:07 is used instead and
    // beats a page edited at 10:06.
    Json trashNoDeletedAt = Json{{"id", "p"}, {"title", "t"}, {"updatedAt", at(7)}};
    // The rows follow the order in which ties are broken. Time comes first, so version 1 at 10:06
    // beats version 9 at 10:05. At equal times a tombstone beats a trash record, which beats a
    // page. Within one kind the higher version wins, and then the greater content key, so title
    // "y" beats "x". Where both sides hold the same content, or the tombstones are equal, no loser
    // is reported.
    const struct {
        const char* name;
        std::optional<Candidate> a, b;
        Side winner, loser;
    } cases[] = {
        {"both missing", std::nullopt, std::nullopt, Side::None, Side::None},
        {"first missing", std::nullopt, pageCandidate(page("p", 1)), Side::Second, Side::None},
        {"second missing", trashCandidate(binned(page("p", 1), 2)), std::nullopt, Side::First, Side::None},
        {"tombstones equal", tombstoneCandidate(tomb("p", 5)), tombstoneCandidate(tomb("p", 5)), Side::First,
         Side::None},
        {"later tombstone", tombstoneCandidate(tomb("p", 5)), tombstoneCandidate(tomb("p", 6)), Side::Second,
         Side::First},
        {"tombstone ties a page", pageCandidate(page("p", 5)), tombstoneCandidate(tomb("p", 5)), Side::Second,
         Side::First},
        {"tombstone ties a trash", tombstoneCandidate(tomb("p", 5)), trashCandidate(binned(page("p", 1), 5)),
         Side::First, Side::Second},
        {"page newer than tombstone", pageCandidate(page("p", 6)), tombstoneCandidate(tomb("p", 5)),
         Side::First, Side::Second},
        {"trash newer than tombstone", tombstoneCandidate(tomb("p", 5)),
         trashCandidate(binned(page("p", 1), 6)), Side::Second, Side::First},
        {"later updatedAt", pageCandidate(page("p", 5, 9)), pageCandidate(page("p", 6, 1)), Side::Second,
         Side::First},
        {"higher version", pageCandidate(page("p", 5, 2)), pageCandidate(page("p", 5, 1)), Side::First,
         Side::Second},
        {"greater content key", pageCandidate(page("p", 5, 1, "x")), pageCandidate(page("p", 5, 1, "y")),
         Side::Second, Side::First},
        {"greater content key first", pageCandidate(page("p", 5, 1, "y")),
         pageCandidate(page("p", 5, 1, "x")), Side::First, Side::Second},
        {"identical pages", pageCandidate(page("p", 5)), pageCandidate(page("p", 5)), Side::First,
         Side::None},
        {"missing time and version", pageCandidate(noTime),
         pageCandidate(Json{{"id", "p"}, {"updatedAt", kEpoch}}), Side::First, Side::Second},
        {"later deletedAt", trashCandidate(binned(page("p", 9), 5)), trashCandidate(binned(page("p", 1), 6)),
         Side::Second, Side::First},
        {"trash version", trashCandidate(binned(page("p", 1, 1), 5)),
         trashCandidate(binned(page("p", 1, 2), 5)), Side::Second, Side::First},
        {"identical trash", trashCandidate(binned(page("p", 1), 5)), trashCandidate(binned(page("p", 1), 5)),
         Side::First, Side::None},
        {"trash ties a page", pageCandidate(page("p", 5, 1, "x")),
         trashCandidate(binned(page("p", 4, 1, "y"), 5)), Side::Second, Side::First},
        {"page newer than trash", pageCandidate(page("p", 6)), trashCandidate(binned(page("p", 4), 5)),
         Side::First, Side::Second},
        {"trash of the same content", pageCandidate(page("p", 4)), trashCandidate(binned(page("p", 4), 5)),
         Side::Second, Side::None},
        {"page newer, same content", trashCandidate(binned(page("p", 4), 3)), pageCandidate(page("p", 4)),
         Side::Second, Side::None},
        {"trash time falls back to updatedAt", trashCandidate(trashNoDeletedAt), pageCandidate(page("p", 6)),
         Side::First, Side::Second},
    };
    for (const auto& c : cases) {
        const auto result = resolveCandidates(c.a, c.b);
        if (c.winner == Side::None) {
            EXPECT_FALSE(result) << c.name;
            continue;
        }
        // The checks below dereference the result, so a missing one has to end the test here.
        ASSERT_TRUE(result) << c.name;
        const auto& expectedWinner = c.winner == Side::First ? c.a : c.b;
        EXPECT_EQ(result->winner.kind, expectedWinner->kind) << c.name;
        EXPECT_EQ(result->winner.record, expectedWinner->record) << c.name;
        // For identical records the comparison of kind and record cannot tell the sides apart.
        // Only this flag shows that the first one was taken.
        EXPECT_EQ(result->firstWon, c.winner == Side::First) << c.name;
        if (c.loser == Side::None) {
            EXPECT_FALSE(result->loser) << c.name;
        } else {
            ASSERT_TRUE(result->loser) << c.name;
            EXPECT_EQ(result->loser->record, (c.loser == Side::First ? c.a : c.b)->record) << c.name;
        }
    }
}

// One id is put into several maps of the same view, a state that pickCandidate has to settle by
// itself.
TEST(PickCandidate, LaterTimeThenHigherRankWins) {
    LibraryView view;
    view.pages["p"] = page("p", 5);
    EXPECT_EQ(pickCandidate(view, "p")->kind, CandidateKind::Page);
    // The deletion at 10:05 ties with the page's edit at 10:05, so the rank of the kind decides.
    // The bin record's own updatedAt of 10:02 plays no part.
    view.trash["p"] = binned(page("p", 2), 5);
    EXPECT_EQ(pickCandidate(view, "p")->kind, CandidateKind::Trash);
    // A tombstone has the highest rank, but at 10:04 it is older than the bin record's 10:05, and
    // time is compared before rank.
    view.tombstones["p"] = tomb("p", 4);
    EXPECT_EQ(pickCandidate(view, "p")->kind, CandidateKind::Trash);
    view.tombstones["p"] = tomb("p", 5);
    EXPECT_EQ(pickCandidate(view, "p")->kind, CandidateKind::Tombstone);
    view.tombstones["p"] = tomb("p", 9, "group"); // a group's deletion is no state of an entry
    EXPECT_EQ(pickCandidate(view, "p")->kind, CandidateKind::Trash);
    EXPECT_FALSE(pickCandidate(view, "q"));
}

TEST(MergeTombstonesAndGroups, KeepTheLaterAndTheFirstOnTies) {
    const RecordMap first{{"a", tomb("a", 5)}, {"b", tomb("b", 5)}};
    Json laterB = tomb("b", 6);
    Json sameA = tomb("a", 5);
    // The extra field makes this record differ from the held one at the same time, so the check
    // can tell which of the two was kept.
    sameA["note"] = "second";
    // "a" ties at 10:05 and the first side stays, "b" moves from 10:05 to 10:06, and "c" is known
    // to the second side only and is added, which gives three.
    const RecordMap merged = mergeTombstones(first, {{"a", sameA}, {"b", laterB}, {"c", tomb("c", 1)}});
    EXPECT_EQ(merged.at("a"), first.at("a"));
    EXPECT_EQ(merged.at("b"), laterB);
    EXPECT_EQ(merged.size(), 3u);

    // These groups share a time, so the greater content, "y" over "x", has to win whichever
    // argument comes first.
    const Json g1 = group("g", 5, "x");
    const Json g2 = group("g", 5, "y");
    EXPECT_EQ(*newerGroup(&g1, &g2), g2);
    EXPECT_EQ(*newerGroup(&g2, &g1), g2);
    // The name "a" sorts below "y", so this group can win only if time is compared before content.
    const Json g3 = group("g", 6, "a");
    EXPECT_EQ(*newerGroup(&g3, &g2), g3);
    // A null pointer stands for a side that does not hold the group. The other side is then the
    // result, and two nulls give none.
    EXPECT_EQ(*newerGroup(nullptr, &g1), g1);
    EXPECT_FALSE(newerGroup(nullptr, nullptr));
}

// The page was edited at 10:05, after the last merge at 10:00, and still a merge with an equal
// view must report no change.
TEST(MergeViews, SameRecordOnBothSidesChangesNothing) {
    LibraryView local;
    local.pages["p"] = page("p", 5);
    local.groups["g"] = group("g", 1);
    local.mediaHashes = {"aa"};
    const MergePlan plan = mergeViews(local, local, at(0));
    EXPECT_FALSE(plan.changed);
    EXPECT_EQ(plan.view, local);
}

// The third argument of mergeViews is the time of the local side's last merge. It decides whether
// a beaten local edit is news that deserves a conflict copy.
TEST(MergeViews, LaterEditWinsAndTheBeatenLocalEditBecomesACopy) {
    LibraryView a, b;
    a.pages["p"] = page("p", 5, 2, "mine");
    b.pages["p"] = page("p", 6, 2, "theirs");
    // The local edit at 10:05 is later than the merge at 10:01 and loses to 10:06, so the remote
    // page is written and the local one is kept as a copy.
    const MergePlan onA = mergeViews(a, b, at(1));
    EXPECT_EQ(onA.view.pages.at("p"), b.pages["p"]);
    EXPECT_EQ(onA.pageWrites, std::vector<Json>{b.pages["p"]});
    EXPECT_EQ(onA.conflictCopies, std::vector<Json>{a.pages["p"]});
    EXPECT_TRUE(onA.changed);

    // Seen from the other device, the local page has already won. Nothing needs writing, and the
    // beaten remote edit gives no copy here, since the device that made it keeps one.
    const MergePlan onB = mergeViews(b, a, at(1));
    EXPECT_EQ(onB.view, onA.view);
    EXPECT_TRUE(onB.conflictCopies.empty());
    EXPECT_TRUE(onB.pageWrites.empty());
    EXPECT_FALSE(onB.changed);

    // Edited before the last merge: that version was already seen, no copy.
    EXPECT_TRUE(mergeViews(a, b, at(5)).conflictCopies.empty());
    // Without updatedAt a record never becomes a copy.
    LibraryView untimed;
    untimed.pages["p"] = Json{{"id", "p"}, {"title", "old"}};
    EXPECT_TRUE(mergeViews(untimed, b, std::nullopt).conflictCopies.empty());
}

// With time and version equal, "beta" beats "alpha" by content on both devices. Only the device
// holding "alpha" makes a copy, so the pair ends up with one copy and not two.
TEST(MergeViews, EqualTimeAndVersionPickTheLargerContentOnEveryDevice) {
    LibraryView a, b;
    a.pages["p"] = page("p", 5, 3, "alpha");
    b.pages["p"] = page("p", 5, 3, "beta");
    const MergePlan onA = mergeViews(a, b, at(0));
    const MergePlan onB = mergeViews(b, a, at(0));
    EXPECT_EQ(onA.view.pages.at("p")["title"], "beta");
    EXPECT_EQ(onB.view, onA.view);
    EXPECT_EQ(onA.conflictCopies.size(), 1u);
    EXPECT_TRUE(onB.conflictCopies.empty());
}

// For p the deletion at 10:05 ties with the edit at 10:05 and wins. For q the edit at 10:07 is
// later than the deletion at 10:06 and stays.
TEST(MergeViews, DeletionBeatsOlderEditsOnly) {
    LibraryView local, remote;
    local.pages["p"] = page("p", 5, 1, "edited");
    local.pages["q"] = page("q", 7);
    remote.tombstones["p"] = tomb("p", 5);
    remote.tombstones["q"] = tomb("q", 6);

    const MergePlan plan = mergeViews(local, remote, at(2));
    EXPECT_FALSE(plan.view.pages.count("p"));
    EXPECT_EQ(plan.purge, std::vector<std::string>{"p"});
    // The edit at 10:05 came after the last merge at 10:02, so its record is handed back as a copy
    // even though the entry itself is purged.
    EXPECT_EQ(plan.conflictCopies, std::vector<Json>{local.pages["p"]});
    EXPECT_EQ(plan.view.pages.at("q"), local.pages["q"]); // newer edit survives
    EXPECT_EQ(plan.view.tombstones.size(), 2u);           // and the deletion record stays
    EXPECT_TRUE(plan.tombstonesChanged);
    // The surviving page q is already the local one, so there is nothing to store.
    EXPECT_TRUE(plan.pageWrites.empty());
}

// Three entries cross between pages and bin. p was binned remotely at 10:06 after its edit at
// 10:04, q was edited locally at 10:08 after a remote deletion at 10:07, and r was binned locally
// at 10:02 but edited remotely at 10:09.
TEST(MergeViews, RecycleBinAgainstLaterEdit) {
    LibraryView local, remote;
    local.pages["p"] = page("p", 4, 1, "same");
    local.pages["q"] = page("q", 8, 2, "edited later");
    local.trash["r"] = binned(page("r", 1), 2);
    remote.trash["p"] = binned(page("p", 4, 1, "same"), 6);
    remote.trash["q"] = binned(page("q", 3, 1, "old"), 7);
    remote.pages["r"] = page("r", 9);

    const MergePlan plan = mergeViews(local, remote, at(0));
    EXPECT_EQ(plan.view.trash.at("p"), remote.trash["p"]);
    EXPECT_EQ(plan.view.pages.at("q"), local.pages["q"]);
    EXPECT_EQ(plan.view.pages.at("r"), remote.pages["r"]);
    EXPECT_TRUE(plan.conflictCopies.empty()); // identical content apart from deletedAt
    // An entry that changes place appears twice in the plan: its id in a move list and the winning
    // remote record in the matching write list. q is in neither, because the local page won.
    EXPECT_EQ(plan.moveToTrash, std::vector<std::string>{"p"});
    EXPECT_EQ(plan.moveToPages, std::vector<std::string>{"r"});
    EXPECT_EQ(plan.trashWrites, std::vector<Json>{remote.trash["p"]});
    EXPECT_EQ(plan.pageWrites, std::vector<Json>{remote.pages["r"]});
    EXPECT_TRUE(plan.purge.empty());
}

// Only the side with the earlier deletion, 10:02 against 10:05, has a record to write. The other
// side already holds the winner.
TEST(MergeViews, RecycleBinCopiesConvergeOnTheLaterDeletion) {
    LibraryView local, remote;
    local.trash["p"] = binned(page("p", 1), 2);
    remote.trash["p"] = binned(page("p", 1), 5);
    EXPECT_EQ(mergeViews(local, remote, std::nullopt).trashWrites, std::vector<Json>{remote.trash["p"]});
    EXPECT_TRUE(mergeViews(remote, local, std::nullopt).trashWrites.empty());
}

TEST(ApplyChangeset, RecycleBinRecordWithoutDeletionTimeOrdersByItsUpdateTime) {
    const Json undated = page("p", 7); // in the bin without deletedAt: its time is updatedAt
    // Deleted at 10:05, this record must lose to the undated one at 10:07, whichever of them is
    // applied first.
    const Json dated = binned(page("p", 1, 1, "other"), 5);
    LibraryView ab, ba;
    // Each payload is weighed against what the view already holds. Plain overwriting would leave
    // the last one applied, and the two views would differ.
    applyChangeset(ab, Json{{"upsertTrash", {undated}}});
    applyChangeset(ab, Json{{"upsertTrash", {dated}}});
    applyChangeset(ba, Json{{"upsertTrash", {dated}}});
    applyChangeset(ba, Json{{"upsertTrash", {undated}}});
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(ab.trash.at("p"), undated);
}

TEST(MergeViews, GroupDeletionWinsTiesOnly) {
    LibraryView local, remote;
    local.groups["kept"] = group("kept", 6, "renamed later");
    local.groups["tie"] = group("tie", 5);
    local.groups["same"] = group("same", 1);
    remote.tombstones["kept"] = tomb("kept", 5, "group");
    remote.tombstones["tie"] = tomb("tie", 5, "group");
    // The local side never held this group. Its deletion record is taken over, but no group may
    // appear because of it.
    remote.tombstones["gone"] = tomb("gone", 5, "group");
    remote.groups["new"] = group("new", 2);

    const MergePlan plan = mergeViews(local, remote, std::nullopt);
    EXPECT_EQ(plan.view.groups.at("kept"), local.groups["kept"]);
    EXPECT_FALSE(plan.view.groups.count("tie"));
    EXPECT_FALSE(plan.view.groups.count("gone"));
    EXPECT_EQ(plan.view.groups.at("new"), remote.groups["new"]);
    // What remains is "kept", "same" and "new".
    EXPECT_EQ(plan.view.groups.size(), 3u);
    EXPECT_TRUE(plan.groupsChanged);
    EXPECT_TRUE(plan.tombstonesChanged);
    // Group deletions share the tombstone map with entry deletions, but they must not cause a
    // purge of entries.
    EXPECT_TRUE(plan.pageWrites.empty() && plan.purge.empty());

    // A full copy in which one group has a new name and a later time, 10:02 over 10:01, so that
    // the group flag can be checked without any change to the tombstones.
    LibraryView renamed = local;
    renamed.groups["same"]["name"] = "other";
    renamed.groups["same"]["updatedAt"] = at(2);
    const MergePlan rename = mergeViews(local, renamed, std::nullopt);
    EXPECT_TRUE(rename.groupsChanged);
    EXPECT_FALSE(rename.tombstonesChanged);
}

TEST(MergeViews, ListsMissingMediaInOrderAndCarriesUnknownFields) {
    LibraryView local, remote;
    local.mediaHashes = {"bb", "dd"};
    // Given out of order and with "bb" already held locally, so the expected list has to be both
    // sorted and reduced to what is missing.
    remote.mediaHashes = {"ee", "aa", "bb", "cc"};
    Json rich = page("p", 3);
    rich["content"] = Json{{"delta", Json{{"ops", Json::array({Json{{"insert", "hi\n"}}})}}}, {"text", "hi"}};
    // The key z stands before a on purpose: a merge that sorted the keys would fail the text
    // comparison at the end. The fraction and the null must come through as well.
    rich["futureField"] = Json{{"z", 1}, {"a", Json::array({1.5, nullptr})}};
    remote.pages["p"] = rich;

    const MergePlan plan = mergeViews(local, remote, std::nullopt);
    EXPECT_EQ(plan.mediaNeeded, (std::vector<std::string>{"aa", "cc", "ee"}));
    EXPECT_EQ(plan.view.mediaHashes, (IdSet{"aa", "bb", "cc", "dd", "ee"}));
    ASSERT_EQ(plan.pageWrites.size(), 1u);
    EXPECT_EQ(json::toCompactText(plan.pageWrites[0]), json::toCompactText(rich)); // same fields, same order
}

// A view serves as the accumulator here: payloads are applied one after another, and for each id
// the strongest state seen so far remains.
TEST(ApplyChangeset, KeepsTheStrongestStatePerId) {
    LibraryView acc;
    // The page without an id, the empty hash and the number among the hashes are skipped, while
    // the valid items beside them are still applied.
    applyChangeset(acc, Json{{"upsertPages", Json::array({page("p", 5), Json{{"title", "no id"}}})},
                             {"upsertTrash", Json::array({binned(page("q", 1), 2)})},
                             {"tombstones", Json::array({tomb("r", 3), tomb("g", 3, "group")})},
                             {"groups", Json::array({group("h", 1)})},
                             {"mediaHashes", Json::array({"ab", "", 7})}});
    const LibraryView afterFirst = acc;
    EXPECT_EQ(acc.pages.size(), 1u);
    EXPECT_EQ(acc.mediaHashes, IdSet{"ab"});

    // An older page loses to the held one; a later trash beats it; an older
    // group is ignored; a later deletion replaces an earlier one.
    applyChangeset(acc, Json{{"upsertPages", Json::array({page("p", 4, 9)})},
                             {"upsertTrash", Json::array({binned(page("p", 5), 6)})},
                             {"tombstones", Json::array({tomb("r", 4)})},
                             {"groups", Json::array({group("h", 0, "old")})}});
    // The page at 10:04 loses to the held one at 10:05 in spite of its version 9. The deletion at
    // 10:06 then beats the held page and takes the entry out of pages.
    EXPECT_FALSE(acc.pages.count("p"));
    EXPECT_EQ(acc.trash.at("p"), binned(page("p", 5), 6));
    EXPECT_EQ(acc.tombstones.at("r"), tomb("r", 4));
    EXPECT_EQ(acc.groups.at("h"), group("h", 1));

    // A page newer than a held deletion comes back; one older stays deleted.
    applyChangeset(acc, Json{{"upsertPages", Json::array({page("r", 5), page("s", 1)})},
                             {"tombstones", Json::array({tomb("s", 2)})}});
    // The held deletion of r is dated 10:04, so an edit at 10:05 brings the entry back.
    EXPECT_EQ(acc.pages.at("r"), page("r", 5));
    // This payload brings the page again without its tombstone. The accumulator has to remember
    // the deletion at 10:02 from the earlier payload to keep the older page out.
    applyChangeset(acc, Json{{"upsertPages", Json::array({page("s", 1)})}});
    EXPECT_FALSE(acc.pages.count("s"));

    // An empty object, a null and a list field of the wrong type are all applied without effect.
    for (const Json& empty : {Json::object(), Json(nullptr), Json{{"upsertPages", "not a list"}}}) {
        LibraryView same = afterFirst;
        applyChangeset(same, empty);
        EXPECT_EQ(same, afterFirst) << empty.dump();
    }
}

TEST(BuildChangeset, SendsChangedEntriesAndEverythingElseWhole) {
    // The limit for sending deletion records lies 90 days before this moment, at
    // 2026-03-03T00:00:00.000Z: 29 days to the first of April, then 30 and 31.
    const auto now = *timestamp::parse("2026-06-01T00:00:00.000Z");
    LibraryView view;
    view.pages["b"] = page("b", 5);
    view.pages["a"] = page("a", 5);
    view.trash["t"] = binned(page("t", 1), 2);
    view.tombstones["new"] = Json{{"id", "new"}, {"kind", "page"}, {"deletedAt", "2026-03-03T00:00:00.000Z"}};
    view.tombstones["edge"] =
        Json{{"id", "edge"}, {"kind", "group"}, {"deletedAt", "2026-03-03T00:00:00.000Z"}};
    // One millisecond older than the limit, so it is left out of the payload, while "edge",
    // exactly on the limit, is still sent.
    view.tombstones["old"] = Json{{"id", "old"}, {"kind", "page"}, {"deletedAt", "2026-03-02T23:59:59.999Z"}};
    view.groups["g2"] = group("g2", 1);
    view.groups["g1"] = group("g1", 1);
    view.mediaHashes = {"ff", "00"};

    // "a" matches its present state and is not sent. "t" was last sent before its deletion, so its
    // middle part differs, and "b" is missing here altogether. "gone" is no longer in the view.
    const Fingerprints sent{{"a", at(5) + "||1"}, {"t", at(1) + "||1"}, {"gone", "x||1"}};
    const ChangesetBuild build = buildChangeset(view, sent, "device-1", now);
    const Json& payload = build.payload;
    EXPECT_EQ(payload["schemaVersion"], 1);
    EXPECT_EQ(payload["deviceId"], "device-1");
    EXPECT_EQ(payload["createdAt"], "2026-06-01T00:00:00.000Z");
    EXPECT_EQ(payload["upsertPages"], Json::array({page("b", 5)}));
    EXPECT_EQ(payload["upsertTrash"], Json::array({binned(page("t", 1), 2)}));
    // Lists are ordered by id, which puts "edge" before "new" although it was added later.
    EXPECT_EQ(payload["tombstones"], Json::array({view.tombstones["edge"], view.tombstones["new"]}));
    EXPECT_EQ(payload["groups"], Json::array({group("g1", 1), group("g2", 1)}));
    EXPECT_EQ(payload["mediaHashes"], Json::array({"00", "ff"}));
    // The new fingerprints cover the pages and bin records now held, including the unsent "a", and
    // drop "gone". Keeping only the sent ones would make "a" count as changed next time.
    EXPECT_EQ(build.newFingerprints,
              (Fingerprints{{"a", at(5) + "||1"}, {"b", at(5) + "||1"}, {"t", at(1) + "|" + at(2) + "|1"}}));

    // A change that keeps updatedAt is not sent until the next real change.
    LibraryView edited = view;
    edited.pages["a"]["title"] = "metadata only";
    const ChangesetBuild next = buildChangeset(edited, build.newFingerprints, "device-1", now);
    EXPECT_TRUE(next.payload["upsertPages"].empty());
    EXPECT_TRUE(next.payload["upsertTrash"].empty());
    // The old deletion record still takes part in local merges.
    LibraryView remote;
    // Edited on the first of March, before the deletion late on the second. The age limit applies
    // to the payload only, so the view still has the record that beats this page.
    remote.pages["old"] = page("old", 1);
    EXPECT_FALSE(mergeViews(view, remote, std::nullopt).view.pages.count("old"));
}

// The three parts are joined by bars. A live page leaves the middle one empty, and a missing
// version counts as 0.
TEST(Fingerprint, IsUpdatedAtDeletedAtAndVersion) {
    EXPECT_EQ(fingerprintOf(page("p", 1)), at(1) + "||1");
    EXPECT_EQ(fingerprintOf(binned(page("p", 1), 2)), at(1) + "|" + at(2) + "|1");
    EXPECT_EQ(fingerprintOf(Json{{"id", "p"}}), "||0");
    // A group move raises the version and keeps updatedAt: it must travel.
    EXPECT_NE(fingerprintOf(page("p", 1, 2)), fingerprintOf(page("p", 1, 1)));
    // Stored in the old form, every entry counts as changed once.
    const LibraryView view{{{"p", page("p", 1)}}, {}, {}, {}, {}};
    // The stored value ends after the first bar and has no version part, so it cannot equal the
    // new form and the page is sent.
    const Json payload = buildChangeset(view, {{"p", at(1) + "|"}}, "d", timestamp::Clock::now()).payload;
    EXPECT_EQ(payload["upsertPages"].size(), 1u);
    // Leaving deletedAt out of the content key is what lets a page and its unchanged bin record
    // count as the same content, with no conflict copy.
    EXPECT_EQ(contentKey(binned(page("p", 1), 2)), contentKey(page("p", 1)));
}

} // namespace
} // namespace brimvale::vault
