/*
 * Builds the main window's content: a column of control panels and the message log on the left,
 * the plot on the right. Plain messages, errors and the update link all end up in the one message
 * box, as plain text or as HTML. The pixel prompt is a separate modal dialog, created once by the
 * constructor and reused for every switch.
 */
#include "views/MainView.h"

#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>

#include "util/Defaults.h"
#include "views/ControlView.h"
#include "views/DeviceView.h"
#include "views/MessageText.h"
#include "views/PanelLayout.h"
#include "views/PlotView.h"
#include "views/SaveView.h"
#include "views/SecondaryView.h"
#include "views/SettingsView.h"
#include "views/SystemView.h"

namespace voltrace {

namespace {

constexpr int kLeftColumnMinimumWidth = 260;
const char kErrorColour[] = "r";

} // namespace

MainView::MainView(QWidget* parent) : QWidget(parent) {
    // Created without a parent: adding the finished layouts to this view reparents them, and Qt
    // then deletes them with it.
    control_widget = new ControlView();
    system_widget = new SystemView();
    settings_widget = new SettingsView();
    secondary_widget = new SecondaryView();
    device_widget = new DeviceView();
    plot_widget = new PlotView();
    save_widget = new SaveView();
    message_box = new MessageText();

    auto* left = new QGridLayout();
    left->addWidget(control_widget, 0, 0);
    left->addWidget(system_widget, 1, 0);
    left->addWidget(settings_widget, 2, 0);
    left->addWidget(secondary_widget, 3, 0);
    left->addWidget(device_widget, 4, 0);
    left->addWidget(save_widget, 5, 0);
    left->addWidget(message_box, 6, 0);
    // Only the message row stretches, so it takes the spare height while the panels above keep
    // theirs.
    left->setRowStretch(6, 1);

    auto* outer = new QGridLayout(this);
    outer->addLayout(left, 0, 0);
    outer->addWidget(plot_widget, 0, 1);
    // The left column gets at least 260 pixels; with stretch 0 against 1, extra window width goes
    // to the plot.
    outer->setColumnMinimumWidth(0, kLeftColumnMinimumWidth);
    outer->setColumnStretch(0, 0);
    outer->setColumnStretch(1, 1);

    // The stacked panels start their controls at one x.
    alignLabelColumns({control_widget, system_widget, settings_widget, secondary_widget,
                       device_widget, save_widget});

    // Must run before showSwitchDialog, which uses the dialog without a null check.
    createSwitchingDialog();
}

MainView::~MainView() {
    // The dialog has no parent, so Qt's child cleanup would not free it.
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

void MainView::updateError() {
    setMessage(QStringLiteral("Error: Unable to check if software update is available"));
}

void MainView::setError(const QString& error_str) {
    setMessage(error_str, QString::fromLatin1(kErrorColour));
}

void MainView::createSwitchingDialog() {
    // A repeated call keeps the existing dialog instead of leaking it.
    if (pixel_switch_dialog) {
        return;
    }
    // Without a parent, as a window of its own; the view deletes it.
    pixel_switch_dialog = new QMessageBox();
    pixel_switch_dialog->setIcon(QMessageBox::Information);
    pixel_switch_dialog->setWindowTitle(QStringLiteral("Change Pixel"));
    pixel_switch_dialog->setWindowIcon(QIcon(QStringLiteral(":/corvane-icon")));
    pixel_switch_dialog->setStandardButtons(QMessageBox::Ok);
    pixel_switch_dialog->setTextFormat(Qt::PlainText);
    pixel_switch_dialog->setWindowModality(Qt::ApplicationModal);
}

void MainView::showSwitchDialog(int pixel) {
    pixel_switch_dialog->setText(QStringLiteral("Connect to pixel ") + QString::number(pixel));
    // Blocks in a nested event loop until the user closes the prompt, so the caller continues only
    // afterwards; pixel 3 shows "Connect to pixel 3".
    pixel_switch_dialog->exec();
}

} // namespace voltrace
