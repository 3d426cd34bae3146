// SPDX-License-Identifier: MIT
#include "core/update_state.h"

#include "support/errors.h"
#include "support/file_io.h"
#include "support/ids.h"
#include "support/json_text.h"
#include "support/timestamp.h"

#include <filesystem>
#include <optional>

namespace brimvale::core {
namespace {

using json::Json;

// Keeps a small JSON object on disk with an installation id and the last offer seen. Both
// operations take the lock, read the file afresh and write the whole object back if it changed.
// They part ways on a missing or damaged file: asking for the id starts a new state, while
// recording an offer leaves things as they are.
constexpr size_t kStateReadLimit = 64 * 1024;

// Folds a missing file, a read error, broken JSON and a value that is not an object into nullopt,
// so callers have one failure case to handle.
std::optional<Json> readState(const std::string& path) {
    try {
        const auto text = files::read(path, kStateReadLimit);
        if (!text) return std::nullopt;
        auto value = json::parse(*text);
        if (!value || !value->is_object()) return std::nullopt;
        return value;
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

// m_path is built from m_dataDir and not from the moved-from parameter, which relies on m_dataDir
// being declared first.
UpdateStateFile::UpdateStateFile(std::string dataDir)
    : m_dataDir(std::move(dataDir)), m_path(m_dataDir + "/update-state.json") {}

std::string UpdateStateFile::installId() {
    std::lock_guard lock(m_mutex);
    if (auto state = readState(m_path)) {
        const auto it = state->find("installId");
        // An id of the wrong type or an empty one falls through to the replacement below.
        if (it != state->end() && it->is_string() && !it->get<std::string>().empty())
            return it->get<std::string>();
    }
    // Starts from an empty object, so other keys of a file without an id are not carried over.
    Json state = Json::object();
    state["installId"] = newId();
    state["firstSeenAt"] = timestamp::now();
    std::error_code ec;
    // The error code is not looked at; if the directory is missing, the write that follows is
    // where it shows.
    std::filesystem::create_directories(m_dataDir, ec);
    files::writeAtomic(m_path, json::toText(state));
    return state["installId"].get<std::string>();
}

void UpdateStateFile::recordOffer(const std::string& version) {
    std::lock_guard lock(m_mutex);
    auto state = readState(m_path);
    if (!state) return;
    (*state)["lastCheckAt"] = timestamp::now();
    (*state)["lastCheckVersion"] = version;
    files::writeAtomic(m_path, json::toText(*state));
}

} // namespace brimvale::core
