// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/MainView.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTextDocument>

#include "kit/MessageText.h"
#include "kit/PanelLayout.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/FiguresView.h"
#include "panels/SaveView.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "plot/PlotView.h"
#include "records/Defaults.h"

namespace voltrace {

namespace {

constexpr int kLeftColumnMinimumWidth = 260;
const char kErrorColour[] = "r";
// The log shows at least this many one-line entries, also at the window's
// minimum size; the panels above it scroll when the window is too short for
// both.
constexpr int kLogLines = 8;
// The plot's share of the right column's height; the figures get the rest.
constexpr int kPlotStretch = 5;
constexpr int kFiguresStretch = 2;

// Holds the stacked panels: as tall as they are while there is room (a plain
// scroll area would ask for a fixed share of the screen), and as wide as
// they are plus the scroll bar, so a scroll bar that appears covers nothing.
class PanelScroll : public QScrollArea {
public:
    QSize sizeHint() const override {
        const QSize panels = widget() ? widget()->sizeHint() : QSize();
        return QSize(panels.width() + verticalScrollBar()->sizeHint().width(), panels.height());
    }
    QSize minimumSizeHint() const override {
        const QSize panels = widget() ? widget()->minimumSizeHint() : QSize();
        return QSize(panels.width() + verticalScrollBar()->sizeHint().width(),
                     QScrollArea::minimumSizeHint().height());
    }
};

} // namespace

MainView::MainView(QWidget* parent) : QWidget(parent) {
    control_widget = new ControlView();
    system_widget = new SystemView();
    settings_widget = new SettingsView();
    secondary_widget = new SecondaryView();
    device_widget = new DeviceView();
    plot_widget = new PlotView();
    figures_widget = new FiguresView();
    save_widget = new SaveView();
    message_box = new MessageText();

    auto* panels = new QWidget();
    auto* left = new QGridLayout(panels);
    left->setContentsMargins(0, 0, 0, 0);
    left->addWidget(control_widget, 0, 0);
    left->addWidget(system_widget, 1, 0);
    left->addWidget(settings_widget, 2, 0);
    left->addWidget(secondary_widget, 3, 0);
    left->addWidget(device_widget, 4, 0);
    left->addWidget(save_widget, 5, 0);
    auto* panel_scroll = new PanelScroll();
    panel_scroll->setObjectName(QStringLiteral("panel_scroll"));
    panel_scroll->setFrameShape(QFrame::NoFrame);
    panel_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panel_scroll->setWidgetResizable(true);
    panel_scroll->setWidget(panels);
    // The window's own background shows between the panels.
    panel_scroll->viewport()->setAutoFillBackground(false);
    panel_scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    // Lines of the log's text, its document margins and its frame; one line
    // more, since the log follows its newest entry and the topmost entry in
    // sight may be cut.
    const int log_height = (kLogLines + 1) * message_box->fontMetrics().lineSpacing() +
                           2 * static_cast<int>(message_box->document()->documentMargin()) +
                           2 * message_box->frameWidth();
    message_box->setMinimumHeight(log_height);

    auto* column = new QGridLayout();
    column->addWidget(panel_scroll, 0, 0);
    column->addWidget(message_box, 1, 0);
    column->setRowStretch(0, 0);
    column->setRowStretch(1, 1);

    auto* right = plot_splitter = new QSplitter(Qt::Vertical);
    right->setObjectName(QStringLiteral("plot_splitter"));
    right->setChildrenCollapsible(false);
    right->addWidget(plot_widget);
    right->addWidget(figures_widget);
    right->setStretchFactor(0, kPlotStretch);
    right->setStretchFactor(1, kFiguresStretch);

    auto* outer = new QGridLayout(this);
    outer->addLayout(column, 0, 0);
    outer->addWidget(right, 0, 1);
    outer->setColumnMinimumWidth(0, kLeftColumnMinimumWidth);
    outer->setColumnStretch(0, 0);
    outer->setColumnStretch(1, 1);

    // The stacked panels start their controls at one x.
    alignLabelColumns({control_widget, system_widget, settings_widget, secondary_widget,
                       device_widget, save_widget});

    createSwitchingDialog();
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (splitter_shared)
        return;
    splitter_shared = true;
    // The figures get their share of the height, but never less than they
    // need to show the inputs and a few rows; the user moves the border from
    // there.
    const int total = plot_splitter->height();
    const int figures = std::max(figures_widget->minimumSizeHint().height(),
                                 total * kFiguresStretch / (kPlotStretch + kFiguresStretch));
    plot_splitter->setSizes({total - figures, figures});
}

MainView::~MainView() {
    delete pixel_switch_dialog;
}

void MainView::setMessage(const QString& message_str, const QString& colour) {
    message_box->addText(message_str, colour);
}

void MainView::setMessageHtml(const QString& message_html, const QString& colour) {
    message_box->addHtml(message_html, colour);
}

void MainView::updateAvailable(const QString& version) {
    // The one entry with markup: every part of it is escaped first, the
    // version text came from the network.
    const QString page = QString::fromLatin1(Defaults::DOWNLOAD_PAGE).toHtmlEscaped();
    setMessageHtml(QStringLiteral("<a href=\"") + page + QStringLiteral("\">Version ") +
                   version.toHtmlEscaped() +
                   QStringLiteral(" available, click to visit the downloads page</a>"));
}

void MainView::updateError(const QString& detail) {
    setMessage(QStringLiteral("Error: Unable to check if software update is available"));
    // A refused connection, a certificate and an error status each need a
    // different remedy; the cause says which.
    if (!detail.isEmpty())
        setMessage(QStringLiteral("Update check failed: ") + detail);
}

void MainView::setError(const QString& error_str) {
    setMessage(error_str, QString::fromLatin1(kErrorColour));
}

void MainView::createSwitchingDialog() {
    if (pixel_switch_dialog) {
        return;
    }
    // Without a parent, as a window of its own; the view deletes it.
    pixel_switch_dialog = new QMessageBox();
    pixel_switch_dialog->setIcon(QMessageBox::Information);
    pixel_switch_dialog->setWindowTitle(QStringLiteral("Change Pixel"));
    pixel_switch_dialog->setWindowIcon(QIcon(QStringLiteral(":/corvane-icon")));
    // Abort ends the run from here, since the dialog keeps the window's
    // Abort out of reach; Escape and the close button stay with OK.
    pixel_switch_dialog->setStandardButtons(QMessageBox::Ok | QMessageBox::Abort);
    pixel_switch_dialog->setDefaultButton(QMessageBox::Ok);
    pixel_switch_dialog->setEscapeButton(QMessageBox::Ok);
    // The choice is known before the dialog's finished signal goes out.
    connect(pixel_switch_dialog, &QMessageBox::buttonClicked, this,
            [this](QAbstractButton* button) {
                switch_aborted = button == pixel_switch_dialog->button(QMessageBox::Abort);
            });
    pixel_switch_dialog->setTextFormat(Qt::PlainText);
    pixel_switch_dialog->setWindowModality(Qt::ApplicationModal);
}

void MainView::showSwitchDialog(int pixel) {
    pixel_switch_dialog->setText(QStringLiteral("Connect to pixel ") + QString::number(pixel));
    switch_aborted = false;
    pixel_switch_dialog->exec();
}

} // namespace voltrace
