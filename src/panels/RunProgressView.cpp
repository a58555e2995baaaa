// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/RunProgressView.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace voltrace {

namespace {

// Steps of the bar: a point of a 12-pixel, 2,000-point run still moves it
// now and then, and nobody reads finer than that.
constexpr int kBarSteps = 1000;
constexpr int kBarWidth = 240;
constexpr int kEdgeMargin = 8;
constexpr int kSpacing = 10;

} // namespace

RunProgressView::RunProgressView(QWidget* parent) : QWidget(parent) {
    progress_label = new QLabel(this);
    progress_label->setTextFormat(Qt::PlainText);
    // The line grows and shrinks with its numbers: its end stays by the bar.
    progress_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    progress_bar = new QProgressBar(this);
    progress_bar->setRange(0, kBarSteps);
    // The style sheet writes a bar's own text in white, meant for the splash
    // screen's filled bar; the line beside it says it all.
    progress_bar->setTextVisible(false);
    progress_bar->setFixedWidth(kBarWidth);
    auto* layout = new QHBoxLayout(this);
    // Clear of the window's edge and of the size grip.
    layout->setContentsMargins(0, 0, kEdgeMargin, 0);
    layout->setSpacing(kSpacing);
    layout->addWidget(progress_label);
    layout->addWidget(progress_bar);
    hide();
}

void RunProgressView::showProgress(const QString& text, double fraction) {
    progress_label->setText(text);
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    progress_bar->setValue(static_cast<int>(std::lround(clamped * kBarSteps)));
    show();
}

void RunProgressView::hideProgress() {
    hide();
}

} // namespace voltrace
