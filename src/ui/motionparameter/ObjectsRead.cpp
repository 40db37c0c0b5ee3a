/*
 * Judges whether a drive answered an object from its SDO row's reception count and invalid flag,
 * never from the stored value. All lookups go through Find; ReadAll compares counts around one
 * bulk read, while Held looks only at the current state.
 */
#include "ui/motionparameter/ObjectsRead.h"

#include <algorithm>

#include "device/engine/Motor_Driver.h"

namespace objects_read {

namespace {
Motor_ParameterPtr Find(const Motor_ParameterSnapshot& sdos, int index)
{
    if (!sdos)
    {
        return nullptr;
    }
    const auto row = std::find_if(sdos->begin(), sdos->end(), [index](const auto& r) {
        return r && r->Code() == index && r->SubIndex() == 0;
    });
    return row == sdos->end() ? nullptr : *row;
}
} // namespace

Motor_ParameterPtr Row(Motor_Driver& driver, int index)
{
    return Find(driver.ParamManager().SDOs(), index);
}

bool Held(Motor_Driver& driver, int index)
{
    const Motor_ParameterPtr row = Row(driver, index);
    return row && !row->Invalid() && row->RxCount() > 0;
}

std::vector<bool> ReadAll(Motor_Driver& driver, std::span<const int> indexes)
{
    std::vector<bool> read(indexes.size(), false);
    // One snapshot serves both the lookup and the row list, so the pointer comparison below
    // matches the same rows.
    const Motor_ParameterSnapshot sdos = driver.ParamManager().SDOs();
    if (!sdos)
    {
        return read;
    }
    std::vector<Motor_ParameterPtr> own;
    // Counts taken before the read separate new replies from old ones: 3 then 4 is a read, 3 then
    // 3 is not, though Held would accept it. An object without a row keeps a null entry, so
    // results stay aligned with indexes.
    std::vector<int> before;
    for (const int index : indexes)
    {
        own.push_back(Find(sdos, index));
        before.push_back(own.back() ? own.back()->RxCount() : 0);
    }
    Motor_ParameterList rows;
    for (const Motor_ParameterPtr& row : *sdos)
    {
        const bool mine = std::find(own.begin(), own.end(), row) != own.end();
        if (row && !row->IsWriteOnly() && (mine || !row->Invalid()))
        {
            rows.push_back(row);
        }
    }
    if (rows.empty())
    {
        return read;
    }
    driver.ReadAllSdoValue(rows, Motor_Driver::kSdoGapMs);
    for (std::size_t i = 0; i < own.size(); ++i)
    {
        // A reply with a value counts the row's receptions; a refusal marks it invalid.
        read[i] = own[i] && !own[i]->Invalid() && own[i]->RxCount() > before[i];
    }
    return read;
}

bool ReadOne(Motor_Driver& driver, int index)
{
    const Motor_ParameterPtr row = Row(driver, index);
    // The flag is tested last, so it reflects this read's reply.
    return row && driver.ReadSdoParameter(row, true) && !row->Invalid();
}

} // namespace objects_read
