#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class WinTemplate;
}

class QFrame;
class QLabel;

// The tool window: gives any panel a window with a light title strip (the title and an
// information line the panel may set at any time) above the panel. Shown modeless, owned by the
// caller's window, or as a modal dialog; exec() gives the value passed to done(), 0 when the
// window is closed without one. Escape does not close it: it raises StopKeyPressed, which the
// main window takes as its emergency stop, so the stop is one key away in every tool window.
// What keeps Escape for itself (a cell editor; a message box, a file dialog or an open drop-down
// list, which are windows of their own) still gets it. Enter presses no button: no push button
// in the window is a default button, however late it was made, and an Enter that a line edit
// lets go on ends here; a box with an Enter action of its own (returnPressed) still gets it
// first. UI thread only.
class WinTemplate : public QDialog
{
    Q_OBJECT

public:
    // The strip along the top edge that moves the window when dragged.
    static constexpr int kDragStripHeight = 30;

    // [in] panel: any widget; the window takes it over and it goes with the window. [in] title:
    // the window title and the strip's title; an empty title hides the strip and leaves 10 on
    // the sides and the bottom and 30 on top around the panel. [in] width, height: the size in
    // device-independent pixels.
    WinTemplate(QWidget* panel, const QString& title, double width, double height,
                QWidget* parent = nullptr);
    ~WinTemplate() override;

    QWidget* Panel() const { return m_panel; }
    // The information line beside the title; it starts as a single blank and the window never
    // clears it.
    void SetInfo(const QString& text);
    QString Info() const;

signals:
    // Escape was pressed in the window and no widget in it kept the key for itself.
    void StopKeyPressed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Takes [in] widget and everything below it under watch: a push button loses its default
    // role, and a child added later is watched as well.
    void Watch(QWidget* widget);

    std::unique_ptr<Ui::WinTemplate> ui;
    QWidget* m_panel;
};
