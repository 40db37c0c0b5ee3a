// Feeds arbitrary serial bytes to the engine's reply decoder while a parameter table is loaded
// and a trace runs over four of its rows, so that values are filed into rows, SDO replies into
// their records and trace frames into samples and the chart. What must stay true: nothing reads
// outside a frame or a row, no conversion is undefined (UBSan), and the decoder never files more
// frames than the bytes can hold.
#include "EngineFuzz.h"
#include "FuzzCheck.h"
#include "osc/OscPlotViewModel.h"
#include "stores/Motor_ParamManager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Motor_Driver driver;
    driver.DevID.store(1);
    const Motor_ParameterList rows{
        FuzzRow(0x2002, DATA_TYPE::F32, 4), FuzzRow(0x200E, DATA_TYPE::U8, 1),
        FuzzRow(0x2011, DATA_TYPE::S16, 2), FuzzRow(0x2020, DATA_TYPE::U32, 4),
        FuzzRow(0x2021, DATA_TYPE::S64, 8), FuzzRow(0x2022, DATA_TYPE::F64, 8),
        FuzzRow(0x2023, DATA_TYPE::STR, 16)};
    driver.ParamManager().set_Items(std::make_shared<Motor_ParameterList>(rows));
    driver.ParamManager().set_SDOs(std::make_shared<Motor_ParameterList>(
        Motor_ParameterList{FuzzRow(0x6040, DATA_TYPE::U16, 2)}));
    Motor_CmdTrace& trace = driver.Data.Trace;
    trace.Prms.Set(std::make_shared<const Motor_CmdTrace::ParamList>(
        Motor_CmdTrace::ParamList{rows[0], nullptr, rows[1], rows[2], rows[4]}));
    trace.NeedBytes.store(2 + 4 + 1 + 2 + 8);
    trace.Unit.store(10.0);
    driver.Data.OscPlot->NewLine(false, 1000);
    driver.set_IsTrace(true);

    const int frames = FeedFrames(driver, data, size);
    // A frame takes at least its "AT", identifier, length byte and line end.
    Check(frames >= 0 && static_cast<std::size_t>(frames) * 9 <= size);
    return 0;
}
