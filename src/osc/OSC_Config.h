#pragma once

#include "osc/OSC_Channel.h"
#include "osc/OscPlotViewBase.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A stored oscilloscope configuration: eight channels, a description and the trace sample rate.
// Only Number, Desc, Freq and Chs are stored (as JSON, see XJsonSerializer). Number, Desc and Freq
// raise PropertyChanged when their value changes. Thread: UI thread.
class Motor_Parameter;

class OSC_Config : public OscPlotViewBase
{
    Q_OBJECT

public:
    using ChannelTexts = std::vector<std::optional<QString>>;
    using ParamList = std::vector<std::shared_ptr<Motor_Parameter>>;

    static constexpr int kChannelCount = 8;
    // Sample rates the drive takes (sent as 16 bits), and the rate of a new configuration.
    static constexpr int kMinFreqHz = 1;
    static constexpr int kMaxFreqHz = 65535;
    static constexpr int kDefaultFreqHz = 100;

    explicit OSC_Config(QObject* parent = nullptr);

    int Number() const { return m_number; }
    void SetNumber(int number);
    // Absent (null) is distinct from empty: null is not stored, "" is.
    const std::optional<QString>& Desc() const { return m_desc; }
    void SetDesc(std::optional<QString> desc);
    int Freq() const { return m_freq; }
    void SetFreq(int freq);

    // Stores config into slot n of its section: "Config_" + n holds its JSON text and
    // "Config_Last" the slot number. Writes the channel objects into Chs and sets Number = n
    // first. False when config is null or a write does not reach the store.
    static bool Save(int n, OSC_Config* config);
    // Replaces config by the configuration in slot n of config's section, or of the slot saved
    // last when n < 0; loaded gets the slot read. An empty slot: true, config unchanged. A text
    // that does not read as a configuration (an error, "null", or a null "Chs"): false, config
    // unchanged. The new configuration keeps the old KeyName; its channels take the stored
    // texts. The old object is replaced, not changed, so holders of it keep the old values. A
    // stored rate outside kMinFreqHz..kMaxFreqHz is checked like a typed one and not taken: the
    // configuration loads with kDefaultFreqHz and the application log says why.
    static bool Load(int n, std::shared_ptr<OSC_Config>& config, int& loaded);
    // The settings section: KeyName, or "OSC" when it is absent or empty.
    QString Section() const;

    // Binds each channel to the first row whose Desc equals the channel's name (exact): the row
    // gets the channel's axis (a row shared by two channels keeps the last one's), the channel
    // its code. Prms is replaced by a new list with one entry per channel (the row or null),
    // never edited in place, so a reader holding the old list keeps a consistent one. Codes
    // gets the bound codes, NeedBytes 2 + their data sizes. Null rows: nothing changes.
    void GetParam(const ParamList* rows);

    // Rebuilds the channel texts Chs from the channel objects CHP (the first step of Save).
    void StoreChannelTexts();

    // The stored channel texts; absent when the stored list was null.
    std::optional<ChannelTexts> Chs;
    // The channel objects; Save writes them into Chs, Load reads Chs into them.
    std::vector<OSC_Channel> CHP;
    // Per channel the bound row or null (GetParam); an immutable snapshot, swapped as a whole.
    std::shared_ptr<const ParamList> Prms = std::make_shared<const ParamList>();
    // Codes of the bound parameters in channel order (GetParam).
    std::vector<std::int32_t> Codes;
    // Bytes of one trace sample: 2 + the data sizes of the bound parameters (GetParam).
    int NeedBytes = 0;
    // Settings section of this configuration; "OSC" when absent.
    std::optional<QString> KeyName = QStringLiteral("OSC");

private:
    int m_number = 0;
    std::optional<QString> m_desc = QString();
    int m_freq = kDefaultFreqHz;
};
