// SPDX-License-Identifier: GPL-3.0-or-later
// The six settings panels: what each shows when built, where its widgets
// sit, its section of the settings read back and applied (conversions, the
// values for missing keys, a failure that stops at its key), the
// second-source rules, the riser table, and Abort staying usable however the
// control panel is disabled.

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QtTest>

#include "QuietOffscreen.h"
#include "kit/BlueButton.h"
#include "kit/DeleteButton.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/MinOneSpinBox.h"
#include "kit/OSRComboBox.h"
#include "kit/PanelLayout.h"
#include "kit/RangeComboBox.h"
#include "kit/RedButton.h"
#include "kit/RefreshButton.h"
#include "kit/Resources.h"
#include "kit/SMUComboBox.h"
#include "kit/SaveLineEdit.h"
#include "kit/VoltSpinBox.h"
#include "panels/ControlView.h"
#include "panels/DeviceView.h"
#include "panels/SaveView.h"
#include "panels/SecondaryView.h"
#include "panels/SettingsView.h"
#include "panels/SystemView.h"
#include "records/SettingsRecord.h"

using voltrace::ControlView;
using voltrace::DeviceView;
using voltrace::ProfileDocument;
using voltrace::ProfileSection;
using voltrace::SaveView;
using voltrace::SecondaryView;
using voltrace::SettingsRecord;
using voltrace::SettingsView;
using voltrace::SystemView;

// Drives each settings panel through its widgets or through setSettings, and reads the result back
// with getSettings into a SettingsRecord. Table rows hold the input and the state expected
// afterwards, and a row that fails also states what the panel still holds. Small helpers turn
// "key=value" lists into a section, find a widget's grid cell and list pixel boxes, while
// wireSecondary adds connections that the second-source panel expects from its owner. The closing
// tests join five panels, write their record as a profile and apply it to a second set.
// QVector<int> is declared here so that it can serve as a table column.
Q_DECLARE_METATYPE(QVector<int>)

namespace {

// A section as read from a profile: "key=value" entries, split at the first
// "=", so values may hold one themselves.
ProfileSection section(const QStringList& entries) {
    ProfileSection s;
    for (const QString& e : entries) {
        // For "device_name=a:b=c%d" the first "=" is at 11, so the key is "device_name" and the
        // value "a:b=c%d". An entry needs its "=": without one the index is -1, and key and value
        // would both be the whole entry.
        const int eq = e.indexOf(QLatin1Char('='));
        s.set(e.left(eq), e.mid(eq + 1));
    }
    return s;
}

// Where a widget sits in a layout. A null grid, with row and column -1, means that it was not
// found.
struct Cell {
    QGridLayout* grid = nullptr;
    int row = -1;
    int column = -1;
    Qt::Alignment alignment;
};

// The grid, row, column and alignment of a widget, searched from the panel's
// own grid down through its inner grids.
Cell cellOf(QLayout* layout, QWidget* w) {
    // Stays null for a layout that is not a grid. Such a layout is still searched for inner
    // layouts, but a widget directly in it does not match.
    auto* grid = qobject_cast<QGridLayout*>(layout);
    // The layout is tested in the loop condition, so a null layout ends in the empty result below.
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w && grid) {
            Cell c;
            c.grid = grid;
            // getItemPosition also hands back the row and column spans, which the tests have no
            // use for.
            int rs = 0, cs = 0;
            grid->getItemPosition(i, &c.row, &c.column, &rs, &cs);
            c.alignment = item->alignment();
            return c;
        }
        if (item->layout()) {
            // The search goes depth first into nested layouts and returns the first hit. It does
            // not enter a widget's own layout, so something inside a container widget is not
            // found.
            const Cell inner = cellOf(item->layout(), w);
            if (inner.grid)
                return inner;
        }
    }
    return {};
}

// The numbers of the ticked pixels in ascending order. It relies on pixelChecks() holding pixel n
// at index n - 1, which deviceInitial verifies.
QVector<int> ticked(const DeviceView& view) {
    QVector<int> out;
    const QList<QCheckBox*> checks = view.pixelChecks();
    for (int n = 1; n <= checks.size(); ++n)
        if (checks[n - 1]->isChecked())
            out.append(n);
    return out;
}

// Reports on the boxes' enabled state, independent of their ticks, since a box can be ticked while
// it is disabled.
QVector<int> enabledBoxes(const DeviceView& view) {
    QVector<int> out;
    const QList<QCheckBox*> checks = view.pixelChecks();
    for (int n = 1; n <= checks.size(); ++n)
        if (checks[n - 1]->isEnabled())
            out.append(n);
    return out;
}

// Sets all the boxes, so pixels that are not listed are unticked. setChecked works on disabled
// boxes too, and an empty list clears everything.
void tick(DeviceView& view, const QVector<int>& pixels) {
    const QList<QCheckBox*> checks = view.pixelChecks();
    for (int n = 1; n <= checks.size(); ++n)
        checks[n - 1]->setChecked(pixels.contains(n));
}

// The owner's wiring of the second-source panel, as the presenter makes it.
void wireSecondary(SecondaryView& view) {
    // toggled also fires when setSettings changes a button from code, which clicked would not.
    // Connecting the On buttons is enough, because choosing Off in an exclusive pair toggles On as
    // well.
    QObject::connect(view.smu_2_on, &QRadioButton::toggled, &view, &SecondaryView::enableSecondary);
    QObject::connect(view.measure_2_on, &QRadioButton::toggled, &view,
                     &SecondaryView::enableAdvanced);
}

// The usable state of the dependent controls as "1"/"0" characters: voltage,
// Measure Current On, Measure Current Off, range, rate.
QString secondaryUsable(const SecondaryView& v) {
    // isEnabled() is also false when a parent is disabled, so a disabled panel gives "00000"
    // whatever the controls' own states are. For example "11100" means that the source is on but
    // its current is not measured.
    QString s;
    for (const QWidget* w :
         {static_cast<const QWidget*>(v.volt_2_spin), static_cast<const QWidget*>(v.measure_2_on),
          static_cast<const QWidget*>(v.measure_2_off), static_cast<const QWidget*>(v.range_box),
          static_cast<const QWidget*>(v.osr_box)})
        s += w->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return s;
}

// The home directory with the platform's own separators, the form in which the save panel shows
// it.
QString home() {
    return QDir::toNativeSeparators(QDir::homePath());
}

} // namespace

// Slots run in the order they are declared here, initTestCase first. The _data slots are not tests
// of their own but fill the table for the slot they are named after.
class TestPanels : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void controlLayout();
    void controlEnabling_data();
    void controlEnabling();
    void abortClickedThroughWindow_data();
    void abortClickedThroughWindow();
    void abortDisabledOnItsOwn();
    void profileBox_data();
    void profileBox();

    void systemLayout();
    void systemSettings_data();
    void systemSettings();
    void addresses_data();
    void addresses();

    void sweepInitial();
    void sweepSettings_data();
    void sweepSettings();

    void secondaryInitial();
    void secondaryRules_data();
    void secondaryRules();
    void secondarySettings_data();
    void secondarySettings();

    void deviceInitial();
    void riserPixels_data();
    void riserPixels();
    void riserLimits_data();
    void riserLimits();
    void deviceSettings_data();
    void deviceSettings();
    void deviceSwitchingByUser();

    void saveInitial();
    void saveSettings_data();
    void saveSettings();

    void alignedColumns_data();
    void alignedColumns();

    void freshPanelsProfile();
    void profileRoundTrip_data();
    void profileRoundTrip();
};

void TestPanels::initTestCase() {
    voltrace::test::quietOffscreenSizeHints();
    voltrace::initResources();
    // The style sheet is itself a resource, so it can be opened only after initResources has run.
    QFile sheet(QStringLiteral(":/corvane-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Set on the application, so it applies to the panels of all later tests, and the colours and
    // widths measured below include it.
    qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
}

// ---------------------------------------------------------------- control

void TestPanels::controlLayout() {
    ControlView v;
    QCOMPARE(v.title(), QString());
    QCOMPARE(v.start_btn->text(), QStringLiteral("Start"));
    QCOMPARE(v.stop_btn->text(), QStringLiteral("Abort"));
    QCOMPARE(v.save_settings_btn->text(), QStringLiteral("Save Settings"));
    QCOMPARE(v.spacer->text(), QString());
    QVERIFY(!v.profile_box->isEditable());
    const struct {
        QWidget* w;
        int row, column;
    } cells[] = {{v.start_btn, 0, 1},  {v.stop_btn, 1, 1},    {v.save_settings_btn, 2, 1},
                 {v.delete_btn, 3, 0}, {v.profile_box, 3, 1}, {v.spacer, 0, 2}};
    for (const auto& c : cells) {
        // cellOf also searches nested grids, so comparing the grid with the panel's own layout
        // shows that the widget sits there directly.
        const Cell at = cellOf(v.layout(), c.w);
        QCOMPARE(at.grid, v.layout());
        QCOMPARE(at.row, c.row);
        QCOMPARE(at.column, c.column);
    }
    // The delete button is pushed to the right of its cell, next to the profile box in the
    // following column.
    QCOMPARE(cellOf(v.layout(), v.delete_btn).alignment, Qt::Alignment(Qt::AlignRight));
    auto* grid = qobject_cast<QGridLayout*>(v.layout());
    // Only the middle column stretches, so a wider panel widens the buttons and the profile box
    // and not the margins around them.
    QCOMPARE(grid->columnStretch(0), 0);
    QCOMPARE(grid->columnStretch(1), 1);
    QCOMPARE(grid->columnStretch(2), 0);
}

// The routes differ because QWidget::setEnabled is not virtual: a call through a base class
// pointer does not reach the panel's own setEnabled. The last route disables the window, which
// reaches the panel through its parent.
void TestPanels::controlEnabling_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("the panel's own") << "own";
    QTest::newRow("through a QWidget pointer") << "widget";
    QTest::newRow("through a QGroupBox pointer") << "groupbox";
    QTest::newRow("a disabled parent") << "parent";
}

// However the panel is disabled, Abort stays usable and answers a click; the
// same path enables everything again.
void TestPanels::controlEnabling() {
    QFETCH(QString, path);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Adding the panel to the window's layout makes the window its parent, so it is deleted
    // together with the window.
    auto* v = new ControlView();
    layout->addWidget(v);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Both directions go through this one function, so enabling takes the same route as the
    // disabling before it.
    const auto setEnabled = [&](bool enabled) {
        if (path == QLatin1String("own"))
            v->setEnabled(enabled);
        else if (path == QLatin1String("widget"))
            static_cast<QWidget*>(v)->setEnabled(enabled);
        else if (path == QLatin1String("groupbox"))
            static_cast<QGroupBox*>(v)->setEnabled(enabled);
        else
            window.setEnabled(enabled);
    };
    setEnabled(false);
    QVERIFY(!v->start_btn->isEnabled());
    QVERIFY(!v->save_settings_btn->isEnabled());
    QVERIFY(!v->delete_btn->isEnabled());
    QVERIFY(!v->profile_box->isEnabled());
    QVERIFY(v->stop_btn->isEnabled());
    // The panel's own setEnabled leaves the panel itself enabled and disables controls inside it.
    // The other routes disable it as a widget, so this holds for "own" alone.
    if (path == QLatin1String("own"))
        QVERIFY(v->isEnabled());
    QSignalSpy clicked(v->stop_btn, &QPushButton::clicked);
    // An enabled state alone is not enough: the click must arrive as a clicked signal as well.
    QTest::mouseClick(v->stop_btn, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // It looks usable too: red, not the disabled grey.
    const QImage image = v->stop_btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The sample is taken three pixels in from the left edge at half height, where the caption
    // does not get in the way.
    QCOMPARE(image.pixelColor(3, image.height() / 2), QColor(0xAC, 0x1B, 0x2C));
    const QImage start = v->start_btn->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Start serves as the comparison: it shows what the disabled colour is under the same style
    // sheet.
    QCOMPARE(start.pixelColor(3, start.height() / 2), QColor(0xCC, 0xCC, 0xCC));

    setEnabled(true);
    QVERIFY(v->start_btn->isEnabled());
    QVERIFY(v->save_settings_btn->isEnabled());
    QVERIFY(v->delete_btn->isEnabled());
    QVERIFY(v->profile_box->isEnabled());
    QVERIFY(v->stop_btn->isEnabled());
    QVERIFY(v->isEnabled());
}

// Two routes are enough here: one leaves the panel widget enabled and the other disables it around
// Abort.
void TestPanels::abortClickedThroughWindow_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("the panel's own") << "own";
    QTest::newRow("through a QWidget pointer") << "widget";
}

// A press on the screen reaches Abort through the window system, also while
// the panel around it is disabled.
void TestPanels::abortClickedThroughWindow() {
    QFETCH(QString, path);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* v = new ControlView();
    layout->addWidget(v);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (path == QLatin1String("own"))
        v->setEnabled(false);
    else
        static_cast<QWidget*>(v)->setEnabled(false);
    QSignalSpy stop(v->stop_btn, &QPushButton::clicked);
    QSignalSpy start(v->start_btn, &QPushButton::clicked);
    // The clicks go to the window and not to a button, so the button centres are converted to
    // window coordinates and Qt picks the receiver by position.
    const QPoint abortAt = v->stop_btn->mapTo(&window, v->stop_btn->rect().center());
    const QPoint startAt = v->start_btn->mapTo(&window, v->start_btn->rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, abortAt);
    // Start gets the same kind of click as a counter-check, and must ignore it while the panel is
    // disabled.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, startAt);
    QTRY_COMPARE(stop.count(), 1);
    QCOMPARE(start.count(), 0);
}

// A caller that disables Abort itself gets its way, and enabling the panel
// through a base pointer leaves the panel's own disabling in place.
void TestPanels::abortDisabledOnItsOwn() {
    ControlView v;
    // Disabled directly on the button, so the panel's care for Abort must not override it: the
    // button stays off while the panel goes off and on, until it is enabled directly again.
    v.stop_btn->setEnabled(false);
    static_cast<QWidget&>(v).setEnabled(false);
    QVERIFY(!v.stop_btn->isEnabled());
    static_cast<QWidget&>(v).setEnabled(true);
    QVERIFY(!v.stop_btn->isEnabled());
    v.stop_btn->setEnabled(true);
    QVERIFY(v.stop_btn->isEnabled());

    // Two disablings are stacked, first the panel's own and then the one through the base class.
    // Enabling through the base class takes back just the second, so Start stays disabled and
    // Abort usable.
    v.setEnabled(false);
    static_cast<QWidget&>(v).setEnabled(false);
    static_cast<QWidget&>(v).setEnabled(true);
    QVERIFY(!v.start_btn->isEnabled());
    QVERIFY(!v.profile_box->isEnabled());
    QVERIFY(v.stop_btn->isEnabled());
    // Takes back the first disabling, after which the controls are usable again.
    v.setEnabled(true);
    QVERIFY(v.start_btn->isEnabled());
    // Affects Start alone; saving and deleting profiles stay available.
    v.setStartEnabled(false);
    QVERIFY(!v.start_btn->isEnabled());
    QVERIFY(v.save_settings_btn->isEnabled());
    QVERIFY(v.delete_btn->isEnabled());
    // Called without an argument it enables Start.
    v.setStartEnabled();
    QVERIFY(v.start_btn->isEnabled());
}

// A name that is not in the list falls back to the first profile, and an empty list gives an empty
// name. The comparison is case-sensitive, so "Diodes" does not select "diodes".
void TestPanels::profileBox_data() {
    QTest::addColumn<QStringList>("profiles");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("selected");
    QTest::newRow("name in the list") << QStringList{"Last Used", "Diodes", "Solar"} << "Diodes"
                                      << "Diodes";
    QTest::newRow("name missing: first stays") << QStringList{"Last Used", "Diodes"} << "Gone"
                                               << "Last Used";
    QTest::newRow("empty name") << QStringList{"Last Used", "Diodes"} << ""
                                << "Last Used";
    QTest::newRow("case counts") << QStringList{"Last Used", "diodes"} << "Diodes"
                                 << "Last Used";
    QTest::newRow("empty list") << QStringList{} << "Last Used"
                                << "";
}

void TestPanels::profileBox() {
    QFETCH(QStringList, profiles);
    QFETCH(QString, name);
    QFETCH(QString, selected);
    ControlView v;
    // The box is filled beforehand with another list and its second entry selected. The next call
    // then has to replace the items instead of appending, and the old selection must not survive.
    v.setProfileBox({"Old 1", "Old 2", "Diodes"}, "Old 2");
    v.setProfileBox(profiles, name);
    QStringList shown;
    for (int i = 0; i < v.profile_box->count(); ++i)
        shown.append(v.profile_box->itemText(i));
    // Compares the items in order, so sorting or leftover entries would fail as well.
    QCOMPARE(shown, profiles);
    QCOMPARE(v.getProfile(), selected);
}

// ----------------------------------------------------------------- system

void TestPanels::systemLayout() {
    SystemView v;
    QCOMPARE(v.title(), QString());
    QCOMPARE(v.address_label->text(), QStringLiteral("System Address"));
    QCOMPARE(v.smu_label->text(), QStringLiteral("Voltage Source"));
    QCOMPARE(v.range_label->text(), QStringLiteral("Current Range"));
    QCOMPARE(v.osr_label->text(), QStringLiteral("Sampling Rate"));
    QVERIFY(!v.address_box->isEditable());
    QCOMPARE(v.address_box->count(), 0);
    // The address label and the refresh button share the cell (0, 0), so their alignment is what
    // keeps them apart.
    const struct {
        QWidget* w;
        int row, column;
    } cells[] = {{v.address_label, 0, 0}, {v.refresh_btn, 0, 0}, {v.address_box, 0, 1},
                 {v.smu_label, 1, 0},     {v.smu_box, 1, 1},     {v.range_label, 2, 0},
                 {v.range_box, 2, 1},     {v.osr_label, 3, 0},   {v.osr_box, 3, 1}};
    for (const auto& c : cells) {
        const Cell at = cellOf(v.layout(), c.w);
        QCOMPARE(at.grid, v.layout());
        QCOMPARE(at.row, c.row);
        QCOMPARE(at.column, c.column);
    }
    QCOMPARE(cellOf(v.layout(), v.refresh_btn).alignment, Qt::Alignment(Qt::AlignRight));
    SettingsRecord r;
    // Values that the panel cannot deliver, so a field getSettings forgot to write would still
    // show -7 or "x".
    r.primary_smu_no = r.i_range = r.osr = -7;
    r.address = QStringLiteral("x");
    v.getSettings(r);
    // An empty address box yields an empty address.
    QCOMPARE(r.address, QString());
    QCOMPARE(r.primary_smu_no, 0);
    QCOMPARE(r.i_range, 0);
    // The rate starts at index 5, unlike the other boxes, which start at 0.
    QCOMPARE(r.osr, 5);
}

// The keys are applied in the order channel, range, rate, and the first bad value ends the work.
// The numbers after the flag show where it stopped: keys before it have the new value, the others
// still hold 1, 2 and 2.
void TestPanels::systemSettings_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("smu");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("rate");
    // The panel holds SMU 2, 20 mA and 512 before each row.
    QTest::newRow("all keys") << QStringList{"address=COM9", "primary_smu_no=0", "i_range=4",
                                             "osr=8"}
                              << true << 0 << 4 << 8;
    // Spaces and tabs around a number are accepted on either side.
    QTest::newRow("blanks around numbers")
        << QStringList{"primary_smu_no= 1 ", "i_range=\t3", "osr=0 "} << true << 1 << 3 << 0;
    QTest::newRow("keys without regard to case")
        << QStringList{"PRIMARY_SMU_NO=0", "I_Range=1", "OSR=7"} << true << 0 << 1 << 7;
    // Missing keys set their default. Keeping the earlier 1, 2 and 2 would let one profile leak
    // into the next.
    QTest::newRow("missing keys take 0, 0, 5") << QStringList{} << true << 0 << 0 << 5;
    // "1.5" is not rounded to an index. The channel has already changed to 0 by then, while range
    // and rate stay at 2.
    QTest::newRow("decimal fraction stops at its key")
        << QStringList{"primary_smu_no=0", "i_range=1.5", "osr=0"} << false << 0 << 2 << 2;
    QTest::newRow("word stops at the first key")
        << QStringList{"primary_smu_no=one", "i_range=1", "osr=0"} << false << 1 << 2 << 2;
    // Index 6 is refused and 5 accepted in the next row, so 5 is the last range.
    QTest::newRow("range index beyond the items is refused")
        << QStringList{"primary_smu_no=0", "i_range=6", "osr=0"} << false << 0 << 2 << 2;
    // The range is applied before the rate, so it has moved to 5 when -1 is refused.
    QTest::newRow("negative rate index is refused")
        << QStringList{"primary_smu_no=0", "i_range=5", "osr=-1"} << false << 0 << 5 << 2;
    // Only the indexes 0 and 1 exist for the channel; the 2 is refused and the earlier 1 stays.
    QTest::newRow("third channel is refused")
        << QStringList{"primary_smu_no=2", "i_range=5", "osr=1"} << false << 1 << 2 << 2;
    // A key that is present but empty counts as a bad number, not as a missing key, so no default
    // is used.
    QTest::newRow("empty text stops")
        << QStringList{"primary_smu_no=", "i_range=5"} << false << 1 << 2 << 2;
}

void TestPanels::systemSettings() {
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(int, smu);
    QFETCH(int, range);
    QFETCH(int, rate);
    SystemView v;
    // The second address is selected, so that a jump back to the first item would show in the
    // check at the end.
    v.setAddresses({"COM3", "127.0.0.7"}, "127.0.0.7");
    v.smu_box->setCurrentIndex(1);
    v.range_box->setCurrentIndex(2);
    v.osr_box->setCurrentIndex(2);
    QCOMPARE(v.setSettings(section(entries)), ok);
    SettingsRecord r;
    v.getSettings(r);
    QCOMPARE(r.primary_smu_no, smu);
    QCOMPARE(r.i_range, range);
    QCOMPARE(r.osr, rate);
    // A profile never moves the selected instrument.
    QCOMPARE(r.address, QStringLiteral("127.0.0.7"));
    QCOMPARE(v.address_box->count(), 2);
}

// The announced column follows how the box is refilled. Clearing it gives "", the first item to
// arrive becomes current, and selecting the previous address adds a third change: "", "COM3",
// "COM4".
void TestPanels::addresses_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QString>("previous");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("previous found") << QStringList{"COM1"} << QStringList{"COM3", "COM4"} << "COM4"
                                    << "COM4" << QStringList{"", "COM3", "COM4"};
    QTest::newRow("previous gone") << QStringList{"COM1"} << QStringList{"COM3", "COM4"} << "COM7"
                                   << "COM3" << QStringList{"", "COM3"};
    QTest::newRow("no previous") << QStringList{"COM1"} << QStringList{"COM3", "COM4"} << ""
                                 << "COM3" << QStringList{"", "COM3"};
    // The box was empty to begin with, so clearing it changes no text and the leading "" is
    // absent.
    QTest::newRow("from an empty box") << QStringList{} << QStringList{"10.0.0.5", "COM3"} << "COM3"
                                       << "COM3" << QStringList{"10.0.0.5", "COM3"};
    // The first item to arrive is already the wanted one, so selecting it again announces nothing.
    QTest::newRow("previous is the first")
        << QStringList{"COM3"} << QStringList{"COM3", "COM4"} << "COM3"
        << "COM3" << QStringList{"", "COM3"};
    // With no devices the previous address cannot be kept, and the one announcement is the empty
    // text.
    QTest::newRow("nothing found") << QStringList{"COM1"} << QStringList{} << "COM1"
                                   << "" << QStringList{""};
}

// Every change of the current address is announced: the presenter sends one
// riser query per change.
void TestPanels::addresses() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, devices);
    QFETCH(QString, previous);
    QFETCH(QString, selected);
    QFETCH(QStringList, announced);
    SystemView v;
    // The first fill happens before the spy is attached, so its announcements are not counted.
    v.setAddresses(before, QString());
    QSignalSpy changes(v.address_box, &QComboBox::currentTextChanged);
    v.setAddresses(devices, previous);
    QStringList items;
    for (int i = 0; i < v.address_box->count(); ++i)
        items.append(v.address_box->itemText(i));
    QCOMPARE(items, devices);
    QCOMPARE(v.address_box->currentText(), selected);
    QStringList seen;
    for (const QList<QVariant>& args : changes)
        seen.append(args.at(0).toString());
    // Compares the whole sequence, so an extra, missing or reordered announcement fails.
    QCOMPARE(seen, announced);
}

// ------------------------------------------------------------------ sweep

void TestPanels::sweepInitial() {
    SettingsView v;
    QCOMPARE(v.title(), QString());
    // Each row pairs a label with its input box; both must share a row, with the label in column 0
    // and the box in column 1.
    const struct {
        QLabel* label;
        QWidget* box;
        int row;
        const char* text;
    } rows[] = {{v.start_v_label, v.start_v_spin, 0, "Start Voltage (V)"},
                {v.end_v_label, v.end_v_spin, 1, "End Voltage (V)"},
                {v.inc_v_label, v.inc_v_spin, 2, "Voltage Increment (V)"},
                {v.settle_label, v.settle_spin, 3, "Voltage Settle Time (s)"}};
    for (const auto& r : rows) {
        QCOMPARE(r.label->text(), QString::fromLatin1(r.text));
        QCOMPARE(cellOf(v.layout(), r.label).row, r.row);
        QCOMPARE(cellOf(v.layout(), r.label).column, 0);
        QCOMPARE(cellOf(v.layout(), r.box).row, r.row);
        QCOMPARE(cellOf(v.layout(), r.box).column, 1);
    }
    QCOMPARE(v.hyst_label->text(), QStringLiteral("Hysteresis I-V"));
    QCOMPARE(cellOf(v.layout(), v.hyst_label).row, 4);
    const Cell on = cellOf(v.layout(), v.hyst_yes);
    const Cell off = cellOf(v.layout(), v.hyst_no);
    // The On and Off buttons sit together in an inner grid, so their columns count from 0 within
    // that grid.
    QVERIFY(on.grid && on.grid != v.layout());
    QCOMPARE(on.grid, off.grid);
    QCOMPARE(on.column, 0);
    QCOMPARE(off.column, 1);
    QCOMPARE(on.alignment, Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(v.hyst_yes->text(), QStringLiteral("On"));
    QCOMPARE(v.hyst_no->text(), QStringLiteral("Off"));

    QCOMPARE(v.start_v_spin->text(), QStringLiteral("0.00"));
    QCOMPARE(v.end_v_spin->text(), QStringLiteral("1.00"));
    // The increment shows three decimals and the voltages two. Its range includes negative steps,
    // for sweeps that run downwards.
    QCOMPARE(v.inc_v_spin->text(), QStringLiteral("0.100"));
    QCOMPARE(v.inc_v_spin->minimum(), -10.5);
    QCOMPARE(v.inc_v_spin->maximum(), 10.5);
    QCOMPARE(v.inc_v_spin->singleStep(), 0.01);
    QCOMPARE(v.settle_spin->minimum(), 0.0);
    QCOMPARE(v.settle_spin->maximum(), 100.0);
    QCOMPARE(v.settle_spin->decimals(), 3);
    QCOMPARE(v.settle_spin->singleStep(), 0.001);
    QCOMPARE(v.settle_spin->text(), QStringLiteral("0.000"));
    QVERIFY(v.hyst_no->isChecked());
    QVERIFY(!v.hyst_yes->isChecked());
    // The pair is exclusive.
    v.hyst_yes->click();
    QVERIFY(!v.hyst_no->isChecked());

    SettingsRecord r;
    // Back to Off after the exclusivity check, so the record below describes the panel as it was
    // built.
    v.hyst_no->click();
    v.getSettings(r);
    QCOMPARE(r.start_v, 0.0);
    QCOMPARE(r.end_v, 1.0);
    QCOMPARE(r.inc_v, 0.1);
    QCOMPARE(r.settle_time, 0.0);
    QCOMPARE(r.hysteresis, 0);
}

// The held column lists the five values in the order in which they are applied, so a failing row
// shows how far it came.
void TestPanels::sweepSettings_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    // start, end, increment, settle time, hysteresis
    QTest::addColumn<QString>("held");
    // The panel holds -1, 2, 0.05, 0.5 and hysteresis On before each row.
    QTest::newRow("all keys") << QStringList{"start_v=0.5", "end_v=-2", "inc_v=-0.025",
                                             "settle_time=1.5", "hysteresis=0"}
                              << true << "0.5 -2 -0.025 1.5 0";
    // The value for a missing increment is 0.01, although a newly built panel shows 0.100. The two
    // defaults are separate.
    QTest::newRow("missing increment is 0.01")
        << QStringList{"start_v=0.0", "end_v=1.0", "settle_time=0.0", "hysteresis=1"} << true
        << "0 1 0.01 0 1";
    QTest::newRow("missing numbers take their values")
        << QStringList{"hysteresis=0"} << true << "0 1 0.01 0 0";
    // Hysteresis has no default. Its absence makes the call fail, but by then the four numbers
    // have been set and stay set.
    QTest::newRow("missing hysteresis fails after the numbers")
        << QStringList{"start_v=3", "end_v=4", "inc_v=0.2", "settle_time=2"} << false
        << "3 4 0.2 2 1";
    // The start voltage has become 3 when "four" fails; the other values are still the ones held
    // before.
    QTest::newRow("word stops at its key")
        << QStringList{"start_v=3", "end_v=four", "inc_v=0.2", "settle_time=2", "hysteresis=0"}
        << false << "3 2 0.05 0.5 1";
    // Numbers may be written with an exponent: -1e-1 is -0.1, 2.5E-2 is 0.025 and 1e1 is 10.
    QTest::newRow("exponent and integer forms")
        << QStringList{"start_v=-1e-1", "end_v=5", "inc_v=2.5E-2", "settle_time=1e1",
                       "hysteresis=1"}
        << true << "-0.1 5 0.025 10 1";
    // Numbers out of range do not fail. The boxes pull them to the nearest limit: 12 becomes 10.5,
    // -11 becomes -10.5 and 150 seconds become 100.
    QTest::newRow("clamped by the boxes")
        << QStringList{"start_v=12", "end_v=-11", "inc_v=20", "settle_time=150", "hysteresis=1"}
        << true << "10.5 -10.5 10.5 100 1";
    // The boxes round to their decimals, two for the voltages and three for increment and time. So
    // 1.006 is held as 1.01, 0.0114 as 0.011 and 0.0004 as 0.
    QTest::newRow("rounded by the boxes")
        << QStringList{"start_v=0.123", "end_v=1.006", "inc_v=0.0114", "settle_time=0.0004",
                       "hysteresis=0"}
        << true << "0.12 1.01 0.011 0 0";
    // -3 switches hysteresis on, and getSettings reports it as 1, since the button pair does not
    // remember the number.
    QTest::newRow("any other integer is On")
        << QStringList{"start_v=0", "end_v=1", "inc_v=0.1", "settle_time=0", "hysteresis=-3"}
        << true << "0 1 0.1 0 1";
    // Hysteresis is written as an integer, unlike the second source's switches, which use True and
    // False.
    QTest::newRow("hysteresis word fails")
        << QStringList{"start_v=0", "end_v=1", "inc_v=0.1", "settle_time=0", "hysteresis=True"}
        << false << "0 1 0.1 0 1";
    // Even "0.0" is refused, because the text has to be an integer and not just have an integer's
    // value.
    QTest::newRow("hysteresis fraction fails")
        << QStringList{"start_v=0", "end_v=1", "inc_v=0.1", "settle_time=0", "hysteresis=0.0"}
        << false << "0 1 0.1 0 1";
}

void TestPanels::sweepSettings() {
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(QString, held);
    SettingsView v;
    // The starting values differ from the panel's defaults, so a value left alone can be told from
    // one that was reset.
    v.start_v_spin->setValue(-1);
    v.end_v_spin->setValue(2);
    v.inc_v_spin->setValue(0.05);
    v.settle_spin->setValue(0.5);
    v.hyst_yes->setChecked(true);
    QCOMPARE(v.setSettings(section(entries)), ok);
    SettingsRecord r;
    v.getSettings(r);
    const QStringList values = held.split(QLatin1Char(' '));
    QCOMPARE(r.start_v, values[0].toDouble());
    QCOMPARE(r.end_v, values[1].toDouble());
    QCOMPARE(r.inc_v, values[2].toDouble());
    QCOMPARE(r.settle_time, values[3].toDouble());
    QCOMPARE(r.hysteresis, values[4].toInt());
    // Both buttons are checked, since the record alone would not show a pair with neither or both
    // selected.
    QCOMPARE(v.hyst_yes->isChecked(), r.hysteresis == 1);
    QCOMPARE(v.hyst_no->isChecked(), r.hysteresis == 0);
}

// -------------------------------------------------------------- secondary

void TestPanels::secondaryInitial() {
    SecondaryView v;
    QCOMPARE(v.title(), QString());
    // The panel starts disabled, in line with the device panel, which starts with automated
    // switching.
    QVERIFY(!v.isEnabled());
    QVERIFY(v.smu_2_off->isChecked());
    QVERIFY(v.measure_2_off->isChecked());
    QCOMPARE(v.smu_2_label->text(), QStringLiteral("Second Voltage Source"));
    QCOMPARE(v.volt_2_label->text(), QStringLiteral("Voltage (V)"));
    QCOMPARE(v.measure_2_label->text(), QStringLiteral("Measure Current"));
    QCOMPARE(v.range_label->text(), QStringLiteral("Current Range"));
    QCOMPARE(v.osr_label->text(), QStringLiteral("Sampling Rate"));
    for (QRadioButton* on : {v.smu_2_on, v.measure_2_on})
        QCOMPARE(on->text(), QStringLiteral("On"));
    for (QRadioButton* off : {v.smu_2_off, v.measure_2_off})
        QCOMPARE(off->text(), QStringLiteral("Off"));
    const struct {
        QWidget* w;
        int row, column;
    } cells[] = {{v.smu_2_label, 0, 0},     {v.volt_2_label, 1, 0}, {v.volt_2_spin, 1, 1},
                 {v.measure_2_label, 2, 0}, {v.range_label, 3, 0},  {v.range_box, 3, 1},
                 {v.osr_label, 4, 0},       {v.osr_box, 4, 1}};
    for (const auto& c : cells) {
        const Cell at = cellOf(v.layout(), c.w);
        QCOMPARE(at.grid, v.layout());
        QCOMPARE(at.row, c.row);
        QCOMPARE(at.column, c.column);
    }
    // Both On buttons lie in inner grids, which is why their cells are checked apart from the
    // table above.
    for (QRadioButton* on : {v.smu_2_on, v.measure_2_on}) {
        const Cell at = cellOf(v.layout(), on);
        QCOMPARE(at.grid->spacing(), 5);
        QCOMPARE(at.column, 0);
        QCOMPARE(at.alignment, Qt::Alignment(Qt::AlignHCenter));
    }
    QCOMPARE(v.smu_button_group->buttons().size(), 2);
    QVERIFY(v.smu_button_group->buttons().contains(v.smu_2_on));
    QVERIFY(v.smu_button_group->buttons().contains(v.smu_2_off));
    QVERIFY(v.measure_button_group->buttons().contains(v.measure_2_on));
    QVERIFY(v.measure_button_group->buttons().contains(v.measure_2_off));
    // Exclusive groups make each pair switch together, which the connections on the On buttons
    // alone depend on.
    QVERIFY(v.smu_button_group->exclusive());
    QVERIFY(v.measure_button_group->exclusive());

    SettingsRecord r;
    // Each field is preset to something other than what the panel should deliver, so an unwritten
    // field is noticed.
    r.secondary_smu = r.second_i = true;
    r.second_v = r.second_i_range = r.second_osr = -1;
    v.getSettings(r);
    QCOMPARE(r.secondary_smu, false);
    QCOMPARE(r.second_v, 0.0);
    QCOMPARE(r.second_i, false);
    QCOMPARE(r.second_i_range, 0);
    QCOMPARE(r.second_osr, 5);
}

// Each row is a little script of steps. The panel starts disabled and a disabled button ignores
// click(), so rows that click begin with "ui on".
void TestPanels::secondaryRules_data() {
    QTest::addColumn<QStringList>("steps");
    // voltage, Measure On, Measure Off, range, rate usable ("1") or not
    QTest::addColumn<QString>("usable");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("rate");
    // Enabling the panel frees the source switch but none of the five dependent controls, because
    // the source is still off.
    QTest::newRow("built, then enabled: only the source switch")
        << QStringList{"ui on"} << "00000" << false << 0 << 5;
    QTest::newRow("built and disabled") << QStringList{} << "00000" << false << 0 << 5;
    QTest::newRow("source on") << QStringList{"ui on", "source on"} << "11100" << false << 0 << 5;
    // Range and rate become usable once the current is measured, and switching it on leaves their
    // values at 0 and 5.
    QTest::newRow("source and measuring on")
        << QStringList{"ui on", "source on", "measure on"} << "11111" << true << 0 << 5;
    // Switching the measurement off locks both boxes and also replaces the choices: range 3 and
    // rate 8 become the indexes 1 and 5.
    QTest::newRow("measuring off locks range and rate")
        << QStringList{"ui on", "source on", "measure on", "range 3", "rate 8", "measure off"}
        << "11100" << false << 1 << 5;
    // Switching the source off takes the measurement with it, so the range and rate change just as
    // if measuring had been switched off.
    QTest::newRow("source off while measuring")
        << QStringList{"ui on", "source on", "measure on", "range 3", "rate 0", "source off"}
        << "00000" << false << 1 << 5;
    // Enabling the panel again must restore what the switches allow and not simply enable
    // everything, so range and rate stay locked here.
    QTest::newRow("a run keeps the dependencies")
        << QStringList{"ui on", "source on", "measure on", "measure off", "ui off", "ui on"}
        << "11100" << false << 1 << 5;
    QTest::newRow("a run with the source off")
        << QStringList{"ui on", "ui off", "ui on"} << "00000" << false << 0 << 5;
    // Disabling and enabling does not count as switching the measurement off, so the chosen range
    // 4 survives.
    QTest::newRow("a run while measuring keeps the choices")
        << QStringList{"ui on", "source on", "measure on", "range 4", "ui off", "ui on"} << "11111"
        << true << 4 << 5;
    // The switches keep their position while the panel is disabled, so measuring is still on
    // although nothing can be used.
    QTest::newRow("disabled panel shows everything unusable")
        << QStringList{"ui on", "source on", "measure on", "ui off"} << "00000" << true << 0 << 5;
}

// The controls follow each other through the owner's wiring of the two On
// buttons, as a person clicks them.
void TestPanels::secondaryRules() {
    QFETCH(QStringList, steps);
    QFETCH(QString, usable);
    QFETCH(bool, measuring);
    QFETCH(int, range);
    QFETCH(int, rate);
    SecondaryView v;
    wireSecondary(v);
    for (const QString& step : steps) {
        // The steps "range 3" and "rate 8" carry an index as their second word. An unknown step
        // fails the test, so a typing mistake in the table is not passed over.
        const QStringList w = step.split(QLatin1Char(' '));
        if (step == QLatin1String("ui on"))
            v.enableUI(true);
        else if (step == QLatin1String("ui off"))
            v.enableUI(false);
        else if (step == QLatin1String("source on"))
            v.smu_2_on->click();
        else if (step == QLatin1String("source off"))
            v.smu_2_off->click();
        else if (step == QLatin1String("measure on"))
            v.measure_2_on->click();
        else if (step == QLatin1String("measure off"))
            v.measure_2_off->click();
        else if (w[0] == QLatin1String("range"))
            v.range_box->setCurrentIndex(w[1].toInt());
        else if (w[0] == QLatin1String("rate"))
            v.osr_box->setCurrentIndex(w[1].toInt());
        else
            QFAIL(qPrintable(step));
    }
    QCOMPARE(secondaryUsable(v), usable);
    // The current indexes and the switch are compared as well, since locking a control and
    // resetting it are separate effects.
    QCOMPARE(v.measure_2_on->isChecked(), measuring);
    QCOMPARE(v.range_box->currentIndex(), range);
    QCOMPARE(v.osr_box->currentIndex(), rate);
}

void TestPanels::secondarySettings_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("source");
    QTest::addColumn<double>("volt");
    QTest::addColumn<bool>("measuring");
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("usable");
    // Before each row: source On at 0.5 V, measuring at 20 mA and 512.
    QTest::newRow("all on") << QStringList{"secondary_smu=True", "second_v=-1.25", "second_i=True",
                                           "second_i_range=5", "second_osr=0"}
                            << true << true << -1.25 << true << 5 << 0 << "11111";
    // While the current is not measured, the range 3 and rate 1 in the profile are not shown; the
    // panel holds the indexes 1 and 5 instead.
    QTest::newRow("measuring off shows 200 mA and 4096")
        << QStringList{"secondary_smu=True", "second_v=2", "second_i=False", "second_i_range=3",
                       "second_osr=1"}
        << true << true << 2.0 << false << 1 << 5 << "11100";
    // "00011" comes from the order of the switches. Source off locks everything, then
    // second_i=True turns the measurement on again and unlocks range and rate alone.
    QTest::newRow("source off") << QStringList{"secondary_smu=False", "second_v=3", "second_i=True",
                                               "second_i_range=3", "second_osr=1"}
                                << true << false << 3.0 << true << 3 << 1 << "00011";
    // The switches are compared with the exact text "False". "false" here and "0" in the next row
    // are different texts and therefore mean On.
    QTest::newRow("lower-case false is On")
        << QStringList{"secondary_smu=false", "second_v=0", "second_i=false", "second_i_range=2",
                       "second_osr=2"}
        << true << true << 0.0 << true << 2 << 2 << "11111";
    QTest::newRow("digit 0 is On") << QStringList{"secondary_smu=0", "second_i=0"} << true << true
                                   << 0.0 << true << 0 << 5 << "11111";
    // Both switches count as off and the voltage as 0. The range reads 1 and not 0, because a
    // current that is not measured moves it there.
    QTest::newRow("missing keys are off and 0, 0, 5")
        << QStringList{} << true << false << 0.0 << false << 1 << 5 << "00000";
    QTest::newRow("voltage clamped")
        << QStringList{"secondary_smu=True", "second_v=-99", "second_i=False"} << true << true
        << -10.5 << false << 1 << 5 << "11100";
    // The source has been switched off before "high" fails, and that takes the measurement, range
    // and rate along. The voltage keeps the earlier 0.5.
    QTest::newRow("voltage word stops after the source")
        << QStringList{"secondary_smu=False", "second_v=high", "second_i=False"} << false << false
        << 0.5 << false << 1 << 5 << "00000";
    // Source, voltage and measurement are applied; the refused range leaves both boxes at 2,
    // although the rate itself would be valid.
    QTest::newRow("range beyond the items stops before the rate")
        << QStringList{"secondary_smu=True", "second_v=1", "second_i=True", "second_i_range=6",
                       "second_osr=0"}
        << false << true << 1.0 << true << 2 << 2 << "11111";
    // The range has moved to 4 when "2.0" is refused as an index, so the rate stays at 2.
    QTest::newRow("rate fraction stops")
        << QStringList{"secondary_smu=True", "second_v=1", "second_i=True", "second_i_range=4",
                       "second_osr=2.0"}
        << false << true << 1.0 << true << 4 << 2 << "11111";
}

void TestPanels::secondarySettings() {
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(bool, source);
    QFETCH(double, volt);
    QFETCH(bool, measuring);
    QFETCH(int, range);
    QFETCH(int, rate);
    QFETCH(QString, usable);
    SecondaryView v;
    wireSecondary(v);
    // The panel has to be enabled first, since click() does nothing on a disabled button, and the
    // source has to be on before the measuring switch can be clicked.
    v.enableUI(true);
    v.smu_2_on->click();
    v.volt_2_spin->setValue(0.5);
    v.measure_2_on->click();
    v.range_box->setCurrentIndex(2);
    v.osr_box->setCurrentIndex(2);
    // The entries meet a panel with everything on, so switching off has visible effects to check.
    QCOMPARE(v.setSettings(section(entries)), ok);
    SettingsRecord r;
    v.getSettings(r);
    QCOMPARE(r.secondary_smu, source);
    QCOMPARE(v.smu_2_off->isChecked(), !source);
    QCOMPARE(r.second_v, volt);
    QCOMPARE(r.second_i, measuring);
    QCOMPARE(v.measure_2_off->isChecked(), !measuring);
    QCOMPARE(r.second_i_range, range);
    QCOMPARE(r.second_osr, rate);
    QCOMPARE(secondaryUsable(v), usable);
}

// ----------------------------------------------------------------- device

void TestPanels::deviceInitial() {
    DeviceView v;
    // A child counts as visible only when its window is shown, so the isVisible checks need the
    // panel on screen.
    v.show();
    QCOMPARE(v.title(), QString());
    QCOMPARE(v.switch_label->text(), QStringLiteral("Pixel Switching"));
    QCOMPARE(v.switch_box->count(), 2);
    QCOMPARE(v.switch_box->itemText(0), QStringLiteral("Automated"));
    QCOMPARE(v.switch_box->itemText(1), QStringLiteral("Manual"));
    QCOMPARE(v.switch_box->currentIndex(), 0);
    QCOMPARE(v.pixel_auto_label->text(), QStringLiteral("Pixels to Test"));
    QCOMPARE(v.pixel_man_label->text(), QStringLiteral("Number of Pixels"));
    QVERIFY(v.pixel_auto_label->isVisible());
    QVERIFY(v.pixel_man_label->isHidden());
    QVERIFY(v.pixel_spin->isHidden());
    QCOMPARE(v.pixel_spin->value(), 1);
    QCOMPARE(v.pixel_spin->maximum(), 200);
    QCOMPARE(cellOf(v.layout(), v.switch_label).row, 0);
    QCOMPARE(cellOf(v.layout(), v.switch_box).column, 1);
    // The labels for both switching types share row 1, as do the pixel boxes and the count. Just
    // one set is shown at a time.
    QCOMPARE(cellOf(v.layout(), v.pixel_auto_label).row, 1);
    QCOMPARE(cellOf(v.layout(), v.pixel_man_label).row, 1);
    QCOMPARE(cellOf(v.layout(), v.pixel_man_label).column, 0);
    QCOMPARE(cellOf(v.layout(), v.pixel_spin).row, 1);
    QCOMPARE(cellOf(v.layout(), v.pixel_spin).column, 1);
    const QList<QCheckBox*> checks = v.pixelChecks();
    QCOMPARE(checks.size(), 12);
    QCOMPARE(checks.first(), v.pixel_1_check);
    QCOMPARE(checks.last(), v.pixel_12_check);
    for (int n = 1; n <= 12; ++n) {
        QCheckBox* box = checks[n - 1];
        QCOMPARE(box->text(), QString::number(n));
        QVERIFY(box->isVisible());
        QVERIFY(box->isEnabled());
        const Cell at = cellOf(v.layout(), box);
        QVERIFY(at.grid && at.grid != v.layout());
        QCOMPARE(at.grid->spacing(), 0);
        // Four boxes to a row: pixel 7 has (7 - 1) / 4 = 1 and (7 - 1) % 4 = 2, so it sits in row
        // 1, column 2.
        QCOMPARE(at.row, (n - 1) / 4);
        QCOMPARE(at.column, (n - 1) % 4);
    }
    // The inner grid sits in the cell (1, 1) of the panel.
    const Cell first = cellOf(v.layout(), v.pixel_1_check);
    // The boxes' cells are relative to their inner grid, so the place of that grid in the panel is
    // looked up separately, through its index in the outer layout.
    auto* outer = qobject_cast<QGridLayout*>(v.layout());
    int row = -1, column = -1, rs = 0, cs = 0;
    outer->getItemPosition(outer->indexOf(first.grid), &row, &column, &rs, &cs);
    QCOMPARE(row, 1);
    QCOMPARE(column, 1);
    QCOMPARE(ticked(v), (QVector<int>{1, 2, 3, 4}));
    SettingsRecord r;
    r.switching = 5;
    // A preset list shows that getSettings replaces the old content and does not append to it.
    r.pixel_list = {9};
    v.getSettings(r);
    QCOMPARE(r.switching, 0);
    QCOMPARE(r.pixel_list, (QVector<int>{1, 2, 3, 4}));
}

// Each row sends one or more riser numbers in turn. The last column lists the switching types
// announced on the way, and stays empty when the type did not change.
void TestPanels::riserPixels_data() {
    QTest::addColumn<QVector<int>>("tickedBefore");
    QTest::addColumn<QVector<int>>("risers");
    QTest::addColumn<int>("switching");
    QTest::addColumn<QVector<int>>("usable");
    QTest::addColumn<QVector<int>>("tickedAfter");
    QTest::addColumn<QVector<int>>("announced");
    const QVector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const QVector<int> eight{1, 2, 3, 4, 5, 6, 7, 8};
    const QVector<int> six{1, 2, 3, 4, 5, 6};
    const QVector<int> four{1, 2, 3, 4};
    // Riser 0 selects manual switching and announces 1. The boxes keep their ticks and states,
    // though they are hidden.
    QTest::newRow("no riser: manual, boxes kept")
        << all << QVector<int>{0} << 1 << all << all << QVector<int>{1};
    QTest::newRow("65: six pixels") << all << QVector<int>{65} << 0 << six << six << QVector<int>{};
    QTest::newRow("67: six pixels") << all << QVector<int>{67} << 0 << six << six << QVector<int>{};
    QTest::newRow("69: four pixels")
        << all << QVector<int>{69} << 0 << four << four << QVector<int>{};
    // Boxes 5 to 12 are disabled and unticked, so 9 is lost while 2 and 4 stay. A riser never adds
    // ticks of its own.
    QTest::newRow("69 keeps the ticks it allows") << QVector<int>{2, 4, 9} << QVector<int>{69} << 0
                                                  << four << QVector<int>{2, 4} << QVector<int>{};
    QTest::newRow("70: twelve pixels")
        << all << QVector<int>{70} << 0 << all << all << QVector<int>{};
    QTest::newRow("71: twelve pixels")
        << all << QVector<int>{71} << 0 << all << all << QVector<int>{};
    // Numbers without a pixel count of their own get eight pixels, as do 1, 255 and -1 in the rows
    // below.
    QTest::newRow("66: eight pixels")
        << all << QVector<int>{66} << 0 << eight << eight << QVector<int>{};
    QTest::newRow("1: eight pixels")
        << all << QVector<int>{1} << 0 << eight << eight << QVector<int>{};
    QTest::newRow("255: eight pixels")
        << all << QVector<int>{255} << 0 << eight << eight << QVector<int>{};
    QTest::newRow("negative: eight pixels")
        << all << QVector<int>{-1} << 0 << eight << eight << QVector<int>{};
    // 69 removes the ticks from 5 to 12, and 70 makes those boxes usable again without bringing
    // the ticks back.
    QTest::newRow("70 after 69 enables all, ticks stay off")
        << all << QVector<int>{69, 70} << 0 << all << four << QVector<int>{};
    // 0 does not lift the limit of four that 69 set, so it is still there if automated switching
    // returns.
    QTest::newRow("0 after 69 keeps states for later")
        << all << QVector<int>{69, 0} << 1 << four << four << QVector<int>{1};
    // The number 65 returns the panel to automated switching, so both changes are announced: 1,
    // then 0.
    QTest::newRow("riser after manual switches back")
        << all << QVector<int>{0, 65} << 0 << six << six << QVector<int>{1, 0};
    // The second 0 finds the panel in manual switching already, so no change takes place and no
    // signal follows.
    QTest::newRow("0 twice announces once")
        << four << QVector<int>{0, 0} << 1 << all << four << QVector<int>{1};
}

void TestPanels::riserPixels() {
    QFETCH(QVector<int>, tickedBefore);
    QFETCH(QVector<int>, risers);
    QFETCH(int, switching);
    QFETCH(QVector<int>, usable);
    QFETCH(QVector<int>, tickedAfter);
    QFETCH(QVector<int>, announced);
    DeviceView v;
    v.show();
    tick(v, tickedBefore);
    // Attached after the ticks are set up, so it records only what the risers cause.
    QSignalSpy spy(&v, &DeviceView::switch_signal);
    for (int id : risers)
        v.setRiserPixels(id);
    QCOMPARE(v.switch_box->currentIndex(), switching);
    QCOMPARE(enabledBoxes(v), usable);
    QCOMPARE(ticked(v), tickedAfter);
    QVector<int> seen;
    for (const QList<QVariant>& args : spy)
        seen.append(args.at(0).toInt());
    QCOMPARE(seen, announced);
    // Count and label for manual switching must show exactly when the boxes and their label do
    // not.
    const bool manual = switching == 1;
    QCOMPARE(v.pixel_spin->isVisible(), manual);
    QCOMPARE(v.pixel_man_label->isVisible(), manual);
    QCOMPARE(v.pixel_auto_label->isVisible(), !manual);
    for (QCheckBox* box : v.pixelChecks())
        QCOMPARE(box->isVisible(), !manual);
}

// The riser's limits alone: the boxes follow the board, the switching type
// and its announcement do not.
void TestPanels::riserLimits_data() {
    // There is no column for announcements, because setRiserLimits must make none, in contrast to
    // setRiserPixels.
    QTest::addColumn<int>("switchingBefore");
    QTest::addColumn<int>("riser");
    QTest::addColumn<QVector<int>>("usable");
    QTest::addColumn<QVector<int>>("tickedAfter");
    const QVector<int> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // The tick on 10 goes because its box is disabled, but manual switching stays although this
    // riser allows automated.
    QTest::newRow("69 by hand: four pixels, still by hand")
        << 1 << 69 << QVector<int>{1, 2, 3, 4} << QVector<int>{2};
    QTest::newRow("65 automated: six pixels")
        << 0 << 65 << QVector<int>{1, 2, 3, 4, 5, 6} << QVector<int>{2};
    // Riser 0 carries no limit, so even the tick on 10 stays, and the panel does not turn to
    // manual switching.
    QTest::newRow("0 automated: nothing changes") << 0 << 0 << all << QVector<int>{2, 10};
}

void TestPanels::riserLimits() {
    QFETCH(int, switchingBefore);
    QFETCH(int, riser);
    QFETCH(QVector<int>, usable);
    QFETCH(QVector<int>, tickedAfter);
    DeviceView v;
    // The switching type is set before the spy is attached, because this change may itself be
    // announced.
    v.switch_box->setCurrentIndex(switchingBefore);
    tick(v, {2, 10});
    QSignalSpy spy(&v, &DeviceView::switch_signal);
    v.setRiserLimits(riser);
    QCOMPARE(v.switch_box->currentIndex(), switchingBefore);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(enabledBoxes(v), usable);
    QCOMPARE(ticked(v), tickedAfter);
}

// The two pixel columns can differ: tickedAfter is what the boxes show, delivered is what
// getSettings reports. With manual switching the report counts from 1 up to the pixel count and
// ignores the ticks.
void TestPanels::deviceSettings_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("switching");
    QTest::addColumn<QVector<int>>("tickedAfter");
    QTest::addColumn<int>("count");
    QTest::addColumn<QVector<int>>("delivered");
    // Before each row: automated, boxes 1 to 4 ticked, pixel count 7.
    QTest::newRow("list 10 and 12") << QStringList{"switching=0", "pixel_list=[10, 12]"} << true
                                    << 0 << QVector<int>{10, 12} << 2 << QVector<int>{10, 12};
    QTest::newRow("single pixel") << QStringList{"switching=0", "pixel_list=[1]"} << true << 0
                                  << QVector<int>{1} << 1 << QVector<int>{1};
    // An empty list is valid and clears the ticks. The count becomes 1, not 0, and does not keep
    // the earlier 7.
    QTest::newRow("empty list") << QStringList{"switching=0", "pixel_list=[]"} << true << 0
                                << QVector<int>{} << 1 << QVector<int>{};
    QTest::newRow("manual: count from the list")
        << QStringList{"switching=1", "pixel_list=[1, 2, 3]"} << true << 1 << QVector<int>{1, 2, 3}
        << 3 << QVector<int>{1, 2, 3};
    // Blanks around the numbers and their order do not matter, since the list is read back from
    // the boxes in ascending order.
    QTest::newRow("unordered list ticks ascending")
        << QStringList{"switching=0", "pixel_list=[7,3 , 5]"} << true << 0 << QVector<int>{3, 5, 7}
        << 3 << QVector<int>{3, 5, 7};
    // The count is the length of the list, here 3, although 13 and 40 have no box and leave 2 as
    // the one tick.
    QTest::newRow("pixels beyond the board count but tick nothing")
        << QStringList{"switching=0", "pixel_list=[2, 13, 40]"} << true << 0 << QVector<int>{2} << 3
        << QVector<int>{2};
    // Switching has already become manual when the missing list fails. The ticks stay at 1 to 4,
    // while the untouched count of 7 makes the panel deliver 1 to 7.
    QTest::newRow("missing list fails after switching")
        << QStringList{"switching=1"} << false << 1 << QVector<int>{1, 2, 3, 4} << 7
        << QVector<int>{1, 2, 3, 4, 5, 6, 7};
    // A list that cannot be read changes nothing, neither the ticks nor the count.
    QTest::newRow("list without brackets fails")
        << QStringList{"switching=0", "pixel_list=1, 2"} << false << 0 << QVector<int>{1, 2, 3, 4}
        << 7 << QVector<int>{1, 2, 3, 4};
    // The list is applied as a whole or not at all: the valid 1 before the bad word is not ticked.
    QTest::newRow("word in the list fails")
        << QStringList{"switching=0", "pixel_list=[1, two]"} << false << 0
        << QVector<int>{1, 2, 3, 4} << 7 << QVector<int>{1, 2, 3, 4};
    // Switching has no default and is read before the list, so even a valid list is left unused.
    QTest::newRow("missing switching fails first")
        << QStringList{"pixel_list=[5]"} << false << 0 << QVector<int>{1, 2, 3, 4} << 7
        << QVector<int>{1, 2, 3, 4};
    QTest::newRow("unknown switching type is refused")
        << QStringList{"switching=2", "pixel_list=[5]"} << false << 0 << QVector<int>{1, 2, 3, 4}
        << 7 << QVector<int>{1, 2, 3, 4};
}

void TestPanels::deviceSettings() {
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(int, switching);
    QFETCH(QVector<int>, tickedAfter);
    QFETCH(int, count);
    QFETCH(QVector<int>, delivered);
    DeviceView v;
    // Seven differs from the default of 1 and from the length of the lists below, so a count that
    // was not touched is recognisable.
    v.pixel_spin->setValue(7);
    QCOMPARE(v.setSettings(section(entries)), ok);
    QCOMPARE(v.switch_box->currentIndex(), switching);
    QCOMPARE(ticked(v), tickedAfter);
    // getPixelSelection follows the ticks even with manual switching, when getSettings delivers
    // something else.
    QCOMPARE(v.getPixelSelection(), tickedAfter);
    QCOMPARE(v.pixel_spin->value(), count);
    SettingsRecord r;
    v.getSettings(r);
    QCOMPARE(r.switching, switching);
    QCOMPARE(r.pixel_list, delivered);
}

// The user's choice in the switching box shows the matching pair and is
// announced; ticks, states and the count stay. A profile and the riser rule
// can tick what the other disabled.
void TestPanels::deviceSwitchingByUser() {
    DeviceView v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.setRiserPixels(69);
    // The profile ticks 10 even though the riser has disabled it: setSettings goes by the list and
    // leaves the boxes' states alone.
    QVERIFY(v.setSettings(section({"switching=0", "pixel_list=[2, 10]"})));
    QCOMPARE(ticked(v), (QVector<int>{2, 10}));
    QVERIFY(!v.pixel_10_check->isEnabled());
    // Applying the same riser again removes the tick on 10, so the limits have to be applied after
    // a profile if they are to hold.
    v.setRiserPixels(69);
    QCOMPARE(ticked(v), (QVector<int>{2}));

    QSignalSpy spy(&v, &DeviceView::switch_signal);
    v.switch_box->setFocus();
    // The Down key on a closed combo box moves to the next entry, so the change comes in as a
    // user's choice and not through setCurrentIndex.
    QTest::keyClick(v.switch_box, Qt::Key_Down);
    QCOMPARE(v.switch_box->currentIndex(), 1);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 1);
    QVERIFY(v.pixel_spin->isVisible());
    QVERIFY(!v.pixel_10_check->isVisible());
    // Three pixels by hand are delivered as 1, 2, 3; the tick on 2 plays no part.
    v.pixel_spin->setValue(3);
    SettingsRecord r;
    v.getSettings(r);
    QCOMPARE(r.switching, 1);
    QCOMPARE(r.pixel_list, (QVector<int>{1, 2, 3}));
    QTest::keyClick(v.switch_box, Qt::Key_Up);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toInt(), 0);
    QVERIFY(v.pixel_10_check->isVisible());
    QVERIFY(!v.pixel_10_check->isEnabled());
    // The limit of four has survived the change to manual and back.
    QCOMPARE(enabledBoxes(v), (QVector<int>{1, 2, 3, 4}));
    tick(v, {});
    // With nothing ticked the list must come back empty, so the 99 has to be removed.
    r.pixel_list = {99};
    v.getSettings(r);
    QCOMPARE(r.pixel_list, QVector<int>{});
}

// ------------------------------------------------------------------- save

void TestPanels::saveInitial() {
    SaveView v;
    QCOMPARE(v.title(), QString());
    QCOMPARE(v.auto_label->text(), QStringLiteral("Save After Measurement"));
    QCOMPARE(v.auto_yes->text(), QStringLiteral("On"));
    QCOMPARE(v.auto_no->text(), QStringLiteral("Off"));
    QCOMPARE(v.directory_label->text(), QStringLiteral("Save Directory"));
    QCOMPARE(v.device_label->text(), QStringLiteral("Device Label"));
    QCOMPARE(v.save_data_btn->text(), QStringLiteral("Save Data"));
    QVERIFY(v.auto_yes->isChecked());
    QVERIFY(!v.auto_no->isChecked());
    QCOMPARE(v.directory_line->text(), home());
    QCOMPARE(v.getDirectory(), home());
    QCOMPARE(v.device_line->text(), QStringLiteral("Device 1"));

    // One column of three inner grids.
    auto* outer = qobject_cast<QGridLayout*>(v.layout());
    // The three inner grids lie below one another, so the rows found by cellOf are relative to
    // their own grid, not to the panel.
    QCOMPARE(outer->columnCount(), 1);
    const Cell label = cellOf(v.layout(), v.auto_label);
    QCOMPARE(label.grid->spacing(), 25);
    QCOMPARE(label.alignment, Qt::Alignment(Qt::AlignLeft));
    QCOMPARE(cellOf(v.layout(), v.auto_yes).column, 1);
    QCOMPARE(cellOf(v.layout(), v.auto_yes).alignment, Qt::Alignment(Qt::AlignHCenter));
    QCOMPARE(cellOf(v.layout(), v.auto_no).column, 2);
    const Cell dirLine = cellOf(v.layout(), v.directory_line);
    QCOMPARE(dirLine.row, 0);
    QCOMPARE(dirLine.column, 1);
    const Cell devLabel = cellOf(v.layout(), v.device_label);
    // Directory and device share one grid, which keeps their labels and lines in the same columns.
    QCOMPARE(devLabel.grid, dirLine.grid);
    QCOMPARE(devLabel.row, 2);
    QCOMPARE(cellOf(v.layout(), v.device_line).row, 2);
    const Cell button = cellOf(v.layout(), v.save_data_btn);
    QCOMPARE(button.grid->count(), 1);
    const QLayout* inner[] = {label.grid, dirLine.grid, button.grid};
    for (int row = 0; row < 3; ++row) {
        int r = -1, c = -1, rs = 0, cs = 0;
        // indexOf takes a pointer that is not const, hence the cast. Nothing is changed through
        // it.
        outer->getItemPosition(outer->indexOf(const_cast<QLayout*>(inner[row])), &r, &c, &rs, &cs);
        QCOMPARE(r, row);
        QCOMPARE(c, 0);
    }

    v.setDirectory(QStringLiteral("/data/run 5"));
    QCOMPARE(v.getDirectory(), QStringLiteral("/data/run 5"));
    SettingsRecord r;
    // Automatic saving starts as On, so it is switched off here to see the record follow the
    // button.
    v.auto_no->click();
    v.getSettings(r);
    QCOMPARE(r.auto_save, 0);
    QCOMPARE(r.save_directory, QStringLiteral("/data/run 5"));
    QCOMPARE(r.device_name, QStringLiteral("Device 1"));
}

// "~" in the directory column stands for the home directory, which differs between machines and is
// filled in when the test runs.
void TestPanels::saveSettings_data() {
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("autoSave");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("device");
    // Before each row: Off, "/before", "Before".
    QTest::newRow("all keys") << QStringList{"auto_save=1", "save_directory=/data/x",
                                             "device_name=Cell B"}
                              << true << 1 << "/data/x"
                              << "Cell B";
    // Blanks around the number are ignored, and the two missing keys take their defaults.
    QTest::newRow("zero is Off") << QStringList{"auto_save= 0 "} << true << 0 << "~"
                                 << "Device 1";
    // Any of the two buttons can only stand for 0 or 1, so a 7 in the profile is reported as 1.
    QTest::newRow("other integers are On") << QStringList{"auto_save=7"} << true << 1 << "~"
                                           << "Device 1";
    QTest::newRow("missing keys: On, home, Device 1") << QStringList{} << true << 1 << "~"
                                                      << "Device 1";
    // The texts are taken as they are: "%" is no escape character, backslashes stay, and an "="
    // after the first belongs to the value.
    QTest::newRow("texts keep percent, equals and colon")
        << QStringList{"auto_save=0", "save_directory=C:\\runs\\50%=x", "device_name=a:b=c%d"}
        << true << 0 << "C:\\runs\\50%=x"
        << "a:b=c%d";
    // An empty directory that is present stays empty, while a missing one becomes home. The label
    // set from a profile is not filtered the way typed text is.
    QTest::newRow("label keeps what typing refuses")
        << QStringList{"auto_save=1", "save_directory=", "device_name=x|y/z"} << true << 1 << ""
        << "x|y/z";
    // The save switch comes first, so its failure leaves directory and label as they were.
    QTest::newRow("word stops at the first key")
        << QStringList{"auto_save=yes", "save_directory=/x", "device_name=y"} << false << 0
        << "/before"
        << "Before";
}

void TestPanels::saveSettings() {
    QFETCH(QStringList, entries);
    QFETCH(bool, ok);
    QFETCH(int, autoSave);
    QFETCH(QString, directory);
    QFETCH(QString, device);
    if (directory == QLatin1String("~"))
        directory = home();
    SaveView v;
    // Off, unlike the default On, so a missing key that sets its default can be told from one that
    // changes nothing.
    v.auto_no->click();
    v.setDirectory(QStringLiteral("/before"));
    v.device_line->setText(QStringLiteral("Before"));
    QCOMPARE(v.setSettings(section(entries)), ok);
    SettingsRecord r;
    v.getSettings(r);
    QCOMPARE(r.auto_save, autoSave);
    QCOMPARE(v.auto_yes->isChecked(), autoSave == 1);
    QCOMPARE(v.auto_no->isChecked(), autoSave == 0);
    QCOMPARE(r.save_directory, directory);
    QCOMPARE(r.device_name, device);
}

// ----------------------------------------------------------------- layout

void TestPanels::alignedColumns_data() {
    // Both types are tested, because the device panel shows different widgets in the second column
    // for each.
    QTest::addColumn<QString>("switching");
    QTest::newRow("automated") << "automated";
    QTest::newRow("manual") << "manual";
}

// Stacked in one column as the window shows them, every panel's controls
// start at one x, and no label is covered by what shares or follows it.
void TestPanels::alignedColumns() {
    QFETCH(QString, switching);
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* control = new ControlView();
    auto* system = new SystemView();
    auto* sweep = new SettingsView();
    auto* secondary = new SecondaryView();
    auto* device = new DeviceView();
    auto* save = new SaveView();
    const QList<QWidget*> panels{control, system, sweep, secondary, device, save};
    for (QWidget* panel : panels)
        layout->addWidget(panel);
    // Needs the complete list in one call, since the common label width depends on the widest
    // label among all the panels.
    voltrace::alignLabelColumns(panels);
    column.show();
    QVERIFY(QTest::qWaitForWindowExposed(&column));
    if (switching == QLatin1String("manual"))
        device->switch_box->setCurrentIndex(1);
    // Waits until the switching type shows on screen, so positions are not read before the device
    // panel has followed.
    QTRY_VERIFY(device->pixel_spin->isVisible() == (switching == QLatin1String("manual")));
    // Positions are mapped to the common parent, as a widget's own x counts from its panel and
    // could not be compared between panels.
    const auto left = [&](QWidget* w) { return w->mapTo(&column, QPoint(0, 0)).x(); };
    const auto right = [&](QWidget* w) { return left(w) + w->width(); };
    const QList<QWidget*> controls{
        control->profile_box, system->address_box,   sweep->start_v_spin,  secondary->volt_2_spin,
        device->switch_box,   device->pixel_1_check, save->directory_line, save->device_line};
    // The range box of the system panel serves as the reference that the other controls are
    // compared with.
    for (QWidget* w : controls)
        QCOMPARE(left(w), left(system->range_box));
    // The count box is compared just for manual switching, since it is hidden otherwise.
    if (switching == QLatin1String("manual"))
        QCOMPARE(left(device->pixel_spin), left(system->range_box));
    // Labels keep their full text: each ends before the control column, and
    // the refresh button stands after "System Address".
    const QList<QLabel*> labels{system->address_label,   system->osr_label,
                                sweep->settle_label,     sweep->inc_v_label,
                                secondary->smu_2_label,  device->pixel_auto_label,
                                device->pixel_man_label, save->directory_label};
    for (QLabel* label : labels) {
        // Uses the width the text asks for, not the label's actual width: a squeezed label would
        // end in time but cut its text.
        const int textEnd = left(label) + label->sizeHint().width();
        QVERIFY2(textEnd <= left(system->range_box), qPrintable(label->text()));
    }
    QVERIFY(left(system->address_label) + system->address_label->sizeHint().width() <=
            left(system->refresh_btn));
    // With the check before it this fixes the order in the first row: label text, refresh button,
    // address box, none overlapping.
    QVERIFY(right(system->refresh_btn) <= left(system->address_box));
    QVERIFY(right(control->delete_btn) <= left(control->profile_box));
    // The delete button must stand at the right of the label column and not start at its left
    // edge.
    QVERIFY(left(control->delete_btn) > left(system->address_label));
}

// ------------------------------------------------------- whole profiles

namespace {

// The five panels whose values make up a profile, connected the way an owner would. The control
// panel is absent, as it contributes no settings.
struct Panels {
    SystemView system;
    SettingsView settings;
    SecondaryView secondary;
    DeviceView device;
    SaveView save;

    Panels() {
        // Without these connections the source and measuring switches would not drive the controls
        // that depend on them.
        wireSecondary(secondary);
        // The presenter's reaction to the switching type.
        QObject::connect(&device, &DeviceView::switch_signal, &secondary, [this](int type) {
            // Automated switching turns the source off before the panel is disabled; manual
            // switching makes the panel usable but leaves the source off until someone chooses it.
            if (type == 0) {
                secondary.smu_2_off->setChecked(true);
                secondary.setEnabled(false);
            } else if (type == 1) {
                secondary.setEnabled(true);
            }
        });
    }

    SettingsRecord collect() const {
        // One record is passed through the panels in turn, each adding its own values to what the
        // earlier ones wrote.
        SettingsRecord r;
        system.getSettings(r);
        settings.getSettings(r);
        secondary.getSettings(r);
        device.getSettings(r);
        save.getSettings(r);
        return r;
    }

    // In the order a profile is applied: the switching type decides whether
    // the second-source panel is usable before its values are set.
    bool apply(const ProfileDocument& doc) {
        // The result of section() is dereferenced unchecked, so the document must contain all five
        // sections named below.
        const auto sec = [&](const char* name) { return *doc.section(QLatin1String(name)); };
        // The && chain stops at the first panel that refuses its section. The panels after it are
        // not touched, while the earlier ones keep their new values.
        return system.setSettings(sec("SYSTEM")) && settings.setSettings(sec("MEASUREMENT")) &&
               device.setSettings(sec("DEVICE")) && secondary.setSettings(sec("SECONDARY")) &&
               save.setSettings(sec("SAVING"));
    }
};

// Flattens a profile into "[NAME]" and "key=value" lines in stored order, so a failed comparison
// points to the first line that differs.
QStringList profileLines(const ProfileDocument& doc) {
    QStringList lines;
    for (const auto& [name, values] : doc.sections) {
        lines.append(QLatin1Char('[') + name + QLatin1Char(']'));
        for (const auto& [key, value] : values.entries)
            lines.append(key + QLatin1Char('=') + value);
    }
    return lines;
}

} // namespace

// The profile written from freshly built panels, text by text.
void TestPanels::freshPanelsProfile() {
    Panels p;
    // The exact spelling matters: voltages keep a decimal as in "0.0", the switches are "True" or
    // "False", and the list has brackets and a blank after each comma.
    const QStringList expected{"[SYSTEM]",
                               "address=",
                               "primary_smu_no=0",
                               "i_range=0",
                               "osr=5",
                               "[MEASUREMENT]",
                               "start_v=0.0",
                               "end_v=1.0",
                               "inc_v=0.1",
                               "settle_time=0.0",
                               "hysteresis=0",
                               "[SECONDARY]",
                               "secondary_smu=False",
                               "second_v=0.0",
                               "second_i=False",
                               "second_i_range=0",
                               "second_osr=5",
                               "[DEVICE]",
                               "switching=0",
                               "pixel_list=[1, 2, 3, 4]",
                               "[SAVING]",
                               "auto_save=1",
                               "save_directory=" + home(),
                               "device_name=Device 1",
                               "[CELL]",
                               "area_cm2=0.0",
                               "irradiance_mw_cm2=100.0"};
    QCOMPARE(profileLines(p.collect().toProfile()), expected);
    // The panels' starting values and SettingsRecord::initial() describe the same state, so a
    // default changed in one place has to change in the other.
    QCOMPARE(p.collect(), SettingsRecord::initial());
}

void TestPanels::profileRoundTrip_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("fresh panels") << "fresh";
    QTest::newRow("manual with both sources") << "manual";
    QTest::newRow("automated with odd pixels") << "automated";
}

// What the panels deliver, written as a profile and applied to other panels,
// comes back the same (the address excepted: it stays with the instrument).
void TestPanels::profileRoundTrip() {
    QFETCH(QString, setup);
    Panels from;
    // Each side gets an address of its own, so the check at the end can tell which one the second
    // set holds.
    from.system.setAddresses({"COM3"}, QString());
    if (setup == QLatin1String("manual")) {
        from.system.smu_box->setCurrentIndex(1);
        from.system.range_box->setCurrentIndex(3);
        from.system.osr_box->setCurrentIndex(8);
        from.settings.start_v_spin->setValue(-2.5);
        from.settings.end_v_spin->setValue(3.25);
        from.settings.inc_v_spin->setValue(-0.005);
        from.settings.settle_spin->setValue(12.345);
        from.settings.hyst_yes->click();
        // Manual switching has to come before the clicks on the second source. Its signal enables
        // that panel, and click() has no effect while the panel is disabled.
        from.device.switch_box->setCurrentIndex(1);
        // 17 is more than the twelve boxes, so the profile's list runs from 1 to 17 and the count
        // has to come back through the list's length.
        from.device.pixel_spin->setValue(17);
        from.secondary.smu_2_on->click();
        from.secondary.volt_2_spin->setValue(-0.75);
        // Measuring is switched on before range and rate are chosen, as a person would have to do
        // it.
        from.secondary.measure_2_on->click();
        from.secondary.range_box->setCurrentIndex(5);
        from.secondary.osr_box->setCurrentIndex(0);
        from.save.auto_no->click();
        // Directory and label contain "=", "%", a colon and backslashes, which would be damaged if
        // the values were split or escaped on the way.
        from.save.setDirectory(QStringLiteral("D:\\lab 2\\50% = done"));
        from.save.device_line->setText(QStringLiteral("Wafer 3: cell=B"));
    } else if (setup == QLatin1String("automated")) {
        // Pixels 1, 5 and 12 lie in three different rows of boxes and leave gaps, so a mere count
        // could not reproduce them.
        tick(from.device, {1, 5, 12});
        from.settings.inc_v_spin->setValue(0.125);
    }
    const SettingsRecord sent = from.collect();
    Panels to;
    to.system.setAddresses({"COM8"}, QString());
    QVERIFY(to.apply(sent.toProfile()));
    SettingsRecord back = to.collect();
    // The second set must keep its own address. It is then replaced by the sender's, so that the
    // rest can be compared as whole records.
    QCOMPARE(back.address, QStringLiteral("COM8"));
    back.address = sent.address;
    // Applied panels show "200 mA" and "4096" for a secondary current that is
    // not measured; the command-line program's check models the same.
    SettingsRecord expected = sent;
    // In the fresh row the sender has the second range at 0, while the applied panels report 1.
    // fitToPanels makes the same change in the expected record.
    QVERIFY(!expected.fitToPanels());
    // The texts are compared before the records, because a difference is easier to read as a
    // profile line than as two unequal records.
    QCOMPARE(profileLines(back.toProfile()), profileLines(expected.toProfile()));
    QCOMPARE(back, expected);
    // Applying it once more changes nothing.
    QVERIFY(to.apply(back.toProfile()));
    // Starting from values the panels have already adjusted, a second pass must find nothing more
    // to adjust. Otherwise settings would drift with each save and load.
    SettingsRecord again = to.collect();
    again.address = back.address;
    QCOMPARE(again, back);
}

// Creates the QApplication that the widgets need and that initTestCase gives the style sheet to,
// then runs the slots.
QTEST_MAIN(TestPanels)
#include "tst_Panels.moc"
