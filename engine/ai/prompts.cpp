// SPDX-License-Identifier: MIT
#include "ai/prompts.h"

#include "content/plain_text.h"

namespace brimvale::ai {

namespace {

// Builds the text sent to the model: user messages assembled from page data, and a retry hint made
// from a failed answer's error text. The decision and relation builders turn their lists into text
// blocks, cut long page text to a fixed length, and pass the results through fillTemplate into a
// fixed prompt, then pair it with a system message. The wiki message is concatenated directly,
// without a template. Nothing is stored between calls, so the same input gives the same text.
std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

const char* const kBlockSeparator = "\n\n---\n\n";
const char* const kNone = "(无)";
// Must match the start of the message parseLlmWikiResponse throws on a validation failure. If the
// two differ, buildRetryHint leaves this text in front of the first fault it lists.
const char* const kSchemaPrefix = "LLM response failed schema validation: ";

} // namespace

// Scans the template once from left to right and appends to a separate output, so inserted values
// are never scanned for placeholders. Each entry is spent after one use: with {"a","1"} alone,
// "{a}{a}" becomes "1{a}". A second entry named "a" would fill the second place.
std::string fillTemplate(const std::string& templ,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<bool> used(values.size(), false);
    std::string out;
    out.reserve(templ.size());
    for (size_t pos = 0; pos < templ.size();) {
        bool replaced = false;
        if (templ[pos] == '{') {
            for (size_t i = 0; i < values.size(); ++i) {
                const std::string placeholder = "{" + values[i].first + "}";
                if (!used[i] && templ.compare(pos, placeholder.size(), placeholder) == 0) {
                    out += values[i].second;
                    pos += placeholder.size();
                    used[i] = true;
                    replaced = true;
                    break;
                }
            }
        }
        // Text that matches no unused placeholder is copied as it stands, so braces belonging to a
        // JSON sample in a prompt survive.
        if (!replaced) out += templ[pos++];
    }
    return out;
}

// Title and body are written even when empty. The optional fields are collected first, so the
// "Context:" heading appears only if at least one of them has a value.
std::string buildWikiUserMessage(const WikiUserInput& input) {
    std::string out = "Title: " + input.title + "\n\nBody HTML:\n" + input.html;
    std::vector<std::string> context;
    if (!input.existingPageId.empty()) context.push_back("Page ID: " + input.existingPageId);
    if (!input.slug.empty()) context.push_back("Slug: " + input.slug);
    if (!input.prevPageTypes.empty())
        context.push_back("Previous page types: " + join(input.prevPageTypes, ", "));
    if (!input.prevTags.empty()) context.push_back("Previous tags: " + join(input.prevTags, ", "));
    if (!context.empty()) out += "\n\nContext:\n" + join(context, "\n");
    return out;
}

// Turns a "; "-separated fault list, as joinFaults writes it, into bullets followed by fixed
// correction rules. "x: a;; y: b" gives "- x: a" and "- y: b".
std::string buildRetryHint(const std::string& errorMessage) {
    if (errorMessage.empty()) return "";
    std::string rest = errorMessage;
    if (rest.rfind(kSchemaPrefix, 0) == 0) rest = rest.substr(std::string(kSchemaPrefix).size());
    std::vector<std::string> items;
    size_t start = 0;
    // Stops after four kept pieces. Blank pieces don't count towards the four, because the limit
    // is on items and not on separators seen.
    while (start <= rest.size() && items.size() < 4) {
        size_t end = rest.find(';', start);
        if (end == std::string::npos) end = rest.size();
        std::string piece = content::trimSpace(std::string_view(rest).substr(start, end - start));
        if (!piece.empty()) items.push_back(std::move(piece));
        // When no separator is left, end is rest.size(), so this moves start past the size and
        // ends the loop.
        start = end + 1;
    }
    std::string out = "\n\n## ⚠️ PREVIOUS ATTEMPT FAILED VALIDATION (2026-06-29 retry hint)\n";
    out += "上一次的回答没有通过 schema 校验，被拒绝了。失败的字段：\n";
    for (const auto& item : items)
        out += "- " + item + "\n";
    out += "请这次严格修正：\n";
    out += "1. pageTypes 必须是长度 2 到 3 的数组，取值严格来自白名单：维度 A "
           "\"concept\"、\"entity\"、\"comparison\"、"
           "\"overview\"；维度 B \"tutorial\"、\"case-study\"、\"analysis\"、\"regulation\"、\"news\"、"
           "\"methodology\"、\"opinion\"、\"note\"、\"quote\"。至少一个来自维度 "
           "A；不要大写，不要中文，不要自创变体。\n";
    out += "2. relatedTopics 必须是对象数组，每个对象都有 slug 和 title；没有候选时给空数组 "
           "[]，绝不能是纯字符串。\n";
    // The doubled backslash puts a backslash and an n into the prompt, not a line break, which is
    // the very form the rule asks the model to write.
    out += "3. body_html 必须是字符串，其中的换行要写成转义 \\n，不能是原始换行。\n";
    out += "4. Output ONLY valid JSON, no markdown fence, no surrounding prose.";
    return out;
}

// Shortens each existing page to 200 UTF-16 units and the new document to 500, which bounds the
// text taken from each body. The title is inserted whole.
std::vector<ChatMessage> buildDecisionMessages(const std::string& title, const std::string& content,
                                               const std::vector<DecisionCandidate>& existingPages) {
    std::vector<std::string> blocks;
    for (const auto& page : existingPages)
        blocks.push_back("[" + page.id + "] " + page.title + "\nslug: " + page.slug +
                         "\ncontent: " + content::utf16Prefix(page.content, 200));
    // With no existing pages the slot gets the "none" marker instead of being left blank under its
    // heading.
    const std::string pagesList = blocks.empty() ? kNone : join(blocks, kBlockSeparator);
    const std::string user = fillTemplate(
        INGEST_DECISION_PROMPT,
        {{"title", title}, {"content", content::utf16Prefix(content, 500)}, {"pagesList", pagesList}});
    return {{"system", DECISION_SYSTEM_MESSAGE}, {"user", user}};
}

std::vector<ChatMessage> buildRelationMessages(const RelationNewPage& page,
                                               const std::vector<RelationCandidate>& candidates) {
    std::vector<std::string> points;
    for (const auto& point : page.keyPoints)
        points.push_back("- " + point);
    std::vector<std::string> blocks;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        // Candidates are numbered from 1 for reading, but the slug is printed beside the number
        // because the answer refers to pages by slug. Previews are cut at 220 UTF-16 units.
        blocks.push_back("[" + std::to_string(i + 1) + "] slug=\"" + c.slug +
                         "\" PageTypes=" + join(c.pageTypes, ",") + "\n标题:" + c.title +
                         "\n内容摘要:" + content::utf16Prefix(c.preview, 220));
    }
    // A missing source URL, key point list or candidate list is shown with the marker. Empty page
    // types and tags join to an empty string and leave their slot blank.
    const std::string user = fillTemplate(
        RELATION_ANALYSIS_PROMPT, {{"title", page.title},
                                   {"pageTypes", join(page.pageTypes, ", ")},
                                   {"tags", join(page.tags, ", ")},
                                   {"sourceUrl", page.sourceUrl.empty() ? kNone : page.sourceUrl},
                                   {"keyPoints", points.empty() ? kNone : join(points, "\n")},
                                   {"candidates", blocks.empty() ? kNone : join(blocks, kBlockSeparator)}});
    return {{"system", RELATION_SYSTEM_MESSAGE}, {"user", user}};
}

} // namespace brimvale::ai
