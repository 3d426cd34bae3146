// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace brimvale::host {

class LegalWindows;
class UpdateOperations;

// The host's own operations for the page: dialogs, message and yes/no
// boxes, opening URLs, the application version, local-file URLs and the
// legal windows. All run on the UI thread and answer through `done`, later
// for anything that waits on the user.
class NativeOperations {
  public:
    using Done = std::function<void(bool ok, const json::Json& result)>;

    // Told of every folder the user picks in the folder dialog (the engine
    // accepts a custom library location only among those).
    using FolderPicked = std::function<void(const QString& folder)>;
    // Told of every file the user picks in the open or save dialog (the
    // backup commands accept a file only among those).
    using FilePicked = std::function<void(const QString& file)>;

    NativeOperations(QWidget* window, LegalWindows& legal, QString serviceBaseUrl, FolderPicked folderPicked,
                     FilePicked filePicked)
        : m_window(window), m_legal(legal), m_serviceBaseUrl(std::move(serviceBaseUrl)),
          m_folderPicked(std::move(folderPicked)), m_filePicked(std::move(filePicked)) {}

    // The self-update operations, answered by `updates` when set.
    void setUpdates(UpdateOperations* updates) { m_updates = updates; }

    bool handles(const std::string& name) const;
    // `callId` tags the progress events of a long operation.
    void run(const std::string& name, const json::Json& args, Done done, const std::string& callId = {});

  private:
    QWidget* m_window;
    LegalWindows& m_legal;
    QString m_serviceBaseUrl;
    FolderPicked m_folderPicked;
    FilePicked m_filePicked;
    UpdateOperations* m_updates = nullptr;
};

} // namespace brimvale::host
