// SPDX-License-Identifier: MIT
#include "ai/wiki_response.h"

#include "ai/json_extract.h"
#include "ai/llm_errors.h"
#include "ai/wikilinks.h"
#include "content/plain_text.h"
#include "content/rich_text.h"
#include "library/page_types.h"
#include "support/log.h"
#include "support/timestamp.h"

#include <algorithm>
#include <array>

namespace brimvale::ai {

using json::Json;

namespace {

// Checks the model's JSON answers against fixed shapes and converts the accepted ones into the
// form the engine uses. The validators gather faults as "path: description" strings through shared
// helpers, so one pass can report several problems. A wiki answer goes through extraction, lenient
// parsing, validation and normalization in that order, and a failure in the first three is logged
// with the raw text and thrown. Normalization and relationsOf read required fields without
// checking them, so they may run only after the matching validator has returned an empty list. The
// wording of the joined faults also matters outside, because the retry hint is cut from it.
const std::array<const char*, 5> kRelationTypes = {"related", "builds_on", "contrasts", "depends_on",
                                                   "implements"};

std::string typeName(const Json& value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    return "object";
}

std::string expected(const char* what, const Json& value) {
    return std::string("Expected ") + what + ", received " + typeName(value);
}

// An empty path means the answer as a whole, so an array in place of the object reads "(root):
// Expected object, received array".
std::string at(const std::string& path, const std::string& fault) {
    return (path.empty() ? std::string("(root)") : path) + ": " + fault;
}

// Quotes the options and the received value: for "x" against a and b the text ends "Expected 'a' |
// 'b', received 'x'".
std::string enumFault(const std::string& received, const std::vector<std::string>& options) {
    std::string out = "Invalid enum value. Expected ";
    for (size_t i = 0; i < options.size(); ++i)
        out += (i ? " | '" : "'") + options[i] + "'";
    return out + ", received '" + received + "'";
}

// The pointer refers into the object passed in, so it must not be used after that object changes
// or is destroyed. Null means the key is absent; a JSON null is still returned as a value.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent and null both count as "not given" for optional fields.
const Json* optionalMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// Adds at most one fault. An absent required key gives "Required", while a required key holding
// null is found and gives "Expected string, received null". An optional key passes when absent or
// null, but a value of another type is still a fault.
void checkString(const Json& object, const char* key, bool required, bool nonEmpty, const std::string& path,
                 std::vector<std::string>& faults) {
    const Json* value = required ? member(object, key) : optionalMember(object, key);
    const std::string where = path.empty() ? key : path + "." + key;
    if (!value) {
        if (required) faults.push_back(at(where, "Required"));
        return;
    }
    if (!value->is_string())
        faults.push_back(at(where, expected("string", *value)));
    else if (nonEmpty && value->get_ref<const std::string&>().empty())
        faults.push_back(at(where, "String must contain at least 1 character(s)"));
}

// An absent or null list passes. Wrong elements are reported by index, so a number in third place
// of tags gives "tags.2: Expected string, received number".
void checkStringArray(const Json& object, const char* key, std::vector<std::string>& faults) {
    const Json* value = optionalMember(object, key);
    if (!value) return;
    if (!value->is_array()) {
        faults.push_back(at(key, expected("array", *value)));
        return;
    }
    for (size_t i = 0; i < value->size(); ++i)
        if (!(*value)[i].is_string())
            faults.push_back(at(std::string(key) + "." + std::to_string(i), expected("string", (*value)[i])));
}

std::vector<std::string> pageTypeNames() {
    std::vector<std::string> names;
    for (const auto& [key, label] : library::TYPE_LABELS)
        names.emplace_back(key);
    return names;
}

// A result shorter in bytes than the input means something was cut off, so the marker is added
// only then. The limit itself counts UTF-16 units.
std::string cut(std::string_view text, size_t limit) {
    std::string out = content::utf16Prefix(text, limit);
    if (out.size() < text.size()) out += "...[truncated]";
    return out;
}

// Writes at most 4000 UTF-16 units of the raw answer. When it is cut, the full length is added in
// the same unit, so the two numbers can be compared.
void logFailure(const std::string& tag, const Error& error, std::string_view raw) {
    std::string body = content::utf16Prefix(raw, 4000);
    if (body.size() < raw.size())
        body += "\n...[truncated, full " + std::to_string(utf16Length(raw)) + " chars]";
    log::raw("[parseLlmWikiResponse] \n===== " + timestamp::now() + " [" + tag + "] " + error.name() + ": " +
             error.what() + " =====\n" + body + "\n===== END =====\n");
}

} // namespace

// buildRetryHint splits on the semicolon used here, so changing the separator means changing both
// places.
std::string joinFaults(const std::vector<std::string>& faults) {
    std::string out;
    for (size_t i = 0; i < faults.size(); ++i)
        out += (i ? "; " : "") + faults[i];
    return out;
}

// Continues after a fault so that one retry can address several fields. The order of the checks
// matters, because the retry hint shows only the first four faults: title and pageTypes come
// before the optional lists.
std::vector<std::string> validateWikiResponse(const Json& value) {
    std::vector<std::string> faults;
    // Without an object there are no keys to look up, so this is the one fault returned.
    if (!value.is_object()) return {at("", expected("object", value))};
    checkString(value, "title", true, true, "", faults);

    const Json* types = member(value, "pageTypes");
    if (!types)
        faults.push_back(at("pageTypes", "Required"));
    else if (!types->is_array())
        faults.push_back(at("pageTypes", expected("array", *types)));
    else {
        if (types->empty()) faults.push_back(at("pageTypes", "Array must contain at least 1 element(s)"));
        // A list that is too long still has its elements checked, so four entries with one unknown
        // name give two faults.
        if (types->size() > 3) faults.push_back(at("pageTypes", "Array must contain at most 3 element(s)"));
        for (size_t i = 0; i < types->size(); ++i) {
            const Json& type = (*types)[i];
            const std::string where = "pageTypes." + std::to_string(i);
            if (!type.is_string())
                faults.push_back(at(where, expected("string", type)));
            else if (!library::isPageType(type.get_ref<const std::string&>()))
                faults.push_back(at(where, enumFault(type.get<std::string>(), pageTypeNames())));
        }
    }

    checkStringArray(value, "tags", faults);

    if (const Json* topics = optionalMember(value, "relatedTopics")) {
        if (!topics->is_array())
            faults.push_back(at("relatedTopics", expected("array", *topics)));
        else
            for (size_t i = 0; i < topics->size(); ++i) {
                const Json& topic = (*topics)[i];
                const std::string where = "relatedTopics." + std::to_string(i);
                // A non-object topic has no fields to examine, so the loop moves on to the next
                // one.
                if (!topic.is_object()) {
                    faults.push_back(at(where, expected("object", topic)));
                    continue;
                }
                checkString(topic, "slug", true, false, where, faults);
                checkString(topic, "title", true, false, where, faults);
                checkString(topic, "relationship", false, false, where, faults);
            }
    }

    // The body must be present and a string, but unlike the title it may be empty.
    checkString(value, "body_html", true, false, "", faults);

    if (const Json* operations = optionalMember(value, "operations")) {
        if (!operations->is_array())
            faults.push_back(at("operations", expected("array", *operations)));
        else
            for (size_t i = 0; i < operations->size(); ++i) {
                const Json& op = (*operations)[i];
                const std::string where = "operations." + std::to_string(i);
                if (!op.is_object()) {
                    faults.push_back(at(where, expected("object", op)));
                    continue;
                }
                // Checks that the type is a string, not which string it is. An absent or null
                // payload passes, and the contents of a payload object are not examined.
                checkString(op, "type", true, false, where, faults);
                if (const Json* payload = optionalMember(op, "payload"); payload && !payload->is_object())
                    faults.push_back(at(where + ".payload", expected("object", *payload)));
            }
    }
    return faults;
}

// Requires a value for which validateWikiResponse returned no faults, since required keys are read
// without a lookup check. The result is built from a new object, so top-level keys not copied here
// are dropped.
Json normalizeWikiResponse(const Json& value) {
    Json out = Json::object();
    out["title"] = value["title"];
    out["pageTypes"] = value["pageTypes"];
    const Json* tags = optionalMember(value, "tags");
    // Absent and null lists both become an empty array, so readers of the result can iterate
    // without testing for either.
    out["tags"] = tags ? *tags : Json::array();
    Json topics = Json::array();
    if (const Json* given = optionalMember(value, "relatedTopics"))
        for (const Json& topic : *given) {
            // Topics are rebuilt field by field, which drops extra keys. Relationship is left out
            // when absent or null, so it never appears as null.
            Json clean = Json::object();
            clean["slug"] = topic["slug"];
            clean["title"] = topic["title"];
            if (const Json* rel = optionalMember(topic, "relationship")) clean["relationship"] = *rel;
            topics.push_back(std::move(clean));
        }
    out["relatedTopics"] = std::move(topics);
    // The body is parsed into the engine's document form and written out again, so what is stored
    // is the converter's output and not the model's own markup.
    out["body_html"] =
        content::documentToHtml(content::htmlToDocument(value["body_html"].get<std::string>()));
    const Json* operations = optionalMember(value, "operations");
    out["operations"] = operations ? *operations : Json::array();
    return out;
}

Json IngestDecision::toJson() const {
    Json out = Json::object();
    out["action"] = action;
    // The key is written even without a target, as an explicit null. RelationSuggestion::toJson
    // differs: it leaves out a missing reason.
    out["targetPageId"] = targetPageId ? Json(*targetPageId) : Json(nullptr);
    out["reason"] = reason;
    return out;
}

// The action must match one of the three lower-case words exactly, so "Merge" is an enum fault.
// The target may be absent or null for any action; the reason is required but may be empty.
std::vector<std::string> validateIngestDecision(const Json& value) {
    if (!value.is_object()) return {at("", expected("object", value))};
    std::vector<std::string> faults;
    const Json* action = member(value, "action");
    if (!action)
        faults.push_back(at("action", "Required"));
    else if (!action->is_string())
        faults.push_back(at("action", expected("string", *action)));
    else if (*action != "merge" && *action != "append" && *action != "create")
        faults.push_back(at("action", enumFault(action->get<std::string>(), {"merge", "append", "create"})));
    checkString(value, "targetPageId", false, false, "", faults);
    checkString(value, "reason", true, false, "", faults);
    return faults;
}

Json RelationSuggestion::toJson() const {
    Json out = Json::object();
    out["slug"] = slug;
    out["relationType"] = relationType;
    out["confidence"] = confidence;
    if (reason) out["reason"] = *reason;
    return out;
}

// A missing or non-array list ends the check at once, as there are no items to look at. Otherwise
// faults from all items are gathered under paths such as "relations.1.slug".
std::vector<std::string> validateRelationAnswer(const Json& value) {
    if (!value.is_object()) return {at("", expected("object", value))};
    std::vector<std::string> faults;
    const Json* relations = member(value, "relations");
    if (!relations) return {at("relations", "Required")};
    if (!relations->is_array()) return {at("relations", expected("array", *relations))};
    const std::vector<std::string> types(kRelationTypes.begin(), kRelationTypes.end());
    for (size_t i = 0; i < relations->size(); ++i) {
        const Json& item = (*relations)[i];
        const std::string where = "relations." + std::to_string(i);
        if (!item.is_object()) {
            faults.push_back(at(where, expected("object", item)));
            continue;
        }
        checkString(item, "slug", true, false, where, faults);
        const Json* type = member(item, "relationType");
        if (!type)
            faults.push_back(at(where + ".relationType", "Required"));
        else if (!type->is_string())
            faults.push_back(at(where + ".relationType", expected("string", *type)));
        else if (std::find(types.begin(), types.end(), type->get<std::string>()) == types.end())
            faults.push_back(at(where + ".relationType", enumFault(type->get<std::string>(), types)));
        const Json* confidence = member(item, "confidence");
        if (!confidence)
            faults.push_back(at(where + ".confidence", "Required"));
        else if (!confidence->is_number())
            faults.push_back(at(where + ".confidence", expected("number", *confidence)));
        else if (confidence->get<double>() < 0)
            faults.push_back(at(where + ".confidence", "Number must be greater than or equal to 0"));
        else if (confidence->get<double>() > 1)
            faults.push_back(at(where + ".confidence", "Number must be less than or equal to 1"));
        checkString(item, "reason", false, false, where, faults);
    }
    return faults;
}

// Requires an answer that validateRelationAnswer accepted, as fields are read and converted
// unchecked. An absent or null reason leaves the optional unset.
std::vector<RelationSuggestion> relationsOf(const Json& validAnswer) {
    std::vector<RelationSuggestion> out;
    for (const Json& item : validAnswer["relations"]) {
        RelationSuggestion s;
        s.slug = item["slug"].get<std::string>();
        s.relationType = item["relationType"].get<std::string>();
        s.confidence = item["confidence"].get<double>();
        if (const Json* reason = optionalMember(item, "reason")) s.reason = reason->get<std::string>();
        out.push_back(std::move(s));
    }
    return out;
}

// Returns the normalized answer or throws. The stages depend on each other: parsing needs the
// extracted text, and normalizing needs an empty fault list.
Json parseLlmWikiResponse(std::string_view raw, const std::string& tag) {
    ExtractedJson extracted;
    try {
        extracted = extractJsonFromLlm(raw);
    } catch (const WikiLlmError& e) {
        // Logged before the excerpt is added, so the log does not repeat the raw text inside the
        // error message.
        logFailure(tag, e, raw);
        throw WikiLlmError(std::string(e.what()) + "\nLLM raw response (first 500 chars):\n" + cut(raw, 500));
    }
    Json parsed;
    try {
        parsed = parseJsonLenient(extracted.text);
    } catch (const JsonSyntaxError& e) {
        // Holds the short message for the log. The error thrown below adds an excerpt of the
        // extracted text and carries this one as its cause.
        const WikiLlmError first("Failed to parse JSON from LLM response (source=" + extracted.source +
                                 "): " + e.what());
        logFailure(tag, first, raw);
        throw WikiLlmError(std::string(first.what()) + "\nExtracted JSON (first 500 chars):\n" +
                               cut(extracted.text, 500),
                           std::make_exception_ptr(first));
    }
    const auto faults = validateWikiResponse(parsed);
    if (!faults.empty()) {
        // The prefix must equal kSchemaPrefix in prompts.cpp. No excerpt is added here, since
        // buildRetryHint would take it for part of the last fault.
        const WikiLlmError error("LLM response failed schema validation: " + joinFaults(faults));
        logFailure(tag, error, raw);
        throw error;
    }
    return normalizeWikiResponse(parsed);
}

} // namespace brimvale::ai
