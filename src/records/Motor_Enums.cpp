/*
 * Maps enumeration values to their display texts. Each EnumName overload passes its own table to
 * one shared lookup, which compares numbers and falls back to decimal text. The tables repeat the
 * enumerators by hand, so a member added to an enumeration without a row here shows as its number.
 */
#include "records/Motor_Enums.h"

#include <array>
#include <utility>

namespace {

// Searches by number instead of indexing, so a table may have gaps or start above 0: in
// kTryRunMode, 7 finds "JOG测试" in the seventh row, and 6 gives "6".
template <typename E, std::size_t N>
QString NameOf(const std::array<std::pair<int, const char*>, N>& table, E value)
{
    const int number = static_cast<int>(value);
    for (const auto& [member, name] : table)
    {
        if (member == number)
        {
            // The bytes are read as UTF-8, so the Chinese literals must also be compiled to UTF-8
            // or the names come out garbled.
            return QString::fromUtf8(name);
        }
    }
    return QString::number(number);
}

constexpr std::array<std::pair<int, const char*>, 6> kDevSta{{
    {0, "停止"},
    {1, "运行"},
    {2, "告警"},
    {3, "故障"},
    {4, "左转"},
    {5, "右转"},
}};

constexpr std::array<std::pair<int, const char*>, 4> kDevMode{{
    {0, "停止"},
    {1, "标定"},
    {2, "运行"},
    {3, "刹车"},
}};

constexpr std::array<std::pair<int, const char*>, 8> kTryRunMode{{
    {0, "MIT控制"},
    {1, "位置模式"},
    {2, "速度模式"},
    {3, "电流模式"},
    {4, "正弦模式"},
    {5, "转矩模式"},
    {7, "JOG测试"},
    {8, "开环模式"},
}};

// Numbered differently from kTryRunMode: 0 is 速度模式 here but MIT控制 there, so a value must keep its
// own enumeration type to get the right name.
constexpr std::array<std::pair<int, const char*>, 6> kTryRunModeEth{{
    {0, "速度模式"},
    {1, "位置模式"},
    {2, "正弦模式"},
    {3, "转矩模式"},
    {4, "MIT控制"},
    {5, "JOG测试"},
}};

// Has no row for 0, the value held before the first step, so that shows as "0".
constexpr std::array<std::pair<int, const char*>, 8> kInitStep{{
    {1, "初始化开始"},
    {2, "设备复位"},
    {3, "读取SDO参数"},
    {4, "读取伺服参数属性"},
    {5, "读取伺服参数数值"},
    {6, "初始化失败"},
    {7, "初始化成功"},
    {8, "初始化结束"},
}};

// Rows are single bits: a combined value such as 3 (NO_TYPE and TYPE) matches none and comes out
// as "3".
constexpr std::array<std::pair<int, const char*>, 11> kFlagParaError{{
    {1, "NO_TYPE"},
    {2, "TYPE"},
    {4, "POINT"},
    {8, "POINT_CONT"},
    {16, "NUM"},
    {32, "ITEM"},
    {64, "ITEM_MATCH"},
    {128, "WRITE_STR_NUM_MATCH"},
    {256, "READ_STR_NUM_MATCH"},
    {512, "WRITE_PARA_NUM_MATCH"},
    {1024, "READ_PARA_NUM_MATCH"},
}};

constexpr std::array<std::pair<int, const char*>, 4> kAutoUpload{{
    {0, "CONFIG_FREQ"},
    {1, "CONFIG_CHANNEL"},
    {2, "AUTO_START"},
    {3, "AUTO_STOP"},
}};

constexpr std::array<std::pair<int, const char*>, 6> kEvMode{{
    {0, "COMMSTA"},
    {1, "DATA"},
    {2, "PARAM"},
    {3, "TRACE"},
    {4, "AUTO"},
    {5, "CANID"},
}};

constexpr std::array<std::pair<int, const char*>, 11> kDataType{{
    {0, "U8"},
    {1, "S8"},
    {2, "U16"},
    {3, "S16"},
    {4, "U32"},
    {5, "S32"},
    {6, "F32"},
    {7, "U64"},
    {8, "S64"},
    {9, "F64"},
    {10, "STR"},
}};

} // namespace

QString EnumName(DEV_STA value)
{
    return NameOf(kDevSta, value);
}
QString EnumName(DEV_MODE value)
{
    return NameOf(kDevMode, value);
}
QString EnumName(TRYRUN_MODE value)
{
    return NameOf(kTryRunMode, value);
}
QString EnumName(TRYRUN_MODE_ETH value)
{
    return NameOf(kTryRunModeEth, value);
}
QString EnumName(INIT_STEP value)
{
    return NameOf(kInitStep, value);
}
QString EnumName(FLAG_PARA_ERROR value)
{
    return NameOf(kFlagParaError, value);
}
QString EnumName(AUTOUPLOAD value)
{
    return NameOf(kAutoUpload, value);
}
QString EnumName(EVMODE value)
{
    return NameOf(kEvMode, value);
}
QString EnumName(DATA_TYPE value)
{
    return NameOf(kDataType, value);
}
