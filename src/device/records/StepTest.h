#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "core/ViewModelBase.h"

// One step of the step test: the target (a position in rad, or "Stop"), how long it is held and
// how long it has run. Every property notifies on the writing thread.
class StepParamerer : public ViewModelBase
{
    Q_OBJECT

public:
    using ViewModelBase::ViewModelBase;

    VANTRIQ_OBSERVABLE(QString, Value)
    // Seconds.
    VANTRIQ_OBSERVABLE(double, HoldTime, 0.0)
    // Seconds elapsed.
    VANTRIQ_OBSERVABLE(double, Time, 0.0)
};

using StepParamererPtr = std::shared_ptr<StepParamerer>;
// An immutable list of steps: a change publishes a new list and announces "Items".
using StepItems = std::shared_ptr<const std::vector<StepParamererPtr>>;

// The step-test model. Writing Start = false stops a running test: the test's thread checks Start
// after each pause of its loop, completes a hold in progress, then leaves the loop; with no test
// running the write only notifies. Every property notifies on the writing thread.
class StepTest : public ViewModelBase
{
    Q_OBJECT

public:
    using ViewModelBase::ViewModelBase;

    // A test runs.
    VANTRIQ_OBSERVABLE(bool, Start, false)
    // The step being run.
    VANTRIQ_OBSERVABLE(int, CurIndex, 0)
    VANTRIQ_OBSERVABLE(bool, Repeat, false)
    VANTRIQ_OBSERVABLE(int, RepCount, 0)
    // Passes done.
    VANTRIQ_OBSERVABLE(double, CurNum, 0.0)

public:
    StepItems Items() const;
    // Publishes [in] items (null: an empty list) and announces "Items" when the list differs.
    void set_Items(StepItems items);

private:
    StepItems m_items = std::make_shared<const std::vector<StepParamererPtr>>(); // guarded by
                                                                                 // m_mutex
};
