#pragma once

#include <vector>

#include "drive/DriveReplies.h"
#include "drive/SimMotor.h"

namespace drivesim {

// The parameter-information upload of one simulated drive (request type 19): the drive
// describes every servo parameter of its table and ends with a summary of the counts.
//
// Each parameter is described under its code, which is its upload word (group << 12 | index,
// see kUploadCaps), in code order: group by group, each in index order. Per parameter: its name in
// three pieces (kinds 0 to 2, at most 17 characters and a zero), its attributes (kind 3: range as
// signed 16-bit numbers scaled by a power of ten, the type and the permission), and its value
// (kinds 4, 5 for a number, 6 to 8 for a text). The summary (kind 9) carries the four counts.
//
// [in] dropFrame: the number (from 0, in sending order, the summary last) of a frame the drive
// loses on the way, or -1 for none; the summary still counts a lost item.
std::vector<Reply> AnswerParamInfo(const SimMotor& motor, const Request& request, int dropFrame);

// The word the upload gives each servo parameter of [in] table (its code), in sending order.
struct UploadItem
{
    int Word = 0;
    const SimParam* Param = nullptr;
};
std::vector<UploadItem> UploadOrder(const SimParamTable& table);

} // namespace drivesim
