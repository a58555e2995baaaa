// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reads back a picture of the plot that the program wrote: a PNG as it is, a
// PDF rendered by pdftoppm (poppler-utils, installed by scripts/install-deps)
// at 72 dots per inch, so that one point of the page is one pixel. Which of
// the two a file is comes from its first bytes, not from its name.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace testutil {

struct Picture {
    QString format; // "png", "pdf", or empty for neither
    QImage image;   // null when the file could not be read or rendered
    QString problem;
};

inline Picture readPicture(const QString& path) {
    Picture picture;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        picture.problem = QStringLiteral("cannot open ") + path;
        return picture;
    }
    const QByteArray head = file.read(8);
    file.close();
    if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        picture.format = QStringLiteral("png");
        picture.image = QImage(path, "PNG");
        if (picture.image.isNull())
            picture.problem = QStringLiteral("PNG does not load");
        return picture;
    }
    if (!head.startsWith("%PDF-")) {
        picture.problem =
            QStringLiteral("neither PNG nor PDF: ") + QString::fromLatin1(head.toHex());
        return picture;
    }
    picture.format = QStringLiteral("pdf");
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) {
        picture.problem = QStringLiteral("pdftoppm is missing: run scripts/install-deps");
        return picture;
    }
    QTemporaryDir out;
    const QString prefix = out.filePath(QStringLiteral("page"));
    QProcess p;
    p.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                       QStringLiteral("-singlefile"), path, prefix});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        picture.problem =
            QStringLiteral("pdftoppm failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
        return picture;
    }
    picture.image = QImage(prefix + QStringLiteral(".png"), "PNG");
    if (picture.image.isNull())
        picture.problem = QStringLiteral("the rendered page does not load");
    return picture;
}

// Pixels within `tolerance` of `colour` in each of red, green and blue.
inline int pixelsNear(const QImage& image, const QColor& colour, int tolerance = 40) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb c = line[x];
            if (std::abs(qRed(c) - colour.red()) <= tolerance &&
                std::abs(qGreen(c) - colour.green()) <= tolerance &&
                std::abs(qBlue(c) - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

} // namespace testutil
