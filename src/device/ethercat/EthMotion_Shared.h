// EthMotion: the helper its .cpp files share, kept out of EthMotion.h, which the pages include.
#pragma once

#include "core/Global.h"

namespace ethmotion_detail {
inline int Kind(NotificationType type)
{
    return static_cast<int>(type);
}
} // namespace ethmotion_detail
