// SPDX-License-Identifier: MIT
#include "command_fields.h"

#include <map>

namespace brimvale::cli {

namespace {

// Read from the handlers: kept in one table so a terminal user sees every
// command's arguments without reading the sources.
const std::map<std::string, std::vector<std::string>>& fieldTable() {
    static const std::map<std::string, std::vector<std::string>> table{
        // account and settings
        {"boot", {}},
        {"signIn", {"email", "password"}},
        {"register", {"email", "password", "nickname?"}},
        {"currentUser", {}},
        {"getSettings", {}},
        {"updateLlmSettings", {"mode?", "provider?", "model?", "apiKey?"}},
        {"updateBackupSettings",
         {"enabled?", "lastBackupAt?", "dismissedInSession?", "permanentlyDismissed?", "firstPromptedAt?"}},
        {"setLibraryPath", {"path?"}},
        {"clientConfig", {}},
        {"updateInstallId", {}},
        {"recordUpdateOffer", {"version"}},
        // credential store
        {"store_secret", {"args"}},
        {"load_secret", {"key"}},
        {"delete_secret", {"key"}},
        {"storeByokKey", {"apiKey"}},
        {"loadByokKey", {}},
        {"clearByokKey", {}},
        {"hasByokKeyMarker", {}},
        {"hasWrappedKeyMarker", {}},
        {"clearWrappedKey", {}},
        {"migrateLegacyKeychainToCurrentAccount", {}},
        // library
        {"getLibraryPath", {}},
        {"loadManifest", {}},
        {"listPages", {}},
        {"pageSummaries", {"ids"}},
        {"listTrash", {}},
        {"readPageById", {"id"}},
        {"readPageBySlug", {"slug"}},
        {"findPageBySlug", {"slug"}},
        {"readTrashPageById", {"id"}},
        {"readTrashPageBySlug", {"slug"}},
        {"createPage", {"id?", "title?", "html?", "llmResponse?"}},
        {"updatePage", {"id", "title", "delta?", "tags?", "llmResponse?", "expectedVersion?"}},
        {"softDeletePage", {"id", "page?"}},
        {"restorePage", {"id", "page?", "llmResponse?"}},
        {"purgePage", {"id"}},
        {"emptyTrash", {}},
        {"cleanupExpiredTrash", {"days?"}},
        {"saveImageBlob", {"bytes", "ext"}},
        {"documentToHtml", {"document"}},
        {"htmlToDocument", {"html?"}},
        {"relocateLibrary", {"pickedParent"}},
        {"defaultLibraryPath", {}},
        {"resetLibraryLocation", {}},
        {"wipeLocalAccountData", {"accountId?"}},
        // groups
        {"listGroups", {}},
        {"groupTree", {"firstScreen?"}},
        {"createGroup", {"name", "parentId?"}},
        {"renameGroup", {"id", "name"}},
        {"moveGroup", {"id", "parentId?", "order?"}},
        {"deleteGroup", {"id", "deletePages?"}},
        {"setPageGroup", {"pageId", "groupId?"}},
        // relations and merges
        {"persistRelations", {"sourceId", "relations", "sourceTitle?", "sourceSlug?", "relationsSource?"}},
        {"getRelatedForPage", {"slug"}},
        {"resolveUnresolvedRelation", {"sourceId", "unresolvedRelationId", "targetId"}},
        {"discardUnresolvedRelation", {"sourceId", "unresolvedRelationId"}},
        {"confirmRelation", {"relationId"}},
        {"rejectRelation", {"relationId"}},
        {"mergePageInto", {"sourcePageId", "targetPageId", "reason?"}},
        {"splitPageFromMerge", {"relationId"}},
        // model-assisted filing
        {"ingestNewEntry", {"title", "body?"}},
        {"ingestUrl", {"url"}},
        {"refreshEntryMetadata", {"id", "label?", "prevSlug?", "prevPageTypes?", "prevTags?"}},
        {"notifyEntryDeleted", {"id"}},
        {"ensureRelationsForOrphan", {"id"}},
        {"runLint", {}},
        {"llmCatalog", {}},
        {"llmUsage", {}},
        {"testLlmConnection", {"provider?", "apiKey?"}},
        // keys, sync and restore
        {"generateRecoveryPhrase", {}},
        {"verifyWrap", {"password?", "phrase?"}},
        {"setupRecoveryCredentials", {"words", "password?"}},
        {"enablePasswordRecovery", {"password?"}},
        {"runSync", {"force?"}},
        {"syncNow", {}},
        {"backupStatus", {}},
        {"disableBackup", {}},
        {"restoreInfo", {}},
        {"restoreFromCloud", {"password?", "phrase?", "snapshotId?"}},
        {"listCloudSnapshots", {}},
        {"pendingRetryCount", {}},
        {"conflictCopyCount", {}},
        {"startSyncScheduler", {}},
        {"stopSyncScheduler", {}},
        // backup file and sign-out
        {"exportLocalBackup", {"path", "password?"}},
        {"importLocalBackup", {"path", "password?", "replace?"}},
        {"signOut", {"wipe?"}},
        {"signOutCheck", {}},
    };
    return table;
}

} // namespace

const std::vector<std::string>* commandFields(const std::string& name) {
    const auto& table = fieldTable();
    const auto it = table.find(name);
    return it == table.end() ? nullptr : &it->second;
}

std::string describeCommand(const std::string& name) {
    std::string line = name;
    if (const auto* fields = commandFields(name))
        for (const std::string& field : *fields)
            line += " " + field;
    return line;
}

} // namespace brimvale::cli
