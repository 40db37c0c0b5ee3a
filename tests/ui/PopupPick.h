#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

// Picks item [in] index of [in] combo as the user does: a click on the closed box opens its list,
// then the mouse is pressed and released on the item in the list's own view. Returns once the
// list has closed and the events of the pick have run.
inline void PickInPopup(QComboBox* combo, int index)
{
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isVisible());
    QTest::mouseClick(combo, Qt::LeftButton, {}, combo->rect().center());
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window())) << "the list did not open";
    // A press soon after the click that opened the list would count as that click's double
    // click, or as the end of a press-drag-release pick: the user's second click comes later.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QModelIndex item = view->model()->index(index, combo->modelColumn());
    view->scrollTo(item);
    const QPoint at = view->visualRect(item).center();
    QTest::mouseMove(view->viewport(), at);
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->window()->isVisible(); }))
        << "the list did not close";
    // What the pick posted (the close's own notice among it) has run.
    QTest::qWait(0);
    QCoreApplication::processEvents();
}

// Opens [in] combo's list as a program does (showPopup) and clicks item [in] index in the
// list's own view; returns once the list has closed. For tests whose subject is what the pick
// does, not how the list opens.
inline void ChooseInPopup(QComboBox* combo, int index)
{
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect item = view->visualRect(view->model()->index(index, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(QTest::qWaitFor([view] { return !view->isVisible(); }, 60000));
}

// The indexes of every item of [in] combo in the list's order, then of the items named [in] again
// (a pick back to an earlier filter).
inline std::vector<int> EveryItemThen(const QComboBox& combo, std::initializer_list<QString> again)
{
    std::vector<int> picks;
    for (int i = 0; i < combo.count(); ++i)
    {
        picks.push_back(i);
    }
    for (const QString& text : again)
    {
        picks.push_back(combo.findText(text));
    }
    return picks;
}
