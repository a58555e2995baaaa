// SPDX-License-Identifier: GPL-3.0-or-later
#include "kit/SplashProgress.h"

// Leaves Qt's default range of 0 to 100 in place.
SplashProgress::SplashProgress(QWidget* parent) : QProgressBar(parent) {}
