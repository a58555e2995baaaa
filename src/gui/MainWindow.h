// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

class QCloseEvent;
class QThreadPool;

namespace quellin {
class SessionFactory;
}

namespace voltrace {

class IVMeasurement;
class MainPresenter;
class MainView;
class RunProgressView;

// The program's only window and the root of its composition: it owns the main
// view with every panel, a thread pool of its own for the measurement, the
// measurement engine and the presenter, for the whole life of the program. It
// keeps the frame (the title with a leading "*" while measured data is
// unsaved, the icon, the minimum size, the window state between runs), carries
// out the presenter's requests for instrument discovery and the riser query,
// and decides whether a close may go ahead.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the view, the pool, the engine and the presenter, connects the
    // presenter, checks for an update, shows the window and runs the first
    // instrument discovery, in that order. Discovery holds the GUI thread for
    // up to a second, so it waits until the window's first frame is on
    // screen: the user sees the window, not a black area.
    explicit MainWindow(QWidget* parent = nullptr);
    // The same with the measurement's sessions opened through `sessions`
    // (whose clock takes the run's pauses), which must outlive the window.
    explicit MainWindow(quellin::SessionFactory& sessions, QWidget* parent = nullptr);
    ~MainWindow() override;

    void connectSignals();
    // The user's own choices that profiles do not hold (their format is
    // fixed): "Fast reads" in the system panel and the plot's "Log |I|".
    // Restored from the per-user settings store, stored at every change.
    void restoreUserChoices();
    // Asks the version file for a newer release and writes the outcome to
    // the message log.
    void checkForUpdates();

    // Title, icon, central widget, minimum size, window state; shows the window.
    void initUI();
    // The point that centres the window, at its preferred size, on the
    // primary screen's available area.
    QPoint centreWindow() const;
    // The centring rule on its own: half the spare room on either side,
    // truncated toward zero; negative when the window is larger than the area.
    static QPoint centrePoint(const QSize& available, const QSize& window);
    // Stores whether the window is maximised, its position and its geometry.
    void writeWindowConfig();
    // Restores the stored window state and shows the window; maximised when
    // nothing is stored.
    void readWindowConfig();
    // Lets the shown window paint its first frame (waits at most a second).
    void awaitFirstFrame();

    // "Corvane Voltrace 4.0.1.0".
    QString title;
    MainView* main_view = nullptr;
    QThreadPool* thread_pool = nullptr;
    IVMeasurement* iv_model = nullptr;
    MainPresenter* iv_presenter = nullptr;
    // In the status bar while a run is in progress.
    RunProgressView* progress_view = nullptr;

public slots:
    // The title shows "*" in front while measured data is unsaved.
    void unsavedDataTitle();
    void resetTitle();
    void measurementStarted();
    void measurementFinished();
    // Runs instrument discovery and hands both lists to the presenter.
    void getDeviceAddresses();
    // Asks the riser board at `address` for its ID (0: none) for the presenter.
    void getRiserID(const QString& address);

protected:
    // Unsaved data or a running measurement are only left behind after a
    // question; the window state is stored only by a close that happens.
    void closeEvent(QCloseEvent* event) override;

private:
    // Stores the window state, stops the measurement and waits for the
    // worker to end.
    void closeSequence();
};

} // namespace voltrace
