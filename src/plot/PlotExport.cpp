// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/PlotExport.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "plot/DoubleYPlot.h"
#include "records/FilePathCheck.h"

namespace voltrace {

namespace {

// A name taken by another program between the look and the move is looked
// up again, and a passing name that happens to be taken is drawn again;
// this many times at most.
constexpr int kNumberingAttempts = 100;

// Removes the passing file unless it was moved into place.
struct PartFileGuard {
    QString path;
    bool moved = false;
    ~PartFileGuard() {
        if (!moved)
            QFile::remove(path);
    }
};

// A new, empty file with a name of its own in `folder`; empty when none
// could be made.
QString createPartFile(const QString& folder, const QString& suffix) {
    for (int attempt = 0; attempt < kNumberingAttempts; ++attempt) {
        const QString name =
            QStringLiteral(".voltrace-plot-%1.%2")
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                .arg(suffix);
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!file.exists())
            break; // not a taken name: the folder refuses new files
    }
    return QString();
}

std::filesystem::path nativePath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

std::optional<PlotExport::Format> PlotExport::formatFor(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return Format::Png;
    if (suffix == QLatin1String("pdf"))
        return Format::Pdf;
    return std::nullopt;
}

QString PlotExport::extensionMessage() {
    return QStringLiteral("Plot not saved: the file name must end in .png or .pdf");
}

PlotExport::Outcome PlotExport::save(DoubleYPlot* plot, const QString& path, Existing existing) {
    Outcome outcome;
    outcome.path = path;
    const std::optional<Format> format = formatFor(path);
    if (!format) {
        outcome.message = extensionMessage();
        return outcome;
    }
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QFileInfo(folder).isDir()) {
        outcome.message = QStringLiteral("Save directory does not exist");
        return outcome;
    }

    // The passing name keeps the extension: the PDF printer decides its
    // output by it. It is made like any new file of the user's (not private
    // to the user, as a temporary file would be), so the picture gets the
    // same permissions as the data files.
    const QString part_path = createPartFile(folder, target.suffix().toLower());
    if (part_path.isEmpty()) {
        outcome.message = QStringLiteral("Error saving plot.");
        return outcome;
    }
    PartFileGuard guard{part_path};

    // Data that came in since the last repaint, and the ranges fitted to it,
    // are part of the picture.
    plot->replotNow();
    const bool drawn = *format == Format::Png ? plot->savePng(part_path) : plot->savePdf(part_path);
    if (!drawn || QFileInfo(part_path).size() == 0) {
        outcome.message = QStringLiteral("Error saving plot.");
        return outcome;
    }

    if (existing == Existing::Replace) {
        std::error_code error;
        std::filesystem::rename(nativePath(part_path), nativePath(path), error);
        if (error) {
            outcome.message = QStringLiteral("Error saving plot.");
            return outcome;
        }
        guard.moved = true;
        outcome.saved = true;
        return outcome;
    }

    // Moving into a free name never replaces a file: the move itself fails
    // when the name was taken meanwhile, and the next free name is tried.
    for (int attempt = 0; attempt < kNumberingAttempts; ++attempt) {
        const QString free_path = FilePathCheck::checkExisting(path);
        if (QFile::rename(part_path, free_path)) {
            guard.moved = true;
            outcome.saved = true;
            outcome.path = free_path;
            return outcome;
        }
        if (!QFileInfo::exists(free_path))
            break;
    }
    outcome.message = QStringLiteral("Error saving plot.");
    return outcome;
}

} // namespace voltrace
