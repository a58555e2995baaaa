// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProgressBar>

// The progress bar of the splash screen. It has no behaviour of its own:
// the style sheet colours it by this class name, and the start-up gives it
// its steps.
class SplashProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit SplashProgress(QWidget* parent = nullptr);
};
