#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "ui/tools/DropDownComboBox.h"

// The page's filter runs when the drop-down closes; hiding or destroying the box (its page hidden,
// its window closing) must not look like a closed drop-down: a page being destroyed would run
// its handler half-destroyed.
TEST(DropDownComboBoxTest, OnlyADropDownThatWasOpenReportsItsClosing)
{
    auto box = std::make_unique<DropDownComboBox>();
    box->addItems({QStringLiteral("a"), QStringLiteral("b")});
    QSignalSpy opened(box.get(), &DropDownComboBox::DropDownOpened);
    QSignalSpy closed(box.get(), &DropDownComboBox::DropDownClosed);
    box->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(box.get()));
    box->hide();
    box->show();
    EXPECT_EQ(closed.count(), 0) << "hidden with the drop-down closed";

    box->showPopup();
    box->hidePopup();
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(closed.count(), 1);
    box->hidePopup();
    EXPECT_EQ(closed.count(), 1) << "a second close of a closed drop-down";

    box->showPopup();
    box->hide();
    EXPECT_EQ(closed.count(), 2) << "hiding the box closes an open drop-down once";
    box.reset();
    EXPECT_EQ(closed.count(), 2);
}
