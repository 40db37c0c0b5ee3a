#pragma once

#include <span>
#include <vector>

#include "stores/Motor_ParamManager.h"

class Motor_Driver;

// The reads a page of the drive's vendor objects makes, and the rule by which it tells a value
// the drive gave from one it did not: a value counts as read only when its SDO row was answered
// with a value and not refused since. The rows keep the last value they were given (loaded from
// the definitions, or sent by an earlier drive) and the driver's bulk read skips rows an earlier
// reply refused, so neither the row's value nor the motor record alone says what this drive
// holds.
namespace objects_read {

// The SDO row of object [in] index, sub-index 0, in the driver's table; null when it has none.
Motor_ParameterPtr Row(Motor_Driver& driver, int index);

// Whether the row of [in] index holds a value a drive answered and no later reply refused.
// Used when another page's bulk read reports: what it read is in the rows.
bool Held(Motor_Driver& driver, int index);

// The driver's bulk SDO read of every row that is neither write-only nor known to be
// unavailable, with the rows of [in] indexes always among them (the drive now addressed may
// have what an earlier one refused). It raises OnParamUpdate as the bulk read does. Returns,
// for each of [in] indexes in order, whether this read brought its row a value that was not
// refused. Blocks until the read has ended: call it off the UI thread.
std::vector<bool> ReadAll(Motor_Driver& driver, std::span<const int> indexes);

// A waited, confirmed read of object [in] index (sub-index 0): true only when the drive answered
// with a value (two replies agreeing); false for no row, a refusal, no reply or a trace running.
// Blocks: call it off the UI thread.
bool ReadOne(Motor_Driver& driver, int index);

} // namespace objects_read
