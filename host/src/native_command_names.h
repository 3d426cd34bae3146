// SPDX-License-Identifier: MIT
#pragma once

#include <set>
#include <string>

namespace brimvale::host {

// The operations the host answers itself over the bridge; every other name
// goes to the engine's command table.
inline const std::set<std::string>& nativeCommandNames() {
    static const std::set<std::string> names{"open_legal_window", "openUrl",      "appVersion",
                                             "messageBox",        "confirmBox",   "openDialog",
                                             "saveDialog",        "localFileUrl", "serviceBaseUrl",
                                             "checkUpdate",       "downloadAndInstallUpdate",
                                             "restartApp"};
    return names;
}

} // namespace brimvale::host
