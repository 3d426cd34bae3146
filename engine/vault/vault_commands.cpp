// SPDX-License-Identifier: MIT
#include "vault/vault_commands.h"

#include "commands/command_table.h"
#include "commands/engine.h"
#include "support/errors.h"
#include "support/secret_bytes.h"
#include "vault/key_derivation.h"
#include "vault/master_key.h"
#include "vault/recovery_phrase.h"
#include "vault/text_space.h"

#include <optional>

namespace brimvale::commands {

using json::Json;

namespace {

// Phrase words copied out of the arguments, wiped however the call ends.
struct PhraseWords {
    std::vector<std::string> words;
    ~PhraseWords() {
        for (auto& word : words)
            wipe(word);
    }
};

// A field that is missing, null or of another type reads as empty text, so the caller needs only
// one emptiness check per field.
std::string textOr(const Json& record, const char* field) {
    const auto it = record.find(field);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Fills the caller's object instead of returning a list: if a later element is refused, the words
// already copied are still wiped when that object is destroyed.
void readPhrase(const Json& phrase, PhraseWords& out) {
    if (phrase.is_string()) {
        out.words = vault::splitOnWhiteSpace(phrase.get_ref<const std::string&>());
        return;
    }
    if (!phrase.is_array()) throw InvalidArgument("phrase must be a text or a list of words");
    // Room for every word is taken first, because growing the vector would move the strings and
    // could leave short words behind in the freed buffer.
    out.words.reserve(phrase.size());
    for (const Json& word : phrase) {
        if (!word.is_string()) throw InvalidArgument("phrase must be a text or a list of words");
        out.words.push_back(word.get<std::string>());
    }
}

// Whether the password (or phrase) opens its own wrap in the settings. Bad
// or missing credentials and settings give false, never an error; only
// malformed arguments fail.
Json verifyWrap(Engine& engine, const Json& args) {
    const bool hasPassword = args.contains("password") && !args["password"].is_null();
    const bool hasPhrase = args.contains("phrase") && !args["phrase"].is_null();
    // The two flags are equal when both or neither credential is given. A null counts as absent,
    // so a null password beside a phrase passes.
    if (hasPassword == hasPhrase) throw InvalidArgument("give either password or phrase");
    if (hasPassword && !args["password"].is_string()) throw InvalidArgument("password must be a text");
    PhraseWords phrase;
    if (hasPhrase) readPhrase(args["phrase"], phrase);

    const Json settings = engine.settings().getSettings();
    // A backup entry that is not an object becomes an empty one, so the three reads below give
    // empty text and the answer is false.
    const Json backup =
        settings.contains("backup") && settings["backup"].is_object() ? settings["backup"] : Json::object();
    const std::string salt = textOr(backup, "salt");
    const std::string wrapped = textOr(backup, hasPassword ? "wrappedMKPwdBase64" : "wrappedMKBase64");
    const std::string nonce =
        textOr(backup, hasPassword ? "wrappedMKPwdNonceBase64" : "wrappedMKNonceBase64");
    // Nothing to check against: answer before the slow derivation.
    if (salt.empty() || wrapped.empty() || nonce.empty()) return false;
    try {
        // The phrase goes in as separate words, so the spacing typed between them has no effect on
        // the key.
        const SecretBytes key =
            hasPassword ? vault::deriveKeyFromPassword(args["password"].get_ref<const std::string&>(), salt)
                        : vault::deriveKeyFromPhrase(phrase.words, salt);
        return vault::verifyWrap(key, wrapped, nonce);
    } catch (const InvalidArgument&) {
        return false; // a stored salt that is not 16 bytes of base64
    }
}

} // namespace

// The verifyWrap handler keeps a reference to the engine, so the engine must outlive any call made
// through the table.
void registerVaultCommands(CommandTable& table, Engine& engine) {
    table.add("generateRecoveryPhrase", [](const Json&, const CallContext&) {
        PhraseWords phrase;
        phrase.words = vault::generateRecoveryPhrase();
        Json list = Json::array();
        for (const auto& word : phrase.words)
            list.push_back(word);
        return list;
    });
    table.add("verifyWrap",
              [&engine](const Json& args, const CallContext&) { return verifyWrap(engine, args); });
}

} // namespace brimvale::commands
