/*
 * Holds the step list of the step test and keeps it in the settings as text. Inserting, removing
 * and parsing build a new vector and publish it through set_Items, so a list already handed out
 * keeps its members. The step objects are shared between old and new lists, and changes to a step
 * show in both. Save and Load use the text form of ToString and TryParse.
 */
#include "records/StepTest.h"

#include <QStringList>

#include <cmath>
#include <limits>

#include "core/Global.h"
#include "core/NumberText.h"

namespace {
const QString kLineEnd = QStringLiteral("\r\n");

StepParamererPtr NewStep(const QString& value, double holdTime)
{
    auto step = std::make_shared<StepParamerer>();
    step->set_Value(value);
    step->set_HoldTime(holdTime);
    return step;
}
} // namespace

std::optional<double> StepParamerer::Target() const
{
    return StepTest::ReadTarget(Value());
}

bool StepParamerer::IsStop() const
{
    // Case does not matter but blanks do: " stop" is no stop step. TryParse trims the values it
    // reads.
    return Value().toUpper() == QStringLiteral("STOP");
}

StepTest::StepTest(QObject* parent) : ViewModelBase(parent)
{
    auto items = std::make_shared<std::vector<StepParamererPtr>>();
    for (int i = 0; i < kInitialSteps; ++i)
    {
        items->push_back(NewStep(QStringLiteral(""), 0.0));
    }
    // Stored directly, without the notifications of set_Items, since nothing can be connected
    // during construction.
    m_items = std::move(items);
}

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
    // Compares the pointers, not the steps: a new vector with the same steps is still announced.
    if (Read(m_items) == items)
    {
        return;
    }
    emit PropertyChanging(QStringLiteral("Items"));
    Store(m_items, std::move(items));
    emit PropertyChanged(QStringLiteral("Items"), QVariant());
}

std::optional<double> StepTest::ReadTarget(const QString& text)
{
    const std::optional<double> value = NumberText::ParseDouble(text.toStdString());
    // The finite test is needed beside the range test, because NaN compares false with any limit
    // and would pass it. 1e39 is a valid double but fails the range test.
    if (!value || !std::isfinite(*value) ||
        std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max()))
    {
        return std::nullopt;
    }
    return value;
}

void StepTest::Reset()
{
    // Works on the steps in place, so no new list is announced. CurNum is left alone.
    set_CurIndex(0);
    for (const StepParamererPtr& step : *Items())
    {
        step->set_Time(0.0);
        step->StartTick.store(0);
    }
}

QString StepTest::ToString() const
{
    QString text;
    for (const StepParamererPtr& step : *Items())
    {
        // A step "1.5" held 0.5 s gives "1.5,0.5" and the line end.
        text += step->Value() + QLatin1Char(',') +
                QString::fromStdString(NumberText::RoundTrip(step->HoldTime())) + kLineEnd;
    }
    return text;
}

void StepTest::TryParse(const QString& text)
{
    if (text.isEmpty())
    {
        return;
    }
    auto items = std::make_shared<std::vector<StepParamererPtr>>();
    for (const QString& line : text.split(kLineEnd))
    {
        // The line end after the last step leaves an empty piece when split; it must not count as
        // a step.
        if (line.isEmpty())
        {
            continue;
        }
        const QStringList fields = line.split(QLatin1Char(','));
        if (fields.size() < 2)
        {
            continue;
        }
        const std::optional<double> hold = NumberText::ParseDouble(fields[1].toStdString());
        // The value is not checked here: a gap or unreadable text is kept as a step, and Target
        // gives nothing for it.
        items->push_back(NewStep(fields[0].trimmed(), hold.value_or(0.0)));
    }
    set_Items(std::move(items));
}

void StepTest::Save() const
{
    Global::SaveAppSettings(kSection, kRepeatName, Repeat());
    Global::SaveAppSettings(kSection, kRepCountName, RepCount());
    Global::SaveAppSettings(kSection, kPosName, ToString());
}

void StepTest::Load()
{
    set_Repeat(Global::ReadAppSettings<bool>(kSection, kRepeatName, QStringLiteral("True")));
    set_RepCount(Global::ReadAppSettings<int>(kSection, kRepCountName, QStringLiteral("10")));
    // An empty text leaves the list as it is, which on a new model means the initial gaps.
    TryParse(Global::ReadAppSettings<QString>(kSection, kPosName, QString()));
}

void StepTest::InsertStepAfter(int row)
{
    auto items = std::make_shared<std::vector<StepParamererPtr>>(*Items());
    // The position must come from the copy, as an iterator of the old vector would not fit it. In
    // a list of 5, row 2 puts the new step at index 3, row 4 at the end, and row -1 or 5 at the
    // top.
    const auto at = row >= 0 && row < static_cast<int>(items->size()) ? items->begin() + row + 1
                                                                      : items->begin();
    items->insert(at, std::make_shared<StepParamerer>());
    set_Items(std::move(items));
}

void StepTest::RemoveStep(int row)
{
    auto items = std::make_shared<std::vector<StepParamererPtr>>(*Items());
    // Leaves before publishing, so a row outside the list announces nothing.
    if (row < 0 || row >= static_cast<int>(items->size()))
    {
        return;
    }
    items->erase(items->begin() + row);
    set_Items(std::move(items));
}

void StepTest::SetStopStep(int row)
{
    // Changes the shared step itself: the step's Value notifies, "Items" does not, and the hold
    // time stays.
    const StepItems items = Items();
    if (row >= 0 && row < static_cast<int>(items->size()))
    {
        (*items)[row]->set_Value(QStringLiteral("Stop"));
    }
}
