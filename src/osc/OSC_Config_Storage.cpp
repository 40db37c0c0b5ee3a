#include "osc/OSC_Config.h"

#include "core/Global.h"
#include "core/NumberText.h"
#include "osc/XJsonSerializer.h"

#include <limits>

// Save and Load of OSC_Config: the slots "Config_<n>" and "Config_Last" of the section.

namespace {
const QString kLastName = QStringLiteral("Config_Last");

QString SlotName(int n)
{
    return QStringLiteral("Config_") + QString::number(n);
}

// "Config_Last" read as a number; absent, unreadable or not a number gives 0.
int LastSlot(const QString& section)
{
    const std::optional<QString> text =
        Global::ReadSettingText(section, kLastName, QStringLiteral("0"));
    if (!text)
    {
        return 0;
    }
    const auto n = NumberText::ParseInt64(text->toStdString(), NumberText::Style::Integer);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
    {
        return 0;
    }
    return static_cast<int>(*n);
}
} // namespace

QString OSC_Config::Section() const
{
    return KeyName && !KeyName->isEmpty() ? *KeyName : QStringLiteral("OSC");
}

bool OSC_Config::Save(int n, OSC_Config* config)
{
    if (config == nullptr)
    {
        return false;
    }
    config->StoreChannelTexts();
    config->SetNumber(n);
    const QString section = config->Section();
    // Both writes are checked: a slot that did not reach the store is not reported as saved.
    const bool slotSaved =
        Global::SaveSettingText(section, SlotName(n), XJsonSerializer::Serialize(config));
    const bool lastSaved =
        slotSaved && Global::SaveSettingText(section, kLastName, QString::number(n));
    return slotSaved && lastSaved;
}

bool OSC_Config::Load(int n, std::shared_ptr<OSC_Config>& config, int& loaded)
{
    loaded = 0;
    if (!config)
    {
        return false;
    }
    const QString section = config->Section();
    if (n < 0)
    {
        n = LastSlot(section);
    }
    loaded = n;
    const std::optional<QString> text = Global::ReadSettingText(section, SlotName(n), QString());
    if (!text)
    {
        return false; // the store could not be read, or the value is not a text
    }
    if (text->isEmpty())
    {
        return true;
    }
    XJsonSerializer::ReadResult read = XJsonSerializer::Deserialize(*text);
    // An invalid text, a slot holding "null" or a configuration without channel texts loads
    // nothing; the caller's configuration is kept as it was.
    if (!read.Config || !read.Config->Chs)
    {
        return false;
    }
    std::shared_ptr<OSC_Config> next = std::move(read.Config);
    if (next->Freq() < kMinFreqHz || next->Freq() > kMaxFreqHz)
    {
        Global::LogInfo(QStringLiteral("%1 %2: 采样频率 %3 无效, 应为 %4 ~ %5 的整数, 使用 %6")
                            .arg(section, SlotName(n))
                            .arg(next->Freq())
                            .arg(kMinFreqHz)
                            .arg(kMaxFreqHz)
                            .arg(kDefaultFreqHz),
                        QStringLiteral("Load"));
        next->SetFreq(kDefaultFreqHz);
    }
    next->SetNumber(n);
    next->KeyName = config->KeyName;
    const ChannelTexts& texts = *next->Chs;
    for (std::size_t i = 0; i < next->CHP.size() && i < texts.size(); ++i)
    {
        next->CHP[i].Parse(texts[i]);
    }
    config = std::move(next);
    return true;
}
