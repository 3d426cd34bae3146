// SPDX-License-Identifier: MIT
// Random histories of edits, moves to the recycle bin, restores, purges,
// group changes and merges on three devices, checked against the properties
// sync relies on.
#include "vault/merge_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace brimvale::vault {
namespace {

using json::Json;

// Drives three simulated devices through random steps and checks every merge as it happens; the
// test at the end then merges the final views in all orders and expects one result. The devices
// share one generator and one clock in whole seconds, so a seed determines the run. A step changes
// a single device or merges another's view into it, and a merge is stored only after its plan has
// been checked. The final comparison is made twice, with direct merges and with changesets folded
// into an accumulator.
class History {
  public:
    explicit History(unsigned seed) : m_rng(seed) {}

    void run(int steps) {
        // A failed assertion ends only the function it stands in, so the loop has to look for
        // failures itself. Stopping there keeps the report to the first broken step.
        for (int i = 0; i < steps && !::testing::Test::HasFailure(); ++i)
            step();
    }

    std::array<LibraryView, 3> views() const {
        return {m_devices[0].view, m_devices[1].view, m_devices[2].view};
    }

    std::string timeNow() const { return timestamp::format(m_base + std::chrono::seconds(m_clock)); }
    timestamp::Clock::time_point clockNow() const { return m_base + std::chrono::seconds(m_clock); }

  private:
    // lastMerge stays empty until the device has merged once. Until then every edit later than
    // kEpoch counts as unseen.
    struct Device {
        LibraryView view;
        std::optional<std::string> lastMerge;
    };

    // Both bounds of the distribution are inclusive, so the result runs from 0 to n - 1 and n must
    // be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    // Events on different devices may share a time, so ties get exercised.
    std::string eventTime() {
        // About half of the events move the clock on. The others reuse the present second, perhaps
        // on another device.
        if (pick(10) < 5) ++m_clock;
        return timeNow();
    }

    void step() {
        Device& device = m_devices[pick(3)];
        LibraryView& view = device.view;
        // Five page ids and three group ids are few enough for the devices to keep touching the
        // same entries, which is what creates conflicts.
        const std::string pageId = "p" + std::to_string(pick(5));
        const std::string groupId = "g" + std::to_string(pick(3));
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
            editPage(view, pageId);
            break;
        case 3:
            if (auto it = view.pages.find(pageId); it != view.pages.end()) {
                // The record is copied before the erase, which would otherwise destroy it. It
                // keeps its updatedAt.
                Json record = it->second;
                record["deletedAt"] = eventTime();
                view.pages.erase(it);
                view.trash[pageId] = record;
            }
            break;
        case 4:
            // A page is purged only from the bin, so a live page never turns into a tombstone in
            // one local step.
            if (auto it = view.trash.find(pageId); it != view.trash.end()) {
                view.trash.erase(it);
                view.tombstones[pageId] = Json{{"id", pageId}, {"kind", "page"}, {"deletedAt", eventTime()}};
            }
            break;
        case 5:
            // A group id that this device knows as deleted is not used again.
            if (!view.tombstones.count(groupId))
                view.groups[groupId] = Json{{"id", groupId},
                                            {"name", "n" + std::to_string(pick(4))},
                                            {"parentId", nullptr},
                                            {"updatedAt", eventTime()}};
            break;
        case 6:
            // erase returns 0 when the group is not there, and the step then adds a media hash
            // instead.
            if (view.groups.erase(groupId))
                view.tombstones[groupId] =
                    Json{{"id", groupId}, {"kind", "group"}, {"deletedAt", eventTime()}};
            else
                view.mediaHashes.insert("m" + std::to_string(pick(6)));
            break;
        default:
            // The draw may name the same device, which then merges with itself. Values 7 to 9 lead
            // here, so about three steps in ten are merges.
            merge(device, m_devices[pick(3)].view);
        }
    }

    void editPage(LibraryView& view, const std::string& id) {
        if (auto it = view.pages.find(id); it != view.pages.end()) {
            Json& record = it->second;
            record["title"] = "t" + std::to_string(pick(4));
            record["version"] = record["version"].get<int>() + 1;
            record["updatedAt"] = eventTime();
        } else if (auto bin = view.trash.find(id); bin != view.trash.end()) {
            // Editing a binned page restores it. The new updatedAt may equal the old deletedAt, so
            // a restored page can tie with a bin record on another device.
            Json record = bin->second;
            record.erase("deletedAt");
            record["updatedAt"] = eventTime();
            view.trash.erase(bin);
            view.pages[id] = record;
        } else if (!view.tombstones.count(id)) {
            // Taken once, because a second call could advance the clock and make createdAt and
            // updatedAt differ.
            const std::string now = eventTime();
            view.pages[id] = Json{
                {"id", id},         {"title", "t" + std::to_string(pick(4))},
                {"version", 1},     {"createdAt", now},
                {"updatedAt", now}, {"unknownToSync", Json{{"z", Json::array({1, "x"})}, {"a", nullptr}}}};
        }
    }

    void merge(Device& device, const LibraryView& remote) {
        ++m_clock; // merges get their own time, so later edits are strictly newer
        const LibraryView& local = device.view;
        const MergePlan plan = mergeViews(local, remote, device.lastMerge);
        checkNothingLost(local, remote, device.lastMerge, plan);

        // Merging the same remote view into the result must find nothing left to do, otherwise
        // devices would go on producing changes.
        const MergePlan again = mergeViews(plan.view, remote, timeNow());
        EXPECT_FALSE(again.changed) << "merging the same remote view twice changed something";
        EXPECT_EQ(again.view, plan.view);

        // local, and in a merge with itself remote too, refers to this view, so it may be replaced
        // only after all checks are done.
        device.view = plan.view;
        // The clock moves before and after this point. From second 4, the merge is at 5 and the
        // next event at 6 or later. An edit sharing second 5 would count as already seen and could
        // lose without a copy.
        device.lastMerge = timeNow();
        ++m_clock;
    }

    static void checkNothingLost(const LibraryView& local, const LibraryView& remote,
                                 const std::optional<std::string>& lastMerge, const MergePlan& plan) {
        for (const auto& [id, mine] : local.pages) {
            const std::string editedAt = mine["updatedAt"];
            // Newer than every remote deletion: the edit (or a later one) stays live.
            const auto theirs = pickCandidate(remote, id);
            // A remote page cannot remove the entry, only replace it with an equal or later edit.
            // A remote deletion must be strictly older than the edit to leave it live.
            if (!theirs || theirs->kind == CandidateKind::Page || theirs->ts < editedAt) {
                ASSERT_TRUE(plan.view.pages.count(id)) << id << " edited after its deletion was lost";
                EXPECT_GE(plan.view.pages.at(id)["updatedAt"].get<std::string>(), editedAt);
            }
            // Beaten since the last merge: kept as a conflict copy, unless
            // the same content survives.
            const auto keeps = [&id = id, &mine = mine](const RecordMap& records) {
                const auto it = records.find(id);
                return it != records.end() && contentKey(it->second) == contentKey(mine);
            };
            if (editedAt > lastMerge.value_or(kEpoch) && !keeps(plan.view.pages) && !keeps(plan.view.trash)) {
                EXPECT_NE(std::find(plan.conflictCopies.begin(), plan.conflictCopies.end(), mine),
                          plan.conflictCopies.end())
                    << id << " lost without a conflict copy";
            }
        }
    }

    std::mt19937 m_rng;
    timestamp::Clock::time_point m_base = *timestamp::parse("2026-05-01T08:00:00.000Z");
    int m_clock = 0;
    std::array<Device, 3> m_devices;
};

// The list must hold at least one view. The first is copied, so the views pointed to remain
// unchanged.
LibraryView mergeAll(const std::vector<const LibraryView*>& order) {
    LibraryView result = *order[0];
    for (size_t i = 1; i < order.size(); ++i)
        result = mergeViews(result, *order[i], std::nullopt).view;
    return result;
}

TEST(MergeProperties, AnyMergeOrderConvergesAndNothingNewerIsLost) {
    for (unsigned seed = 1; seed <= 200 && !HasFailure(); ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        History history(seed);
        history.run(50);
        const auto views = history.views();

        // Starts sorted, so next_permutation goes through all six orders before it returns false.
        std::array<int, 3> order = {0, 1, 2};
        std::optional<LibraryView> expected;
        do {
            const LibraryView merged = mergeAll({&views[order[0]], &views[order[1]], &views[order[2]]});
            if (!expected) expected = merged;
            EXPECT_EQ(merged, *expected) << "order " << order[0] << order[1] << order[2];

            // The way sync does it: fold the others' changesets into an
            // accumulator, then merge that into the local view.
            LibraryView accumulator = emptyView();
            // With no fingerprints given, every page and bin record is sent. The simulated time is
            // passed on because a step adds at most 2 seconds, so after 50 steps at most 100 have
            // passed and no deletion record is too old to be sent.
            for (int other : {order[1], order[2]})
                applyChangeset(accumulator,
                               buildChangeset(views[other], {}, "d", history.clockNow()).payload);
            EXPECT_EQ(mergeViews(views[order[0]], accumulator, std::nullopt).view, *expected)
                << "changesets into " << order[0];
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

} // namespace
} // namespace brimvale::vault
