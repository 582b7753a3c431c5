// SPDX-License-Identifier: MIT
#pragma once

/// @file
/// Differences between the FFmpeg versions the library builds against, kept in
/// one place.
/// @ingroup startup

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
}

#if LIBAVCODEC_VERSION_MAJOR >= 59
// FFmpeg 5 removed the lock manager; my_lockmgr_cb keeps its protocol with
// FFmpeg 4's operation values.
enum AVLockOp {
    AV_LOCK_CREATE = 0,
    AV_LOCK_OBTAIN = 1,
    AV_LOCK_RELEASE = 2,
    AV_LOCK_DESTROY = 3,
};
#endif
