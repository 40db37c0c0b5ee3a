#pragma once

#include <QString>

#include "core/DataType.h"

// The enumerations of the device records. Their member names are the texts the pages show, so
// EnumName gives each member's name; a number that has no member (a run mode 6 read from the
// drive, a value up to 255 from a reply byte) gives its decimal text instead.

// Device state shown by the status panel.
enum class DEV_STA : int
{
    停止 = 0,
    运行 = 1,
    告警 = 2,
    故障 = 3,
    左转 = 4,
    右转 = 5,
};

// Bits 6-7 of the feedback status byte.
enum class DEV_MODE : int
{
    停止 = 0,
    标定 = 1,
    运行 = 2,
    刹车 = 3,
};

// CAN run modes (SDO object 0x7005). 6 has no member.
enum class TRYRUN_MODE : int
{
    MIT控制 = 0,
    位置模式 = 1,
    速度模式 = 2,
    电流模式 = 3,
    正弦模式 = 4,
    转矩模式 = 5,
    JOG测试 = 7,
    开环模式 = 8,
};

// EtherCAT run modes.
enum class TRYRUN_MODE_ETH : int
{
    速度模式 = 0,
    位置模式 = 1,
    正弦模式 = 2,
    转矩模式 = 3,
    MIT控制 = 4,
    JOG测试 = 5,
};

// Link-initialisation progress.
enum class INIT_STEP : int
{
    初始化开始 = 1,
    设备复位 = 2,
    读取SDO参数 = 3,
    读取伺服参数属性 = 4,
    读取伺服参数数值 = 5,
    初始化失败 = 6,
    初始化成功 = 7,
    初始化结束 = 8,
};

// Error bits of a parameter-information upload (Motor_CmdParamInfo::ErrFlags).
enum class FLAG_PARA_ERROR : int
{
    NO_TYPE = 1,
    TYPE = 2,
    POINT = 4,
    POINT_CONT = 8,
    NUM = 16,
    ITEM = 32,
    ITEM_MATCH = 64,
    WRITE_STR_NUM_MATCH = 128,
    READ_STR_NUM_MATCH = 256,
    WRITE_PARA_NUM_MATCH = 512,
    READ_PARA_NUM_MATCH = 1024,
};

constexpr int operator|(FLAG_PARA_ERROR a, FLAG_PARA_ERROR b)
{
    return static_cast<int>(a) | static_cast<int>(b);
}
constexpr int operator|(int a, FLAG_PARA_ERROR b)
{
    return a | static_cast<int>(b);
}
constexpr bool HasFlag(int flags, FLAG_PARA_ERROR flag)
{
    return (flags & static_cast<int>(flag)) != 0;
}

// The operation of a parameter write, carried in the request's Aux byte and echoed in bits 0-1 of
// the reply's status byte.
enum class PARAM_OPER : int
{
    MODIFY = 0,
    SAVE = 1,
    SAVE_ALL = 2, // sent with code 0 and four zero bytes
    RESTORE = 3,  // sent with code 0, type 0 and four zero bytes
};

// Sub-commands of a trace request (communication type 10).
enum class AUTOUPLOAD : int
{
    CONFIG_FREQ = 0,
    CONFIG_CHANNEL = 1,
    AUTO_START = 2,
    AUTO_STOP = 3,
};

// Kind of an OnStateChanged report of the engine.
enum class EVMODE : int
{
    COMMSTA = 0,
    DATA = 1,
    PARAM = 2,
    TRACE = 3,
    AUTO = 4,
    CANID = 5,
};

// The member's name, or the decimal number for a value without a member.
QString EnumName(DEV_STA value);
QString EnumName(DEV_MODE value);
QString EnumName(TRYRUN_MODE value);
QString EnumName(TRYRUN_MODE_ETH value);
QString EnumName(INIT_STEP value);
QString EnumName(FLAG_PARA_ERROR value);
QString EnumName(AUTOUPLOAD value);
QString EnumName(EVMODE value);
QString EnumName(DATA_TYPE value);
