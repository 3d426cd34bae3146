// SPDX-License-Identifier: MIT
#include "web_engine_flags.h"

namespace brimvale::host {
namespace {

QByteArray switchName(const QByteArray& flag) {
    const qsizetype eq = flag.indexOf('=');
    return eq < 0 ? flag : flag.left(eq);
}

} // namespace

bool drawsInSoftware(const QByteArray& platform, bool softwareGlRequested, bool hasRenderNode) {
    if (platform.startsWith("offscreen") || platform.startsWith("minimal") || platform.startsWith("vnc"))
        return true;
    return softwareGlRequested || !hasRenderNode;
}

QByteArrayList webEngineSwitches(bool software, bool sandboxed, bool debugging) {
    // One page of our own: a second renderer (Chromium keeps a spare one
    // warm) only costs memory. Pages of another profile never share it.
    QByteArrayList out{"--renderer-process-limit=1", "--in-process-gpu"};
    // Without a GPU, Chromium's software rasteriser in a GPU process is
    // slower than its plain software compositor and costs a process.
    if (software)
        out << "--disable-gpu"
            << "--disable-gpu-compositing";
    // The zygotes exist to start sandboxed renderers; without a sandbox
    // they are two idle processes.
    if (!sandboxed) out << "--no-zygote";
    if (!debugging) out << "--log-level=3";
    return out;
}

QByteArray mergeChromiumFlags(const QByteArray& user, const QByteArrayList& ours) {
    QByteArrayList names;
    for (const QByteArray& flag : user.simplified().split(' '))
        if (!flag.isEmpty()) names << switchName(flag);
    QByteArray merged = user.simplified();
    for (const QByteArray& flag : ours) {
        if (names.contains(switchName(flag))) continue;
        if (!merged.isEmpty()) merged += ' ';
        merged += flag;
    }
    return merged;
}

} // namespace brimvale::host
