// SPDX-License-Identifier: GPL-3.0-or-later
// The window around its runs, against the simulated instrument over TCP and
// UDP on 127.0.0.174: settings profiles (saving, the overwrite question,
// loading, deleting, a malformed one), discovery (a refresh that finds
// nothing, serial ports first, a port whose probe cannot be written, the
// address remembered across a run), the riser board as the window reads it,
// and the update notice. Every dialog is answered by the test; one nobody
// expected gets Escape and fails the test.

#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "../devices/LoopbackInstruments.h"
#include "ModalAnswerer.h"
#include "WindowHelpers.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "kit/DeleteButton.h"
#include "kit/GreenButton.h"
#include "kit/RefreshButton.h"
#include "presenters/MainPresenter.h"
#include "records/RunJournal.h"
#include "sim/Simulator.h"

using testutil::ModalAnswerer;

using voltrace::MainView;
using voltrace::MainWindow;

namespace {

const QString kAddress = QStringLiteral("127.0.0.174");
} // namespace

class WindowSetUpTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void profiles();
    void malformedProfile();
    void noInstrumentKeepsEntries();
    void discoveryListsRemembersAndReports();
    void riserBoard_data();
    void riserBoard();
    void riserQueryPerAddressChange();
    void updateNotice_data();
    void updateNotice();

private:
    std::unique_ptr<MainWindow> makeWindow();

    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<ModalAnswerer> answerer;
    std::unique_ptr<QTemporaryDir> data_dir;
};

void WindowSetUpTest::initTestCase() {
    voltrace::setApplicationIdentity();
    simulator = windowSimulator(kAddress);
    QVERIFY2(simulator->start(), qPrintable(simulator->errorString()));
}

void WindowSetUpTest::init() {
    QSettings().clear();
    preferFastReads();
    // A window that goes without its close question leaves its unsaved run
    // in a journal, as a crash would; the next test starts without it.
    QDir(voltrace::RunJournal::defaultFolder()).removeRecursively();
    simulator->setRiser(true, 70);
    simulator->clearTranscript();
    answerer = std::make_unique<ModalAnswerer>();
    data_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(data_dir->isValid());
}

void WindowSetUpTest::cleanup() {
    const QString unexpected = unexpectedDialogs(answerer);
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected));
}

std::unique_ptr<MainWindow> WindowSetUpTest::makeWindow() {
    return makeFoundWindow(kAddress);
}

// Save under a new name, the overwrite question, loading by choosing in the
// box (also the entry shown), deleting with its question, the name checks.
void WindowSetUpTest::profiles() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    QComboBox* box = v->control_widget->profile_box;
    const QString alpha_path = profilePath(QStringLiteral("Alpha"));
    v->settings_widget->end_v_spin->setValue(0.3);

    answerer->expect({ModalAnswerer::enterText(QStringLiteral("Alpha"))});
    v->control_widget->save_settings_btn->click();
    QCOMPARE(answerer->shown().last().title, QStringLiteral("Set Profile Name"));
    QVERIFY(QFile::exists(alpha_path));
    QCOMPARE(box->currentText(), QStringLiteral("Alpha"));
    QCOMPARE(box->itemText(0), QStringLiteral("Last Used"));
    const QByteArray stored = fileBytes(alpha_path);

    // No keeps the stored profile; Yes replaces it.
    v->settings_widget->end_v_spin->setValue(0.6);
    answerer->expect({ModalAnswerer::enterText(QStringLiteral("Alpha")), ModalAnswerer::clickNo});
    v->control_widget->save_settings_btn->click();
    QCOMPARE(answerer->shown().last().title, QStringLiteral("Overwrite Profile?"));
    QCOMPARE(answerer->shown().last().text,
             QStringLiteral("Settings profile with this name already exist, do you want to "
                            "overwrite the existing profile?"));
    QCOMPARE(fileBytes(alpha_path), stored);
    answerer->expect({ModalAnswerer::enterText(QStringLiteral("Alpha")), ModalAnswerer::clickYes});
    v->control_widget->save_settings_btn->click();
    QVERIFY(fileBytes(alpha_path) != stored);
    QCOMPARE(answerer->pending(), 0);

    // Chosen by the user, also the entry already shown.
    v->settings_widget->end_v_spin->setValue(1.5);
    QCOMPARE(box->currentText(), QStringLiteral("Alpha"));
    emit box->textActivated(QStringLiteral("Alpha"));
    QCOMPARE(v->settings_widget->end_v_spin->value(), 0.6);
    emit box->textActivated(QStringLiteral("Last Used"));
    QVERIFY(v->settings_widget->end_v_spin->value() != 0.6);

    // The name checks write plain entries and save nothing.
    answerer->expect({ModalAnswerer::enterText(QString())});
    v->control_widget->save_settings_btn->click();
    QCOMPARE(logEntries(v).last().text, QStringLiteral("No profile name given."));
    QCOMPARE(logEntries(v).last().colour, kPlain);
    answerer->expect({ModalAnswerer::enterText(QStringLiteral("a/b"))});
    v->control_widget->save_settings_btn->click();
    QCOMPARE(logEntries(v).last().text,
             QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |"));
    QCOMPARE(logEntries(v).last().colour, kPlain);
    QCOMPARE(box->count(), 2);
    // Cancelling writes nothing.
    const int entries_before = logEntries(v).size();
    answerer->expect({ModalAnswerer::pressEscape});
    v->control_widget->save_settings_btn->click();
    QCOMPARE(logEntries(v).size(), entries_before);

    // Delete: No keeps it, Yes removes it.
    box->setCurrentText(QStringLiteral("Alpha"));
    answerer->expect({ModalAnswerer::clickNo});
    v->control_widget->delete_btn->click();
    QCOMPARE(answerer->shown().last().title, QStringLiteral("Delete Profile?"));
    QCOMPARE(answerer->shown().last().text,
             QStringLiteral("Are you sure you want to delete the settings profile: Alpha"));
    QVERIFY(QFile::exists(alpha_path));
    box->setCurrentText(QStringLiteral("Alpha"));
    answerer->expect({ModalAnswerer::pressEscape});
    v->control_widget->delete_btn->click();
    QVERIFY(QFile::exists(alpha_path));
    box->setCurrentText(QStringLiteral("Alpha"));
    answerer->expect({ModalAnswerer::clickYes});
    v->control_widget->delete_btn->click();
    QVERIFY(!QFile::exists(alpha_path));
    QCOMPARE(box->findText(QStringLiteral("Alpha")), -1);
    QCOMPARE(box->currentText(), QStringLiteral("Last Used"));
    QCOMPARE(answerer->pending(), 0);
}

void WindowSetUpTest::malformedProfile() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    QFile file(profilePath(QStringLiteral("Broken")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a profile\n");
    file.close();
    window->iv_presenter->findSettingsProfiles();
    QVERIFY(v->control_widget->profile_box->findText(QStringLiteral("Broken")) >= 0);
    emit v->control_widget->profile_box->textActivated(QStringLiteral("Broken"));
    // The designed entry, then what was wrong and where.
    const QList<Entry> entries = logEntries(v);
    QCOMPARE(entries.at(entries.size() - 2).text, QStringLiteral("Error loading settings."));
    QCOMPARE(entries.at(entries.size() - 2).colour, kRed);
    QCOMPARE(entries.last().text, QStringLiteral("line 1: neither a section nor a key"));
    QCOMPARE(entries.last().colour, kRed);
    // The program carries on: discovery ran again and found the instrument.
    QVERIFY(v->control_widget->start_btn->isEnabled());
}

// A refresh that finds nothing disables Start and keeps the entries.
void WindowSetUpTest::noInstrumentKeepsEntries() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    QVERIFY(v->control_widget->start_btn->isEnabled());
    const QByteArray saved = qgetenv("VOLTRACE_DISCOVERY_ADDRESS");
    qputenv("VOLTRACE_DISCOVERY_ADDRESS", "127.0.0.1:9");
    v->system_widget->refresh_btn->click();
    qputenv("VOLTRACE_DISCOVERY_ADDRESS", saved);
    QVERIFY(!v->control_widget->start_btn->isEnabled());
    QCOMPARE(v->system_widget->address_box->count(), 1);
    QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
    v->system_widget->refresh_btn->click();
    QVERIFY(v->control_widget->start_btn->isEnabled());
}

// Serial ports come first and a port whose probe cannot be written is named
// in red; the address chosen when the panels were last enabled is selected
// again by the discovery that follows a run, and by a later refresh.
void WindowSetUpTest::discoveryListsRemembersAndReports() {
    loopback::PtyInstrument usb;
    QVERIFY(usb.valid());
    usb.start();
    loopback::PtyInstrument stuck;
    QVERIFY(stuck.valid());
    stuck.silent = true;
    stuck.holdOutput();
    const QByteArray saved = qgetenv("VOLTRACE_SERIAL_PORTS");
    qputenv("VOLTRACE_SERIAL_PORTS",
            QFile::encodeName(usb.path() + QLatin1Char(':') + stuck.path()));
    auto window = makeWindow();
    MainView* v = window->main_view;
    QComboBox* box = v->system_widget->address_box;
    QStringList listed;
    for (int i = 0; i < box->count(); ++i)
        listed << box->itemText(i);
    QCOMPARE(listed, (QStringList{usb.path(), kAddress}));
    QCOMPARE(box->currentText(), usb.path());
    const QString failed = QStringLiteral("Error communicating with: ['%1']").arg(stuck.path());
    const QList<Entry> entries = logEntries(v);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& e) { return e.text == failed; });
    QVERIFY2(it != entries.end(), qPrintable(logTexts(v).join(QLatin1Char('\n'))));
    QCOMPARE(it->colour, kRed);

    // The user picks the network instrument and measures with it.
    box->setCurrentIndex(1);
    setSweep(v, 0.0, 0.5, 0.25);
    setManual(v, 1); // one pixel by hand: no pixel dialog
    setSaving(v, false, data_dir->path(), QStringLiteral("Dev"));
    runToEnd(*window);
    QCOMPARE(box->currentText(), kAddress);
    v->system_widget->refresh_btn->click();
    QCOMPARE(box->currentText(), kAddress);
    qputenv("VOLTRACE_SERIAL_PORTS", saved);
    // The unsaved run asks before the window goes.
    answerer->expect({&ModalAnswerer::clickYes});
    QVERIFY(window->close());
}

void WindowSetUpTest::riserBoard_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("switching");
    QTest::addColumn<int>("selectable");
    QTest::newRow("no board") << false << 0 << 1 << 0;
    QTest::newRow("69: four pixels") << true << 69 << 0 << 4;
    QTest::newRow("70: twelve pixels") << true << 70 << 0 << 12;
}

void WindowSetUpTest::riserBoard() {
    QFETCH(bool, present);
    QFETCH(int, id);
    QFETCH(int, switching);
    QFETCH(int, selectable);
    simulator->setRiser(present, id);
    auto window = makeWindow();
    MainView* v = window->main_view;
    QCOMPARE(v->system_widget->address_box->currentText(), kAddress);
    QCOMPARE(v->device_widget->switch_box->currentIndex(), switching);
    if (switching == 0) {
        const QList<QCheckBox*> checks = v->device_widget->pixelChecks();
        for (int n = 1; n <= checks.size(); ++n)
            QVERIFY2(checks[n - 1]->isEnabled() == (n <= selectable),
                     qPrintable(QString::number(n)));
    }
}

// Each change of the selected address asks the board once: the refill at a
// refresh empties the box (no instrument to ask) and selects the address
// again (one query).
void WindowSetUpTest::riserQueryPerAddressChange() {
    auto window = makeWindow();
    MainView* v = window->main_view;
    const QString query = QStringLiteral("smartio get rbid");
    QCOMPARE(simulator->commands().count(query), 1);
    QSignalSpy changes(v->system_widget->address_box, &QComboBox::currentTextChanged);
    v->system_widget->refresh_btn->click();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(simulator->commands().count(query), 2);
}

// The update check's outcome is the log's first entry when the window opens.
void WindowSetUpTest::updateNotice_data() {
    QTest::addColumn<QByteArray>("file"); // empty: the refused loopback address
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("link");
    QByteArray newer("\xFF\xFE", 2);
    for (QChar c : QStringLiteral("9.1.0"))
        newer.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    QTest::newRow("newer version")
        << newer << QStringLiteral("Version 9.1.0 available, click to visit the downloads page")
        << true;
    QTest::newRow("refused address")
        << QByteArray() << QStringLiteral("Error: Unable to check if software update is available")
        << false;
}

void WindowSetUpTest::updateNotice() {
    QFETCH(QByteArray, file);
    QFETCH(QString, text);
    QFETCH(bool, link);
    const QByteArray saved = qgetenv("VOLTRACE_UPDATE_URL");
    if (!file.isEmpty()) {
        const QString path = QDir(data_dir->path()).filePath(QStringLiteral("version.txt"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();
        qputenv("VOLTRACE_UPDATE_URL", QUrl::fromLocalFile(path).toEncoded());
    }
    auto window = makeWindow();
    qputenv("VOLTRACE_UPDATE_URL", saved);
    const QList<Entry> entries = logEntries(window->main_view);
    QVERIFY(!entries.isEmpty());
    QCOMPARE(entries.first().text, text);
    QCOMPARE(entries.first().colour.rgb() == kRed.rgb(), false);
    QCOMPARE(entries.first().href,
             link ? QStringLiteral("https://www.corvane.com/software/voltrace/downloads")
                  : QString());
    if (!link)
        QCOMPARE(entries.first().colour, kPlain);
}

QTEST_MAIN(WindowSetUpTest)
#include "tst_WindowSetUp.moc"
