// SPDX-License-Identifier: MIT
#pragma once

#include "file_scope.h"

#include "support/event_bus.h"

#include <mutex>
#include <optional>

namespace brimvale::host {

// Where the page's local-file URLs may read images from: fixed folders (the
// data directories, minus the web view's own) and the current library
// folder. The library folder is a copy the engine keeps up to date through
// its "library-path-changed" event, so the scheme handler never asks the
// engine (and never waits for an engine lock) on the main thread.
class ImageScope {
  public:
    // Before serving starts.
    void allow(const QString& root) { m_fixed.allow(root); }
    void deny(const QString& root) { m_fixed.deny(root); }

    void setLibraryFolder(const std::optional<QString>& folder);
    bool contains(const QString& path) const;

    // Follows the engine's announcements until the returned function runs.
    EventBus::Unsubscribe follow(EventBus& events);

  private:
    FileScope m_fixed;
    mutable std::mutex m_mutex; // guards m_library only, held for copies
    FileScope m_library;
};

} // namespace brimvale::host
