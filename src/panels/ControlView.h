// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGroupBox>
#include <QStringList>

class BlueButton;
class DeleteButton;
class GreenButton;
class QComboBox;
class QLabel;
class RedButton;

namespace voltrace {

// The control panel: Start and Abort of a measurement, saving the panels as a
// settings profile, and choosing or deleting a profile. Abort stays usable
// whenever the panel is disabled, however that happens: a run is stopped
// from here.
class ControlView : public QGroupBox {
    Q_OBJECT
public:
    explicit ControlView(QWidget* parent = nullptr);

    // Enables or disables Start, Save Settings, the delete button and the
    // profile list; the panel itself and Abort stay usable. This hides
    // QWidget::setEnabled for callers that hold a ControlView; a call through
    // a base pointer disables the panel but still leaves Abort usable.
    void setEnabled(bool enabled = true);
    void setStartEnabled(bool enabled = true);

    QString getProfile() const;
    // Fills the profile list in the given order and selects profile_name;
    // when it is not among them the first entry stays selected.
    void setProfileBox(const QStringList& profile_list, const QString& profile_name);

    GreenButton* start_btn;
    RedButton* stop_btn;
    BlueButton* save_settings_btn;
    DeleteButton* delete_btn;
    QComboBox* profile_box;
    QLabel* spacer;

protected:
    void changeEvent(QEvent* event) override;

private:
    void keepAbortUsable();
};

} // namespace voltrace
