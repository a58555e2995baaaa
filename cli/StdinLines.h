#pragma once

// Lines typed on standard input, for the manual pixel change: the run asks
// for one line per pixel, and a line that arrived early is kept for the next
// request, so a script can answer all of them in advance. The end of the
// input while a line is wanted is reported as end_signal.

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

class StdinLines : public QObject {
    Q_OBJECT
public:
    explicit StdinLines(QObject* parent = nullptr);
    ~StdinLines() override;

    // Asks for the next line: line_signal or end_signal follows, at once when
    // a line is already there or the input has ended.
    void request();

signals:
    void line_signal();
    void end_signal();

private:
    void readAvailable();
    void serve();

    QSocketNotifier* notifier = nullptr;
    QByteArray buffer;
    bool ended = false;
    bool wanted = false;
};
