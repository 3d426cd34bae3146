// SPDX-License-Identifier: MIT
#include "native_operations.h"

#include "app_config.h"
#include "legal_windows.h"
#include "message_boxes.h"
#include "native_command_names.h"
#include "navigation_rules.h"
#include "update_operations.h"

#include "commands/command_table.h"
#include "content/media_store.h"
#include "support/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace brimvale::host {

using json::Json;

namespace {

// Runs a command by comparing its name with one branch after another and reports through done:
// true with a JSON value, or false with an object holding name and message. Update commands are
// passed on first, simple ones are answered on the spot, and questions and file dialogs answer
// from a callback after run has returned. Argument helpers may throw; the catch blocks at the end
// of run turn that into a failed answer, but cover only what happens before run returns.
Json errorJson(const std::string& name, const std::string& message) {
    return Json{{"name", name}, {"message", message}};
}

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// "Images (*.png *.jpg)" lines from [{name, extensions}].
QString filterText(const Json& args) {
    // Missing filters, or a value that is not an array, give an empty string, and the dialog then
    // filters nothing.
    const auto it = args.find("filters");
    if (it == args.end() || !it->is_array()) return {};
    QStringList lines;
    for (const Json& f : *it) {
        if (!f.is_object()) continue;
        QStringList patterns;
        for (const Json& ext : f.value("extensions", Json::array()))
            if (ext.is_string()) patterns << QStringLiteral("*.") + qs(ext.get<std::string>());
        // The two-argument arg() fills both places in one pass, so a "%2" inside a filter's name
        // stays as it is.
        lines << QStringLiteral("%1 (%2)").arg(qs(f.value("name", std::string())), patterns.join(' '));
    }
    // QFileDialog splits filters at ";;": two entries become "Images (*.png *.jpg);;Text (*.txt)".
    return lines.join(QStringLiteral(";;"));
}

} // namespace

// Looks only at the name table, which run does not consult. A new command needs both an entry
// there and a branch in run, or it ends at "unknown command".
bool NativeOperations::handles(const std::string& name) const {
    return nativeCommandNames().count(name) != 0;
}

void NativeOperations::run(const std::string& name, const Json& args, Done done, const std::string& callId) {
    try {
        // Until setUpdates is called the pointer is null, and update commands get an UpdateError.
        // done is moved only on the path that returns, so the branches below can still use it.
        if (UpdateOperations::handles(name)) {
            if (!m_updates) return done(false, errorJson("UpdateError", "updates are not available here"));
            return m_updates->run(name, args, callId, std::move(done));
        }
        if (name == "appVersion") return done(true, AppConfig::version().toStdString());
        if (name == "serviceBaseUrl") return done(true, m_serviceBaseUrl.toStdString());

        if (name == "openUrl") {
            const QString url = qs(commands::requireString(args, "url"));
            if (!isExternallyOpenable(url))
                return done(false, errorJson("InvalidArgument",
                                             "only http, https, mailto and tel URLs can be opened"));
            // The check above ran on the text as given; StrictMode keeps QUrl from repairing it
            // into a different address.
            if (!QDesktopServices::openUrl(QUrl(url, QUrl::StrictMode)))
                return done(false, errorJson("Error", "no application could open " + url.toStdString()));
            return done(true, nullptr);
        }

        if (name == "localFileUrl") {
            const QString path = qs(commands::requireString(args, "path"));
            if (QDir::isRelativePath(path))
                return done(false, errorJson("InvalidArgument", "path must be absolute"));
            // cleanPath resolves dots before the URL is built: "/a/b/../c.png" becomes "/a/c.png".
            return done(true, content::localFileUrl(QDir::cleanPath(path).toStdString()));
        }

        if (name == "open_legal_window") {
            const QString error = m_legal.open(qs(commands::requireString(args, "label")),
                                               qs(commands::requireString(args, "url")),
                                               qs(commands::requireString(args, "title")));
            // An empty string means success, which includes raising a window already open under
            // that label.
            if (!error.isEmpty()) return done(false, errorJson("Error", error.toStdString()));
            return done(true, nullptr);
        }

        if (name == "messageBox") {
            showMessage(m_window, qs(commands::requireString(args, "message")));
            // Answered while the box is still on screen, since showMessage does not block.
            return done(true, nullptr);
        }

        if (name == "confirmBox") {
            // The first true says that the command worked, the second value is the user's choice:
            // "否" arrives as ok with false, not as an error.
            askYesNo(m_window, qs(commands::requireString(args, "message")),
                     [done](bool yes) { done(true, yes); });
            return;
        }

        if (name == "openDialog" || name == "saveDialog") {
            // Held by a unique_ptr until all options are read, so an argument that throws on the
            // way deletes the dialog before the error is answered.
            auto dialog =
                std::make_unique<QFileDialog>(m_window, qs(args.value("title", std::string())),
                                              qs(args.value("defaultPath", std::string())), filterText(args));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            const bool save = name == "saveDialog";
            const bool directory = !save && commands::optionalBool(args, "directory", false);
            const bool multiple = !save && commands::optionalBool(args, "multiple", false);
            dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            // directory is tested before multiple: with both set, the user picks one folder, and
            // the answer is still a list, with that one entry.
            dialog->setFileMode(save        ? QFileDialog::AnyFile
                                : directory ? QFileDialog::Directory
                                : multiple  ? QFileDialog::ExistingFiles
                                            : QFileDialog::ExistingFile);
            if (directory) dialog->setOption(QFileDialog::ShowDirsOnly);
            QFileDialog* raw = dialog.release();
            QObject::connect(raw, &QFileDialog::finished, raw,
                             [this, raw, done, multiple, directory](int result) {
                                 const QStringList files = raw->selectedFiles();
                                 // Cancelling is no error: the page gets ok with null.
                                 if (result != QDialog::Accepted || files.isEmpty())
                                     return done(true, nullptr);
                                 const auto& picked = directory ? m_folderPicked : m_filePicked;
                                 // The picks are reported before done answers, so a command the
                                 // page sends next with such a path finds it already known. An
                                 // empty callback is skipped, as calling it would throw.
                                 if (picked)
                                     for (const QString& path : files)
                                         picked(path);
                                 // Without multiple the answer is a plain string, so saveDialog,
                                 // where multiple is always false, never returns a list.
                                 if (!multiple) return done(true, files.first().toStdString());
                                 Json list = Json::array();
                                 for (const QString& f : files)
                                     list.push_back(f.toStdString());
                                 done(true, list);
                             });
            raw->open();
            return;
        }
        done(false, errorJson("InvalidArgument", "unknown command: " + name));
    } catch (const Error& e) {
        // An Error passes its own name to the page; other exceptions are all named "Error".
        done(false, errorJson(e.name(), e.what()));
    } catch (const std::exception& e) {
        done(false, errorJson("Error", e.what()));
    }
}

} // namespace brimvale::host
