// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;

namespace voltrace {

// How far a run has come, for the window's status bar: the short line
// ("Pixel 2 of 4 · point 37 of 151 · about 3 min left") beside a bar of the
// run's points. Hidden while no run is in progress.
class RunProgressView : public QWidget {
    Q_OBJECT
public:
    explicit RunProgressView(QWidget* parent = nullptr);

    // `fraction` of the run's points, 0..1.
    void showProgress(const QString& text, double fraction);
    void hideProgress();

    QLabel* progress_label;
    QProgressBar* progress_bar;
};

} // namespace voltrace
