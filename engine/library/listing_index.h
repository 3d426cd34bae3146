// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace brimvale::library {

// What lists and slug look-ups need of the record files of "pages" and
// "trash", kept per library in memory and in a cache file inside the library
// (".listing-index"). Neither is ever trusted over the files: every call
// checks each folder's names and each file's size, times and inode, and reads
// again exactly the files that changed, whoever changed them. Where the
// kernel reports changes to a folder (inotify), a call checks only the names
// it reported since the last call; without reports, or after the kernel lost
// some, the whole folder is checked. A file changed
// too close to the moment it was read (when the clock cannot tell two writes
// apart) is read again until that moment is safely past. The cache is only a
// head start for a new process: a damaged, foreign or half-written one is
// dropped and rebuilt without a word.
//
// Results equal those of reading every file: the same summaries, in the same
// order, with the same choice among duplicates. Callers hold the library
// lock, so a call never sees a change of this process half-done.
//
// Each summary is kept as the text toCompactText writes for it, made once
// when its file is read: the cache file holds those texts and the list
// order, a new process takes them without building a value per entry, and
// the list commands answer with them as they are.

class ListingIndex {
  public:
    explicit ListingIndex(std::string libraryPath);
    ~ListingIndex();
    ListingIndex(const ListingIndex&) = delete;
    ListingIndex& operator=(const ListingIndex&) = delete;

    // Summaries of the live entries, newest updatedAt first (ties in file
    // name order).
    json::Json listPages();
    // Summaries of the recycle bin without a live copy, latest deletion first.
    json::Json listTrash();
    // The same lists as one raw JSON fragment (json::rawFragment) made of
    // the summaries' stored texts: what the list commands answer. Equal, as
    // text, to the values above; a summary is kept as text, so a value read
    // back from it is what JSON.parse would make of it (a float 2.0 reads
    // as the integer 2).
    json::Json listPagesText();
    json::Json listTrashText();
    // Hands each live entry's stored summary text to `visit`, in the order
    // of listPages; the text lives only for the call.
    void forEachLiveSummary(const std::function<void(std::string_view)>& visit);
    // The stored texts of the live entries with these ids, in the order
    // asked, as one raw JSON array (json::rawFragmentArray); an id with no
    // listed entry is left out.
    json::Json liveSummariesText(const std::vector<std::string>& ids);
    // The summary of the most recently updated live entry with that slug.
    std::optional<json::Json> findLiveBySlug(const std::string& slug);
    // The file id of the first recycle-bin record (file name order) with that
    // slug and no live copy.
    std::optional<std::string> firstTrashIdBySlug(const std::string& slug);
    // The first candidate that no parsable record in "pages" carries as its
    // slug, records whose id is `ignoreId` aside.
    std::optional<std::string> firstFreeLiveSlug(const std::vector<std::string>& candidates,
                                                 const std::optional<std::string>& ignoreId);
    // The ids (file names) of every ".json" entry in "pages".
    std::unordered_set<std::string> liveIds();
    // The deletion facts of every parsable recycle-bin record, in file name
    // order.
    struct TrashDeletion {
        std::string id;        // the file name without ".json"
        std::string deletedAt; // "" when not a string
        bool mergedAway = false;
    };
    std::vector<TrashDeletion> trashDeletions();

    struct State;

  private:
    json::Json list(bool trash, bool asText);

    std::unique_ptr<State> m_state;
};

// The index of the library at this path (one per path and process).
ListingIndex& listingIndex(const std::string& libraryPath);

// The answers of the "listPages" and "listTrash" commands, under the
// library lock: listPagesText and listTrashText.
json::Json listedPagesText(const std::string& libraryPath);
json::Json listedTrashText(const std::string& libraryPath);
// The answer of "pageSummaries", under the library lock.
json::Json listedSummariesText(const std::string& libraryPath, const std::vector<std::string>& ids);

// The cache file's name inside the library; no scan takes it for a record.
inline constexpr const char* kListingCacheName = ".listing-index";

// For tests and benchmarks: forgets every index held in memory, as a new
// process would start; the cache files stay.
void forgetListingIndexes();
// For tests: moves the index's clock, so that files written just now count as
// long settled.
void shiftListingClockForTests(long long nanoseconds);
// For tests: reads file times as a file system that keeps only multiples of
// this step would give them (0: as they are).
void coarsenListingFileTimesForTests(long long nanoseconds);
// For tests: whether change events from the kernel may spare full checks.
void watchListingFoldersForTests(bool watch);

} // namespace brimvale::library
