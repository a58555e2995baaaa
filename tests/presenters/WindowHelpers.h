// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tests share: reading the message log back (text, colour,
// link), the files a run leaves, setting the panels for a short run, and the
// quicker sessions for the runs whose subject is not the instrument's timing.

#include <algorithm>
#include <memory>

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRadioButton>
#include <QSettings>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "ModalAnswerer.h"
#include "gui/MainWindow.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/MessageText.h"
#include "kit/MinOneSpinBox.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/SaveLineEdit.h"
#include "kit/VoltSpinBox.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/MainView.h"
#include "panels/SaveView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "quellin/Clock.h"
#include "quellin/SessionFactory.h"
#include "records/FileFunctions.h"
#include "sim/Simulator.h"

namespace {

using voltrace::MainView;
using voltrace::MainWindow;

const QColor kRed(0xAC, 0x1B, 0x2C);
const QColor kPlain(0, 0, 0);
constexpr int kRunTimeoutMs = 60000;

struct Entry {
    QString text;
    QColor colour;
    QString href;
};

// The log's entries: the text after the "HH:mm: " prefix, the colour it is
// drawn in and, for a link, its address.
inline QList<Entry> logEntries(const MainView* view) {
    QList<Entry> entries;
    const QTextDocument* doc = view->message_box->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString full = block.text();
        if (full.isEmpty())
            continue;
        Entry entry;
        entry.text = full.mid(full.indexOf(QStringLiteral(": ")) + 2);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() - block.position() < 7)
                continue; // the time prefix
            entry.colour = fragment.charFormat().foreground().color();
            if (fragment.charFormat().isAnchor())
                entry.href = fragment.charFormat().anchorHref();
        }
        entries.append(entry);
    }
    return entries;
}

inline QStringList logTexts(const MainView* view) {
    QStringList texts;
    for (const Entry& e : logEntries(view))
        texts.append(e.text);
    return texts;
}

inline bool logHas(const MainView* view, const QString& text) {
    return logTexts(view).contains(text);
}

inline int countOf(const QStringList& list, const QString& text) {
    return static_cast<int>(std::count(list.begin(), list.end(), text));
}

inline int lineCount(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().count('\n');
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Starts with Start and waits for the run's "Measurement finished".
inline void runToEnd(MainWindow& window) {
    MainView* v = window.main_view;
    const int finished_before = countOf(logTexts(v), QStringLiteral("Measurement finished"));
    QVERIFY(v->control_widget->start_btn->isEnabled());
    v->control_widget->start_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(countOf(logTexts(v), QStringLiteral("Measurement finished")) >
                                 finished_before,
                             kRunTimeoutMs);
}

inline void setSweep(MainView* v, double start, double end, double inc) {
    v->settings_widget->start_v_spin->setValue(start);
    v->settings_widget->end_v_spin->setValue(end);
    v->settings_widget->inc_v_spin->setValue(inc);
    v->settings_widget->settle_spin->setValue(0.0);
    v->settings_widget->hyst_no->setChecked(true);
    // A fixed range and the fewest samples keep the runs short.
    v->system_widget->range_box->setCurrentIndex(1);
    v->system_widget->osr_box->setCurrentIndex(0);
}

inline void setAutomated(MainView* v, const QVector<int>& pixels) {
    v->device_widget->switch_box->setCurrentIndex(0);
    const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
    for (int n = 1; n <= checks.size(); ++n)
        checks[n - 1]->setChecked(pixels.contains(n));
}

inline void setManual(MainView* v, int count) {
    v->device_widget->switch_box->setCurrentIndex(1);
    v->device_widget->pixel_spin->setValue(count);
}

inline void setSaving(MainView* v, bool auto_save, const QString& dir, const QString& label) {
    (auto_save ? v->save_widget->auto_yes : v->save_widget->auto_no)->setChecked(true);
    v->save_widget->directory_line->setText(dir);
    v->save_widget->device_line->setText(label);
}

inline QString pixelFile(const QString& dir, const QString& label, int pixel,
                         const QString& suffix = {}) {
    return QDir(dir).filePath(label + QStringLiteral(" Pixel ") + QString::number(pixel) + suffix +
                              QStringLiteral(".csv"));
}

inline QString profilePath(const QString& name) {
    return voltrace::FileFunctions::profilePath(QStringLiteral("Voltrace"), name);
}

// The simulated instrument a window test measures against: TCP and the UDP
// discovery answer on its own loopback address, no serial port, no noise.
inline std::unique_ptr<sim::Simulator> windowSimulator(const QString& address) {
    sim::SimConfig config;
    config.address = address;
    config.tcp = true;
    config.udp = true;
    config.serial = false;
    config.noise = false;
    return std::make_unique<sim::Simulator>(config);
}

// A clock whose time runs `factor` times as fast as the real one: the run's
// pauses (1 ms before every command, 50 ms after a setting, the outputs' 1 s
// settle) keep their order and proportions and take a fraction of the time.
// Pauses still pass, so a stop still lands after the exchange in hand.
class HurriedClock : public quellin::Clock {
public:
    explicit HurriedClock(double factor) : factor(factor) {}
    void sleep(double seconds) override { quellin::Clock::system().sleep(seconds / factor); }
    double monotonic() override { return quellin::Clock::system().monotonic() * factor; }

private:
    const double factor;
};

// Real sessions over TCP whose pauses run on a hurried clock, for the window's
// runs (discovery and the riser query keep their own timing). With fast reads
// on as well, a run's commands follow each other within a millisecond or so.
inline quellin::SessionFactory& hurriedSessions() {
    static HurriedClock clock(50.0);
    static quellin::SystemSessionFactory factory(clock);
    return factory;
}

// A window on the hurried sessions. Its discovery ran in the constructor; a
// window that did not find the simulator at `address` says so, since every
// run of the test would then fail on the address.
inline std::unique_ptr<voltrace::MainWindow> makeFoundWindow(const QString& address) {
    auto window = std::make_unique<voltrace::MainWindow>(hurriedSessions());
    const QString found = window->main_view->system_widget->address_box->currentText();
    if (found != address)
        qWarning("the simulator was not found: %s", qPrintable(found));
    return window;
}

// Fast reads for every window made after this (the per-user choice that the
// window restores), for the tests whose subject is not the designed reads.
inline void preferFastReads() {
    QSettings().setValue(QStringLiteral("Instrument/fast_reads"), true);
}

// Ends a test's dialog answerer; the dialogs nobody expected, named, or empty
// text when there were none.
inline QString unexpectedDialogs(std::unique_ptr<testutil::ModalAnswerer>& answerer) {
    const int unexpected = answerer->unexpected();
    QStringList seen;
    for (const testutil::ModalAnswerer::Shown& s : answerer->shown())
        seen << s.title + QStringLiteral(": ") + s.text;
    answerer.reset();
    return unexpected == 0
               ? QString()
               : QStringLiteral("unexpected dialog among: ") + seen.join(QStringLiteral(" | "));
}

} // namespace
