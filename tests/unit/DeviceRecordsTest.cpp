#include <gtest/gtest.h>

#include <QVariant>

#include <vector>

#include "device/engine/Motor_Data.h"
#include "records/DevId_Info.h"
#include "records/Motor_Enums.h"

namespace {

struct DefaultCase
{
    const char* member;
    QVariant actual;
    QVariant expected;
};

TEST(DeviceRecordsTest, NewDataHoldsTheDefaults)
{
    Motor_Data data;
    const DefaultCase cases[] = {
        {"InitState.StepMax", data.InitState.StepMax(), 8},
        {"InitState.Color", data.InitState.Color(), 0xFF1E90FFu},
        {"InitState.IsInit", data.InitState.IsInit(), false},
        {"InitState.Step", static_cast<int>(data.InitState.Step()), 0},
        {"MotorStatus.RotateAngle", data.MotorStatus.RotateAngle(), -90.0},
        {"MotorStatus.DevSta", static_cast<int>(data.MotorStatus.DevSta()), 0},
        {"MotorStatus.ModelText", data.MotorStatus.ModelText(), QStringLiteral("T35K")},
        {"ParamInfo.WStr", qsizetype(data.ParamInfo.WStr.size()), qsizetype(64)},
        {"ParamInfo.RStr", qsizetype(data.ParamInfo.RStr.size()), qsizetype(64)},
        {"ParamInfo.WParm", qsizetype(data.ParamInfo.WParm.size()), qsizetype(256)},
        {"ParamInfo.RParm", qsizetype(data.ParamInfo.RParm.size()), qsizetype(256)},
        {"ParamInfo.Caps[2]", data.ParamInfo.Caps[2], 256},
        {"ParamInfo.Status", data.ParamInfo.Status(), QString()},
        {"ParamSDO.Get.Data", data.ParamSDO.Get.Data.Get(), QByteArray(16, '\0')},
        {"OtaState.PacketBytes", data.OtaState.PacketBytes.load(), 8},
        {"OtaEthState.PacketBytes", data.OtaEthState.PacketBytes.load(), 8},
        {"OtaState.IsOta", data.OtaState.IsOta(), false},
        {"FeedBack.Position", data.FeedBack.Position(), 0.0},
        {"FeedBack.RunMode", static_cast<int>(data.FeedBack.RunMode()), 0},
        {"DevInfo.McuUID", qulonglong(data.DevInfo.McuUID()), qulonglong(0)},
        {"DevInfo.ProdModel", data.DevInfo.ProdModel(), QString()},
        {"Prop.MotorModel", data.Prop.MotorModel.load(), 0},
        {"Recording", data.Recording.load(), false},
        {"Trace.NeedBytes", data.Trace.NeedBytes.load(), 0},
    };
    for (const DefaultCase& c : cases)
    {
        EXPECT_EQ(c.actual, c.expected) << c.member;
    }
    EXPECT_EQ(data.MotorStatus.WarnRow.Get(), nullptr);
    EXPECT_EQ(data.MotorStatus.SpareRow.Get(), nullptr);
    for (const Motor_ParamInfo& entry : data.ParamInfo.WParm)
    {
        EXPECT_EQ(entry.Code, 0);
        EXPECT_TRUE(entry.Name.isEmpty());
    }
    // Events are created not set.
    EXPECT_FALSE(data.Param.Get.Event.WaitFor(0));
    EXPECT_FALSE(data.ParamInfo.DoneEvent.WaitFor(0));
}

struct TextTableCase
{
    const char* table;
    const std::vector<Motor_StatusText>& entries;
    std::vector<const char*> expected;
};

TEST(DeviceRecordsTest, FaultAndWarningTextsInOrderWithFlagsClear)
{
    Motor_Status status;
    const TextTableCase cases[] = {
        {"Warnings", status.Warnings(), {"电机线圈温度高", "板温度高"}},
        {"Faults",
         status.Faults(),
         {"电机线圈过温", "驱动芯片故障", "低压故障", "高压故障", "MCU过热", "C相电流采样过流",
          "A相电流采样过流", "编码器未标定", "过载故障1", "spi编码器状态异常",
          "bissc或485编码器状态异常", "板温度高", "力矩传感器偏置", "过载故障3", "过载故障4",
          "过载故障5", "过载故障6", "过载故障7", "过载故障8"}},
        {"EthFaults",
         status.EthFaults(),
         {"参数和校验查异常",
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
          "EtherCATSMEven 同步错误"}},
    };
    for (const TextTableCase& c : cases)
    {
        ASSERT_EQ(c.entries.size(), c.expected.size()) << c.table;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(c.entries[i].Text, QString::fromUtf8(c.expected[i])) << c.table << " " << i;
            EXPECT_FALSE(c.entries[i].Active) << c.table << " " << i;
        }
    }
}

struct LookupCase
{
    QString actual;
    const char* expected;
};

TEST(DeviceRecordsTest, LookupsByDriveNumbersFallBackToTheNumber)
{
    Motor_Status status;
    const LookupCase cases[] = {
        // Fault words have 32 bits; the tables fewer entries.
        {status.FaultText(18), "过载故障8"},
        {status.FaultText(19), "19"},
        {status.FaultText(31), "31"},
        {status.WarningText(1), "板温度高"},
        {status.WarningText(2), "2"},
        {status.EthFaultText(24), "EtherCATSMEven 同步错误"},
        {status.EthFaultText(25), "25"},
        {status.FaultText(-1), "-1"},
        // Motor-model byte of 0x7024.
        {Motor_Data::ModelName(0), ""},
        {Motor_Data::ModelName(1), "1:"},
        {Motor_Data::ModelName(12), "12:"},
        {Motor_Data::ModelName(15), "15:"},
        {Motor_Data::ModelName(16), "16"},
        {Motor_Data::ModelName(255), "255"},
        // Run mode from byte 0 of 0x7005: 6 and anything up to 255 have no member.
        {EnumName(TRYRUN_MODE::JOG测试), "JOG测试"},
        {EnumName(TRYRUN_MODE::开环模式), "开环模式"},
        {EnumName(static_cast<TRYRUN_MODE>(6)), "6"},
        {EnumName(static_cast<TRYRUN_MODE>(255)), "255"},
        {EnumName(TRYRUN_MODE_ETH::JOG测试), "JOG测试"},
        {EnumName(TRYRUN_MODE_ETH::速度模式), "速度模式"},
        {EnumName(static_cast<TRYRUN_MODE_ETH>(6)), "6"},
        {EnumName(DEV_STA::右转), "右转"},
        {EnumName(DEV_MODE::刹车), "刹车"},
        {EnumName(static_cast<DEV_MODE>(4)), "4"},
        {EnumName(INIT_STEP::读取SDO参数), "读取SDO参数"},
        {EnumName(INIT_STEP::初始化结束), "初始化结束"},
        {EnumName(static_cast<INIT_STEP>(0)), "0"},
        {EnumName(FLAG_PARA_ERROR::READ_PARA_NUM_MATCH), "READ_PARA_NUM_MATCH"},
        {EnumName(static_cast<FLAG_PARA_ERROR>(3)), "3"},
        {EnumName(AUTOUPLOAD::AUTO_STOP), "AUTO_STOP"},
        {EnumName(EVMODE::CANID), "CANID"},
        // Type byte of a parameter-information upload.
        {EnumName(DATA_TYPE::F64), "F64"},
        {EnumName(DATA_TYPE::STR), "STR"},
        {EnumName(static_cast<DATA_TYPE>(11)), "11"},
        {EnumName(static_cast<DATA_TYPE>(200)), "200"},
    };
    for (const LookupCase& c : cases)
    {
        EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(Motor_Data::ModelNames().size(), 16u);
}

TEST(DeviceRecordsTest, EnumValuesAsTheDriveCodesThem)
{
    EXPECT_EQ(static_cast<int>(TRYRUN_MODE::JOG测试), 7);
    EXPECT_EQ(static_cast<int>(TRYRUN_MODE::开环模式), 8);
    EXPECT_EQ(static_cast<int>(TRYRUN_MODE_ETH::MIT控制), 4);
    EXPECT_EQ(static_cast<int>(INIT_STEP::初始化开始), 1);
    EXPECT_EQ(FLAG_PARA_ERROR::NO_TYPE | FLAG_PARA_ERROR::READ_PARA_NUM_MATCH, 1025);
    EXPECT_TRUE(HasFlag(0x44, FLAG_PARA_ERROR::ITEM_MATCH));
    EXPECT_FALSE(HasFlag(0x44, FLAG_PARA_ERROR::ITEM));
}

TEST(DeviceRecordsTest, DevIdInfoText)
{
    const struct
    {
        DevId_Info info;
        const char* expected;
    } cases[] = {
        {{5, 0x0123456789ABCDEFull}, "5# 89abcdef"}, // low 32 bits only, lower case
        {{1, 0x1Full}, "1# 0000001f"},               // at least 8 digits
        {{127, 0}, "127# 00000000"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.info.ToString(), QString::fromUtf8(c.expected));
    }
}

TEST(DeviceRecordsTest, ParamInfoResetClearsEntriesAndKeepsLastPositions)
{
    Motor_CmdParamInfo info;
    info.WParm[3].Name = QStringLiteral("kp");
    info.LastKind = 4;
    info.LastIndex = 3;
    info.LastGroup = 2;
    info.EchoNum = 9;
    info.TimerNum = 5;
    info.ErrFlags = FLAG_PARA_ERROR::TYPE | FLAG_PARA_ERROR::NUM;
    info.Received[2] = 17;
    info.set_Status(QStringLiteral("busy"));
    info.DoneEvent.Set();

    info.Reset();

    EXPECT_EQ(info.EchoNum.load(), 0);
    EXPECT_EQ(info.TimerNum.load(), 0);
    EXPECT_EQ(info.ErrFlags.load(), 0);
    EXPECT_EQ(info.Received[2].load(), 0);
    EXPECT_EQ(info.Status(), QString());
    EXPECT_FALSE(info.DoneEvent.WaitFor(0));
    // A drive with fewer parameters must not inherit the rows of the previous upload.
    EXPECT_EQ(info.WParm[3].Name, QString());
    EXPECT_EQ(info.WParm.size(), 256u);
    EXPECT_EQ(info.LastKind.load(), 4);
    EXPECT_EQ(info.LastIndex.load(), 3);
    EXPECT_EQ(info.LastGroup.load(), 2);
}

} // namespace

namespace {

TEST(DeviceRecordsTest, ParamInfoText)
{
    Motor_ParamInfo numeric;
    numeric.Code = 0x2001;
    numeric.Name = QStringLiteral("kp");
    numeric.Type = DATA_TYPE::F32;
    numeric.Perm = 1;
    numeric.Minimum = 0;
    numeric.Maximum = 100;
    numeric.Precision = 0;
    numeric.Value = 2.5;
    EXPECT_EQ(numeric.ToString(),
              QStringLiteral("0x[2001] 名称:kp 类型:F32 Perm:1 范围:0~100, 精度:0 数值:2.5"));

    numeric.Code = 0xab;
    numeric.Minimum = -0.5;
    numeric.Maximum = 1000000;
    numeric.Precision = 0.001;
    numeric.Value = 1.23456; // "0.###"
    EXPECT_EQ(numeric.ToString(),
              QStringLiteral(
                  "0x[00AB] 名称:kp 类型:F32 Perm:1 范围:-0.5~1000000, 精度:0.001 数值:1.235"));

    Motor_ParamInfo text;
    text.Code = 0x3010;
    text.Name = QStringLiteral("name");
    text.Type = DATA_TYPE::STR;
    text.Perm = 3;
    text.Minimum = 1;
    text.Text = QStringLiteral("J60");
    EXPECT_EQ(text.ToString(), QStringLiteral("0x[3010] 名称:name 类型:STR Perm:3 数值:J60"));
}

} // namespace
