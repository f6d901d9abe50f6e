#pragma once

#include "korvel_export.h"

#include <QString>

/// A trace of what crosses the bridge, in Trace Event Format JSON (ui.perfetto.dev and
/// Chromium's trace viewer open it): every request with its time and sizes, later answers with
/// their progress notices and cancels, pushes, broadcasts, binary transfers and refused requests.
/// It holds names, sizes, times and document origins, never a payload. Setting the environment
/// variable KORVEL_TRACE to a file name starts a trace as the library loads. Every event is in
/// the file as soon as it happened, so a process that ends without stop() leaves a trace that
/// loads. All members are used on the GUI thread.
class KORVEL_EXPORT Trace
{
public:
    /// Starts writing a trace to \a path, replacing the file, and ends the trace before, if any;
    /// false, with no trace running, when the file cannot be written.
    static bool start(const QString &path);

    /// Ends the trace and closes its file; does nothing when no trace runs. The library calls it
    /// as the process exits.
    static void stop();

    /// Returns true while a trace runs.
    static bool isActive();

    Trace() = delete;
};
