// Motor_Driver: the parameter information upload.

#include "device/Motor_Driver.h"

bool Motor_Driver::ReadAllParamInfo()
{
    // Built with the upload; until then nothing is read, and the result says so.
    return false;
}
