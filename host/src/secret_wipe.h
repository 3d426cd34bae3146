// SPDX-License-Identifier: MIT
#pragma once

#include "support/json_text.h"

#include <QByteArray>
#include <QString>

namespace brimvale::host {

// Zeroes the buffers a secret may have passed through on its way between the
// page and the engine: every string value of a JSON value (their whole
// allocations; object keys are names, not secrets), and Qt texts that nobody
// else shares (a shared one cannot be reached without a copy, so it is left).
void wipeStrings(json::Json& value);
void wipeText(QString& text) noexcept;
void wipeText(QByteArray& bytes) noexcept;

} // namespace brimvale::host
