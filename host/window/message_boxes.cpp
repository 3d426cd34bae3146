// SPDX-License-Identifier: MIT
#include "message_boxes.h"

#include "app_config.h"

#include <QPushButton>
#include <QMessageBox>
#include <QPointer>

#include <memory>

namespace brimvale::host {
namespace {

// Builds message boxes with labels of their own and shows them in one of two ways. The message and
// the yes/no question are handed over to Qt: opened without blocking and deleted when closed. The
// OK/Cancel question stays owned by its function, which blocks until the box is answered.
std::unique_ptr<QMessageBox>
makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
        std::initializer_list<std::pair<QMessageBox::StandardButton, QString>> buttons) {
    auto box =
        std::make_unique<QMessageBox>(icon, AppConfig::productName(), text, QMessageBox::NoButton, parent);
    // Only the text is replaced: each button keeps its standard identity, so callers can still
    // look it up or compare the result by QMessageBox::Yes, Ok and so on.
    for (const auto& [button, label] : buttons)
        box->addButton(button)->setText(label);
    return box;
}

} // namespace

void showMessage(QWidget* parent, const QString& text) {
    auto box = makeBox(parent, QMessageBox::Information, text, {{QMessageBox::Ok, QStringLiteral("确定")}});
    box->setAttribute(Qt::WA_DeleteOnClose);
    box.release()->open();
}

void askYesNo(QWidget* parent, const QString& text, std::function<void(bool)> answer) {
    auto box = makeBox(parent, QMessageBox::Question, text,
                       {{QMessageBox::Yes, QStringLiteral("是")}, {QMessageBox::No, QStringLiteral("否")}});
    box->setDefaultButton(QMessageBox::Yes);
    // Escape and the window's close button count as a click on No, so dismissing the box answers
    // false.
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QMessageBox* raw = box.release();
    QObject::connect(raw, &QMessageBox::finished, raw, [raw, answer = std::move(answer)](int) {
        answer(raw->clickedButton() == raw->button(QMessageBox::Yes));
    });
    raw->open();
}

bool askOkCancel(QWidget* parent, const QString& text) {
    auto box =
        makeBox(parent, QMessageBox::Question, text,
                {{QMessageBox::Ok, QStringLiteral("确定")}, {QMessageBox::Cancel, QStringLiteral("取消")}});
    box->setDefaultButton(QMessageBox::Ok);
    box->setEscapeButton(QMessageBox::Cancel);
    // exec() runs a nested event loop, so other events are still handled while the caller waits.
    // The unique_ptr deletes the box on return, which is why WA_DeleteOnClose is not set here.
    return box->exec() == QMessageBox::Ok;
}

} // namespace brimvale::host
