// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the automatic rule per answer: the library's scanner against the
// backtracking pattern matcher it replaced, which the forms are written as.
// A near miss such as "[" and twenty digits and "]x" took the pattern matcher
// exponential time, since a run of digits splits into numbers in many ways;
// the scanner reads each character once.
//
//   bench_response [seconds per figure]   (default 0.5)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <QRegularExpression>
#include <QString>

#include "quellin/Errors.h"
#include "quellin/ResponseParser.h"

using quellin::ResponseParser::Form;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The automatic rule's choice of form the way it was made before: three
// anchored patterns tried in order.
const QString kNumber = QStringLiteral("[-+]?[0-9]+(?:\\.[0-9]+)?(?:e-?[0-9]+(?:\\.[0-9]+)?)?");
const QRegularExpression kMatrix(
    QRegularExpression::anchoredPattern(QStringLiteral("\\[(?:%1,%1;?)+\\]\\n?").arg(kNumber)));
const QRegularExpression
    kArray(QRegularExpression::anchoredPattern(QStringLiteral("\\[(?:%1;?)+\\]\\n?").arg(kNumber)));
const QRegularExpression
    kNumberForm(QRegularExpression::anchoredPattern(QStringLiteral("%1\\n?").arg(kNumber)));

int patternForm(const QString& text) {
    if (kMatrix.match(text).hasMatch())
        return 0;
    if (kArray.match(text).hasMatch())
        return 1;
    if (kNumberForm.match(text).hasMatch())
        return 2;
    return 3;
}

int scannerForm(const QString& text) {
    using quellin::ResponseParser::hasForm;
    if (hasForm(Form::Matrix, text))
        return 0;
    if (hasForm(Form::Array, text))
        return 1;
    if (hasForm(Form::Number, text))
        return 2;
    return 3;
}

// Seconds per call, over at least `budget` seconds and at least 3 calls.
double perCall(const std::function<void()>& call, double budget) {
    call(); // first use: pattern compilation, caches
    long calls = 0;
    const double start = now();
    double elapsed = 0;
    do {
        call();
        ++calls;
        elapsed = now() - start;
    } while (elapsed < budget || calls < 3);
    return elapsed / static_cast<double>(calls);
}

void figure(const char* what, double seconds) {
    if (seconds >= 1e-3)
        std::printf("  %-44s %10.3f ms per call\n", what, seconds * 1e3);
    else
        std::printf("  %-44s %10.3f us per call\n", what, seconds * 1e6);
}

} // namespace

int main(int argc, char** argv) {
    const double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
    struct Answer {
        const char* name;
        QString text;
    };
    const Answer answers[] = {
        {"oneshot pair \"[0.5,1.2e-06]\\n\"", QStringLiteral("[0.5,1.2e-06]\n")},
        {"identity \"Q-740\\n\"", QStringLiteral("Q-740\n")},
        {"\"[\" + 16 digits + \"]x\"",
         QStringLiteral("[") + QString(16, QLatin1Char('1')) + QStringLiteral("]x")},
        {"\"[\" + 20 digits + \"]x\"",
         QStringLiteral("[") + QString(20, QLatin1Char('1')) + QStringLiteral("]x")},
        {"\"[\" + 22 digits + \"]x\"",
         QStringLiteral("[") + QString(22, QLatin1Char('1')) + QStringLiteral("]x")},
        {"\"[\" + 10000 digits + \"]x\" (scanner only)",
         QStringLiteral("[") + QString(10000, QLatin1Char('1')) + QStringLiteral("]x")},
    };
    std::printf("Choosing the automatic rule's form, per answer (at least %.2f s each)\n", budget);
    for (const Answer& a : answers) {
        std::printf("%s\n", a.name);
        const bool long_text = a.text.size() > 100;
        if (!long_text) {
            const int expected = patternForm(a.text);
            if (scannerForm(a.text) != expected) {
                std::printf("  the scanner and the patterns disagree\n");
                return 1;
            }
            figure("before: backtracking patterns", perCall([&] { patternForm(a.text); }, budget));
        }
        figure("after: scanner", perCall([&] { scannerForm(a.text); }, budget));
        figure("after: whole automatic rule",
               perCall(
                   [&] {
                       try {
                           quellin::ResponseParser::automatic(a.text);
                       } catch (const quellin::ValueError&) {
                       }
                   },
                   budget));
    }
    return 0;
}
