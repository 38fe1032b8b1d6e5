#pragma once

#include <QPoint>
#include <QRect>

#include <algorithm>

namespace kestrin {

// Where a window of `frame` goes to lie inside `available`: moved by as
// little as it takes (to the top-left corner when it is the larger).
inline QPoint keptInside(const QRect& frame, const QRect& available)
{
    return {std::max(available.left(), std::min(frame.x(), available.right() + 1 - frame.width())),
            std::max(available.top(), std::min(frame.y(), available.bottom() + 1 - frame.height()))};
}

} // namespace kestrin
