// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/RunJournal.h"

#include <algorithm>
#include <cerrno>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSet>
#include <QUrl>

#include "numbers/NumberText.h"
#include "quellin/Clock.h"
#include "records/FileFunctions.h"
#include "records/PlatformFiles.h"

namespace voltrace {

namespace {

// The journal's lines. The header: the format line, the start time, the
// instrument address and the settings as profile entries (values percent-
// encoded, so any text fits on one line), closed by the data line. Then per
// pixel a begin line, one line per point and an end line.
const QByteArray kMagic = QByteArrayLiteral("voltrace-journal");
const QByteArray kStarted = QByteArrayLiteral("started");
const QByteArray kAddress = QByteArrayLiteral("address");
const QByteArray kSetting = QByteArrayLiteral("setting");
const QByteArray kData = QByteArrayLiteral("data");
const QByteArray kPixel = QByteArrayLiteral("pixel");
const QByteArray kPoint = QByteArrayLiteral("p");
const QByteArray kEnd = QByteArrayLiteral("end");

const QString kExtension = QStringLiteral(".journal");

// Text is written to the system at least this often while points arrive.
constexpr double kWriteInterval = 1.0;
// Room for a few thousand points before the buffer grows.
constexpr int kBufferReserve = 256 * 1024;

// The journals this process has open: they are runs in progress, never
// left behind. (On Linux their lock says so to other processes as well.)
std::mutex open_lock;
QSet<QString>& openJournals() {
    static QSet<QString> paths;
    return paths;
}

QString canonical(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

QByteArray encode(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

QString decode(const QByteArray& text) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text));
}

void appendReading(QByteArray& out, const Reading& r) {
    out += ' ';
    out += r.text().toLatin1();
}

// "0" is the whole-number zero of a current that was not measured; every
// measured value has a point or an exponent in its text.
std::optional<Reading> readReading(const QByteArray& text) {
    if (text == "0")
        return Reading::notMeasured();
    const std::optional<double> v = numbers::parseDouble(QString::fromLatin1(text));
    if (!v)
        return std::nullopt;
    return Reading::measured(*v);
}

std::optional<int> readInt(const QByteArray& text) {
    const std::optional<long long> v = numbers::parseInteger(QString::fromLatin1(text));
    if (!v || *v < 0 || *v > 1000000)
        return std::nullopt;
    return static_cast<int>(*v);
}

QString freeName(const QString& folder, const QDateTime& started, int n) {
    QString name =
        QStringLiteral("Run ") + started.toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    if (n > 1)
        name += QStringLiteral(" (") + numbers::formatInteger(n) + QLatin1Char(')');
    return QDir(folder).filePath(name + kExtension);
}

// Whether some process holds the journal open as its running run.
bool heldByLiveRun(const QString& path) {
    {
        std::lock_guard<std::mutex> guard(open_lock);
        if (openJournals().contains(canonical(path)))
            return true;
    }
    return platform_files::heldByAnotherProcess(path);
}

} // namespace

RunJournal::RunJournal(QFile* f, const QString& path, quellin::Clock& c)
    : file(f), file_path(path), clock(c) {
    buffer.reserve(kBufferReserve);
    last_write = clock.monotonic();
}

RunJournal::~RunJournal() {
    close();
}

std::unique_ptr<RunJournal> RunJournal::create(const QString& folder,
                                               const SettingsRecord& run_settings,
                                               const QDateTime& started, QString* error,
                                               quellin::Clock* clock) {
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::unique_ptr<RunJournal>();
    };
    if (!QDir().mkpath(folder))
        return fail(QDir::toNativeSeparators(folder) +
                    QStringLiteral(": the folder could not be created"));
    QFile* file = nullptr;
    QString path;
    for (int n = 1; !file; ++n) {
        path = freeName(folder, started, n);
        QString reason;
        bool taken = false;
        file = platform_files::createHeldFile(path, &reason, &taken);
        if (!file && (!taken || n >= 1000))
            return fail(QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason);
    }
    std::unique_ptr<RunJournal> journal(
        new RunJournal(file, path, clock ? *clock : quellin::Clock::system()));
    {
        std::lock_guard<std::mutex> guard(open_lock);
        openJournals().insert(canonical(path));
    }

    QByteArray& out = journal->buffer;
    out += kMagic + ' ' + QByteArray::number(kVersion) + '\n';
    out += kStarted + ' ' + started.toUTC().toString(Qt::ISODateWithMs).toLatin1() + '\n';
    // The address is written with the profile but never taken back from one:
    // it has its own line so a recovered run knows its instrument.
    out += kAddress + ' ' + encode(run_settings.address) + '\n';
    const ProfileDocument profile = run_settings.toProfile();
    for (const auto& section : profile.sections) {
        for (const auto& entry : section.second.entries)
            out += kSetting + ' ' + encode(section.first) + ' ' + encode(entry.first) + ' ' +
                   encode(entry.second) + '\n';
    }
    out += kData + '\n';
    journal->flush();
    if (journal->failed()) {
        const QString reason = journal->failure();
        journal->discard();
        return fail(reason);
    }
    return journal;
}

QString RunJournal::path() const {
    return file_path;
}

void RunJournal::writeOut() {
    last_write = clock.monotonic();
    if (buffer.isEmpty() || write_failed || !file)
        return;
    const qint64 written = file->write(buffer);
    if (written != buffer.size()) {
        write_failed = true;
        failure_text = QDir::toNativeSeparators(file_path) + QStringLiteral(": ") +
                       (written < 0 ? file->errorString() : qt_error_string(ENOSPC));
    }
    // resize keeps the reserved room, so the next appends do not allocate.
    buffer.resize(0);
}

void RunJournal::flush() {
    std::lock_guard<std::mutex> guard(lock);
    writeOut();
}

bool RunJournal::failed() const {
    std::lock_guard<std::mutex> guard(lock);
    return write_failed;
}

QString RunJournal::failure() const {
    std::lock_guard<std::mutex> guard(lock);
    return failure_text;
}

void RunJournal::closeFile() {
    if (!file)
        return;
    file->close();
    file.reset();
    std::lock_guard<std::mutex> guard(open_lock);
    openJournals().remove(canonical(file_path));
}

void RunJournal::discard() {
    std::lock_guard<std::mutex> guard(lock);
    buffer.resize(0);
    if (!file)
        return;
    platform_files::removeHeldFile(file_path, [this] { closeFile(); });
}

void RunJournal::close() {
    std::lock_guard<std::mutex> guard(lock);
    if (!file)
        return;
    writeOut();
    closeFile();
}

// The engine's thread must never see an exception from here: memory running
// out while the text grows ends the journal, not the run.
template <typename Body> void RunJournal::guarded(Body body) {
    std::lock_guard<std::mutex> guard(lock);
    if (write_failed || !file)
        return;
    try {
        body();
    } catch (...) {
        write_failed = true;
        failure_text = QDir::toNativeSeparators(file_path) +
                       QStringLiteral(": out of memory for the journal's text");
        buffer = QByteArray();
    }
}

void RunJournal::beginPixel(int pixel, bool secondary) {
    guarded([&] {
        // A sweep the engine left without its end still ends here, so the
        // journal reads on past it.
        if (pixel_open)
            buffer += kEnd + '\n';
        pixel_open = true;
        with_secondary = secondary;
        buffer += kPixel + ' ' + QByteArray::number(pixel) + ' ' + (secondary ? '1' : '0') + '\n';
    });
}

void RunJournal::append(const Point& point) {
    guarded([&] {
        if (!pixel_open)
            return;
        buffer += kPoint;
        appendReading(buffer, point.voltage);
        appendReading(buffer, point.primary_current);
        if (with_secondary)
            appendReading(buffer, point.secondary_current);
        buffer += '\n';
        if (clock.monotonic() - last_write >= kWriteInterval)
            writeOut();
    });
}

void RunJournal::endPixel() {
    guarded([&] {
        if (!pixel_open)
            return;
        pixel_open = false;
        buffer += kEnd + '\n';
        writeOut();
    });
}

QString RunJournal::defaultFolder() {
    return FileFunctions::profileFolder(QStringLiteral("Voltrace")) + QStringLiteral("/Journal");
}

std::optional<RunJournal::Recovered> RunJournal::read(const QString& path, QString* error) {
    auto fail = [&](const QString& text) {
        if (error)
            *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + text;
        return std::optional<Recovered>();
    };
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return fail(QStringLiteral("not a run journal"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return fail(f.errorString());

    // Only lines that end in a line feed were written whole; what follows
    // the last one is a line cut short.
    const int whole_end = bytes.lastIndexOf('\n') + 1;
    const QList<QByteArray> lines = bytes.left(whole_end).split('\n');
    const int count = lines.size() - 1; // the split leaves an empty piece after the last '\n'
    int at = 0;

    const QList<QByteArray> first = count > 0 ? lines.at(0).split(' ') : QList<QByteArray>();
    if (first.size() != 2 || first.at(0) != kMagic)
        return fail(QStringLiteral("not a run journal"));
    if (first.at(1) != QByteArray::number(kVersion))
        return fail(QStringLiteral("journal version %1 is not known")
                        .arg(QString::fromLatin1(first.at(1).left(20))));
    ++at;

    Recovered rec;
    rec.path = path;
    QString address;
    ProfileDocument profile;
    bool have_started = false;
    bool header_done = false;
    for (; at < count && !header_done; ++at) {
        const QList<QByteArray> parts = lines.at(at).split(' ');
        const QByteArray& kind = parts.at(0);
        if (kind == kStarted && parts.size() == 2) {
            rec.started =
                QDateTime::fromString(QString::fromLatin1(parts.at(1)), Qt::ISODateWithMs);
            have_started = rec.started.isValid();
        } else if (kind == kAddress && parts.size() == 2) {
            address = decode(parts.at(1));
        } else if (kind == kSetting && parts.size() == 4) {
            const QString section = decode(parts.at(1));
            ProfileSection* target = nullptr;
            for (auto& s : profile.sections)
                if (s.first == section)
                    target = &s.second;
            if (!target)
                target = &profile.add(section);
            target->set(decode(parts.at(2)), decode(parts.at(3)));
        } else if (kind == kData && parts.size() == 1) {
            header_done = true;
        } else {
            break;
        }
    }
    if (!header_done || !have_started)
        return fail(QStringLiteral("the journal's header is incomplete"));
    rec.settings = SettingsRecord::initial();
    if (!rec.settings.applyProfile(profile))
        return fail(QStringLiteral("the journal's settings cannot be read"));
    rec.settings.address = address;

    int pixel = -1;
    PixelRecord record;
    bool in_pixel = false;
    bool damaged = false;
    for (; at < count && !damaged; ++at) {
        const QList<QByteArray> parts = lines.at(at).split(' ');
        const QByteArray& kind = parts.at(0);
        if (kind == kPoint && in_pixel && parts.size() == (record.hasSecondary() ? 4 : 3)) {
            const std::optional<Reading> v = readReading(parts.at(1));
            const std::optional<Reading> i1 = readReading(parts.at(2));
            const std::optional<Reading> i2 =
                record.hasSecondary() ? readReading(parts.at(3)) : Reading::notMeasured();
            if (!v || !i1 || !i2) {
                damaged = true;
                break;
            }
            record.append(Point{*v, *i1, *i2});
            ++rec.points;
        } else if (kind == kPixel && !in_pixel && parts.size() == 3 &&
                   (parts.at(2) == "0" || parts.at(2) == "1")) {
            const std::optional<int> n = readInt(parts.at(1));
            if (!n) {
                damaged = true;
                break;
            }
            pixel = *n;
            record = PixelRecord(parts.at(2) == "1");
            in_pixel = true;
        } else if (kind == kEnd && in_pixel && parts.size() == 1) {
            rec.result.insert(pixel, record);
            in_pixel = false;
        } else {
            damaged = true;
        }
    }
    // A pixel whose sweep the end of the journal cut off keeps its points.
    if (in_pixel)
        rec.result.insert(pixel, record);
    rec.damaged_tail = damaged || whole_end < bytes.size();
    return rec;
}

QVector<RunJournal::Recovered> RunJournal::findLeftBehind(const QString& folder) {
    QVector<Recovered> found;
    const QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("*") + kExtension}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString& name : names) {
        const QString path = dir.filePath(name);
        if (heldByLiveRun(path))
            continue;
        if (std::optional<Recovered> rec = read(path))
            found.append(std::move(*rec));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Recovered& a, const Recovered& b) { return a.started < b.started; });
    return found;
}

} // namespace voltrace
