// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale::host {

// What a newcomer's first start needs before the application object exists:
// quiet web-engine start-up unless BRIMVALE_DEBUG is set, the sandbox
// switched off (with one warning line) when running as root, the web
// engine's switches and its processes' malloc arenas set, and one line
// saying how to get a display when there is none. False: do not start.
bool prepareFirstStart();

// After the application object exists: one line when no keyring (Secret
// Service) can be reached; the program still runs without one.
void adviseOnKeyring();

} // namespace brimvale::host
