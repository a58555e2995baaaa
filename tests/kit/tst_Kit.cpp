// SPDX-License-Identifier: GPL-3.0-or-later
// The widget kit as a person meets it: the program's style sheet applied to
// the application, the colours read back from grabbed pixels, typing and
// pasting into the file-name field, the fixed choices of the combo boxes, the
// spin boxes' limits, and the compiled images and icon.

#include <memory>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMainWindow>
#include <QGroupBox>
#include <QRegularExpression>
#include <QToolButton>
#include <QtTest>

#include "QuietOffscreen.h"
#include "kit/BlueButton.h"
#include "kit/DeleteButton.h"
#include "kit/DirectoryLineEdit.h"
#include "kit/GreenButton.h"
#include "kit/MinOneSpinBox.h"
#include "kit/OSRComboBox.h"
#include "kit/RangeComboBox.h"
#include "kit/RedButton.h"
#include "kit/RefreshButton.h"
#include "kit/RegularButton.h"
#include "kit/Resources.h"
#include "kit/SMUComboBox.h"
#include "kit/SaveLineEdit.h"
#include "kit/SplashProgress.h"
#include "kit/VoltSpinBox.h"

namespace {

// Builds kit widgets, gives them synthetic keys, clicks and pointer moves, and checks their state
// and their grabbed pixels. The first slot registers the resources and sets the style sheet on the
// whole application, and the colour and size tests depend on that. Most table-driven tests name a
// widget by its class string, which makeKitWidget turns into an object. For colours, a widget is
// shown, its window is waited for, and the grabbed image is passed to the two pixel counters,
// whose totals are compared with a share of the area or a small minimum.
const QString kMicro = QString(QChar(0x03BC));

// The strings are the exact class names, because classNames compares the same string with what the
// meta-object reports. An unknown name gives null, so a new kit class needs a branch here before a
// table can use it. The caller owns the result, and tests that put it in a layout release it to
// the window.
std::unique_ptr<QWidget> makeKitWidget(const QString& kind) {
    if (kind == QLatin1String("BlueButton"))
        return std::make_unique<BlueButton>(QStringLiteral("Save Settings"));
    if (kind == QLatin1String("GreenButton"))
        return std::make_unique<GreenButton>(QStringLiteral("Start"));
    if (kind == QLatin1String("RedButton"))
        return std::make_unique<RedButton>(QStringLiteral("Abort"));
    if (kind == QLatin1String("RefreshButton"))
        return std::make_unique<RefreshButton>();
    if (kind == QLatin1String("DeleteButton"))
        return std::make_unique<DeleteButton>();
    if (kind == QLatin1String("SMUComboBox"))
        return std::make_unique<SMUComboBox>();
    if (kind == QLatin1String("RangeComboBox"))
        return std::make_unique<RangeComboBox>();
    if (kind == QLatin1String("OSRComboBox"))
        return std::make_unique<OSRComboBox>();
    if (kind == QLatin1String("SplashProgress"))
        return std::make_unique<SplashProgress>();
    if (kind == QLatin1String("SaveLineEdit"))
        return std::make_unique<SaveLineEdit>();
    if (kind == QLatin1String("DirectoryLineEdit"))
        return std::make_unique<DirectoryLineEdit>();
    if (kind == QLatin1String("MinOneSpinBox"))
        return std::make_unique<MinOneSpinBox>();
    if (kind == QLatin1String("VoltSpinBox"))
        return std::make_unique<VoltSpinBox>();
    return nullptr;
}

// Exact match on red, green and blue. The top byte is masked off on both sides, so 0xFF39499C and
// 0x0039499C count as the same colour. Suited to flat backgrounds; for text use countNear.
int countColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++n;
    return n;
}

// Text is anti-aliased: its colour shows pure only in the middle of strokes,
// so a few pixels within a small distance of it are enough.
int countNear(const QImage& image, QColor colour, int tolerance = 12) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The distance is taken per channel and the limit is inclusive. With the default 12,
            // grey 128 accepts 116 to 140 in each of the three channels.
            if (qAbs(c.red() - colour.red()) <= tolerance &&
                qAbs(c.green() - colour.green()) <= tolerance &&
                qAbs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

// Renders the widget with its children and fixes the pixel format, so the counters read the same
// layout whatever the platform's pixmap uses. The image is in device pixels, so its size equals
// the widget's size at a pixel ratio of 1.
QImage grabbed(QWidget& w) {
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs initTestCase once before the other slots and runs none of them if it fails. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row, so
// the two must agree on column names and types.
class TestKit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void classNames_data();
    void classNames();
    void resourceImages_data();
    void resourceImages();
    void windowIcon();
    void styleSheetRules();

    void comboItems_data();
    void comboItems();
    void minOneSpin_data();
    void minOneSpin();
    void voltSpin_data();
    void voltSpin();

    void saveLineTyping_data();
    void saveLineTyping();
    void saveLinePasting_data();
    void saveLinePasting();
    void saveLineProgramText();
    void saveLineToolTip();
    void directoryAction();

    void buttonColours_data();
    void buttonColours();
    void checkedColours_data();
    void checkedColours();
    void buttonHover_data();
    void buttonHover();
    void buttonSizes_data();
    void buttonSizes();
    void buttonLook();
    void sheetReaches_data();
    void sheetReaches();
    void splashBar();
};

void TestKit::initTestCase() {
    voltrace::test::quietOffscreenSizeHints();
    // The style sheet is opened from the resource system just below, so the resources are
    // registered first.
    voltrace::initResources();
    QFile sheet(QStringLiteral(":/corvane-stylesheet"));
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    // Latin-1 decoding cannot garble the sheet as long as it is plain ASCII, which styleSheetRules
    // checks. Setting it on the application makes it reach widgets created later by the other
    // tests.
    qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));
    QVERIFY(!qApp->styleSheet().isEmpty());
}

// The second column is the direct parent. Type selectors also match subclasses, so these parents
// decide which rules a class inherits: RefreshButton takes the BlueButton rules and DeleteButton
// the RedButton rules, while both also take those of RegularButton.
void TestKit::classNames_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("base");
    QTest::newRow("blue") << "BlueButton"
                          << "RegularButton";
    QTest::newRow("green") << "GreenButton"
                           << "RegularButton";
    QTest::newRow("red") << "RedButton"
                         << "RegularButton";
    QTest::newRow("refresh") << "RefreshButton"
                             << "BlueButton";
    QTest::newRow("delete") << "DeleteButton"
                            << "RedButton";
    QTest::newRow("splash bar") << "SplashProgress"
                                << "QProgressBar";
    QTest::newRow("file name field") << "SaveLineEdit"
                                     << "QLineEdit";
    QTest::newRow("folder field") << "DirectoryLineEdit"
                                  << "QLineEdit";
    QTest::newRow("channel") << "SMUComboBox"
                             << "QComboBox";
    QTest::newRow("range") << "RangeComboBox"
                           << "QComboBox";
    QTest::newRow("rate") << "OSRComboBox"
                          << "QComboBox";
    QTest::newRow("count") << "MinOneSpinBox"
                           << "QSpinBox";
    QTest::newRow("voltage") << "VoltSpinBox"
                             << "QDoubleSpinBox";
}

// The style sheet's type selectors match the name the meta-object reports,
// so every kit class needs its own, unqualified, with the right parent.
void TestKit::classNames() {
    QFETCH(QString, kind);
    QFETCH(QString, base);
    const auto w = makeKitWidget(kind);
    QVERIFY(w);
    // A class without its own Q_OBJECT reports its parent's name. DeleteButton would then answer
    // "RedButton" here, and a rule written for DeleteButton would not match it.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(QString::fromLatin1(w->metaObject()->superClass()->className()), base);
}

// The resource names have no file suffix, so the format column checks what the image data really
// is.
void TestKit::resourceImages_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QSize>("size");
    QTest::newRow("splash") << ":/corvane-splash"
                            << "png" << QSize(480, 230);
    QTest::newRow("refresh") << ":/refresh-icon"
                             << "png" << QSize(20, 20);
    QTest::newRow("delete") << ":/delete-icon"
                            << "png" << QSize(20, 20);
    QTest::newRow("folder") << ":/directory-icon"
                            << "png" << QSize(16, 16);
}

void TestKit::resourceImages() {
    QFETCH(QString, name);
    QFETCH(QString, format);
    QFETCH(QSize, size);
    QImageReader reader(name);
    QCOMPARE(QString::fromLatin1(reader.format()), format);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // Not an empty canvas: something is drawn.
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    // More than a tenth of the pixels must be over half opaque: above 40 of the 400 in a 20 by 20
    // icon, and above 11040 of the 110400 in the splash image.
    QVERIFY(opaque > image.width() * image.height() / 10);
}

// An ico file holds several images. They are read one by one through QImageReader, and the same
// resource is then loaded as a QIcon to see that all the sizes are offered there too.
void TestKit::windowIcon() {
    QImageReader reader(QStringLiteral(":/corvane-icon"));
    QCOMPARE(QString::fromLatin1(reader.format()), QStringLiteral("ico"));
    QCOMPARE(reader.imageCount(), 6);
    QList<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // The reader has to be placed on entry i before the read, so that each size is examined by
        // its own index.
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(image.depth(), 32);
        // The corners are see-through and the middle is the program's blue.
        QVERIFY(qAlpha(image.pixel(0, 0)) < 64);
        // The sample lies a quarter of the way in from the left and the top: (4, 4) in the 16
        // pixel image and (64, 64) in the 256 pixel one.
        const QColor middle = image.pixelColor(image.width() / 4, image.height() / 4);
        QCOMPARE(middle.alpha(), 255);
        sizes.append(image.width());
    }
    // Sorted because the order of the entries in the file does not matter. The full comparison
    // then catches a missing size as well as a duplicate.
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 32, 48, 64, 128, 256}));
    const QIcon icon(QStringLiteral(":/corvane-icon"));
    QCOMPARE(icon.availableSizes().size(), 6);
}

// The later of two rules of equal weight wins: the order is part of the look
// (the icon buttons' 25 pixel size must follow the regular buttons' width).
void TestKit::styleSheetRules() {
    // Read afresh from the resource, so the bytes are examined before any decoding.
    QFile file(QStringLiteral(":/corvane-stylesheet"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The cast matters where char is signed: a byte such as 0xE9 would be negative there and pass
    // the comparison with 0x80.
    for (char c : bytes)
        QVERIFY2(static_cast<unsigned char>(c) < 0x80, "the style sheet is ASCII");
    QString text = QString::fromLatin1(bytes);
    // Comments go first, since the rule pattern below would otherwise take a comment in front of a
    // rule as part of its selector. The match is non-greedy, so it ends at the nearest closing
    // mark, and the dot also matches line breaks for comments of several lines.
    text.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                   QRegularExpression::DotMatchesEverythingOption));
    QStringList selectors;
    // The first group is everything between one rule's closing brace and the next opening brace.
    // simplified() then folds line breaks and runs of spaces, so a selector list split over two
    // lines compares equal to the same list on one line.
    const QRegularExpression rule(QStringLiteral("([^{}]+)\\{([^}]*)\\}"));
    for (auto it = rule.globalMatch(text); it.hasNext();)
        selectors.append(it.next().captured(1).simplified());
    // Adding, removing or moving a rule means changing this list too. BlueButton:checked comes
    // after BlueButton:hover with equal weight, so a checked button under the pointer keeps the
    // checked value wherever both rules set the same property.
    const QStringList expected{"QMainWindow",
                               "SplashProgress",
                               "SplashProgress::chunk",
                               "QGroupBox",
                               "QTextEdit",
                               "QSpinBox",
                               "QDoubleSpinBox",
                               "QRadioButton",
                               "QDialog > QLabel",
                               "QProgressBar",
                               "QProgressBar::chunk",
                               "RegularButton",
                               "BlueButton",
                               "BlueButton:hover",
                               "BlueButton:pressed",
                               "BlueButton:disabled",
                               "GreenButton",
                               "GreenButton:hover",
                               "GreenButton:pressed",
                               "GreenButton:disabled",
                               "RedButton",
                               "RedButton:hover",
                               "RedButton:pressed",
                               "RedButton:disabled",
                               "RefreshButton, DeleteButton",
                               "BlueButton:checked",
                               "BlueButton:checked:disabled"};
    QCOMPARE(selectors, expected);
}

// The last column is an index, not a value: 5 in the rate list is "4096". Inserting an item before
// it would change the default. The range labels use the Greek letter mu, U+03BC; the micro sign
// U+00B5 looks alike but would compare unequal.
void TestKit::comboItems_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("initial");
    QTest::newRow("channel") << "SMUComboBox" << QStringList{"SMU 1", "SMU 2"} << 0;
    QTest::newRow("range") << "RangeComboBox" << QStringList{"Autorange",
                                                             "200 mA",
                                                             "20 mA",
                                                             "2000 " + kMicro + "A",
                                                             "200 " + kMicro + "A",
                                                             "20 " + kMicro + "A"}
                           << 0;
    QTest::newRow("rate") << "OSRComboBox" << QStringList{"128",  "256",  "512",   "1024", "2048",
                                                          "4096", "8192", "16384", "32768"}
                          << 5;
}

void TestKit::comboItems() {
    QFETCH(QString, kind);
    QFETCH(QStringList, items);
    QFETCH(int, initial);
    const auto w = makeKitWidget(kind);
    // The box still belongs to w. The cast gives null for a null widget as well as for one that is
    // no combo box, so the next check covers both.
    auto* box = qobject_cast<QComboBox*>(w.get());
    QVERIFY(box);
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown.append(box->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(box->currentIndex(), initial);
    // An editable box would accept typed text outside the list, and the choices would no longer be
    // fixed.
    QVERIFY(!box->isEditable());
}

// "start" goes to the constructor, "set" to setValue, and "held" is what must remain. Values
// outside 1 to 200 are moved to the nearer limit, not refused: -3 becomes 1 and 250 becomes 200.
void TestKit::minOneSpin_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("held");
    QTest::newRow("zero shows one") << 1 << 0 << 1;
    QTest::newRow("negative shows one") << 5 << -3 << 1;
    QTest::newRow("inside") << 1 << 12 << 12;
    QTest::newRow("top") << 1 << 200 << 200;
    QTest::newRow("above top") << 1 << 250 << 200;
    QTest::newRow("built with zero") << 0 << 0 << 1;
    QTest::newRow("built above top") << 300 << 300 << 200;
}

void TestKit::minOneSpin() {
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, held);
    MinOneSpinBox spin(start);
    QCOMPARE(spin.minimum(), 1);
    QCOMPARE(spin.maximum(), 200);
    spin.setValue(set);
    QCOMPARE(spin.value(), held);
    // The text must be the bare number, so a prefix or suffix added to the box would fail here.
    QCOMPARE(spin.text(), QString::number(held));
}

// Covers both limits and the rounding to two decimals: 12.0 is held as 10.5, 0.123 as 0.12 and
// 1.006 as 1.01. Infinity is treated like any value that is too large and ends at the upper limit.
void TestKit::voltSpin_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("set");
    QTest::addColumn<double>("held");
    QTest::addColumn<QString>("shown");
    QTest::newRow("above range") << 0.0 << 12.0 << 10.5 << "10.50";
    QTest::newRow("below range") << 0.0 << -11.0 << -10.5 << "-10.50";
    QTest::newRow("rounded to hundredths") << 0.0 << 0.123 << 0.12 << "0.12";
    QTest::newRow("rounded up") << 0.0 << 1.006 << 1.01 << "1.01";
    QTest::newRow("inside") << 0.0 << -2.5 << -2.5 << "-2.50";
    QTest::newRow("infinite") << 0.0 << qInf() << 10.5 << "10.50";
    QTest::newRow("built above range") << 20.0 << 20.0 << 10.5 << "10.50";
}

void TestKit::voltSpin() {
    QFETCH(double, start);
    QFETCH(double, set);
    QFETCH(double, held);
    QFETCH(QString, shown);
    VoltSpinBox spin(start);
    QCOMPARE(spin.minimum(), -10.5);
    QCOMPARE(spin.maximum(), 10.5);
    QCOMPARE(spin.decimals(), 2);
    QCOMPARE(spin.singleStep(), 0.01);
    spin.setValue(set);
    // Qt Test compares doubles with a small relative tolerance, so the binary rounding of values
    // such as 0.12 does not matter.
    QCOMPARE(spin.value(), held);
    // The text has two decimals even when the last is zero, as in "10.50". It follows the widget's
    // locale, and the expected strings assume a dot as the decimal sign.
    QCOMPARE(spin.text(), shown);
}

// Typing is judged key by key: a refused character is dropped and the ones around it stay, so
// "a/b" leaves "ab". Typing all nine refused characters leaves the field empty. Pasting follows
// another rule, shown in saveLinePasting.
void TestKit::saveLineTyping_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("held");
    QTest::newRow("plain") << "Device 7"
                           << "Device 7";
    QTest::newRow("dots and dashes") << "run-2.b_(x)"
                                     << "run-2.b_(x)";
    QTest::newRow("backslash") << "a\\b"
                               << "ab";
    QTest::newRow("slash") << "a/b"
                           << "ab";
    QTest::newRow("colon") << "a:b"
                           << "ab";
    QTest::newRow("asterisk") << "a*b"
                              << "ab";
    QTest::newRow("question mark") << "a?b"
                                   << "ab";
    QTest::newRow("double quote") << "a\"b"
                                  << "ab";
    QTest::newRow("less-than") << "a<b"
                               << "ab";
    QTest::newRow("greater-than") << "a>b"
                                  << "ab";
    QTest::newRow("vertical bar") << "a|b"
                                  << "ab";
    QTest::newRow("all nine") << "\\/:*?\"<>|"
                              << "";
    QTest::newRow("percent and equals") << "50% x=1"
                                        << "50% x=1";
}

void TestKit::saveLineTyping() {
    QFETCH(QString, typed);
    QFETCH(QString, held);
    SaveLineEdit line;
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    // Sends one press and release per character, so the field decides on each of them separately.
    QTest::keyClicks(&line, typed);
    QCOMPARE(line.text(), held);
}

// A paste is taken whole or not at all. One refused character, at the start, in the middle or at
// the end, leaves "Device 1" untouched, whereas typing the same text would drop just that
// character.
void TestKit::saveLinePasting_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("held");
    QTest::newRow("clean text is pasted") << " 2"
                                          << "Device 1 2";
    QTest::newRow("a slash refuses all") << "x/y"
                                         << "Device 1";
    QTest::newRow("a colon at the end refuses all") << "run:"
                                                    << "Device 1";
    QTest::newRow("a bar at the start refuses all") << "|run"
                                                    << "Device 1";
}

void TestKit::saveLinePasting() {
    QFETCH(QString, pasted);
    QFETCH(QString, held);
    SaveLineEdit line(QStringLiteral("Device 1"));
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    line.setFocus();
    // Puts the cursor at the end without selecting anything, so " 2" is appended to give "Device 1
    // 2". With a selection the paste would replace text instead.
    line.end(false);
    QApplication::clipboard()->setText(pasted);
    // The refusal rows expect the old text, so they would also pass with an empty clipboard.
    // Reading it back shows that there was something to refuse.
    QCOMPARE(QApplication::clipboard()->text(), pasted);
    QTest::keySequence(&line, QKeySequence::Paste);
    QCOMPARE(line.text(), held);
}

// A loaded profile may hold what typing refuses; the field keeps it.
void TestKit::saveLineProgramText() {
    // Both ways for the program to supply text are covered, the constructor and setText, and
    // neither may drop or alter a character.
    SaveLineEdit built(QStringLiteral("a:b"));
    QCOMPARE(built.text(), QStringLiteral("a:b"));
    built.setText(QStringLiteral("x|y\\z"));
    QCOMPARE(built.text(), QStringLiteral("x|y\\z"));
}

// The tool tip lists the same nine characters as the "all nine" row of the typing table; if the
// refused set changes, both have to follow.
void TestKit::saveLineToolTip() {
    SaveLineEdit line;
    QCOMPARE(line.toolTip(),
             QStringLiteral("Cannot contain any of the following:\n\\ / : * ? \" < > |"));
}

// The folder icon at the trailing end of the field triggers `open` when
// clicked, as a person does it.
void TestKit::directoryAction() {
    DirectoryLineEdit line(QStringLiteral("/data"));
    QCOMPARE(line.text(), QStringLiteral("/data"));
    // A path needs its separators, so the folder field must not carry a validator that could
    // reject them as the file-name field does.
    QVERIFY(line.validator() == nullptr);
    QVERIFY(line.open);
    QVERIFY(line.actions().contains(line.open));
    QVERIFY(!line.open->icon().isNull());
    line.resize(240, line.sizeHint().height());
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    QToolButton* iconButton = nullptr;
    // QLineEdit shows an action as a child tool button with that action as its default. Comparing
    // the default action picks the right one even if the field has other buttons, such as one for
    // clearing it.
    for (QToolButton* b : line.findChildren<QToolButton*>())
        if (b->defaultAction() == line.open)
            iconButton = b;
    QVERIFY(iconButton);
    // Polls while events are processed, since the icon may become visible a little after the
    // window does.
    QTRY_VERIFY(iconButton->isVisible());
    // Trailing end: the right half of a left-to-right field.
    QVERIFY(iconButton->geometry().center().x() > line.width() / 2);
    // The spy has to exist before the click, as it records just the signals sent after its
    // creation.
    QSignalSpy triggered(line.open, &QAction::triggered);
    QTest::mouseClick(iconButton, Qt::LeftButton);
    QCOMPARE(triggered.count(), 1);
}

// The rows for RefreshButton and DeleteButton repeat the colours of their parent classes, which
// shows that the inherited rules reach them. These two have no text, so for them the "text" colour
// is looked for in the icon.
void TestKit::buttonColours_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    const QColor white(Qt::white);
    const QColor grey(0x80, 0x80, 0x80);
    const QColor disabled(0xCC, 0xCC, 0xCC);
    QTest::newRow("blue") << "BlueButton" << true << false << QColor(0x39, 0x49, 0x9C) << white;
    QTest::newRow("blue pressed") << "BlueButton" << true << true << QColor(0x21, 0x31, 0x88)
                                  << white;
    QTest::newRow("blue disabled") << "BlueButton" << false << false << disabled << grey;
    QTest::newRow("green") << "GreenButton" << true << false << QColor(0x00, 0x96, 0x39) << white;
    QTest::newRow("green pressed")
        << "GreenButton" << true << true << QColor(0x00, 0x7B, 0x2E) << white;
    QTest::newRow("green disabled") << "GreenButton" << false << false << disabled << grey;
    QTest::newRow("red") << "RedButton" << true << false << QColor(0xAC, 0x1B, 0x2C) << white;
    QTest::newRow("red pressed") << "RedButton" << true << true << QColor(0x8C, 0x06, 0x16)
                                 << white;
    QTest::newRow("red disabled") << "RedButton" << false << false << disabled << grey;
    QTest::newRow("refresh takes blue")
        << "RefreshButton" << true << false << QColor(0x39, 0x49, 0x9C) << white;
    QTest::newRow("delete takes red")
        << "DeleteButton" << true << false << QColor(0xAC, 0x1B, 0x2C) << white;
    QTest::newRow("delete disabled") << "DeleteButton" << false << false << disabled << grey;
    QTest::newRow("refresh disabled") << "RefreshButton" << false << false << disabled << grey;
}

// What a person sees: the grabbed button is mostly its class's colour, with
// white text (grey on #CCCCCC when disabled).
void TestKit::buttonColours() {
    QFETCH(QString, kind);
    QFETCH(bool, enabled);
    QFETCH(bool, pressed);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    // The raw pointer is handed over because adding it to the layout makes the window its parent,
    // and the window then deletes it at the end of the test.
    auto* button = qobject_cast<QPushButton*>(makeKitWidget(kind).release());
    QVERIFY(button);
    layout->addWidget(button);
    button->setEnabled(enabled);
    // Gives the pressed look without a mouse and without a click, and it stays until changed, so
    // the grab cannot miss it.
    button->setDown(pressed);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage image = grabbed(*button);
    const int area = image.width() * image.height();
    // Over half the area must match exactly: more than 1250 pixels of a 100 by 25 button. The rest
    // is left for text, icon and edges.
    QVERIFY2(countColour(image, background.rgb()) > area / 2,
             qPrintable(QStringLiteral("%1 is not mostly %2").arg(kind, background.name())));
    // A row with an invalid colour would leave out the text check.
    if (text.isValid())
        QVERIFY2(countNear(image, text) >= 5,
                 qPrintable(QStringLiteral("no %1 text").arg(text.name())));
    // A tolerance of 40 counts channels from 215 up as white. The disabled background #CCCCCC is
    // 204 and stays outside, so faint remains of a white icon are found without counting the
    // background.
    if (!enabled) // nothing white is left, the icon included
        QCOMPARE(countNear(image, Qt::white, 40), 0);
}

// A checkable blue button shows its checked state in the pressed colour,
// and a darker grey than an unchecked one while disabled.
void TestKit::checkedColours_data() {
    // All four combinations are needed because the disabled and checked rules meet in the last
    // one, which has its own colour. #B3B3B3 is 179 per channel against 204 for the unchecked
    // grey.
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("text");
    const QColor white(Qt::white);
    const QColor grey(0x80, 0x80, 0x80);
    QTest::newRow("unchecked") << false << true << QColor(0x39, 0x49, 0x9C) << white;
    QTest::newRow("checked") << true << true << QColor(0x21, 0x31, 0x88) << white;
    QTest::newRow("unchecked disabled") << false << false << QColor(0xCC, 0xCC, 0xCC) << grey;
    QTest::newRow("checked disabled") << true << false << QColor(0xB3, 0xB3, 0xB3) << grey;
}

void TestKit::checkedColours() {
    QFETCH(bool, checked);
    QFETCH(bool, enabled);
    QFETCH(QColor, background);
    QFETCH(QColor, text);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* button = new BlueButton(QStringLiteral("Log |I|"));
    // Must come before setChecked, which has no effect on a button that is not checkable.
    button->setCheckable(true);
    layout->addWidget(button);
    button->setChecked(checked);
    button->setEnabled(enabled);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage image = grabbed(*button);
    const int area = image.width() * image.height();
    QVERIFY2(countColour(image, background.rgb()) > area / 2,
             qPrintable(QStringLiteral("not mostly %1").arg(background.name())));
    // Both disabled backgrounds, 204 and 179, lie outside the 116 to 140 accepted for grey 128, so
    // the pixels counted here are not background.
    QVERIFY2(countNear(image, text) >= 5,
             qPrintable(QStringLiteral("no %1 text").arg(text.name())));
}

void TestKit::buttonHover_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("hover");
    QTest::newRow("blue") << "BlueButton" << QColor(0x53, 0x61, 0xAD);
    QTest::newRow("green") << "GreenButton" << QColor(0x13, 0xB4, 0x4F);
    QTest::newRow("red") << "RedButton" << QColor(0xCA, 0x38, 0x4A);
}

// The pointer moves onto the button through the window system, as a mouse
// does; the button takes its hover colour, and its plain colour again once
// the pointer has left.
void TestKit::buttonHover() {
    QFETCH(QString, kind);
    QFETCH(QColor, hover);
    QWidget window;
    // No layout is used: the button sits at (100, 40), which leaves the point (10, 10) free as a
    // place for the pointer outside it.
    window.resize(300, 100);
    const auto w = makeKitWidget(kind);
    auto* button = qobject_cast<QPushButton*>(w.get());
    button->setParent(&window);
    button->move(100, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // One fixed pixel near the left edge stands for the resting colour, and the same pixel is read
    // again after the pointer has left. If it already had the hover colour, the later checks would
    // prove nothing.
    const QColor plain = grabbed(*button).pixelColor(5, button->height() / 2);
    QVERIFY(plain != hover);
    // Starting outside the button makes the next move a real entry, wherever the pointer was
    // before.
    QTest::mouseMove(&window, QPoint(10, 10));
    QTest::mouseMove(button, button->rect().center());
    QTRY_VERIFY(button->underMouse());
    // The expression is evaluated again on every poll, so a new image is grabbed each time until
    // the hover colour has been painted.
    QTRY_VERIFY(countColour(grabbed(*button), hover.rgb()) >
                button->width() * button->height() / 2);
    QTest::mouseMove(&window, QPoint(10, 10));
    QTRY_VERIFY(!button->underMouse());
    QTRY_COMPARE(grabbed(*button).pixelColor(5, button->height() / 2), plain);
    // Ends the shared ownership, leaving w as the one owner. If a check returns early, w is
    // destroyed before window because it was declared later, and a destroyed child removes itself
    // from its parent.
    button->setParent(nullptr);
}

// The icon buttons have equal minimum and maximum and so are fixed at 25 by 25. The text buttons
// may be 100 to 180 wide and at least 25 high; QWIDGETSIZE_MAX is Qt's value for no upper limit.
void TestKit::buttonSizes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::newRow("refresh") << "RefreshButton" << QSize(25, 25) << QSize(25, 25);
    QTest::newRow("delete") << "DeleteButton" << QSize(25, 25) << QSize(25, 25);
    QTest::newRow("green") << "GreenButton" << QSize(100, 25) << QSize(180, QWIDGETSIZE_MAX);
    QTest::newRow("blue") << "BlueButton" << QSize(100, 25) << QSize(180, QWIDGETSIZE_MAX);
}

void TestKit::buttonSizes() {
    QFETCH(QString, kind);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto w = makeKitWidget(kind);
    layout->addWidget(w.release());
    // Far wider than the 180 pixel maximum, so the layout offers more room than a button may take
    // and the upper limit is really put to the test.
    window.resize(600, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Searching by the common base class finds the button for each kind in the table, now that the
    // window owns it.
    auto* button = window.findChild<RegularButton*>();
    QVERIFY(button);
    // The limits come from the style sheet, which is applied when a widget is polished, so they
    // are read after the window is shown.
    QCOMPARE(button->minimumSize(), minimum);
    QCOMPARE(button->maximumSize(), maximum);
    QVERIFY(button->width() >= minimum.width() && button->width() <= maximum.width());
    QVERIFY(button->height() >= minimum.height() && button->height() <= maximum.height());
    // For a fixed size the grabbed image must match as well, which holds at a device pixel ratio
    // of 1.
    if (minimum == maximum)
        QCOMPARE(grabbed(*button).size(), minimum);
}

// Text, icons and the pointer of the buttons.
void TestKit::buttonLook() {
    GreenButton start(QStringLiteral("Start"));
    QCOMPARE(start.text(), QStringLiteral("Start"));
    QCOMPARE(start.cursor().shape(), Qt::PointingHandCursor);
    // This button is never shown, so the style sheet's font has to be applied by hand before it is
    // read. Without this call the font could still be the default one.
    start.ensurePolished();
    QVERIFY(start.font().bold());
    QCOMPARE(start.font().pointSize(), 10);

    RefreshButton refresh;
    QVERIFY(refresh.text().isEmpty());
    QVERIFY(!refresh.icon().isNull());
    // In the fixed 25 pixel square, a 15 pixel icon leaves 5 pixels on each side.
    QCOMPARE(refresh.iconSize(), QSize(15, 15));
    QCOMPARE(refresh.cursor().shape(), Qt::PointingHandCursor);

    DeleteButton remove;
    QVERIFY(remove.text().isEmpty());
    QVERIFY(!remove.icon().isNull());
    QCOMPARE(remove.iconSize(), QSize(15, 15));
    QCOMPARE(remove.toolTip(), QStringLiteral("Delete the currently selected option"));
}

// These are plain Qt classes, not kit classes, so makeKitWidget does not know them and the test
// builds them itself.
void TestKit::sheetReaches_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("main window") << "QMainWindow" << QColor(0xEB, 0xED, 0xF5);
    QTest::newRow("panel") << "QGroupBox" << QColor(Qt::white);
}

// The window's and the panels' own colours, as grabbed.
void TestKit::sheetReaches() {
    QFETCH(QString, kind);
    QFETCH(QColor, colour);
    std::unique_ptr<QWidget> w;
    if (kind == QLatin1String("QMainWindow"))
        w = std::make_unique<QMainWindow>();
    else
        w = std::make_unique<QGroupBox>();
    w->resize(200, 120);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const QImage image = grabbed(*w);
    // The multiplication comes first to keep the integer division exact enough: of 200 by 120, or
    // 24000 pixels, more than 21600 must match. The remaining tenth allows for borders.
    QVERIFY(countColour(image, colour.rgb()) > image.width() * image.height() * 9 / 10);
}

// The splash bar: 330 pixels wide, the chunk in #418FDE, white bold text.
void TestKit::splashBar() {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* bar = new SplashProgress();
    layout->addWidget(bar);
    // With value equal to maximum the bar is full, so the chunk colour should cover most of it and
    // the centred text lies on the chunk.
    bar->setMaximum(10);
    bar->setValue(10);
    bar->setAlignment(Qt::AlignCenter);
    window.resize(600, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window is 600 wide, so a bar without a width limit would be stretched beyond 330 by the
    // layout.
    QCOMPARE(bar->width(), 330);
    QVERIFY(bar->font().bold());
    const QImage image = grabbed(*bar);
    QVERIFY(countColour(image, QColor(0x41, 0x8F, 0xDE).rgb()) >
            image.width() * image.height() / 2);
    // The text is the bar's own percentage, "100%" at this value, as no other format is set here.
    QVERIFY(countNear(image, Qt::white) >= 5);
}

// Creates a full QApplication, which widgets, the clipboard and the application-wide style sheet
// need.
QTEST_MAIN(TestKit)
#include "tst_Kit.moc"
