// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace brimvale::host {

// Whether the web view would draw in software anyway: an offscreen or
// minimal platform, software GL asked for, or no GPU render node at all.
bool drawsInSoftware(const QByteArray& platform, bool softwareGlRequested, bool hasRenderNode);

// The Chromium switches the program runs its web view with: one renderer,
// the GPU work inside the main process, no GPU at all where it would draw in
// software anyway, no zygote processes when there is no sandbox for them to
// start, and quiet logs unless debugging.
QByteArrayList webEngineSwitches(bool software, bool sandboxed, bool debugging);

// Adds each switch to the user's QTWEBENGINE_CHROMIUM_FLAGS unless the user
// already names that switch: the user's own setting always wins.
QByteArray mergeChromiumFlags(const QByteArray& user, const QByteArrayList& ours);

} // namespace brimvale::host
