// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The run's journal: while a run measures, every point goes to a file in the
// per-user data folder, so that a crash of the program or a failed save does
// not lose what was measured. The journal holds the run's start time and its
// settings, so a run found after a crash can be saved exactly as Save Data
// would have saved it. A saved (or knowingly discarded) run removes its
// journal; whatever is left in the folder is a run that was never saved.
//
// The engine feeds it point by point on its worker thread (PointSink). An
// append only formats the point into memory; the text goes to the operating
// system at the end of every pixel and at least once a second while points
// arrive, so a crash of the program loses at most the points of the last
// second of measuring. The text reaches the operating system, not
// necessarily the disk: a crash of the program loses nothing more, a power
// cut may lose what the system had not yet stored. Nothing here throws: a
// failed write is remembered and reported by failed(), and the journal then
// takes no more points.

#include <memory>
#include <mutex>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

#include "records/MeasurementRecords.h"
#include "records/PointSink.h"
#include "records/SettingsRecord.h"

class QFile;

namespace quellin {
class Clock;
}

namespace voltrace {

class RunJournal : public PointSink {
public:
    // The first line of every journal, with the format's version.
    static constexpr int kVersion = 1;

    struct Recovered {
        QString path;
        QDateTime started;
        SettingsRecord settings; // the run's settings, save directory and label included
        ResultRecord result;     // the pixels as far as they were written
        int points = 0;
        bool damaged_tail = false; // a half-written or garbled end was skipped
    };

    // Starts a journal for a run: a new file of its own in `folder` (made
    // when missing), never one that is there already. No journal, and the
    // reason in `error`, when the file cannot be made. `clock` times the
    // flushes (the system's monotonic clock when none is given); it must
    // outlive the journal.
    static std::unique_ptr<RunJournal> create(const QString& folder,
                                              const SettingsRecord& run_settings,
                                              const QDateTime& started, QString* error = nullptr,
                                              quellin::Clock* clock = nullptr);
    // An open journal is kept (as close() does): a run that ends without a
    // save leaves its points on disk.
    ~RunJournal() override;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    QString path() const;
    // Hands everything appended so far to the operating system.
    void flush();
    // Whether a write failed; the journal then takes no more points.
    bool failed() const;
    QString failure() const;

    // The run was saved or the user let it go: the file is closed and removed.
    void discard();
    // Closes the file and keeps it, as a crash would leave it.
    void close();

    void beginPixel(int pixel, bool with_secondary) override;
    void append(const Point& point) override;
    void endPixel() override;

    // The journals in the folder that no running run holds open (of this
    // process or another), oldest start first. Files that are not readable
    // journals are left out.
    static QVector<Recovered> findLeftBehind(const QString& folder);
    // Reads a journal. A half-written last line or garbage after the last
    // good line is skipped (damaged_tail); a file that is not a journal, or
    // of a version this program does not know, gives no value and the reason.
    static std::optional<Recovered> read(const QString& path, QString* error = nullptr);

    // Where the program keeps its journals: the profile folder's "Journal".
    static QString defaultFolder();

private:
    RunJournal(QFile* file, const QString& path, quellin::Clock& clock);
    // With the lock held: hands the buffer to the system; records a failure.
    void writeOut();
    void closeFile();
    template <typename Body> void guarded(Body body);

    mutable std::mutex lock;
    std::unique_ptr<QFile> file;
    QString file_path;
    quellin::Clock& clock;
    QByteArray buffer;
    double last_write = 0.0;
    bool pixel_open = false;
    bool with_secondary = false;
    bool write_failed = false;
    QString failure_text;
};

} // namespace voltrace
