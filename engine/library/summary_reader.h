// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace simdjson::dom {
class parser;
}

namespace brimvale::library {

// The part of a page record that lists and slug look-ups read: the top-level
// id, slug, title, pageTypes, tags, groupId, sourceUrl, createdAt,
// updatedAt, version, deletedAt and mergedInto, and content.text, of which
// only the first kilobyte, more than a list item shows (whole when it holds
// an HTML comment, as legacy merge markers are). Nothing unless the
// text is one JSON object that json::parse would accept; the fields kept
// hold exactly what a full parse would give them (the same number types; a
// repeated key keeps its last value).
//
// Most records go through simdjson, which checks the whole text as strictly
// as the general parse does. Whatever it refuses or cannot tell apart (a
// number beyond 64 bits, deep nesting, "-0" against "0") is read again by the
// general parse, which decides.
// What look-ups need of one record.
struct RecordKeys {
    std::optional<std::string> slug;      // the record's slug, when a string
    std::optional<std::string> recordId;  // the record's id, when a string
    std::optional<std::string> deletedAt; // a string deletedAt
    bool deleted = false;                 // carries a non-null deletedAt
    bool mergedAway = false;              // mergedInto is a non-empty array
};

// What the listing keeps of one record: its list item as toCompactText
// writes pageSummary of it, and its keys.
struct ListedRecord {
    std::string summaryText;
    std::string sortKey; // the item's updatedAt when a string, "" otherwise
    RecordKeys keys;
};

class SummaryReader {
  public:
    // Bytes that may be read past the end of a text passed as padded.
    static constexpr size_t kPadding = 64;

    SummaryReader();
    ~SummaryReader();
    SummaryReader(const SummaryReader&) = delete;
    SummaryReader& operator=(const SummaryReader&) = delete;

    // `padded`: kPadding readable bytes follow the text, which spares a copy.
    std::optional<json::Json> read(std::string_view text, bool padded = false);
    // The record's list item (in the recycle bin's form for `inTrash`) and
    // keys; nothing unless the text is a record json::parse accepts. Most
    // records are written straight from simdjson's view of the text; any
    // other shape (numbers other than 64-bit integers, 0, containers where a
    // list item copies a value, legacy merge text) goes through read() and
    // pageSummary, to the same answer.
    std::optional<ListedRecord> listed(std::string_view text, bool inTrash, bool padded = false);
    // The whole text as json::parse gives it, by the same two ways.
    std::optional<json::Json> parseWhole(std::string_view text);
    // The same less the top-level member `left` (when the text is an
    // object), which is then never built: for readers that skip a large part.
    std::optional<json::Json> parseWholeExcept(std::string_view text, std::string_view left);

  private:
    struct Parser;
    simdjson::dom::parser* parser();
    std::unique_ptr<Parser> m_parser; // made on first use; one per thread at a time
};

// The same with a reader of its own.
std::optional<json::Json> readSummaryFields(std::string_view text);

// The general parse alone (the one that decides); for tests.
std::optional<json::Json> readSummaryFieldsGenerally(std::string_view text);

} // namespace brimvale::library
