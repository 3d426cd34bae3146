// SPDX-License-Identifier: MIT
// Kills a process running the library's write paths at a random file step,
// over and over, and checks after each kill, as the next start would find
// it: the library opens sound and every change acknowledged before the kill
// is there.
//
//   brimvale_crash_drill [--kills N] [--seed S]
#include "drills/fault_plans.h"
#include "drills/library_check.h"
#include "library/entry_store.h"
#include "library/file_layer.h"
#include "library/group_store.h"
#include "library/library_recovery.h"
#include "library/merge_operations.h"
#include "support/json_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace brimvale::drills {
namespace {

using json::Json;
using library::LibraryContext;

// Runs rounds in which a forked child makes random library changes and is to be killed at a chosen
// file step, then compares the disk with a model held by the parent. The child reports each change
// through a pipe before and after making it. The parent reads until the pipe closes, applies the
// acknowledged changes in order, recovers and checks the library, and settles an unfinished change
// by what the disk shows. Library and model carry over, so a round starts from what the last one
// left, and the first failing round ends the run.
enum class Where { Live, Bin, Gone };

// What the parent expects on disk, by entry id. Purged ids stay in the map as Gone, so an entry
// that comes back is noticed, and binned ones keep their marker for the check after a restore.
struct Model {
    std::map<std::string, Where> where;
    std::map<std::string, std::string> marker; // text the entry's body holds
};

std::vector<std::string> idsIn(const Json& summaries) {
    std::vector<std::string> ids;
    for (const Json& summary : summaries)
        ids.push_back(summary.value("id", ""));
    return ids;
}

// The child: random changes until the plan kills it, each announced before
// ("B op marker ids...") and acknowledged after ("A").
[[noreturn]] void runChild(const LibraryContext& library, int out, unsigned seed, long killAt, int round) {
    std::mt19937 rng(seed);
    KillAtStep plan(killAt);
    files::FaultScope scope(plan);
    // Needs a non-empty list, since size() - 1 would wrap around on an empty one. The first branch
    // below guarantees three live entries to the later ones, and the branches that pick from the
    // bin test it first.
    const auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
    };
    const auto say = [&](const std::string& line) {
        const std::string text = line + "\n";
        // Goes straight to the pipe with no buffer in between, so a line written before the kill
        // still reaches the parent. A short write ends the child with status 3, which the parent
        // reports as a failed child.
        if (::write(out, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
    };
    for (int k = 0; k < 12; ++k) {
        const auto live = idsIn(library::listPages(library));
        const auto bin = idsIn(library::listTrash(library));
        // Ties a text to its change: round 4, step 7 gives "m4x7", which the parent later looks
        // for in the entry's body.
        const std::string marker = "m" + std::to_string(round) + "x" + std::to_string(k);
        const int choice = std::uniform_int_distribution<int>(0, 9)(rng);
        std::ostringstream begin;
        std::function<void()> run;
        // Choices 0 and 1 create an entry, and so does any choice while fewer than three are live.
        // Choice 9 goes to the last branch, as do 4 and 5 with an empty bin and 6 with three or
        // fewer entries in it.
        if (choice <= 1 || live.size() < 3) {
            const std::string id = "p" + std::to_string(round) + "_" + std::to_string(k);
            begin << "create " << marker << " " << id;
            // The id is copied because it goes out of scope before run() is called; marker and
            // library outlive the call and are taken by reference.
            run = [&, id] {
                library::createPage(library,
                                    Json{{"id", id}, {"title", id}, {"html", "<p>" + marker + "</p>"}});
            };
        } else if (choice == 2) {
            const std::string id = pick(live);
            begin << "update " << marker << " " << id;
            run = [&, id] {
                library::updatePage(
                    library,
                    Json{{"id", id}, {"delta", Json{{"ops", Json::array({{{"insert", marker + "\n"}}})}}}});
            };
        } else if (choice == 3) {
            const std::string id = pick(live);
            // The "-" fills the marker's place, so ids start at the third word for every kind of
            // change.
            begin << "delete - " << id;
            run = [&, id] { library::softDeletePage(library, *library::readPageById(library, id)); };
        } else if (choice == 4 && !bin.empty()) {
            const std::string id = pick(bin);
            begin << "restore - " << id;
            run = [&, id] { library::restorePage(library, *library::readTrashPageById(library, id)); };
        } else if (choice == 5 && !bin.empty()) {
            const std::string id = pick(bin);
            begin << "purge - " << id;
            run = [&, id] { library::purgePage(library, id); };
        } else if (choice == 6 && bin.size() > 3) {
            begin << "empty -";
            // Names each entry in the bin, because a kill partway through may leave some purged
            // and others not.
            for (const auto& id : bin)
                begin << " " << id;
            run = [&] { library::emptyTrash(library); };
        } else if (choice == 7) {
            const std::string source = pick(live);
            std::string target = pick(live);
            // Nothing has been announced yet, so skipping here leaves no unfinished change in the
            // parent's reading; it only uses up one of the twelve steps.
            if (target == source) continue;
            // Both entries are named since a merge cut short may have touched either, although a
            // finished one moves only the source to the bin.
            begin << "merge - " << source << " " << target;
            run = [&, source, target] { library::mergePageInto(library, source, target, std::nullopt); };
        } else if (choice == 8) {
            std::string relationId, source;
            // Takes the first live entry that has something merged into it; its source is the
            // entry the split brings back.
            for (const auto& id : live) {
                const auto page = library::readPageById(library, id);
                if (page && page->contains("mergedFrom") && !(*page)["mergedFrom"].empty()) {
                    relationId = (*page)["mergedFrom"][0].value("relationId", "");
                    source = (*page)["mergedFrom"][0].value("sourceId", "");
                    begin << "split - " << source << " " << id;
                    break;
                }
            }
            if (relationId.empty()) continue;
            run = [&, relationId] { library::splitPageFromMerge(library, relationId); };
        } else {
            // A group of two entries, deleted with them.
            const std::string a = pick(live), b = pick(live);
            begin << "groupdelete -";
            // The two picks may be the same entry, and the set then names it once.
            for (const auto& id : std::set<std::string>{a, b})
                begin << " " << id;
            // Four or more file changes may hide behind this one announcement, so after a kill
            // both entries may be found live or binned.
            run = [&, a, b] {
                const std::string group = library::createGroup(library, "g", std::nullopt).value("id", "");
                library::setPageGroup(library, a, group);
                library::setPageGroup(library, b, group);
                library::deleteGroup(library, group, true);
            };
        }
        // Must come before run(): if the kill strikes inside it, this line is the parent's only
        // word on which entries may have changed.
        say("B " + begin.str());
        try {
            run();
        } catch (const std::exception&) {
            say("E"); // refused (a split whose source is gone): nothing changed
            continue;
        }
        say("A");
    }
    // Reached when all twelve steps end before the kill. _Exit skips destructors, exit handlers
    // and the flushing of stdio buffers copied from the parent by fork.
    std::_Exit(0);
}

// Pages are looked at first, so an id present in both places counts as Live.
Where whereOnDisk(const std::string& path, const std::string& id) {
    if (library::fsExists(path + "/pages/" + id + ".json")) return Where::Live;
    if (library::fsExists(path + "/trash/" + id + ".json")) return Where::Bin;
    return Where::Gone;
}

// A missing or unreadable record gives an empty text, in which no marker is found, so the caller
// reports it as a lost edit.
std::string bodyText(const std::string& path, const std::string& id) {
    const auto record = json::parse(library::fsReadText(path + "/pages/" + id + ".json").value_or(""));
    return record && record->is_object() && (*record)["content"].is_object()
               ? (*record)["content"].value("text", "")
               : "";
}

// Expects the operation, the marker and then the ids. "merge - p0_1 p0_2" puts p0_1 in the bin and
// leaves p0_2 where it was, while purge, empty and groupdelete apply to every id from the third
// word on.
void apply(Model& model, const std::vector<std::string>& words, const std::string& path) {
    const std::string& op = words[0];
    const std::string& marker = words[1];
    if (op == "create") {
        model.where[words[2]] = Where::Live;
        model.marker[words[2]] = marker;
    } else if (op == "update") {
        model.marker[words[2]] = marker;
    } else if (op == "delete" || op == "merge") {
        model.where[words[2]] = Where::Bin;
    } else if (op == "restore" || op == "split") {
        model.where[words[2]] = Where::Live;
    } else if (op == "purge" || op == "empty") {
        for (size_t i = 2; i < words.size(); ++i)
            model.where[words[i]] = Where::Gone;
    } else if (op == "groupdelete") {
        for (size_t i = 2; i < words.size(); ++i)
            model.where[words[i]] = Where::Bin;
    }
    (void)path;
}

// Returns 0 when all rounds pass, 1 when a check fails or the child ends in an unexpected way, and
// 2 when no pipe can be made.
int drill(int kills, unsigned seed) {
    const std::string root =
        std::filesystem::temp_directory_path() / ("brimvale-crash-drill-" + std::to_string(::getpid()));
    const std::string path = root + "/library";
    std::filesystem::create_directories(path);
    const LibraryContext library{path, "", nullptr};
    // Draws only the kill steps. The child gets seed * 7919 + round, so seed 1 gives 7919, 7920,
    // 7921 for the first three rounds, and each makes its own changes.
    std::mt19937 rng(seed);
    Model model;
    int killed = 0, failures = 0;
    for (int round = 0; round < kills && failures == 0; ++round) {
        int fds[2];
        if (::pipe(fds) != 0) return 2;
        // The step may lie beyond the last one the child takes; the child then exits by itself,
        // and the round is checked but not counted as a kill.
        const long killAt = std::uniform_int_distribution<long>(1, 160)(rng);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            // Under another name, so the child builds its own listing index
            // instead of draining the change reports of the parent's.
            runChild({path + "/.", "", nullptr}, fds[1], seed * 7919u + static_cast<unsigned>(round), killAt,
                     round);
        }
        ::close(fds[1]);
        std::string told;
        char buffer[4096];
        // The parent has closed its own write end, so read returns 0 once the child is gone.
        // Reading before waitpid keeps the child from blocking on a full pipe.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Only SIGKILL or a clean exit is expected; another signal or status means the drill
        // itself broke, so the run stops and prints what the child told.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            ++killed;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "round %d: the child failed (status %d)\n%s", round, status, told.c_str());
            return 1;
        }

        // Acknowledged changes go into the model; the one cut short may have
        // happened or not, so its entries are read back from disk.
        std::istringstream lines(told);
        // Holds the last announced change until its answer comes. After "B create m0x0 p0_0", "A",
        // "B delete - p0_0" it still holds the delete, which is the one cut short.
        std::vector<std::string> pending;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("B ", 0) == 0) {
                std::istringstream in(line.substr(2));
                pending.clear();
                for (std::string word; in >> word;)
                    pending.push_back(word);
            } else if (line == "E") {
                pending.clear();
            } else if (line == "A" && !pending.empty()) {
                apply(model, pending, path);
                pending.clear();
            }
        }

        library::recoverLibrary(library); // what opening the library does
        for (const auto& problem : checkLibrary(path)) {
            std::fprintf(stderr, "round %d (killed at file step %ld): %s\n", round, killAt, problem.c_str());
            ++failures;
        }
        // Skips the operation and the marker. With two words or fewer both iterators are the end,
        // and the set is empty.
        const std::set<std::string> inFlight(pending.size() > 2 ? pending.begin() + 2 : pending.end(),
                                             pending.end());
        for (auto& [id, where] : model.where) {
            const Where found = whereOnDisk(path, id);
            if (inFlight.count(id)) {
                where = found;
                // A cut-short update may leave the old text or the new one. The new marker is
                // adopted only if the body holds it; otherwise the old one stays and later rounds
                // look for it.
                if (pending[0] == "update" && bodyText(path, id).find(pending[1]) != std::string::npos)
                    model.marker[id] = pending[1];
                continue;
            }
            if (found != where) {
                std::fprintf(stderr, "round %d: %s is in the wrong place after an acknowledged change\n",
                             round, id.c_str());
                ++failures;
            }
            // Only live entries have their text compared, because bodyText reads from pages; a
            // binned entry is compared once it is live again.
            if (found == Where::Live && bodyText(path, id).find(model.marker[id]) == std::string::npos) {
                std::fprintf(stderr, "round %d: %s lost an acknowledged edit\n", round, id.c_str());
                ++failures;
            }
        }
        // The loop above sees only known ids, so an entry whose create was cut short is added
        // here, as Live or Gone.
        for (const auto& id : inFlight)
            if (!model.where.count(id)) model.where[id] = whereOnDisk(path, id);
        // If that create got through, its marker joins the model so that later rounds can check
        // the body.
        if (pending.size() > 2 && pending[0] == "create" && model.where[pending[2]] == Where::Live)
            model.marker[pending[2]] = pending[1];
    }
    std::printf("crash drill: %d rounds, %d killed mid-change, %s\n", kills, killed,
                failures ? "FAILED" : "every kill survived");
    // The error code keeps a failed clean-up from throwing and spoiling a run that passed.
    std::error_code ec;
    if (!failures)
        std::filesystem::remove_all(root, ec);
    else
        std::fprintf(stderr, "the library is kept at %s\n", path.c_str());
    return failures ? 1 : 0;
}

} // namespace
} // namespace brimvale::drills

int main(int argc, char** argv) {
    int kills = 200;
    unsigned seed = 1;
    // Options are read as name and value pairs: a last name without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--kills") == 0)
            kills = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
    return brimvale::drills::drill(kills, seed);
}
