// SPDX-License-Identifier: MIT
#pragma once

namespace brimvale {
class Engine;
}

namespace brimvale::commands {
class CommandTable;

// clientConfig, updateInstallId, recordUpdateOffer: what the page's update
// checker needs besides the host's own update operations.
void registerUpdateCommands(CommandTable& table, Engine& engine);

} // namespace brimvale::commands
