// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// `voltrace-cli recover`: the runs that a crash, a kill or a power cut left in
// journals, listed and saved as Save Data would save them, into their own
// save folder or the one given. A journal goes once its run is saved whole.

#include <QString>

// The exit status: 0 when every run left behind was saved (or there was
// none), 1 when one could not be.
int recoverRuns(const QString& save_dir);
