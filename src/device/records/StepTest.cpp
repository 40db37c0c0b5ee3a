/*
 * Hands out and swaps the step list as one shared pointer, so earlier readers keep the list they
 * got.
 */
#include "device/records/StepTest.h"

StepItems StepTest::Items() const
{
    return Read(m_items);
}

void StepTest::set_Items(StepItems items)
{
    if (!items)
    {
        items = std::make_shared<const std::vector<StepParamererPtr>>();
    }
    // Compares pointers, not steps: an equal copy still notifies.
    if (Read(m_items) == items)
    {
        return;
    }
    emit PropertyChanging(QStringLiteral("Items"));
    Store(m_items, std::move(items));
    emit PropertyChanged(QStringLiteral("Items"), QVariant());
}
