#include "osc/OSC_Config.h"

#include "records/Motor_Parameter.h"

#include <algorithm>

OSC_Config::OSC_Config(QObject* parent)
    : OscPlotViewBase(parent), Chs(ChannelTexts(kChannelCount, QString()))
{
    CHP.reserve(kChannelCount);
    for (int i = 0; i < kChannelCount; ++i)
    {
        CHP.push_back(OSC_Channel::Default(i));
    }
}

void OSC_Config::SetNumber(int number)
{
    SetField(m_number, number, QStringLiteral("Number"));
}

void OSC_Config::SetDesc(std::optional<QString> desc)
{
    SetField(m_desc, desc, QStringLiteral("Desc"));
}

void OSC_Config::SetFreq(int freq)
{
    SetField(m_freq, freq, QStringLiteral("Freq"));
}

void OSC_Config::StoreChannelTexts()
{
    ChannelTexts texts;
    texts.reserve(CHP.size());
    for (const OSC_Channel& channel : CHP)
    {
        texts.emplace_back(channel.ToString());
    }
    Chs = std::move(texts);
}

void OSC_Config::GetParam(const ParamList* rows)
{
    if (rows == nullptr)
    {
        return;
    }
    auto bound = std::make_shared<ParamList>();
    bound->reserve(CHP.size());
    std::vector<std::int32_t> codes;
    int needBytes = 2;
    for (OSC_Channel& channel : CHP)
    {
        channel.PrmCode = 0;
        std::shared_ptr<Motor_Parameter> row;
        if (!channel.Name.isEmpty())
        {
            const auto found =
                std::find_if(rows->begin(), rows->end(), [&channel](const auto& candidate) {
                    return candidate && candidate->Desc() == channel.Name;
                });
            if (found != rows->end())
            {
                row = *found;
            }
        }
        if (row)
        {
            row->set_Yaxes(channel.YAxes);
            channel.PrmCode = row->Code();
            needBytes += row->DataSize();
            codes.push_back(row->Code());
        }
        channel.Valid = channel.PrmCode != 0;
        bound->push_back(std::move(row));
    }
    Prms = std::move(bound);
    Codes = std::move(codes);
    NeedBytes = needBytes;
}
