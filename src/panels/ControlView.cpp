// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/ControlView.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>

#include "kit/BlueButton.h"
#include "kit/DeleteButton.h"
#include "kit/GreenButton.h"
#include "kit/PanelLayout.h"
#include "kit/RedButton.h"

namespace voltrace {

ControlView::ControlView(QWidget* parent) : QGroupBox(parent) {
    start_btn = new GreenButton(QStringLiteral("Start"));
    stop_btn = new RedButton(QStringLiteral("Abort"));
    save_settings_btn = new BlueButton(QStringLiteral("Save Settings"));
    delete_btn = new DeleteButton();
    profile_box = new QComboBox();
    profile_box->setEditable(false);
    spacer = new QLabel(QString());

    auto* layout = makePanelGrid(this);
    layout->addWidget(start_btn, 0, 1);
    layout->addWidget(stop_btn, 1, 1);
    layout->addWidget(save_settings_btn, 2, 1);
    // The delete button stands just left of the list whose entry it deletes.
    layout->addWidget(delete_btn, 3, 0, Qt::AlignRight);
    layout->addWidget(profile_box, 3, 1);
    layout->addWidget(spacer, 0, 2);
    layout->setColumnStretch(1, 1);
    alignLabelColumns({this});
}

void ControlView::setEnabled(bool enabled) {
    setStartEnabled(enabled);
    save_settings_btn->setEnabled(enabled);
    delete_btn->setEnabled(enabled);
    profile_box->setEnabled(enabled);
}

void ControlView::setStartEnabled(bool enabled) {
    start_btn->setEnabled(enabled);
}

QString ControlView::getProfile() const {
    return profile_box->currentText();
}

void ControlView::setProfileBox(const QStringList& profile_list, const QString& profile_name) {
    profile_box->clear();
    profile_box->addItems(profile_list);
    const int index = profile_box->findText(profile_name);
    if (index >= 0)
        profile_box->setCurrentIndex(index);
}

void ControlView::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    // QWidget::setEnabled is not virtual: a caller holding the panel as a
    // plain widget (or a disabled ancestor) disables the whole subtree, Abort
    // included. Qt tells the panel only after its children, so Abort is made
    // usable again here, unless it was disabled on its own account.
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        keepAbortUsable();
}

void ControlView::keepAbortUsable() {
    if (stop_btn->testAttribute(Qt::WA_ForceDisabled) || stop_btn->isEnabled())
        return;
    // A child of a disabled widget cannot be enabled through setEnabled, so
    // the flag behind isEnabled() is cleared directly. Event delivery, focus
    // and painting all ask the button itself, and enabling the panel again
    // later leaves the button as it is.
    stop_btn->setAttribute(Qt::WA_Disabled, false);
    QEvent changed(QEvent::EnabledChange);
    QCoreApplication::sendEvent(stop_btn, &changed);
    stop_btn->update();
}

} // namespace voltrace
