// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace brimvale::host {

// Native boxes with Chinese button labels, whatever Qt's own translations
// offer: "确定"; "是"/"否" for a yes/no question; "确定"/"取消" for the page's
// confirm().

// Returns at once; the box goes away when closed.
void showMessage(QWidget* parent, const QString& text);

// Returns at once; `answer` gets true for "是" and false for anything else.
void askYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answer);

// Waits for the answer (the page's confirm() is synchronous).
bool askOkCancel(QWidget* parent, const QString& text);

} // namespace brimvale::host
