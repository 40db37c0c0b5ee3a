#pragma once

#include <QObject>

#include <functional>
#include <optional>

class QWidget;

// Hold-to-jog for a pair of jog buttons in a panel, built so that a lost release never leaves
// the motor turning.
//
// A press anywhere in the panel jogs in the direction of the jog button that holds the keyboard
// focus (a press on a jog button focuses it first): +1 for plus, -1 for minus. The guard
// remembers the running jog and ends it on any mouse release in the application, when the jog
// button loses the focus and when the window or the application is deactivated; the panel calls
// End() when it is hidden and when it is destroyed. After a release the focus moves to
// focusAfter, so a later press in the panel does not jog again. No event is consumed.
//
// UI thread only. start and stop send the jog (stop: the jog-off). The panel owns the guard as
// its last member, so the filter goes before anything the callbacks use, and calls End() in
// its destructor.
class JogGuard : public QObject
{
public:
    JogGuard(QWidget* panel, QWidget* plus, QWidget* minus, QWidget* focusAfter,
             std::function<void(int direction)> start, std::function<void()> stop);
    ~JogGuard() override;
    JogGuard(const JogGuard&) = delete;
    JogGuard& operator=(const JogGuard&) = delete;

    // The jog now running: +1 or -1, nothing when none runs.
    std::optional<int> Active() const { return m_jog; }
    // Ends the running jog, if any.
    void End();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Start();
    // [in] released: a mouse release, which also ends the jog state of a focused jog button
    // (jog-off sent, focus to focusAfter).
    void Stop(bool released);
    bool InPanel(QObject* object) const;

    QWidget* m_panel;
    QWidget* m_plus;
    QWidget* m_minus;
    QWidget* m_focusAfter;
    std::function<void(int)> m_start;
    std::function<void()> m_stop;
    std::optional<int> m_jog;
};
