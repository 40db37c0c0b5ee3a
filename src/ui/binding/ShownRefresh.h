#pragma once

#include <QObject>

#include <functional>

class QWidget;
class ViewModelBase;

// Keeps a view's display in step with its models while the view is shown, and only then. A
// change of a watched model (raised on any thread, queued here) refreshes the view at once when
// it is visible and otherwise only marks it stale; a stale view refreshes once when it is shown
// again. So a page kept alive hidden does no display work, and catches up when it comes back.
//
// UI thread only. The helper is a child of the view; the models must outlive it.
class ShownRefresh : public QObject
{
public:
    // [in] view: the widget whose visibility gates [in] refresh, which rebuilds its display.
    ShownRefresh(QWidget* view, std::function<void()> refresh);

    // Every property change of [in] model requests a refresh.
    void Watch(ViewModelBase* model);
    // Refreshes now when the view is visible, else at its next show.
    void Request();
    // A refresh is owed to the view (it was hidden when one was requested).
    bool Stale() const { return m_stale; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_view;
    std::function<void()> m_refresh;
    bool m_stale = true;
};
