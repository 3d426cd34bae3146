// SPDX-License-Identifier: MIT
#pragma once

#include "service/service_db.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brimvale::service {

// The four wrap fields travel together with a base, as given.
struct BaseWraps {
    std::optional<std::string> wrappedMK;
    std::optional<std::string> wrappedMKNonce;
    std::optional<std::string> wrappedMKPwd;
    std::optional<std::string> wrappedMKPwdNonce;
};

struct StoredBlob {
    std::string id;
    std::string libraryId;
    std::int64_t seq = 0;
    std::string nonce;      // base64, as given
    std::string ciphertext; // raw bytes
    std::int64_t sizeBytes = 0;
    std::string createdAt;
    BaseWraps wraps; // bases only
};

struct BaseInfo {
    std::string id;
    std::int64_t seq = 0;
    std::int64_t sizeBytes = 0;
    std::string createdAt;
    std::string libraryId;
};

struct LibraryState {
    std::optional<BaseInfo> base;
    std::int64_t latestSeq = 0;
    std::optional<std::string> libraryId;
};

struct ChangesetListing {
    std::vector<BaseInfo> changesets; // id, seq, size, time
    bool resyncRequired = false;
};

enum class SaltOutcome { Stored, Same, Conflict };

// A base that names the highest sequence number it covers, while the library
// already holds a later one: storing it would hide that changeset from every
// device that starts from the new base.
struct StaleBase {
    std::int64_t latestSeq = 0;
};

// Ciphertext storage per account and library. Every read and write is keyed
// by the account, so ids sent by one account never reach another's rows.
// Sequence numbers grow per library and are shared by bases and changesets;
// a base takes the next number, so "latest minus base" counts what came after
// it. The last kKeptBases bases stay (they are the cloud snapshots); changesets
// older than the oldest kept base are dropped, and a caller whose afterSeq lies
// before what was dropped is told to resync.
class SyncStore {
  public:
    static constexpr int kKeptBases = 10;

    explicit SyncStore(ServiceDb& db);

    LibraryState state(const std::string& account, const std::optional<std::string>& libraryId);

    // Throws StaleBase when `coversSeq` is given and lies before the
    // library's latest sequence number; a base without it is stored as is.
    BaseInfo addBase(const std::string& account, const std::string& libraryId, const std::string& nonce,
                     const std::string& ciphertext, const BaseWraps& wraps,
                     std::optional<std::int64_t> coversSeq = std::nullopt);
    std::optional<StoredBlob> base(const std::string& account, const std::string& id);
    std::vector<BaseInfo> bases(const std::string& account); // newest first, every library

    BaseInfo addChangeset(const std::string& account, const std::string& libraryId, const std::string& nonce,
                          const std::string& ciphertext);
    ChangesetListing changesetsAfter(const std::string& account, const std::string& libraryId,
                                     std::int64_t afterSeq);
    std::optional<StoredBlob> changeset(const std::string& account, const std::string& id);

    void putMedia(const std::string& account, const std::string& libraryId, const std::string& hash,
                  const std::string& nonce, const std::string& ciphertext);
    std::vector<std::string> mediaHashes(const std::string& account, const std::string& libraryId);
    std::optional<StoredBlob> media(const std::string& account, const std::string& libraryId,
                                    const std::string& hash);

    std::optional<std::string> salt(const std::string& account);
    SaltOutcome setSalt(const std::string& account, const std::string& salt);

  private:
    std::int64_t nextSeq(const std::string& account, const std::string& libraryId);

    ServiceDb& m_db;
};

} // namespace brimvale::service
