// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <string>

namespace brimvale {
class Engine;
}

namespace brimvale::core {

// What a start of the client decides: "login" (nobody signed in), "restore"
// (signed in, the local library is empty while a cloud backup exists) or
// "ready"; with the service's user record once signed in.
struct BootResult {
    std::string stage;
    json::Json user; // null while signed out
    json::Json toJson() const;
};

// The boot run: checks the stored session against the service, makes its
// account current, claims and prepares the account's library, tidies the
// settings, runs the 30-day recycle-bin clean-up and takes the restore
// decision. Failures after sign-in are logged or ignored, never fatal.
BootResult runBoot(Engine& engine);

} // namespace brimvale::core
