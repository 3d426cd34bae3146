// SPDX-License-Identifier: MIT
#include "ai/ingest.h"

#include "ai/llm_errors.h"
#include "content/plain_text.h"
#include "content/rich_text.h"
#include "core/api_client.h"
#include "library/entry_store.h"
#include "library/key_points.h"
#include "library/library_lock.h"
#include "library/merge_operations.h"
#include "library/relation_store.h"
#include "support/errors.h"
#include "support/ids.h"
#include "support/log.h"
#include "support/timestamp.h"
#include "support/utf8_text.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <unordered_set>

namespace brimvale::ai {

using json::Json;

namespace {

// Turns new material into stored, linked entries and refreshes their page types and tags through
// the model. For a typed entry, a create-or-merge decision and a wiki call run in parallel; the
// entry is then stored, folded into a target if so decided, and related to others by its wikilinks
// and, unless those suffice, by the model. A web page takes a shorter path and is stored from the
// service's parsed answer. Relation writes and merges of the typed path go through the function
// objects of RelationStore, so a caller can replace them.
constexpr size_t kDecisionContentUnits = 500;
// This many matches of at least kStrongWikilinkScore make the model's relation analysis
// unnecessary.
constexpr size_t kStrongWikilinkCount = 2;
constexpr size_t kKeyPoints = 5;
// Lowest score that counts as overlap. A title sharing 1 of 10 bigrams scores 0.2 and passes; a
// preview alone sharing 1 of 10 scores 0.1 and is left to the preselection.
constexpr double kOverlapFloor = 0.15;

const std::vector<std::string> kFullSteps = {"sending-parallel", "compiling-parallel", "analyzing-relations",
                                             "saving"};
// Reported in place of the full list once the relation analysis turns out to be skipped.
const std::vector<std::string> kShortSteps = {"sending-parallel", "compiling-parallel", "saving"};

// A non-object, a missing key and a value of another type all give "", so callers cannot tell
// absent from empty.
std::string str(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Items that are not strings are dropped, and a missing or non-array value gives an empty list.
std::vector<std::string> strings(const Json& object, const char* key) {
    std::vector<std::string> out;
    if (!object.is_object()) return out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    for (const Json& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

void reportStage(const IngestProgress& progress, const std::string& stage) {
    // Callbacks are optional, and calling an empty std::function would throw.
    if (progress.stage) progress.stage(stage);
}

void reportSteps(const IngestProgress& progress, const std::vector<std::string>& steps) {
    if (progress.steps) progress.steps(steps);
}

using Bigrams = std::unordered_set<std::string>;

// Collects pairs of neighbouring code points in lower case, which also works for scripts that put
// no spaces between words. White space breaks the chain: "AB cd" gives "ab" and "cd" but not "bc",
// and a word of one character gives nothing. Repeated pairs count once.
Bigrams bigramsOf(std::string_view text) {
    Bigrams out;
    const std::string lower = lowerCase(text);
    std::string previous;
    for (size_t pos = 0; pos < lower.size();) {
        const size_t start = pos;
        const char32_t cp = text::nextCodePoint(lower, pos);
        if (text::isJsWhiteSpace(cp)) {
            previous.clear();
            continue;
        }
        // nextCodePoint has moved pos past the character, so this takes all its bytes and never
        // splits a multi-byte one.
        std::string current = lower.substr(start, pos - start);
        if (!previous.empty()) out.insert(previous + current);
        previous = std::move(current);
    }
    return out;
}

// Share of the candidate's bigrams that the new material also has.
double coverage(const Bigrams& candidate, const Bigrams& material) {
    // Avoids 0/0, whose NaN would upset the ranking.
    if (candidate.empty()) return 0;
    size_t shared = 0;
    for (const auto& b : candidate)
        shared += material.count(b);
    return static_cast<double>(shared) / static_cast<double>(candidate.size());
}

// The body's own lines: the stored plain text has its line breaks folded
// into spaces, the document keeps them.
std::vector<std::string> keyPointsOf(const Json& page) {
    std::string text;
    const auto contentIt = page.find("content");
    if (contentIt != page.end() && contentIt->is_object()) {
        const auto delta = contentIt->find("delta");
        // Text comes from the string inserts in order; inserts of other types carry no text and
        // are passed over.
        if (delta != contentIt->end() && delta->is_object() && delta->contains("ops") &&
            (*delta)["ops"].is_array())
            for (const Json& op : (*delta)["ops"])
                if (op.is_object() && op.contains("insert") && op["insert"].is_string())
                    text += op["insert"].get<std::string>();
        // Without any text in the document, the stored plain text has to do, even with its folded
        // line breaks.
        if (text.empty()) text = str(*contentIt, "text");
    }
    return library::extractKeyPoints(text, kKeyPoints);
}

std::string plainTextOf(const Json& page) {
    const auto contentIt = page.find("content");
    return contentIt != page.end() ? str(*contentIt, "text") : std::string();
}

Json withoutIds(const Json& summaries, const std::unordered_set<std::string>& ids) {
    Json out = Json::array();
    for (const Json& s : summaries)
        if (!ids.count(str(s, "id"))) out.push_back(s);
    return out;
}

// Takes an exception_ptr so that catch (...) blocks can log whatever was thrown, including things
// that are not std::exception.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

void persist(const RelationStore& store, const Json& page, const std::vector<RelationSuggestion>& relations,
             const char* source) {
    // Comes before the check of the store: a store without persistRelations is an error just when
    // there is something to write.
    if (relations.empty()) return;
    if (!store.persistRelations) throw Error("Error", "relation store unavailable");
    Json list = Json::array();
    for (const auto& r : relations)
        list.push_back(r.toJson());
    store.persistRelations(Json{{"sourceId", str(page, "id")},
                                {"sourceTitle", str(page, "title")},
                                {"sourceSlug", str(page, "slug")},
                                {"relations", std::move(list)},
                                {"relationsSource", source}});
}

std::string escapeHtmlText(const std::string& text) {
    std::string out;
    // Going byte by byte is fine for UTF-8, as these three characters never occur inside a
    // multi-byte sequence. Quotes stay as they are, so the result fits element text, not attribute
    // values.
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

} // namespace

RelationStore libraryRelationStore(const library::LibraryContext& library) {
    RelationStore store;
    // Both functions capture the library context by value, so the store does not depend on the
    // caller's reference.
    store.persistRelations = [library](const Json& input) {
        library::PersistRelationsInput in;
        in.sourceId = str(input, "sourceId");
        in.sourceTitle = str(input, "sourceTitle");
        in.sourceSlug = str(input, "sourceSlug");
        in.relations = library::proposedRelationsFromJson(input.value("relations", Json::array()));
        in.relationsSource = str(input, "relationsSource");
        return library::persistRelations(library, in).toJson();
    };
    store.mergePageInto = [library](const std::string& source, const std::string& target,
                                    const std::string& reason) {
        auto merged = library::mergePageInto(library, source, target, reason);
        return Json{{"source", std::move(merged.source)},
                    {"target", std::move(merged.target)},
                    {"relationId", merged.relationId}};
    };
    return store;
}

library::AnalyzeRelationsWithExisting relationAnalyzer(LlmGateway& gateway) {
    // The returned function keeps a reference to the gateway, which must therefore outlive it.
    return [&gateway](const Json& newPage, const Json& candidates) {
        // Lists up to the trigger size go to the model whole.
        const Json pool =
            candidates.size() > kPreselectionTrigger ? preselectCandidates(newPage, candidates) : candidates;
        RelationNewPage page{str(newPage, "title"), strings(newPage, "pageTypes"), strings(newPage, "tags"),
                             str(newPage, "sourceUrl"), strings(newPage, "keyPoints")};
        std::vector<RelationCandidate> list;
        for (const Json& c : pool)
            list.push_back({str(c, "slug"), str(c, "title"), strings(c, "pageTypes"), str(c, "preview")});
        Json out = Json::array();
        for (const auto& suggestion : gateway.analyzeRelationsWithExisting(page, list))
            out.push_back(suggestion.toJson());
        return out;
    };
}

Json selectDecisionCandidates(const std::string& title, const std::string& text, const Json& summaries,
                              size_t limit) {
    // A value that is not an array also comes back untouched.
    if (!summaries.is_array() || summaries.size() <= limit) return summaries;
    // The space between title and text keeps a bigram from forming across the two.
    const Bigrams material = bigramsOf(title + " " + text);
    const std::string lowerMaterial = lowerCase(title + " " + text);
    std::vector<std::pair<double, size_t>> ranked;
    for (size_t i = 0; i < summaries.size(); ++i) {
        const Json& s = summaries[i];
        // The title weighs twice as much as the preview, so full coverage of both gives 3 before
        // tags.
        double score = 2 * coverage(bigramsOf(str(s, "title")), material) +
                       coverage(bigramsOf(str(s, "preview")), material);
        // A tag counts when it occurs anywhere in the material, even inside a word. Empty tags are
        // left out because an empty string is found in every text.
        for (const auto& tag : strings(s, "tags"))
            if (!tag.empty() && lowerMaterial.find(lowerCase(tag)) != std::string::npos) score += 0.5;
        if (score >= kOverlapFloor) ranked.push_back({score, i});
    }
    // Stable, so entries with equal scores keep their list order and the cut at the limit is
    // repeatable.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Marks instead of a result list, so that the output can be built in the original order
    // whatever the ranking was.
    std::vector<bool> chosen(summaries.size(), false);
    size_t count = 0;
    for (const auto& [score, index] : ranked) {
        if (count == limit) break;
        chosen[index] = true;
        ++count;
    }
    // Free places are filled by the preselection: with a limit of 80 and 30 entries above the
    // floor, it is asked for 50 more.
    if (count < limit) {
        Json rest = Json::array();
        std::vector<size_t> restIndex;
        for (size_t i = 0; i < summaries.size(); ++i)
            if (!chosen[i]) {
                Json item = summaries[i];
                // Carries the position through preselectCandidates so that its picks can be
                // marked. The result is copied from summaries and does not contain this key.
                item["__index"] = i;
                rest.push_back(std::move(item));
            }
        // The new entry is not stored yet, so it has no record; the current time stands for its
        // creation.
        const Json page{{"createdAt", timestamp::now()}};
        for (const Json& item : preselectCandidates(page, rest, limit - count))
            chosen[item["__index"].get<size_t>()] = true;
    }
    Json out = Json::array();
    for (size_t i = 0; i < summaries.size(); ++i)
        if (chosen[i]) out.push_back(summaries[i]);
    return out;
}

std::vector<RelationSuggestion> analyzeRelationsForNewPage(LlmGateway& gateway, const Json& page,
                                                           const Json& candidates,
                                                           const std::vector<WikilinkMatch>& matches,
                                                           const IngestProgress& progress) {
    // Counts strong matches only, so weak ones do not keep the model from being asked.
    const size_t strong =
        static_cast<size_t>(std::count_if(matches.begin(), matches.end(), [](const WikilinkMatch& m) {
            return m.score >= kStrongWikilinkScore;
        }));
    // Returning no suggestions loses no links: relationStepForNewPage merges the wikilink matches
    // in afterwards.
    if (strong >= kStrongWikilinkCount) {
        log::raw("[ingest] wikilink 已捕获 " + std::to_string(strong) +
                 " 个高置信度命中，跳过 LLM-as-retriever");
        reportSteps(progress, kShortSteps);
        return {};
    }
    const Json pool =
        candidates.size() > kPreselectionTrigger ? preselectCandidates(page, candidates) : candidates;
    RelationNewPage newPage{str(page, "title"), strings(page, "pageTypes"), strings(page, "tags"),
                            str(page, "sourceUrl"), keyPointsOf(page)};
    std::vector<RelationCandidate> list;
    for (const Json& c : pool)
        list.push_back({str(c, "slug"), str(c, "title"), strings(c, "pageTypes"), str(c, "preview")});
    return gateway.analyzeRelationsWithExisting(
        newPage, list, [&](const std::string& stage) { reportStage(progress, stage); });
}

std::vector<RelationSuggestion> relationStepForNewPage(LlmGateway& gateway, const Json& page,
                                                       const Json& candidates,
                                                       const IngestProgress& progress) {
    const auto matches = matchWikilinks(extractWikilinks(plainTextOf(page)), candidates, str(page, "id"));
    const auto suggestions = analyzeRelationsForNewPage(gateway, page, candidates, matches, progress);
    // The matches go in even when the model step was skipped or found nothing.
    return mergeRelationLists(suggestions, matches, candidates);
}

std::string ingestNewEntry(const library::LibraryContext& library, LlmGateway& gateway,
                           const RelationStore& store, const std::string& title, const Json& body,
                           const IngestProgress& progress) {
    const std::string trimmedTitle = content::trimSpace(title);
    if (trimmedTitle.empty()) throw InvalidArgument("标题不能为空");
    const std::string html = content::documentToHtml(body);
    // Made here so that creation, merge and cleanup all name the same entry.
    const std::string id = newId();
    reportSteps(progress, kFullSteps);

    // Taken before the new entry exists and used again for the relation step, so entries added by
    // others during the model calls are not considered as candidates.
    const Json summaries = library::listPages(library);
    // The model gets a prefix of the HTML, while the candidate search below gets the plain text of
    // that same prefix, so markup does not count as overlap.
    const std::string decisionContent = content::utf16Prefix(html, kDecisionContentUnits);
    std::vector<DecisionCandidate> candidates;
    for (const Json& s :
         selectDecisionCandidates(trimmedTitle, content::htmlToPlainText(decisionContent), summaries))
        candidates.push_back({str(s, "id"), str(s, "title"), str(s, "slug"), str(s, "preview")});

    // Folds the stage names of the two calls into shared ones and drops all others. Both calls use
    // it at the same time, so progress.stage must bear being called from two threads.
    auto parallelStage = [&progress](const std::string& stage) {
        if (stage == "sending" || stage == "sending-decision")
            reportStage(progress, "sending-parallel");
        else if (stage == "compiling" || stage == "compiling-decision")
            reportStage(progress, "compiling-parallel");
    };
    // Both model calls run before anything is stored; neither holds the
    // library lock.
    auto decisionFuture = std::async(std::launch::async, [&] {
        return gateway.decideIngestAction(trimmedTitle, decisionContent, candidates, parallelStage);
    });
    // Gives the decision request a head start, so the two requests normally go out in a fixed
    // order; the tests read the decision as the first one.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWikiCallDelayMs));
    Json wiki;
    std::exception_ptr wikiError;
    // The error is held until the decision thread has finished, since that thread uses locals of
    // this function by reference. Nothing is stored at this point, so a failure leaves the library
    // as it was.
    try {
        wiki = gateway.callLlmForWiki({"wiki_ingest", trimmedTitle, html, "", "", {}, {}, parallelStage});
    } catch (...) {
        wikiError = std::current_exception();
    }
    const IngestDecision decision = decisionFuture.get(); // never throws
    if (wikiError) std::rethrow_exception(wikiError);

    reportStage(progress, "saving");
    // The trimmed title from the caller stands beside the model's answer, which has a title of its
    // own.
    Json createInput{{"id", id}, {"html", html}, {"llmResponse", wiki}, {"title", trimmedTitle}};
    const Json page = library::createPage(library, createInput);

    // Any other action with a target is handled as a merge; there is no separate path for append.
    if (decision.action == "create" || !decision.targetPageId) {
        const auto relations = relationStepForNewPage(gateway, page, withoutIds(summaries, {id}), progress);
        persist(store, page, relations, "llm");
        return str(page, "slug");
    }

    const std::string target = *decision.targetPageId;
    Json merged;
    try {
        // Thrown inside the try, so the entry just stored is cleaned up in this case too.
        if (!store.mergePageInto) throw Error("Error", "merge unavailable");
        merged = store.mergePageInto(id, target, decision.reason);
    } catch (...) {
        // Kept before the cleanup, which may fail with an error of its own; the caller should see
        // why the merge failed.
        const auto mergeError = std::current_exception();
        try {
            // First into the recycle bin, then purged, so the entry is left neither in the list
            // nor in the bin.
            library::softDeletePage(library, Json{{"id", id}});
            library::purgePage(library, id);
        } catch (...) {
            log::raw("[CreateEntryDialog] orphan page cleanup failed: " + describe(std::current_exception()));
        }
        std::rethrow_exception(mergeError);
    }
    // The target is left out of the candidates, as the entry has just been folded into it. The
    // page is the record from before the merge, so the relations are sent under the new entry's
    // id, not the target's.
    const auto relations =
        relationStepForNewPage(gateway, page, withoutIds(summaries, {id, target}), progress);
    persist(store, page, relations, "merge");
    const std::string targetSlug =
        merged.is_object() && merged.contains("target") ? str(merged["target"], "slug") : "";
    // The slug from the merge answer comes first, then a fresh read of the target, and the new
    // entry's own slug as the last resort.
    if (!targetSlug.empty()) return targetSlug;
    const auto stored = library::readPageById(library, target);
    return stored ? str(*stored, "slug") : str(page, "slug");
}

std::string ingestUrl(const library::LibraryContext& library, core::ApiClient& api, const std::string& url) {
    const std::string trimmed = content::trimSpace(url);
    if (trimmed.empty()) throw InvalidArgument("URL 不能为空");
    core::ApiOptions request;
    request.method = "POST";
    request.body = Json{{"url", trimmed}};
    const auto answer = api.apiRequest("/api/ingest/url", request);
    // An answer of another shape becomes an empty object. The entry is then still stored, with the
    // URL as its title and an empty paragraph as its body.
    const Json parsed = answer && answer->is_object() && answer->contains("parsedContent") &&
                                (*answer)["parsedContent"].is_object()
                            ? (*answer)["parsedContent"]
                            : Json::object();
    std::vector<std::string> paragraphs{"<p>" + escapeHtmlText(str(parsed, "summary")) + "</p>"};
    for (const auto& point : strings(parsed, "keyPoints"))
        paragraphs.push_back("<p>" + escapeHtmlText(point) + "</p>");
    std::string html;
    for (size_t i = 0; i < paragraphs.size(); ++i)
        html += (i ? "\n" : "") + paragraphs[i];
    const std::string pageTitle = str(parsed, "title").empty() ? trimmed : str(parsed, "title");
    Json tags = Json::array();
    for (const auto& tag : strings(parsed, "tags"))
        tags.push_back(tag);
    // Has the shape of a wiki model answer, so createPage can take it the same way. No separate
    // title is passed below, so this one serves.
    const Json llm{{"title", pageTitle},
                   {"pageTypes", Json::array({"note"})},
                   {"tags", std::move(tags)},
                   {"relatedTopics", Json::array()},
                   {"body_html", html}};
    const Json page = library::createPage(
        library, Json{{"id", newId()}, {"html", html}, {"llmResponse", llm}, {"sourceUrl", trimmed}});
    return str(page, "slug");
}

Json refreshEntryMetadata(const library::LibraryContext& library, LlmGateway& gateway,
                          const std::string& pageId, const std::string& label,
                          const std::optional<RefreshContext>& context) {
    const bool afterEdit = label == "wiki_edit";
    const char* failureTag = afterEdit ? "[EntryEditor] background LLM update failed:"
                                       : "[RecycleBinView] background wiki_restore LLM failed:";
    try {
        const auto entry = library::readPageById(library, pageId);
        // Thrown inside the try, so a missing entry is logged under the same tag as a failed model
        // call.
        if (!entry) throw Error("Error", "Page not found: " + pageId);
        const Json delta = entry->contains("content") && (*entry)["content"].is_object()
                               ? (*entry)["content"].value("delta", Json())
                               : Json();
        WikiCallInput input{label, str(*entry, "title"), content::documentToHtml(delta), pageId, "", {}, {},
                            {}};
        // A caller's context replaces all three values together, even where its fields are empty;
        // they are not mixed with the stored ones.
        if (context) {
            input.slug = context->slug;
            input.prevPageTypes = context->prevPageTypes;
            input.prevTags = context->prevTags;
        } else {
            input.slug = str(*entry, "slug");
            input.prevPageTypes = strings(*entry, "pageTypes");
            input.prevTags = strings(*entry, "tags");
        }
        // Made without the library lock, so a slow answer does not hold up saves.
        const Json answer = gateway.callLlmForWiki(input);

        // Read again and write under the lock: a newer save of title, body
        // or tags made while the model ran is kept.
        auto lock = library::lockLibrary(library.path);
        const auto current = library::readPageById(library, pageId);
        // The entry may have been deleted while the model ran.
        if (!current) throw Error("Error", "Page not found: " + pageId);
        Json tags = answer["tags"];
        // Stored tags that differ from those the editor saved mean a later save. With prevTags
        // ["a"] and stored ["b"], ["b"] stays; with ["a"] stored, the model's tags win. The order
        // of tags counts. A restore, or an edit without context, takes the model's tags.
        if (afterEdit && context && strings(*current, "tags") != context->prevTags) tags = (*current)["tags"];
        // The title is the one just read under the lock, not the one sent to the model.
        return library::updatePage(
            library, Json{{"id", pageId},
                          {"title", str(*current, "title")},
                          {"llmResponse", {{"pageTypes", answer["pageTypes"]}, {"tags", tags}}}});
    } catch (...) {
        log::raw(std::string(failureTag) + " " + describe(std::current_exception()));
        // Passed on after logging, unlike in notifyEntryDeleted.
        throw;
    }
}

void notifyEntryDeleted(const library::LibraryContext& library, LlmGateway& gateway,
                        const std::string& pageId) {
    try {
        // Reads from the recycle bin, so the entry must have been soft-deleted before this is
        // called.
        const auto entry = library::readTrashPageById(library, pageId);
        if (!entry) throw Error("Error", "Page not found: " + pageId);
        const Json delta = entry->contains("content") && (*entry)["content"].is_object()
                               ? (*entry)["content"].value("delta", Json())
                               : Json();
        // The answer is not used; the call just informs the model.
        gateway.callLlmForWiki({"wiki_delete",
                                str(*entry, "title"),
                                content::documentToHtml(delta),
                                pageId,
                                str(*entry, "slug"),
                                strings(*entry, "pageTypes"),
                                strings(*entry, "tags"),
                                {}});
    } catch (...) {
        log::raw("[DeleteConfirmDialog] background wiki_delete LLM failed: " +
                 describe(std::current_exception()));
    }
}

} // namespace brimvale::ai
