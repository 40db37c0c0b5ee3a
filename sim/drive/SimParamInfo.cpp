#include "drive/SimParamInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace drivesim {

namespace {

constexpr std::size_t kPieceBytes = 6;
constexpr int kSummaryKind = 9;
constexpr int kMinExponent = -4;
constexpr int kMaxExponent = 9;

int PermOf(const SimParam& param)
{
    switch (param.Access)
    {
    case SimAccess::ReadOnly:
        return 1;
    case SimAccess::WriteOnly:
        return 2;
    default:
        return 0;
    }
}

// The smallest power of ten (from 10^-4) whose multiples hold the range in 16 bits.
int RangeExponent(double lo, double hi)
{
    const double largest = std::max(std::fabs(lo), std::fabs(hi));
    int e = kMinExponent;
    while (e < kMaxExponent && largest / std::pow(10.0, e) > 32767.0)
    {
        ++e;
    }
    return e;
}

void PutLE16(std::array<std::uint8_t, 8>& d, std::size_t at, long value)
{
    const auto v =
        static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L)));
    d[at] = static_cast<std::uint8_t>(v);
    d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Frames of one kind run: [in] bytes (zero-padded to [in] pieces pieces of six) as kinds
// [in] firstKind, firstKind + 1, ...
void Pieces(std::vector<std::array<std::uint8_t, 8>>& out, std::vector<int>& kinds, int word,
            int firstKind, int pieces, std::vector<std::uint8_t> bytes)
{
    bytes.resize(kPieceBytes * static_cast<std::size_t>(pieces), 0);
    for (int p = 0; p < pieces; ++p)
    {
        std::array<std::uint8_t, 8> d{};
        d[0] = static_cast<std::uint8_t>(word);
        d[1] = static_cast<std::uint8_t>(word >> 8);
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(kPieceBytes * p), kPieceBytes,
                    d.begin() + 2);
        out.push_back(d);
        kinds.push_back(firstKind + p);
    }
}

std::vector<std::uint8_t> TextBytes(const std::string& text)
{
    // Three pieces of six: at most 17 characters and the zero that ends them.
    std::vector<std::uint8_t> bytes(text.begin(),
                                    text.begin() + std::min<std::size_t>(text.size(), 17));
    bytes.push_back(0);
    return bytes;
}

} // namespace

std::vector<UploadItem> UploadOrder(const SimParamTable& table)
{
    // The table keeps its servo parameters in code order, and each code is its upload word.
    std::vector<UploadItem> items;
    for (const SimParam& param : table.ServoParams())
    {
        items.push_back(UploadItem{param.Code, &param});
    }
    return items;
}

std::vector<Reply> AnswerParamInfo(const SimMotor& motor, const Request& request, int dropFrame)
{
    std::vector<std::array<std::uint8_t, 8>> data;
    std::vector<int> kinds;
    std::array<int, 4> counts{};
    for (const UploadItem& item : UploadOrder(motor.Params))
    {
        const SimParam& param = *item.Param;
        ++counts[static_cast<std::size_t>(item.Word >> 12)];
        Pieces(data, kinds, item.Word, 0, 3, TextBytes(param.Name));
        std::array<std::uint8_t, 8> attr{};
        attr[0] = static_cast<std::uint8_t>(item.Word);
        attr[1] = static_cast<std::uint8_t>(item.Word >> 8);
        const int e = RangeExponent(param.Minimum, param.Maximum);
        PutLE16(attr, 2, std::lround(param.Minimum / std::pow(10.0, e)));
        PutLE16(attr, 4, std::lround(param.Maximum / std::pow(10.0, e)));
        attr[6] = static_cast<std::uint8_t>(static_cast<std::int8_t>(e));
        attr[7] = static_cast<std::uint8_t>(static_cast<int>(param.Type) | PermOf(param) << 5);
        data.push_back(attr);
        kinds.push_back(3);
        if (param.IsText())
        {
            Pieces(data, kinds, item.Word, 6, 3, TextBytes(param.Text()));
        }
        else
        {
            Pieces(data, kinds, item.Word, 4, 2, param.Value);
        }
    }
    std::vector<Reply> replies;
    for (std::size_t n = 0; n < data.size(); ++n)
    {
        if (static_cast<int>(n) != dropFrame)
        {
            replies.push_back(
                MakeReply(motor, request.HostId, CANCOM_MODE::PARAM_INFO, kinds[n], data[n]));
        }
    }
    const std::array<std::uint8_t, 8> summary{0,
                                              0,
                                              static_cast<std::uint8_t>(counts[0]),
                                              static_cast<std::uint8_t>(counts[1]),
                                              static_cast<std::uint8_t>(counts[2]),
                                              static_cast<std::uint8_t>(counts[2] >> 8),
                                              static_cast<std::uint8_t>(counts[3]),
                                              static_cast<std::uint8_t>(counts[3] >> 8)};
    if (static_cast<std::size_t>(dropFrame) != data.size())
    {
        replies.push_back(
            MakeReply(motor, request.HostId, CANCOM_MODE::PARAM_INFO, kSummaryKind, summary));
    }
    return replies;
}

} // namespace drivesim
