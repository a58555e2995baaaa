// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Answers the modal dialogs a test makes the program show, so that none of
// them blocks: a zero-time timer looks for QApplication::activeModalWidget()
// and hands each newly shown dialog to the test's answer once.

#include <deque>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace testutil {

class ModalAnswerer : public QObject {
public:
    using Answer = std::function<void(QWidget*)>;

    // What a dialog looked like when it was answered.
    struct Shown {
        QString class_name;
        QString title;
        QString text; // a message box's text, an input dialog's label
        Qt::WindowModality modality = Qt::NonModal;
    };

    explicit ModalAnswerer(Answer answer) : answer(std::move(answer)) {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::look);
        timer.start();
    }
    // Answers the dialogs in turn with the queued answers. A dialog that
    // finds the queue empty was not expected: it gets Escape, so nothing
    // blocks, and is counted in unexpected().
    ModalAnswerer() : ModalAnswerer(Answer()) {
        answer = [this](QWidget* dialog) {
            if (queue.empty()) {
                ++unexpected_count;
                pressEscape(dialog);
                return;
            }
            Answer next = std::move(queue.front());
            queue.pop_front();
            next(dialog);
        };
    }

    // How many dialogs were answered.
    int answered() const { return count; }
    const QList<Shown>& shown() const { return shown_dialogs; }
    int unexpected() const { return unexpected_count; }
    int pending() const { return static_cast<int>(queue.size()); }
    void expect(std::initializer_list<Answer> answers) {
        for (const Answer& a : answers)
            queue.push_back(a);
    }
    void forget() {
        queue.clear();
        shown_dialogs.clear();
        unexpected_count = 0;
    }

    static void clickButton(QWidget* dialog, QMessageBox::StandardButton which) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box);
        QAbstractButton* button = box->button(which);
        QVERIFY(button);
        button->click();
    }
    static void clickYes(QWidget* dialog) { clickButton(dialog, QMessageBox::Yes); }
    static void clickNo(QWidget* dialog) { clickButton(dialog, QMessageBox::No); }
    // Enters `text` into an input dialog and accepts it.
    static Answer enterText(const QString& text) {
        return [text](QWidget* dialog) {
            auto* input = qobject_cast<QInputDialog*>(dialog);
            QVERIFY(input);
            input->setTextValue(text);
            input->accept();
        };
    }

    static void clickOk(QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        QVERIFY(ok);
        ok->click();
    }
    static void pressEscape(QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); }
    static void closeWindow(QWidget* dialog) { dialog->close(); }

private:
    void look() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        // A dialog answered once and still on screen (its answer may close
        // it only later, or another dialog came over it) is not a new one;
        // once it hides, the same object shown again is.
        for (const QPointer<QWidget>& open : answered_open)
            if (open == modal)
                return;
        answered_open.append(modal);
        modal->installEventFilter(this);
        ++count;
        Shown seen;
        seen.class_name = QString::fromLatin1(modal->metaObject()->className());
        seen.title = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            seen.text = box->text();
        else if (auto* input = qobject_cast<QInputDialog*>(modal))
            seen.text = input->labelText();
        seen.modality = modal->windowModality();
        shown_dialogs.append(seen);
        answer(modal);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            for (int i = answered_open.size() - 1; i >= 0; --i)
                if (answered_open[i] == watched || answered_open[i].isNull())
                    answered_open.removeAt(i);
            watched->removeEventFilter(this);
        }
        return QObject::eventFilter(watched, event);
    }

    Answer answer;
    QTimer timer;
    // Dialogs answered and not hidden since.
    QList<QPointer<QWidget>> answered_open;
    int count = 0;
    std::deque<Answer> queue;
    QList<Shown> shown_dialogs;
    int unexpected_count = 0;
};

} // namespace testutil
