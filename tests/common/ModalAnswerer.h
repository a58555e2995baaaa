#pragma once

// Answers the modal dialogs a test makes the program show, so that none of
// them blocks: a zero-time timer looks for QApplication::activeModalWidget()
// and hands each newly shown dialog to the test's answer once.

#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace testutil {

class ModalAnswerer : public QObject {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer) : answer(std::move(answer)) {
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, &ModalAnswerer::look);
        timer.start();
    }

    // How many dialogs were answered.
    int answered() const { return count; }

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
        if (!modal || !modal->isVisible()) {
            // Ready for the next dialog, also when the same object is shown again.
            current = nullptr;
            return;
        }
        if (modal == current) {
            return;
        }
        current = modal;
        // The same dialog object may be shown again at once (the pixel
        // dialog), before this timer sees no dialog: hiding ends its turn.
        modal->installEventFilter(this);
        ++count;
        answer(modal);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide && watched == current) {
            watched->removeEventFilter(this);
            current = nullptr;
        }
        return QObject::eventFilter(watched, event);
    }

    std::function<void(QWidget*)> answer;
    QTimer timer;
    QPointer<QWidget> current;
    int count = 0;
};

} // namespace testutil
