#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/ViewModelBase.h"

// One step of the step test: the target (a position in rad, or "Stop"), how long it is held and
// how long it has run. Every property notifies on the writing thread.
class StepParamerer : public ViewModelBase
{
    Q_OBJECT

public:
    using ViewModelBase::ViewModelBase;

    // The target in rad as text, a stop step (reads "STOP" upper-cased) or a gap (empty).
    VANTRIQ_OBSERVABLE(QString, Value)
    // Seconds; a step added by the user holds 10 s.
    VANTRIQ_OBSERVABLE(double, HoldTime, 10.0)
    // Seconds since the step was started in the current pass.
    VANTRIQ_OBSERVABLE(double, Time, 1.0)

public:
    // TickMs() at the step's first visit in the current pass; 0: not yet visited. Test thread.
    std::atomic<std::uint64_t> StartTick{0};

    // The target when Value reads as a finite number that a float32 holds; nothing otherwise
    // (a gap, a stop step, text, NaN, infinities, 1e39), so no such value is ever sent.
    std::optional<double> Target() const;
    // Value upper-cased is "STOP".
    bool IsStop() const;
};

using StepParamererPtr = std::shared_ptr<StepParamerer>;
// An immutable list of steps: a change publishes a new list and announces "Items".
using StepItems = std::shared_ptr<const std::vector<StepParamererPtr>>;

// The step-test model. Writing Start = false stops a running test: the test's thread checks Start
// once a pass, completes a hold in progress, then ends. Every property notifies on the writing
// thread. The step list is edited on the UI thread only while no test runs.
class StepTest : public ViewModelBase
{
    Q_OBJECT

public:
    // The settings section and its values.
    static inline const QString kSection = QStringLiteral("Step Test");
    static inline const QString kRepeatName = QStringLiteral("Repeat");
    static inline const QString kRepCountName = QStringLiteral("RepCount");
    static inline const QString kPosName = QStringLiteral("Pos");
    // Steps of a new model: empty targets held 0 s.
    static constexpr int kInitialSteps = 5;

    explicit StepTest(QObject* parent = nullptr);

    // A test runs.
    VANTRIQ_OBSERVABLE(bool, Start, false)
    // The step being run; the grid's selection writes it (-1 for none).
    VANTRIQ_OBSERVABLE(int, CurIndex, 1)
    // Repeat the list until stopped; otherwise run RepCount passes.
    VANTRIQ_OBSERVABLE(bool, Repeat, true)
    VANTRIQ_OBSERVABLE(int, RepCount, 10)
    // Passes done (counted only when Repeat is off).
    VANTRIQ_OBSERVABLE(double, CurNum, 0.0)

public:
    StepItems Items() const;
    // Publishes [in] items (null: an empty list) and announces "Items" when the list differs.
    void set_Items(StepItems items);

    // CurIndex 0; every step's Time and StartTick 0.
    void Reset();
    // The step list text: per step "Value,HoldTime" and CR LF (after the last line too).
    QString ToString() const;
    // Replaces the list by the steps of [in] text (see ToString); a null or empty text changes
    // nothing. Lines are split at CR LF only; a line of fewer than two fields is skipped; a hold
    // time that does not read is 0; further fields are ignored.
    void TryParse(const QString& text);
    // Repeat, RepCount and Pos to or from the settings section.
    void Save() const;
    void Load();

    // The list edits of the grid's menu (UI thread, no test running). [in] row: the selected
    // row, -1 for none. Insert puts a new step (no value, 10 s) after the row, or at the top.
    void InsertStepAfter(int row);
    void RemoveStep(int row);
    void SetStopStep(int row);

    // Reads a number as the tool reads typed numbers: the finite values a float32 holds.
    static std::optional<double> ReadTarget(const QString& text);

private:
    StepItems m_items = std::make_shared<const std::vector<StepParamererPtr>>(); // guarded by
                                                                                 // m_mutex
};
