#pragma once
// Helpers of the GUI tests.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace tavrin::test {

// Answers the next message box with a button, as soon as it shows, noting its text.
inline void answer_next_box(QMessageBox::StandardButton button, QString* text = nullptr)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, button, text] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            if (text) *text = box->text();
            timer->stop();
            timer->deleteLater();
            box->button(button)->click();
            return;
        }
    });
    timer->start(10);
}

}  // namespace tavrin::test
