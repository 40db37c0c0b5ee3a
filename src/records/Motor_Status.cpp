/*
 * Supplies the texts for the bits of the warning and fault words. The constructor turns three
 * fixed arrays into tables, and a text's position in its array is its bit number, so TextAt is a
 * plain index with the number itself as fallback.
 */
#include "records/Motor_Status.h"

#include <array>

namespace {

template <std::size_t N>
std::vector<Motor_StatusText> MakeTable(const std::array<const char*, N>& texts)
{
    std::vector<Motor_StatusText> table;
    table.reserve(N);
    for (const char* text : texts)
    {
        table.push_back({QString::fromUtf8(text), false});
    }
    return table;
}

constexpr std::array<const char*, Motor_Status::kWarningCount> kWarnings{
    "电机线圈温度高",
    "板温度高",
};

// Keep the declared count equal to the number of texts: too many do not compile, and too few leave
// null pointers at the end. A text inserted in the middle moves each later one to the next bit.
constexpr std::array<const char*, Motor_Status::kFaultCount> kFaults{
    "电机线圈过温",
    "驱动芯片故障",
    "低压故障",
    "高压故障",
    "MCU过热",
    "C相电流采样过流",
    "A相电流采样过流",
    "编码器未标定",
    "过载故障1",
    "spi编码器状态异常",
    "bissc或485编码器状态异常",
    "板温度高",
    "力矩传感器偏置",
    "过载故障3",
    "过载故障4",
    "过载故障5",
    "过载故障6",
    "过载故障7",
    "过载故障8",
};

constexpr std::array<const char*, Motor_Status::kEthFaultCount> kEthFaults{
    "参数和校验查异常",
    "参数格式异常",
    "系统和校验异常",
    "参数设定故障",
    "过电流",
    "电机过电流",
    "主电路检测故障",
    "过电压",
    "欠电压",
    "超速度",
    "过载 （瞬时最大负载）",
    "过载 （连续最大负载）",
    "内部温度异常",
    "编码器通信故障",
    "编码器通信位置数据加速度异常",
    "编码器过速",
    "编码器过热",
    "第二编码器通信故障",
    "第二编码器异常",
    "失控",
    "位置偏差过大",
    "EtherCAT 通信错误",
    "EtherCAT通信DC同步错误 1",
    "EtherCAT通信DC同步错2",
    "EtherCATSMEven 同步错误",
};

} // namespace

Motor_Status::Motor_Status()
    : m_warnings(MakeTable(kWarnings)), m_faults(MakeTable(kFaults)),
      m_ethFaults(MakeTable(kEthFaults))
{}

QString Motor_Status::TextAt(const std::vector<Motor_StatusText>& table, int bit)
{
    // With the fault table, bit 7 gives "编码器未标定", while bit 19, one past the end, gives "19".
    if (bit >= 0 && static_cast<std::size_t>(bit) < table.size())
    {
        return table[static_cast<std::size_t>(bit)].Text;
    }
    return QString::number(bit);
}
