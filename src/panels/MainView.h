// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QWidget>

class MessageText;
class QMessageBox;
class QSplitter;

namespace voltrace {

class ControlView;
class DeviceView;
class FiguresView;
class PlotView;
class SaveView;
class SecondaryView;
class SettingsView;
class SystemView;

// The window's central widget: every panel in the left column, the plot on
// the right taking the spare width with the solar-cell figures under it (the
// user moves the border between them; the plot keeps most of the height),
// and under the panels the message log in
// which all progress, warnings and errors are shown. The log keeps room for
// eight entries; when the window is too short for that and every panel, the
// panels scroll. It also owns the dialog
// that asks the user to change the pixel by hand. It holds no logic: the
// presenter reaches the panels through the members.
class MainView : public QWidget {
    Q_OBJECT

public:
    explicit MainView(QWidget* parent = nullptr);
    ~MainView() override;

    // Adds an entry to the log. The text is shown exactly as given, never as
    // markup, since messages quote instrument answers, error texts and names
    // from outside. `colour` as for MessageText::addText.
    void setMessage(const QString& message_str = QString(), const QString& colour = QString());
    // A message of the program's own markup (a notice with a link); every part
    // of it that came from outside must already be escaped.
    void setMessageHtml(const QString& message_html, const QString& colour = QString());
    // Adds a red entry.
    void setError(const QString& error_str = QString());

    // The update check's outcome: a link to the download page naming the
    // newer version, or the error entry, both in the log's default colour.
    void updateAvailable(const QString& version);
    // The designed error entry and, when the check named one, its cause as a
    // second entry in the same colour.
    void updateError(const QString& detail = QString());

    // Builds the pixel-change dialog; the constructor calls it once.
    void createSwitchingDialog();
    // Asks the user to connect `pixel` and returns once the dialog is closed,
    // by OK, Escape or its close button alike, or by its Abort; each close
    // emits the dialog's finished signal once.
    void showSwitchDialog(int pixel);
    // Whether the dialog's last close was its Abort (the run is to end, the
    // pixel was not changed) rather than OK, Escape or its close button.
    bool switchDialogAborted() const { return switch_aborted; }

    ControlView* control_widget = nullptr;
    SystemView* system_widget = nullptr;
    SettingsView* settings_widget = nullptr;
    SecondaryView* secondary_widget = nullptr;
    DeviceView* device_widget = nullptr;
    PlotView* plot_widget = nullptr;
    FiguresView* figures_widget = nullptr;
    SaveView* save_widget = nullptr;
    MessageText* message_box = nullptr;
    QMessageBox* pixel_switch_dialog = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool switch_aborted = false;
    // The plot over the figures; their heights are shared out once the
    // window first has its size.
    QSplitter* plot_splitter = nullptr;
    bool splitter_shared = false;
};

} // namespace voltrace
