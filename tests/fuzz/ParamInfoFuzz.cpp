// Feeds arbitrary serial bytes to the engine while a parameter information upload waits for its
// replies, then builds the servo table from what arrived. What must stay true: nothing reads
// outside a reply, no value conversion is undefined, and the built table holds only rows with a
// code.
#include "EngineFuzz.h"
#include "FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Motor_Driver driver;
    driver.DevID.store(1);
    // The request makes the replies of drive 1 acceptable; without a port it is only queued.
    driver.ReadParameterInfo();
    FeedFrames(driver, data, size);
    for (const Motor_ParameterPtr& row : driver.ConvToParmTable())
    {
        Check(row != nullptr);
    }
    return 0;
}
