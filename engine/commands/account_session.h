// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {

// Sent with {"path": text or null} whenever the current library folder may
// have changed (a new account, a new custom location, sign-out). The host
// keeps its own copy of the folder for serving images, so it never has to
// ask the engine on its main thread.
inline constexpr const char* kLibraryPathChangedEvent = "library-path-changed";

// The engine outlives every page and every account: whenever the signed-in
// account changes (sign-in, registration, sign-out, a new boot run, which is
// the page's reload) nothing of the previous account may stay in memory.
// Clears the current account id and the in-memory API key, and announces
// that no library folder is current.
void forgetAccount(Engine& engine);

// Sign-out after the optional removal of this computer's copy: tells the
// service (without caring whether it answers), drops both tokens, clears the
// in-memory API key (saving the settings unless `localCopyRemoved`, when
// they are already gone), removes the API key from the credential store and
// the user id hint, and forgets the account. Never fails.
void endSession(Engine& engine, bool localCopyRemoved);

// Announces the current library folder (null while nobody is signed in).
void announceLibraryPath(Engine& engine);

} // namespace brimvale::commands
