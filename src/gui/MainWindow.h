#pragma once

#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>

namespace voltrace {

class MainView;

// The program's only window and the root of its composition: it owns the main
// view with every panel and keeps the frame: the title (with a leading "*"
// while measured data is unsaved), the icon, the minimum size and the window
// state between runs.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window's contents and shows it.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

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

    // "Corvane Voltrace 4.0.1.0".
    QString title;
    MainView* main_view = nullptr;

protected:
    // Closing stores the window state for the next start.
    void closeEvent(QCloseEvent* event) override;

public slots:
    // The title shows "*" in front while measured data is unsaved.
    void unsavedDataTitle();
    void resetTitle();
};

} // namespace voltrace
